\name{plot.pp_fit}
\alias{plot.pp_fit}
\title{Diagnostic and return-level plots of a point-process fit}
\description{
  Probability and quantile plots of the threshold exceedances on a common
  scale, and a return-level plot with confidence bands and the observed
  block maxima, in base graphics.
}
\usage{
\method{plot}{pp_fit}(x, which = 1:3, blocks = NULL, level = 0.95, ...)
}
\arguments{
  \item{x}{a \code{"pp_fit"} object from \code{\link{pp_fit}}.}
  \item{which}{the plots to draw, among 1 (probability plot), 2 (quantile
    plot) and 3 (return-level plot). Several plots are drawn side by side.}
  \item{blocks}{block of every observation, as in
    \code{\link{return_levels}} (a vector, or a column of the fit's data
    named as a string or a bare name); \code{NULL} for the years of the
    data (see Details).}
  \item{level}{confidence level of the bands of the return-level plot.}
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
  the points should follow the line. A block maximum below the threshold is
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
  transformed maximum (\code{gumbel}).
}
\seealso{\code{\link{pp_fit}}, \code{\link{return_levels}}}
\examples{
data(rain)
fit <- pp_fit(rain, threshold = 30, npy = 365)
plot(fit)
plot(fit, which = 3, main = "Daily rainfall", ylab = "Level (mm)")

# a trend in the location: the annual maxima on the Gumbel scale
year <- (seq_along(rain) - 1) / 365.25
trend <- pp_fit(rain, threshold = 30, npy = 365.25, location = ~ year)
plot(trend, which = 3)
}
