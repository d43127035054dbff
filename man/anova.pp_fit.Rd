\name{anova.pp_fit}
\alias{anova.pp_fit}
\title{Likelihood-ratio tests of nested point-process fits}
\description{
  Compares nested fits made by \code{\link{pp_fit}} on the same data by
  likelihood-ratio tests, in the table that \code{anova} gives for other
  model fits.
}
\usage{
\method{anova}{pp_fit}(object, ...)
}
\arguments{
  \item{object, ...}{two or more \code{"pp_fit"} objects.}
}
\details{
  The fits are sorted by their number of coefficients, and each is tested
  against the one before it: the statistic
  \eqn{2(\ell_1 - \ell_0)}{2 (l1 - l0)}, twice the difference of the
  maximised log-likelihoods, is referred to the chi-squared distribution
  with as many degrees of freedom as the larger fit has extra coefficients.
  This reference distribution is asymptotic, and it does not hold when the
  smaller model puts a parameter on the boundary of the larger one's space.

  The fits must be to the same data: the same observations, rows dropped
  for \code{NA}, thresholds and \code{npy}; otherwise an error names what
  differs. Each fit must be nested in the next: for the location, the scale
  and the shape, every design column of the smaller fit must lie in the
  span of the larger fit's columns (least-squares residual zero up to
  rounding), or an error names the parameter. A warning is given if a
  larger fit has the lower log-likelihood, which points at a fit that did
  not converge.

  When the fits have clusters (\code{cluster} in \code{\link{pp_fit}}),
  \code{Chisq} is the adjusted likelihood-ratio statistic of Chandler and
  Bate (2007, section 3.5): twice the rise of the larger fit's adjusted
  negative log-likelihood from its minimum to its minimum over the smaller
  model, referred to the same chi-squared distribution (two separately
  adjusted fits would give the unadjusted statistic back).  The larger fit
  of each pair must have an adjustment, and a smaller fit with clusters
  must have the same ones; the heading says so.  See
  \code{\link{clusters}}.
}
\value{
  An object of class \code{c("anova", "data.frame")}, one row per fit
  (named by the arguments), with columns \code{npar} (number of
  coefficients), \code{logLik}, \code{AIC}, \code{Chisq} (the
  likelihood-ratio statistic), \code{Df} and \code{Pr(>Chisq)}; the first
  row has no test. Its heading lists the formulas of the fits.
}
\seealso{\code{\link{pp_fit}}, \code{\link{logLik.pp_fit}}}
\examples{
d <- data.frame(y = rain, year = (seq_along(rain) - 1) / 365.25)
fit0 <- pp_fit(y, threshold = 30, npy = 365, data = d)
fit1 <- pp_fit(y, threshold = 30, npy = 365, data = d, location = ~ year)
fit2 <- pp_fit(y, threshold = 30, npy = 365, data = d, location = ~ year,
               scale = ~ year)
anova(fit0, fit1, fit2)
}
\keyword{models}
