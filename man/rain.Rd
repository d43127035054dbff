\name{rain}
\alias{rain}
\docType{data}
\title{Daily rainfall totals from south-west England, 1914-1962}
\description{
  Daily rainfall totals at one site in south-west England, 1914-1962.
}
\usage{rain}
\format{
  A numeric vector of 17,531 consecutive daily totals in millimetres,
  recorded to 0.1 mm, with no missing values.  The calendar dates are not
  part of the series; \code{(seq_along(rain) - 1) / 365.25} is the time in
  years since the first day.
}
\details{
  152 of the totals exceed 30 mm.  A point-process fit with threshold
  30 mm and \code{npy = 365} (see the examples) gives
  \eqn{\mu = 39.55}{mu = 39.55} (standard error 1.20),
  \eqn{\sigma = 9.20}{sigma = 9.20} (0.93) and
  \eqn{\xi = 0.184}{xi = 0.184} (0.101), with negative log-likelihood
  461.98.
}
\source{
  Daily rainfall totals, south-west England, 1914-1962.  Distributed with
  this package under the terms of the GNU General Public License, version 3.
}
\examples{
summary(rain)
sum(rain > 30)
fit <- pp_fit(rain, threshold = 30, npy = 365)
summary(fit)
}
\seealso{\code{\link{rain_daily}}, the same totals in a data frame with dates.}
\keyword{datasets}
