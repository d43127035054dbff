\name{tidy.pp_fit}
\alias{tidy.pp_fit}
\alias{glance.pp_fit}
\alias{augment.pp_fit}
\title{Tidy tables of a point-process fit}
\description{
  The coefficients of a fit as a data frame, the fit summarised in one row,
  and the data with each row's fitted location, scale, shape, exceedance
  flag and residual: the \code{tidy}, \code{glance} and \code{augment}
  generics of the \pkg{generics} package.
}
\usage{
\method{tidy}{pp_fit}(x, conf.int = FALSE, conf.level = 0.95,
     conf.method = c("profile", "wald"), ...)
\method{glance}{pp_fit}(x, ...)
\method{augment}{pp_fit}(x, data = NULL, ...)
}
\arguments{
  \item{x}{a \code{"pp_fit"} object from \code{\link{pp_fit}}.}
  \item{conf.int}{\code{TRUE} to add confidence intervals.}
  \item{conf.level}{their confidence level.}
  \item{conf.method}{\code{"profile"} for profile-likelihood intervals,
    \code{"wald"} for estimate \eqn{\pm}{+-} normal quantile times standard
    error; both as \code{\link{confint.pp_fit}} gives them.}
  \item{data}{a data frame with the rows given to \code{pp_fit} (before rows
    with missing values were dropped); by default the \code{data} of the
    fit's call, looked up again as \code{\link{model.frame.pp_fit}} does, or
    without one a data frame of the observations \code{y}.}
  \item{...}{unused.}
}
\value{
  \code{tidy}: a data frame with one row per coefficient and the columns
  \code{term} (the design column, such as \code{"(Intercept)"} or
  \code{"year"}), \code{parameter} (\code{"location"}, \code{"scale"} or
  \code{"shape"}; scale coefficients are on the log scale),
  \code{estimate}, \code{std.error}, \code{statistic} (the Wald \eqn{z}
  value) and \code{p.value} (two-sided, for the coefficient being 0); with
  \code{conf.int = TRUE} also \code{conf.low}, \code{conf.high} and
  \code{conf.method}.  For a fit with \code{cluster} the standard errors
  are the sandwich's, the intervals are adjusted and \code{conf.method}
  names the number of clusters (\code{"profile, 30 clusters"}); the row of
  \code{glance} has the number of clusters in \code{clusters} (\code{NA}
  without).

  \code{glance}: one row with \code{nobs}, \code{exceedances}, \code{npy},
  \code{threshold} (\code{NA} when it varies by observation),
  \code{logLik}, \code{AIC}, \code{BIC}, \code{df} (number of
  coefficients), \code{convergence} (the code, 0 when converged) and
  \code{converged}.

  \code{augment}: \code{data} with the columns \code{.threshold},
  \code{.location}, \code{.scale} (on the natural scale), \code{.shape},
  \code{.exceedance} (\code{TRUE} above the threshold) and \code{.resid}
  (the exceedance on the standard exponential scale, see
  \code{\link{residuals.pp_fit}}; \code{NA} below the threshold).  Rows the
  fit dropped for missing values get \code{NA}.  A fit made with
  \code{keep_data = FALSE} has no data to augment and gives an error.
}
\seealso{\code{\link{summary.pp_fit}}, \code{\link{confint.pp_fit}},
  \code{\link{tidy.pp_return_levels}}}
\examples{
d <- rain_daily
d$year <- 1914 + as.numeric(d$date - as.Date("1914-01-01")) / 365.25
fit <- pp_fit(rain, threshold = 30, npy = 365, data = d, location = ~ year,
              units = "mm")
tidy(fit)
tidy(fit, conf.int = TRUE, conf.method = "wald")
glance(fit)
a <- augment(fit)
head(a[a$.exceedance, ])
}
\keyword{models}
