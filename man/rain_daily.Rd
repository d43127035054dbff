\name{rain_daily}
\alias{rain_daily}
\docType{data}
\title{Daily rainfall totals with dates}
\description{
  The \code{\link{rain}} series as a data frame with a \code{Date} column,
  as daily records usually come.
}
\usage{rain_daily}
\format{
  A data frame of 17,531 rows, one per day, and two columns:
  \describe{
    \item{date}{the day (class \code{"Date"}), from 1914-01-01 to 1961-12-30.}
    \item{rain}{the day's total in millimetres, as in \code{\link{rain}}.}
  }
}
\details{
  The series \code{rain} carries no dates.  The dates here were assigned by
  counting consecutive days from 1 January 1914, the first year of the
  record; they are a convention of this package, not part of the original
  record.
}
\source{See \code{\link{rain}}.}
\examples{
head(rain_daily)
# time in years, for trends in the parameters
rain_daily$year <- 1914 + as.numeric(rain_daily$date - as.Date("1914-01-01")) / 365.25
fit <- pp_fit(rain, threshold = 30, npy = 365, data = rain_daily,
              location = ~ year, units = "mm")
summary(fit)
}
\keyword{datasets}
