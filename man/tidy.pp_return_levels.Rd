\name{tidy.pp_return_levels}
\alias{tidy.pp_return_levels}
\alias{tidy.pp_threshold_stability}
\alias{tidy.pp_mean_residual_life}
\alias{tidy.pp_profile}
\alias{tidy.pp_sites}
\alias{glance.pp_sites}
\title{Tidy tables of return levels, threshold choice, profiles and fits by site}
\description{
  The result tables of the package in long format with syntactic column
  names, one row per estimate, for plotting (for instance with
  \pkg{ggplot2}) and writing to files.
}
\usage{
\method{tidy}{pp_return_levels}(x, ...)
\method{tidy}{pp_threshold_stability}(x, ...)
\method{tidy}{pp_mean_residual_life}(x, ...)
\method{tidy}{pp_profile}(x, ...)
\method{tidy}{pp_sites}(x, component = c("coefficients", "return_levels"), ...)
\method{glance}{pp_sites}(x, ...)
}
\arguments{
  \item{x}{a table from \code{\link{return_levels}},
    \code{\link{threshold_stability}}, \code{\link{mean_residual_life}},
    \code{\link{profile.pp_fit}} or \code{\link{pp_fit_sites}}.}
  \item{component}{for fits by site: \code{"coefficients"} (one row per site
    and coefficient) or \code{"return_levels"} (one row per site, year and
    period).}
  \item{...}{unused.}
}
\value{
  A data frame.  Estimates are in \code{estimate}, standard errors in
  \code{std.error} and interval bounds in \code{conf.low} and
  \code{conf.high}; coefficients are named by \code{term} (the design
  column) and \code{parameter} (\code{"location"}, \code{"scale"},
  \code{"shape"}), as in \code{\link{tidy.pp_fit}}.
  \describe{
    \item{return levels}{\code{block} (for a non-stationary fit),
      \code{period}, \code{estimate}, \code{std.error}, \code{conf.low},
      \code{conf.high}, \code{conf.level} and \code{conf.method}
      (\code{"profile"} or \code{"delta"}).}
    \item{threshold stability}{\code{threshold}, \code{exceedances},
      \code{term}, \code{parameter}, \code{estimate}, \code{conf.low},
      \code{conf.high}, \code{convergence} (code; \code{NA} when the fit
      failed) and \code{message}.}
    \item{mean residual life}{\code{threshold}, \code{exceedances},
      \code{estimate} (the mean excess), \code{conf.low}, \code{conf.high}.}
    \item{profiles}{\code{term}, \code{parameter}, and per point of the
      path \code{value}, \code{deviance} and \code{signed_root}.}
    \item{fits by site}{the site column under its own name, then
      \code{term}, \code{parameter}, \code{estimate}, \code{std.error},
      \code{statistic} and \code{p.value}; or with \code{component =
      "return_levels"}, \code{year} (the block the levels belong to,
      \code{NA} for a stationary model), \code{period}, \code{estimate},
      \code{std.error}, \code{conf.low} and \code{conf.high}.  Failed fits
      keep their rows with \code{NA}.  \code{glance} gives one row per site:
      \code{status}, \code{convergence}, \code{nobs}, \code{exceedances},
      \code{threshold}, \code{logLik} and \code{message}.}
  }
}
\seealso{\code{\link{tidy.pp_fit}}, \code{\link{autoplot.pp_fit}}}
\examples{
fit <- pp_fit(rain, threshold = 30, npy = 365, data = rain_daily, units = "mm")
tidy(return_levels(fit, c(10, 50, 100), interval = "delta"))
stab <- threshold_stability(rain, c(25, 30, 35), npy = 365, data = rain_daily)
tidy(stab)
tidy(mean_residual_life(rain_daily$rain, thresholds = c(20, 30, 40)))

# two stations: the two halves of the record
halves <- rain_daily
halves$station <- ifelse(halves$date < as.Date("1938-01-01"), "early", "late")
if (requireNamespace("future.apply", quietly = TRUE)) {
  sites <- pp_fit_sites(halves, site = "station", y = "rain", threshold = 30,
                        npy = 365, periods = c(10, 100))
  tidy(sites)
  tidy(sites, component = "return_levels")
  glance(sites)
}
}
\keyword{models}
