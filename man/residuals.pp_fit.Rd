\name{residuals.pp_fit}
\alias{residuals.pp_fit}
\alias{fitted.pp_fit}
\title{Residuals and fitted parameters of a point-process fit}
\description{
  \code{residuals} gives the threshold exceedances of a fit transformed
  with their own fitted parameters to a common scale, standard exponential
  or standard Gumbel, in the order of the observations.
  \code{fitted} gives the fitted location, scale and shape of every
  observation used.
}
\usage{
\method{residuals}{pp_fit}(object, type = c("exponential", "gumbel"), ...)
\method{fitted}{pp_fit}(object, ...)
}
\arguments{
  \item{object}{a \code{"pp_fit"} object from \code{\link{pp_fit}}.}
  \item{type}{the scale of the residuals: \code{"exponential"} (default) or
    \code{"gumbel"}.}
  \item{...}{unused.}
}
\details{
  Given an exceedance \eqn{y_i > u_i}, the model makes the excess
  \eqn{y_i - u_i} generalised Pareto with shape \eqn{\xi_i}{xi_i} and scale
  \eqn{s_i = \sigma_i + \xi_i (u_i - \mu_i)}{s_i = sigma_i + xi_i (u_i - mu_i)},
  so that
  \deqn{e_i = \frac{1}{\xi_i}\log\left(1 + \xi_i \frac{y_i - u_i}{s_i}\right)}{e_i = log(1 + xi_i (y_i - u_i)/s_i) / xi_i}
  (\eqn{(y_i - u_i)/s_i} in the Gumbel limit \eqn{|\xi_i| < 10^{-6}}{|xi_i| < 1e-6})
  is standard exponential, independently for every exceedance. These are the
  values of the probability and quantile plots of \code{\link{plot.pp_fit}},
  there sorted.

  \code{type = "gumbel"} maps them to the standard Gumbel distribution by
  the probability transform,
  \eqn{g_i = -\log(-\log(1 - e^{-e_i}))}{g_i = -log(-log(1 - exp(-e_i)))},
  computed so that it keeps full accuracy for very small and very large
  \eqn{e_i}.
}
\value{
  \code{residuals}: a numeric vector, one value per exceedance in the order
  of the observations, named by the row numbers of the exceedances in the
  data given to \code{\link{pp_fit}} (before rows with \code{NA} were
  dropped).

  \code{fitted}: a data frame with columns \code{mu}, \code{sigma} and
  \code{xi}, one row per observation used, with the original row numbers as
  row names (see \code{\link{pp_parameters}}).
}
\seealso{\code{\link{pp_fit}}, \code{\link{plot.pp_fit}}, \code{\link{pp_parameters}}}
\examples{
year <- (seq_along(rain) - 1) / 365.25
fit <- pp_fit(rain, threshold = 30, npy = 365, location = ~ year)
e <- residuals(fit)
head(e)
# compare with the standard exponential distribution
ks.test(e, "pexp")
g <- residuals(fit, type = "gumbel")
qqplot(-log(-log(ppoints(length(g)))), g,
       xlab = "Standard Gumbel quantile", ylab = "Gumbel residual")
abline(0, 1)
head(fitted(fit))
}
\keyword{models}
