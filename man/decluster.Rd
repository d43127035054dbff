\name{decluster}
\alias{decluster}
\alias{print.pp_declustered}
\title{Runs declustering of threshold exceedances}
\description{
  Groups the exceedances of a threshold into clusters by the runs method and
  keeps only the largest value of each cluster as an exceedance, so that a
  point-process fit to the result fits the cluster maxima.
}
\usage{
decluster(y, threshold, run = 1, time = NULL)

\method{print}{pp_declustered}(x, digits = 4, ...)
}
\arguments{
  \item{y}{numeric vector of observations in time order; may hold missing
    values.}
  \item{threshold}{the threshold: one number, or one per observation.}
  \item{run}{run length: a cluster ends after \code{run} consecutive
    observations at or below the threshold. A whole number \eqn{\ge 1}{>= 1}.}
  \item{time}{optional times of the observations (a \code{Date},
    \code{POSIXct} or decimal years).  The series is then put on the
    regular grid of its median spacing: days absent from the data count as
    missing values (they end a cluster, and lengthen the interval between
    exceedances across them), as if they were there with \code{NA}.}
  \item{x}{a \code{"pp_declustered"} object.}
  \item{digits}{significant digits to print.}
  \item{...}{ignored.}
}
\details{
  A cluster starts at an exceedance (\eqn{y_i > u_i}{y_i > u_i}) and ends
  after \code{run} consecutive observations at or below the threshold, or
  at a missing value (of \code{y} or of the threshold): the next exceedance
  starts a new cluster.

  In the result, every exceedance except the largest of its cluster (the
  first one, if the largest value occurs more than once) is set to its
  threshold, where it no longer counts as an exceedance. All other values,
  missing ones included, are kept, so the result is as long as \code{y}: a
  point-process fit to it (see the examples) has the cluster maxima as its
  exceedances, while its rate term still counts every observation.

  The proportion of clusters among the exceedances, printed with the
  object, is the runs estimate of the extremal index (see
  \code{\link{extremal_index}}).

  Subsetting, replacing values, arithmetic and mathematical functions give
  plain numeric vectors, since the attributes describe the whole series;
  \code{as.numeric(x)} drops them too.
}
\value{
  A numeric vector of class \code{c("pp_declustered", "numeric")}, as long
  as \code{y}, with attributes
  \item{threshold}{the threshold as given.}
  \item{run}{the run length (integer).}
  \item{cluster}{integer vector as long as \code{y}: the cluster (numbered
    1, 2, \dots in time order) of every exceedance of \code{y}, \code{NA}
    elsewhere.}
  \item{n_clusters}{the number of clusters.}
  \item{n_exceed}{the number of exceedances of \code{y}.}
}
\seealso{\code{\link{extremal_index}}, which also suggests a run length;
  \code{\link{pp_fit}}}
\examples{
data(rain)
d <- decluster(rain, threshold = 30, run = 2)
d
table(table(attr(d, "cluster")))   # cluster sizes

# fit the cluster maxima
fit <- pp_fit(d, threshold = 30, npy = 365)
fit
}
