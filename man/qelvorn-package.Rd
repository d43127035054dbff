\name{qelvorn-package}
\alias{qelvorn-package}
\alias{qelvorn}
\docType{package}
\title{Point-process models for threshold exceedances}
\description{
  Fits non-homogeneous Poisson point-process models of threshold
  exceedances for extreme-value analysis.  Every observation \eqn{y_i}{y_i}
  has a generalised extreme-value location \eqn{\mu_i}{mu_i}, scale
  \eqn{\sigma_i}{sigma_i} and shape \eqn{\xi_i}{xi_i}, each linear in
  covariates (the scale through a log link); above a threshold, with
  \code{npy} observations per year, the exceedances form a Poisson process
  whose annual maxima follow the generalised extreme-value distribution.
}
\details{
  \itemize{
    \item \code{\link{pp_fit}} fits a model by maximum likelihood (Newton's
      method with the exact Hessian); \code{\link{summary.pp_fit}},
      \code{coef}, \code{vcov}, \code{logLik}, \code{AIC}, \code{BIC} and
      \code{nobs} apply to the fit, and \code{\link{pp_parameters}} gives
      the parameters of every observation.
    \item As for other model fits, \code{\link{residuals.pp_fit}},
      \code{fitted}, \code{\link{anova.pp_fit}} (likelihood-ratio tests),
      \code{\link{simulate.pp_fit}}, \code{terms}, \code{model.frame} and
      \code{model.matrix} (\code{\link{model.frame.pp_fit}}) and
      \code{na.action} apply to a fit.
    \item \code{\link{pp_fit_sites}} fits one model per site of a network,
      on the backend chosen with \code{future::plan()}, and returns one row
      of estimates, standard errors and return levels per site.
    \item \code{\link{pp_hessian}} returns the exact Hessian of the
      negative log-likelihood for any coefficients and design matrices.
    \item \code{\link{return_levels}} and \code{\link{path_return_level}}
      compute return levels with intervals, \code{\link{path_max_prob}}
      the distribution of block maxima, and \code{plot} draws the
      diagnostic plots of a fit.
    \item \code{\link{mean_residual_life}} helps choose a threshold;
      \code{\link{extremal_index}} estimates the extremal index and a run
      length, and \code{\link{decluster}} keeps the cluster maxima for a
      fit.
    \item \code{\link{rain}} is a series of daily rainfall totals.
  }
  The negative log-likelihood, its gradient, its exact second derivatives
  and the distribution of block maxima are computed by a compiled library
  that keeps no state between calls, so fits can run side by side in
  separate processes (see the example with the \pkg{parallel} package).
}
\examples{
fit <- pp_fit(rain, threshold = 30, npy = 365)
summary(fit)

\donttest{
# one model per site (here the two halves of the rain series), on two
# worker processes
library(parallel)
sites <- list(early = rain[1:8766], late = rain[-(1:8766)])
cl <- makePSOCKcluster(2)
invisible(clusterEvalQ(cl, library(qelvorn)))
fits <- parLapply(cl, sites, function(y) pp_fit(y, threshold = 30, npy = 365))
stopCluster(cl)
t(sapply(fits, coef))
}
}
\keyword{package}
