\name{threshold_stability}
\alias{threshold_stability}
\alias{print.pp_threshold_stability}
\alias{plot.pp_threshold_stability}
\title{Parameter stability of point-process fits over a range of thresholds}
\description{
  Refits the point-process model at each of several thresholds.  Above a
  threshold where the model holds, its location, scale and shape do not
  depend on the threshold, so each coefficient is shown directly against
  the threshold, with its interval.
}
\usage{
threshold_stability(y, thresholds, npy, data = NULL, location = ~ 1,
                    scale = ~ 1, shape = ~ 1, level = 0.95,
                    interval = c("wald", "profile"), xi_min = -1,
                    control = list(), time = NULL, units = NULL)

\method{print}{pp_threshold_stability}(x, digits = 4, ...)
\method{plot}{pp_threshold_stability}(x, parameters = levels(x$parameter), ...)
}
\arguments{
  \item{y, npy, data, location, scale, shape, xi_min, control, time, units}{as for
    \code{\link{pp_fit}}; covariates are allowed.  With \code{time},
    \code{npy} may be omitted (it comes from the spacing of the times).}
  \item{thresholds}{the thresholds, numbers (sorted and made unique).}
  \item{level}{confidence level of the intervals.}
  \item{interval}{\code{"wald"} (estimate plus or minus a normal quantile
    times the standard error) or \code{"profile"} (profile-likelihood
    intervals from \code{confint}, slower).}
  \item{x}{a table from \code{threshold_stability}.}
  \item{digits}{digits to print.}
  \item{parameters}{the coefficients to plot, one panel each.}
  \item{\dots}{graphical arguments, which take precedence over the
    panels' defaults.}
}
\details{
  The fits run from the lowest threshold up; each starts from the estimate
  at the previous threshold (when that lies inside the support), so the
  path costs a few Newton iterations per threshold.  A threshold whose fit
  fails or does not converge gives a row with \code{NA} where nothing can
  be said, and the reason in \code{message}; the other thresholds are
  fitted as usual.
}
\value{
  A data frame of class \code{"pp_threshold_stability"}, one row per
  threshold and coefficient, with columns \code{threshold},
  \code{n_exceed}, \code{parameter} (a factor in the order of the
  coefficients), \code{estimate}, \code{lower}, \code{upper}, \code{code}
  (the convergence code, \code{NA} when the fit failed) and
  \code{message}.
}
\seealso{\code{\link{pp_fit}}, \code{\link{mean_residual_life}}.}
\examples{
ts <- threshold_stability(rain, seq(20, 40, by = 2), npy = 365)
ts[ts$parameter == "xi:(Intercept)", c("threshold", "estimate", "lower", "upper")]
plot(ts)
}
\keyword{models}
