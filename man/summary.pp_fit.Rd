\name{summary.pp_fit}
\alias{summary.pp_fit}
\alias{print.summary.pp_fit}
\alias{print.pp_fit}
\alias{coef.pp_fit}
\alias{vcov.pp_fit}
\alias{logLik.pp_fit}
\alias{nobs.pp_fit}
\title{Methods for fitted point-process models}
\description{
  Print, summarise and extract the estimates, their covariance matrix, the
  log-likelihood and the number of observations of a fit made by
  \code{\link{pp_fit}}.
}
\usage{
\method{summary}{pp_fit}(object, ...)
\method{print}{summary.pp_fit}(x, digits = max(3L, getOption("digits") - 3L),
      signif.stars = getOption("show.signif.stars"), ...)
\method{print}{pp_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{pp_fit}(object, ...)
\method{vcov}{pp_fit}(object, type = c("default", "sandwich", "model"), ...)
\method{logLik}{pp_fit}(object, ...)
\method{nobs}{pp_fit}(object, ...)
}
\arguments{
  \item{object, x}{a \code{"pp_fit"} object, or for
    \code{print.summary.pp_fit} its summary.}
  \item{digits}{significant digits to print.}
  \item{signif.stars}{show significance stars, as
    \code{\link[stats]{printCoefmat}} does.}
  \item{type}{for \code{vcov}: \code{"sandwich"} (the default for a fit
    with clusters) or \code{"model"} (the inverse Hessian, the default
    otherwise); see \code{\link{clusters}}.}
  \item{...}{unused.}
}
\details{
  Standard errors are the square roots of the diagonal of \code{vcov}, the
  inverse of the exact Hessian of the negative log-likelihood at the
  estimate, or for a fit with \code{cluster} the sandwich covariance; the
  print methods then name the number of clusters and the adjustment of the
  intervals (\code{\link{clusters}}).  The coefficient table is printed by
  \code{\link[stats]{printCoefmat}} with Wald \eqn{z} values and two-sided
  p-values for each coefficient being 0 (for the log-scale intercept that
  is \eqn{\sigma = 1}{sigma = 1}, rarely of interest).  For each parameter
  whose formula is \code{~ 1} the summary also keeps its value on the
  natural scale (\code{natural}); for the scale that is
  \eqn{\sigma = \exp(b)}{sigma = exp(b)} with standard error
  \eqn{\sigma \, SE(b)}{sigma SE(b)} (delta method), printed beside the
  log-scale coefficient, in the fit's units when it has them.

  Both print methods list the \code{offset()} terms of each formula in a
  line \code{Offsets:}, so that a parameter fixed by an offset alone
  (\code{shape = ~ offset(z) - 1}), which has no coefficient, is still shown.

  \code{logLik} carries \code{df}, the number of coefficients, and
  \code{nobs}, the number of observations used, so that \code{AIC} and
  \code{BIC} apply.

  \code{BIC} therefore takes \eqn{n} to be all observations used,
  \code{nobs(fit)}, not the number of exceedances: every observation enters
  the likelihood through the exceedance rate. Its penalty per coefficient,
  \eqn{\log n}{log n}, grows with the length of the record and with
  \code{npy} (daily data give a larger \eqn{n} than the same years of
  weekly maxima), so BIC values are comparable only between fits to the
  same observations. For a penalty based on the exceedances use
  \code{AIC(fit, k = log(fit$n_exceed))}.
}
\value{
  \code{summary} returns an object of class \code{"summary.pp_fit"}: a list
  with \code{coefficients} (matrix of estimates, standard errors, z
  values and p-values), \code{natural} (the constant parameters on their natural scale,
  or \code{NULL}), \code{value}, \code{aic}, \code{nobs}, \code{n_exceed},
  \code{npy}, \code{units}, \code{convergence} and \code{call}.  \code{coef} returns the
  named estimates, \code{vcov} their covariance matrix, \code{logLik} an
  object of class \code{"logLik"} and \code{nobs} an integer.  The print
  methods return their argument invisibly.
}
\seealso{\code{\link{pp_fit}}}
\examples{
fit <- pp_fit(rain, threshold = 30, npy = 365, data = rain_daily, units = "mm")
fit
summary(fit)
sqrt(diag(vcov(fit)))
AIC(fit)
BIC(fit)
}
\keyword{models}
