\name{return_period}
\encoding{UTF-8}
\alias{return_period}
\alias{exceedance_probability}
\alias{print.pp_return_period}
\alias{print.pp_exceedance_probability}
\title{Return period and yearly exceedance probability of a level}
\description{
  How rare a level \code{z} (an observed event) is in the climate of a
  given year: the probability that the year's maximum exceeds \code{z} and
  the return period \eqn{T = 1 / (1 - G(z))}, with profile-likelihood (the
  default) or normal intervals.  \code{return_period} is the inverse of
  \code{\link{return_levels}}: the \eqn{T}-year level of a block has
  return period \eqn{T} in that block.
}
\usage{
return_period(fit, z, when = NULL, level = 0.95, interval = c("profile", "delta"),
              extremal_index = 1)
exceedance_probability(fit, z, when = NULL, level = 0.95,
                       interval = c("profile", "delta"), extremal_index = 1)

\method{print}{pp_return_period}(x, digits = 4, ...)
\method{print}{pp_exceedance_probability}(x, digits = 4, ...)
}
\arguments{
  \item{fit}{a \code{"pp_fit"} object from \code{\link{pp_fit}}, made with
    \code{keep_data = TRUE}.}
  \item{z}{finite levels.}
  \item{when}{the year: \code{NULL} for the one year of a stationary fit,
    or every block of \code{\link{return_levels}} for any other fit; labels
    of those blocks (the calendar years of a fit made with \code{time =});
    calendar years outside the record of such a fit, whose rows are built
    from the dates as with \code{years =} of \code{\link{exceedance_risk}};
    or a data frame of the rows of one year (\code{npy} rows, as in the
    fit) with the covariates of the fit's formulas.}
  \item{level}{confidence level of the intervals.}
  \item{interval}{\code{"profile"} for profile-likelihood intervals,
    \code{"delta"} for normal intervals.}
  \item{extremal_index}{the extremal index \eqn{\theta}{theta} in (0, 1]:
    the year's maximum has distribution \eqn{G(z)^\theta}{G(z)^theta}, as
    in \code{\link{return_levels}}.}
  \item{x}{a \code{"pp_return_period"} or \code{"pp_exceedance_probability"} object.}
  \item{digits}{significant digits to print.}
  \item{...}{further arguments passed to \code{\link{print.data.frame}}.}
}
\details{
  With \eqn{H(z) = \sum_j t_j(z) / n_y}{H(z) = sum_j t_j(z) / npy} over the
  rows \eqn{j} of the year (as in \code{\link{exceedance_risk}}), the
  probability is \eqn{p = 1 - \exp(-\theta H(z))}{p = 1 - exp(-theta H(z))}
  and the return period \eqn{1/p}.  Both are decreasing functions of
  \eqn{\log H(z)}{log H(z)}, so their profile intervals are the images of
  its profile interval, the one \code{\link{exceedance_risk}} solves for
  (with its notes: an end at which the deviance stays below the cut-off is
  a probability of 0 or 1, a return period of \code{Inf} or 1).  A level
  above the fitted upper end point has probability 0 and return period
  \code{Inf}.
}
\value{
  A list of class \code{"pp_return_period"} or
  \code{"pp_exceedance_probability"}: \code{table}, a data frame with the
  columns \code{block} (unless the fit is stationary and \code{when} is
  \code{NULL} or a data frame), \code{z}, and either \code{probability},
  \code{se} (delta method), \code{lower}, \code{upper}, or \code{period},
  \code{lower}, \code{upper}; and \code{conf_level}, \code{interval},
  \code{extremal_index}, \code{units}, \code{notes}.
}
\seealso{
  \code{\link{return_levels}}, \code{\link{exceedance_risk}}
}
\examples{
d <- data.frame(y = rain, year = (seq_along(rain) - 1) \%/\% 365)
fit <- pp_fit(y, threshold = 30, npy = 365, data = d, location = ~ year)
# how rare is 80 in the climate of the first and of the last year?
return_period(fit, 80, when = c(1, 48), interval = "delta")
exceedance_probability(fit, 80, when = 48, interval = "delta")
}
