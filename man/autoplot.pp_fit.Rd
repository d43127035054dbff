\name{autoplot.pp_fit}
\alias{autoplot.pp_fit}
\alias{autoplot.pp_return_levels}
\alias{autoplot.pp_threshold_stability}
\alias{autoplot.pp_mean_residual_life}
\alias{autoplot.pp_profile}
\alias{print.pp_ggplots}
\alias{plot.pp_ggplots}
\alias{grid.draw.pp_ggplots}
\alias{[.pp_ggplots}
\title{ggplot2 versions of the package's plots}
\description{
  \code{autoplot()} methods for \pkg{ggplot2}, with the content of the
  base-graphics plots: the panels of \code{\link{plot.pp_fit}}, return
  levels, threshold stability, mean residual life and profile likelihoods.
  \pkg{ggplot2} is suggested, not required: the methods are registered when
  it is loaded.
}
\usage{
\method{autoplot}{pp_fit}(object, which = "return_level", blocks = NULL,
         level = 0.95, period = 100, ...)
\method{autoplot}{pp_return_levels}(object, ...)
\method{autoplot}{pp_threshold_stability}(object, ...)
\method{autoplot}{pp_mean_residual_life}(object, ...)
\method{autoplot}{pp_profile}(object, type = c("deviance", "signed_root"), ...)
\method{print}{pp_ggplots}(x, ...)
\method{plot}{pp_ggplots}(x, ...)
\method{grid.draw}{pp_ggplots}(x, recording = TRUE)
\method{[}{pp_ggplots}(x, i)
}
\arguments{
  \item{object}{a fit from \code{\link{pp_fit}}, or a table from
    \code{\link{return_levels}}, \code{\link{threshold_stability}},
    \code{\link{mean_residual_life}} or \code{\link{profile.pp_fit}}.}
  \item{which, blocks, level, period}{the panels and their settings, as in
    \code{\link{plot.pp_fit}}.}
  \item{type}{the profile's deviance, or its signed square root.}
  \item{x}{a list of plots from \code{autoplot(fit, which = )} with several
    panels.}
  \item{recording}{unused (an argument of \code{grid::grid.draw}).}
  \item{i}{the panels to keep, by position or name.}
  \item{...}{unused.}
}
\value{
  A \code{ggplot} object; for a fit and several panels, a list of them
  named by panel (class \code{"pp_ggplots"}).  Such a set draws all its
  panels on one page, in a grid of about as many columns as rows, with
  \code{print()}, \code{plot()} and \code{grid::grid.draw()}, so that
  \code{ggplot2::ggsave("fit.png", plots)} saves them as one figure; each
  panel is an ordinary \code{ggplot} (\code{plots$return_level}) to change
  or combine, and \code{plots[c("probability", "quantile")]} is a smaller set.  Return levels of a non-stationary fit are drawn
  against the block, one line and band per period; a stationary table as
  points with interval bars against the period.
}
\seealso{\code{\link{plot.pp_fit}}, \code{\link{tidy.pp_return_levels}}}
\examples{
if (requireNamespace("ggplot2", quietly = TRUE)) {
  d <- rain_daily
  d$year <- 1914 + as.numeric(d$date - as.Date("1914-01-01")) / 365.25
  fit <- pp_fit(rain, threshold = 30, npy = 365, data = d, units = "mm")
  ggplot2::autoplot(fit)
  ggplot2::autoplot(fit, which = "occurrence")
  trend <- update(fit, location = ~ year)
  ggplot2::autoplot(return_levels(trend, c(10, 100), interval = "delta"))
  ggplot2::autoplot(mean_residual_life(d$rain))
}
}
\keyword{hplot}
