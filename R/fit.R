# pp_fit(): maximum-likelihood fit of the point-process model of threshold
# exceedances, with location, log-scale and shape linear in covariates.

pp_fit <- function(y, threshold, npy, data = NULL, location = ~ 1,
                   scale = ~ 1, shape = ~ 1, xi_min = -1, start = NULL,
                   control = list(), keep_data = TRUE, time = NULL, units = NULL,
                   cluster = NULL, adjust = c("cholesky", "vertical", "spectral"),
                   shape_prior = NULL, sp = NULL) {
  call <- match.call()
  units <- check_units(units)
  selection <- if (!missing(threshold)) given_selection(substitute(threshold), data, parent.frame())
  if (!is.null(selection)) {
    if (!missing(cluster)) {
      stop("`cluster` cannot be given with a threshold selection: fit again at the selected threshold",
           call. = FALSE)
    }
    if (!is.null(shape_prior) || !is.null(sp)) {
      stop("`shape_prior` and `sp` are not available with a threshold selection: ",
           "fit at the selected threshold", call. = FALSE)
    }
    return(fit_selection(selection, call,
                         y = if (!missing(y)) column_argument(substitute(y), data, parent.frame(), "y"),
                         npy = if (!missing(npy)) npy, data = data,
                         location = if (!missing(location)) location,
                         scale = if (!missing(scale)) scale, shape = if (!missing(shape)) shape,
                         xi_min, start, control, keep_data, units))
  }
  check_missing(missing(y), "y")
  check_data_frame(data)
  # y, threshold and time may name columns of data, as strings or bare names
  env <- parent.frame()
  y <- column_argument(substitute(y), data, env, "y")
  check_foreign_declustered(y)
  if (missing(threshold)) {
    # a declustered series carries its threshold
    threshold <- attr(y, "threshold", exact = TRUE)
    check_missing(is.null(threshold), "threshold")
  } else {
    threshold <- column_argument(substitute(threshold), data, env, "threshold")
  }
  time_expr <- substitute(time)
  times <- NULL
  if (!is.null(time_expr)) {
    # (`year` and `doy` in the formulas, when data has no such column)
    dated <- dated_record(time_expr, data, env, if (!missing(npy)) npy, NROW(y),
                          list(location, scale, shape))
    times <- dated$times
    npy <- dated$npy
    data <- dated$data
  } else if (missing(npy)) {
    stop("argument `npy` is missing: give it, or `time` to infer it", call. = FALSE)
  }
  adjust <- match.arg(adjust)
  clusters <- if (!missing(cluster)) cluster_argument(substitute(cluster), data, env)
  check_flag(keep_data, "keep_data")
  control <- pp_control(control)
  formulas <- caller_formulas(list(location = location, scale = scale, shape = shape),
                              environment(), env)
  inputs <- prepare_inputs(y, threshold, npy, data, formulas, xi_min, call, times)
  inputs <- penalised_inputs(inputs, shape_prior, sp)
  fit <- fit_inputs(inputs, start, control, keep_data)
  if (!is.null(clusters)) fit <- attach_clusters(fit, inputs, clusters, adjust)
  fit$units <- units
  fit
}

