\name{extremal_index}
\alias{extremal_index}
\alias{print.pp_extremal_index}
\title{Extremal index of a series above a threshold}
\description{
  Estimates the extremal index \eqn{\theta}{theta} (the reciprocal of the
  mean size of clusters of extremes) by the intervals estimator of Ferro and
  Segers, with the run length of their declustering scheme, or by the runs
  estimator; optionally with a bootstrap interval.
}
\usage{
extremal_index(y, threshold, method = c("intervals", "runs"), run = 1,
               R = 0, level = 0.95, time = NULL)

\method{print}{pp_extremal_index}(x, digits = 3, ...)
}
\arguments{
  \item{y}{numeric vector of observations in time order; may hold missing
    values.}
  \item{threshold}{the threshold: one number, or one per observation. At
    least 2 observations must exceed it.}
  \item{method}{\code{"intervals"} (the default) or \code{"runs"}.}
  \item{run}{run length of the runs estimator, as in
    \code{\link{decluster}}; ignored by the intervals estimator, which
    suggests its own.}
  \item{R}{number of bootstrap replicates; 0 for no interval.}
  \item{level}{confidence level of the bootstrap interval.}
  \item{time}{optional times of the observations (a \code{Date},
    \code{POSIXct} or decimal years).  The series is then put on the
    regular grid of its median spacing: days absent from the data count as
    missing values (they lengthen the interval between exceedances across
    them, and end a cluster of the runs estimator), as if they were there with \code{NA}.}
  \item{x}{a \code{"pp_extremal_index"} object.}
  \item{digits}{significant digits to print.}
  \item{...}{ignored.}
}
\details{
  Let \eqn{T_1, \dots, T_{N-1}}{T_1, ..., T_(N-1)} be the times between
  the \eqn{N} successive exceedances.

  \emph{Intervals estimator.} For a high threshold exceeded with
  probability \eqn{p}, \eqn{pT} is in the limit 0 with probability
  \eqn{1 - \theta}{1 - theta} (two exceedances of one cluster) and
  otherwise exponential with mean \eqn{1/\theta}{1/theta}, so that
  \eqn{\theta = 2 E(T)^2 / E(T^2)}{theta = 2 E(T)^2 / E(T^2)}. Moments of
  \eqn{T - 1} take the discreteness of \eqn{T} into account (they make the
  estimator exact for geometric times, those of independent exceedances):
  \deqn{\hat\theta = \min\left(1, \frac{2 \left(\sum (T_i - 1)\right)^2}{(N-1) \sum (T_i - 1)(T_i - 2)}\right)}{theta = min(1, 2 (sum (T_i - 1))^2 / ((N - 1) sum (T_i - 1)(T_i - 2)))}
  when some \eqn{T_i > 2}, and
  \eqn{\min(1, 2 (\sum T_i)^2 / ((N-1) \sum T_i^2))}{min(1, 2 (sum T_i)^2 / ((N - 1) sum T_i^2))}
  otherwise.

  \emph{Suggested run length.} Following Ferro and Segers' declustering
  scheme, the exceedances form \eqn{C = \min(\lfloor \hat\theta N \rfloor + 1, N)}{C = min(floor(theta N) + 1, N)}
  clusters, separated by the \eqn{C - 1} longest times. The returned
  \code{run} is the smallest \eqn{r \ge 1}{r >= 1} such that at most
  \eqn{C - 1} times exceed \eqn{r}: the \eqn{C}-th longest time, or 1 when
  \eqn{C = N}. Clusters are then separated by the times \eqn{T_i > r}{T_i > r};
  times tied with the \eqn{C}-th longest stay within clusters, so ties give
  fewer than \eqn{C} clusters. For a series without missing values these
  are the clusters of \code{decluster(y, threshold, run)}.

  \emph{Runs estimator.} The number of clusters of
  \code{\link{decluster}} with the given \code{run}, over the number of
  exceedances.

  \emph{Bootstrap} (\code{R > 0}), by Ferro and Segers' scheme: the times
  between clusters and the clusters, each with its set of times within it,
  are drawn with replacement (\eqn{C - 1} and \eqn{C} of them), put back
  together into a sequence of times, and \eqn{\theta}{theta} is estimated
  from it by the chosen method. The interval is given by the percentiles
  \eqn{(1 \mp \mathrm{level})/2}{(1 -+ level)/2} of the \code{R} estimates.
  It uses R's random number generator, so \code{\link{set.seed}} makes it
  reproducible.

  \emph{Missing values.} Times between exceedances are counted in positions
  of the series as given: a missing value counts as an observation below
  the threshold, and a gap lengthens the time across it. The runs
  estimator, as \code{\link{decluster}}, ends a cluster at a missing value.
}
\value{
  A list of class \code{"pp_extremal_index"} with
  \item{theta}{the estimate.}
  \item{method}{the method used.}
  \item{run}{the run length: suggested (intervals) or as given (runs).}
  \item{n_exceed}{the number of exceedances \eqn{N}.}
  \item{n_clusters}{the number of clusters with that run length.}
  \item{interval}{\code{c(lower = , upper = )}, the bootstrap interval, or
    \code{NULL} when \code{R = 0}.}
  \item{R}{the number of bootstrap replicates.}
  \item{level}{the confidence level.}
}
\references{
  Ferro, C. A. T. and Segers, J. (2003). Inference for clusters of extreme
  values. \emph{Journal of the Royal Statistical Society, Series B},
  \bold{65}, 545--556.
}
\seealso{\code{\link{decluster}}}
\examples{
data(rain)
ei <- extremal_index(rain, threshold = 30)
ei
# decluster with the suggested run length
decluster(rain, threshold = 30, run = ei$run)

extremal_index(rain, threshold = 30, method = "runs", run = 2)

set.seed(1)
extremal_index(rain, threshold = 30, R = 200)
}
