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
    \code{\link{return_levels}}; \code{NULL} for years of \code{npy}
    observations.}
  \item{level}{confidence level of the bands of the return-level plot.}
  \item{...}{further graphical parameters passed to \code{\link{plot}}.}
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

  The return-level plot shows the levels of \code{\link{return_levels}} for
  periods from 1.1 to 1000 on a logarithmic axis, with dashed confidence
  bands. For a stationary model the bands are profile-likelihood intervals,
  computed at 16 periods evenly spaced in the Gumbel variate
  \eqn{-\log(-\log(1 - 1/T))}{-log(-log(1 - 1/T))} and interpolated in it by
  a monotone cubic spline (\code{splinefun(method = "monoH.FC")}); for a
  non-stationary model the plot shows the levels of the last block with
  normal (delta-method) bands. The points are the sorted maxima of the
  complete blocks (with \code{blocks = NULL}, the observations between
  consecutive multiples of \code{npy}), the \eqn{i}-th smallest of \eqn{m}
  at the period \eqn{1/(1 - i/(m+1))}.
}
\value{
  Invisibly, a list with the data drawn, one element per plot:
  \code{probability} and \code{quantile} (data frames of the empirical and
  model coordinates) and \code{return_level} (a list of the plotted
  \code{levels} and the block \code{maxima} with their periods).
}
\seealso{\code{\link{pp_fit}}, \code{\link{return_levels}}}
\examples{
data(rain)
fit <- pp_fit(rain, threshold = 30, npy = 365)
plot(fit)
plot(fit, which = 3)
}
