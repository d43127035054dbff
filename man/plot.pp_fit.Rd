\name{plot.pp_fit}
\alias{plot.pp_fit}
\title{Diagnostic and return-level plots of a point-process fit}
\description{
  Probability and quantile plots of the threshold exceedances on a common
  scale, a return-level plot with confidence bands and the observed block
  maxima, each year's return level over time, the occurrence (Z) plot of
  the times between exceedances, and the series with its threshold, in
  base graphics.  \code{\link{autoplot.pp_fit}} draws the same panels with
  \pkg{ggplot2}.
}
\usage{
\method{plot}{pp_fit}(x, which = 1:3, blocks = NULL, level = 0.95, ..., period = 100)
}
\arguments{
  \item{x}{a \code{"pp_fit"} object from \code{\link{pp_fit}}.}
  \item{which}{the plots to draw, by name or number: 1
    \code{"probability"}, 2 \code{"quantile"}, 3 \code{"return_level"},
    4 \code{"levels_over_time"}, 5 \code{"occurrence"}, 6 \code{"series"}
    (names may be abbreviated), and, by its full name only,
    \code{"smooths"}: one panel per smooth term of one variable of a fit
    with smooth terms (see \code{\link{pp_fit}}), after the other panels,
    showing the parameter's intercept plus the term over the range of its
    variable (the location in the data's units, the scale as log sigma)
    with a pointwise band at \code{level} from the Bayesian covariance
    \code{vcov(x)}; terms of several variables are not drawn. Several
    plots are drawn side by side, three to a row.}
  \item{blocks}{block of every observation, as in
    \code{\link{return_levels}} (a vector, or a column of the fit's data
    named as a string or a bare name); \code{NULL} for the years of the
    data (see Details).}
  \item{level}{confidence level of the bands of the return-level and smooth plots.}
  \item{period}{the return period of the levels-over-time plot, in years
    (or blocks).}
  \item{...}{further graphical parameters passed by name to
    \code{\link{plot}} for every panel, such as \code{main}, \code{xlab},
    \code{ylim} or \code{col}; they replace the panel's own.}
}
\details{
  Given an exceedance \eqn{y_i > u_i}, the excess \eqn{y_i - u_i} is
  generalised Pareto with shape \eqn{\xi_i}{xi_i} and scale
  \eqn{s_i = \sigma_i + \xi_i (u_i - \mu_i)}{s_i = sigma_i + xi_i (u_i - mu_i)}
  under the model, so that
  \deqn{e_i = \frac{1}{\xi_i}\log\left(1 + \xi_i \frac{y_i - u_i}{s_i}\right)}{e_i = log(1 + xi_i (y_i - u_i)/s_i) / xi_i}
  (\eqn{(y_i - u_i)/s_i} in the Gumbel limit) is standard exponential. With
  the \eqn{k} values \eqn{e_{(i)}}{e_(i)} sorted and plotting positions
  \eqn{p_i = i/(k+1)}, the probability plot shows
  \eqn{1 - \exp(-e_{(i)})}{1 - exp(-e_(i))} against \eqn{p_i} and the
  quantile plot \eqn{e_{(i)}}{e_(i)} against \eqn{-\log(1 - p_i)}{-log(1 - p_i)}.

  The return-level plot of a stationary fit (with the default blocks, or
  blocks of equal length) shows the levels of \code{\link{return_levels}}
  for periods from 1.1 to 1000 on a logarithmic axis, with dashed
  confidence bands, and as points the sorted block maxima, the \eqn{i}-th
  smallest of \eqn{m} at the period \eqn{1/(1 - i/(m+1))}.  With the
  default blocks the bands are profile-likelihood intervals, computed at 16
  periods evenly spaced in the Gumbel variate
  \eqn{-\log(-\log(1 - 1/T))}{-log(-log(1 - 1/T))} and interpolated in it by
  a monotone cubic spline (\code{splinefun(method = "monoH.FC")}); with
  blocks of equal length they are normal (delta-method) intervals.

  When the blocks do not share one distribution (a fit with covariates, or
  blocks of unequal length), no single curve describes all maxima. Then each
  block maximum \eqn{M_b} is transformed with the fitted distribution
  \eqn{G_b} of its own block (see \code{\link{path_max_prob}}) to the
  standard Gumbel scale, \eqn{-\log(-\log G_b(M_b))}{-log(-log G_b(M_b))},
  and these values, sorted, are drawn with the same plotting periods against
  the standard Gumbel return level \eqn{-\log(-\log(1 - 1/T))}{-log(-log(1 - 1/T))}.
  Under the model they are a sample of the standard Gumbel distribution, so
  the points should follow the line, within the dashed band: the pointwise
  \code{level} band of the sorted values of such a sample, the \eqn{i}-th
  smallest of \eqn{m} being
  \eqn{-\log(-\log U_{(i)})}{-log(-log U_(i))} with
  \eqn{U_{(i)}}{U_(i)} Beta(\eqn{i, m + 1 - i}). The band needs no
  parameter, so it leaves out the uncertainty of the fit. A block maximum below the threshold is
  transformed by the same formula, which there extrapolates the model.

  The default blocks of a fit with \code{time} are the calendar years; the
  maximum of a year is that of its observed rows, and on the Gumbel scale
  it is transformed by the distribution of the maximum of those rows, so
  that partly covered years need no correction.  The record must cover at
  least a year: a shorter one stops at once with a message, before any
  level is computed (draw \code{which = 1:2}).  Without \code{time}, the
  default blocks are the years of the data: row \eqn{i} of the data
  given to \code{\link{pp_fit}}, counted before rows with \code{NA} were
  dropped, lies in year \eqn{\lfloor (i-1)/npy \rfloor}{floor((i - 1)/npy)},
  so that dropped rows do not shift the years and \code{npy} need not be a
  whole number; a trailing partial year is left out.

  The levels-over-time plot shows each block's (by default each year's)
  \code{period}-year return level with its profile-likelihood interval
  (dashed) from \code{\link{return_levels}}, and the observed block maxima
  as points; a stationary fit has one level for all blocks.

  The occurrence plot checks the rate of exceedances.  If the exceedances
  form a Poisson process with the fitted rate, the rate integrated between
  successive exceedances,
  \deqn{Z_k = \sum_{t_{k-1} < i \le t_k} \lambda_i, \qquad \lambda_i = \frac{1}{npy}\left(1 + \xi_i \frac{u_i - \mu_i}{\sigma_i}\right)^{-1/\xi_i},}{Z_k = sum over i in (t_(k-1), t_k] of lambda_i,  lambda_i = (1 + xi_i (u_i - mu_i)/sigma_i)^(-1/xi_i) / npy,}
  with \eqn{t_k}{t_k} the observation of the \eqn{k}-th exceedance and
  \eqn{t_0 = 0}{t_0 = 0}, is a sample of the standard exponential
  distribution (Smith and Shively, 1995); the plot shows the sorted
  \eqn{Z_k} against its quantiles.  Observations stand for intervals of
  time, which is close when the rate per observation is small.  Points
  above the line at the right show long gaps (clustering or a rate that
  changes in a way the model misses); the probability and quantile plots
  check the sizes of the exceedances instead.

  The series plot shows the observations (kept rows) against the time in
  years since the first, \eqn{(i - 1)/npy}{(i - 1)/npy} for row \eqn{i},
  with the threshold as a line and the exceedances as points.  The lines
  break where the record has a gap (a step longer than 1.5 times the
  median step: the months a seasonal record does not cover, absent or
  dropped days).

  Axes on the scale of the data carry the units given to
  \code{\link{pp_fit}} (\code{units = "mm"}).  All panels need the data:
  for a fit made with \code{keep_data = FALSE} the plot stops and says so.

  Everything is computed before the first panel is drawn, so an error
  leaves no partial figure.
}
\value{
  Invisibly, a list with the data drawn, one element per plot:
  \code{probability} and \code{quantile} (data frames of the empirical and
  model coordinates) and \code{return_level}, a list of \code{scale}
  (\code{"data"} or \code{"gumbel"}), the plotted \code{levels} and the
  sorted block \code{maxima} with their periods, and on the Gumbel scale
  \code{blocks}, a data frame of each block's label, maximum and
  transformed maximum (\code{gumbel}), and \code{band} (period, lower,
  upper); \code{levels_over_time}, a list of
  \code{levels} (block, level, lower, upper), \code{maxima} (block,
  maximum), \code{period} and \code{interval}; \code{occurrence}, a data
  frame of the exponential quantiles (\code{model}) and the sorted
  \eqn{Z_k} (\code{empirical}); \code{series}, a data frame of
  \code{time}, \code{y}, \code{threshold} and \code{exceedance}.
}
\references{
  Smith, R. L. and Shively, T. S. (1995). Point process approach to
  modeling trends in tropospheric ozone based on exceedances of a high
  threshold. \emph{Atmospheric Environment} \bold{29}, 3489--3499.
}
\seealso{\code{\link{pp_fit}}, \code{\link{return_levels}},
  \code{\link{autoplot.pp_fit}}}
\examples{
d <- rain_daily       # daily totals with a Date column
fit <- pp_fit(rain, threshold = 30, npy = 365, data = d, units = "mm")
plot(fit)
plot(fit, which = c("occurrence", "series"))
plot(fit, which = 3, main = "Daily rainfall")

# a trend in the location, with time in years from the dates
d$year <- 1914 + as.numeric(d$date - as.Date("1914-01-01")) / 365.25
trend <- pp_fit(rain, threshold = 30, npy = 365, data = d, location = ~ year,
                units = "mm")
plot(trend, which = "return_level")   # annual maxima on the Gumbel scale
plot(trend, which = "levels_over_time", period = 50)
}
