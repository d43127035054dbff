# Package-level documentation (the Rd file is man/qelvorn-package.Rd).

#' qelvorn: point-process models for threshold exceedances
#'
#' Fits non-homogeneous Poisson point-process models of threshold exceedances,
#' with generalised extreme-value location, log-scale and shape each linear in
#' covariates.  See pp_fit(), return_levels() and the data set rain.
#'
#' @keywords internal
"_PACKAGE"
