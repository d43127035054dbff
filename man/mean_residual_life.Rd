\name{mean_residual_life}
\alias{mean_residual_life}
\alias{print.pp_mean_residual_life}
\alias{plot.pp_mean_residual_life}
\title{Mean residual life (mean excess) for choosing a threshold}
\description{
  The mean of the excesses \eqn{y - u}{y - u} over the observations above
  each of a set of thresholds \eqn{u}, with normal confidence intervals, and
  its plot against the threshold.
}
\usage{
mean_residual_life(y, thresholds = NULL, level = 0.95, units = NULL)

\method{print}{pp_mean_residual_life}(x, digits = 4, ...)

\method{plot}{pp_mean_residual_life}(x, ...)
}
\arguments{
  \item{y}{numeric vector of observations; missing values are dropped.}
  \item{thresholds}{the thresholds; each must be exceeded by at least 2
    observations. By default 100 equally spaced values from the median of
    \code{y} up to the highest value of \code{y} that at least 10
    observations exceed (the 11th largest value when there are no ties);
    from the minimum when the median is already that high.}
  \item{level}{confidence level of the intervals.}
  \item{units}{\code{NULL} or the units of \code{y} (such as \code{"mm"}),
    shown in the plot's axis labels.}
  \item{x}{a \code{"pp_mean_residual_life"} object.}
  \item{digits}{significant digits to print.}
  \item{...}{for \code{print}, further arguments to
    \code{\link{print.data.frame}}; for \code{plot}, graphical arguments to
    \code{\link{plot}}, which replace the defaults (such as \code{main},
    \code{ylim}, \code{xlab}, \code{type}).}
}
\details{
  If the excesses over a threshold \eqn{u_0}{u0} are generalised Pareto
  with scale \eqn{\sigma_{u_0}}{sigma_u0} and shape \eqn{\xi < 1}{xi < 1},
  so are those over every higher threshold, and the mean excess is linear in
  the threshold:
  \deqn{E(Y - u \mid Y > u) = \frac{\sigma_{u_0} + \xi (u - u_0)}{1 - \xi},
    \quad u \ge u_0.}{E(Y - u | Y > u) = (sigma_u0 + xi (u - u0)) / (1 - xi),  u >= u0.}
  A threshold is therefore chosen where the plot, within its intervals,
  starts to look linear. High thresholds rest on few excesses, and their
  means vary much.

  With \eqn{n} excesses of mean \eqn{m}{m} and standard deviation
  \eqn{s}{s}, the interval is
  \eqn{m \pm z s / \sqrt{n}}{m +- z s / sqrt(n)}, \eqn{z} the normal
  quantile at \eqn{(1 + \mathrm{level})/2}{(1 + level)/2}.

  The plot draws the mean excess against the threshold (a line) and the
  intervals (dashed lines).
}
\value{
  A data frame of class \code{c("pp_mean_residual_life", "data.frame")},
  one row per threshold in increasing order, with columns \code{threshold},
  \code{mean_excess}, \code{lower}, \code{upper} (the interval) and
  \code{n_exceed} (number of observations above the threshold), and the
  attribute \code{level}. \code{plot} returns \code{x} invisibly.
}
\seealso{\code{\link{pp_fit}}, \code{\link{decluster}}}
\examples{
data(rain)
m <- mean_residual_life(rain)
m
plot(m)
abline(v = 30, lty = 3)

# chosen thresholds, and the caller's graphical arguments
m30 <- mean_residual_life(rain, thresholds = seq(10, 50, by = 2), level = 0.9)
plot(m30, main = "Daily rainfall", xlab = "Threshold (mm)", ylim = c(0, 25))
}
