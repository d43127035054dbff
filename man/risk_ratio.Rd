\name{risk_ratio}
\encoding{UTF-8}
\alias{risk_ratio}
\alias{print.pp_risk_ratio}
\alias{tidy.pp_risk_ratio}
\alias{autoplot.pp_risk_ratio}
\title{Risk ratio of exceeding a level between two climates}
\description{
  How much more likely a level (an observed event) has become: the ratio
  \eqn{RR = p_1/p_0}{RR = p1 / p0} of the probabilities that the maximum
  over a year (or over a horizon of years) exceeds \code{z}, in a factual
  climate against a counterfactual one, with a profile-likelihood (the
  default) or normal interval.
}
\usage{
risk_ratio(fit, z, factual = NULL, counterfactual = NULL,
           interval = c("profile", "delta"), level = 0.95, event = NULL)

\method{print}{pp_risk_ratio}(x, digits = 4, ...)
\method{tidy}{pp_risk_ratio}(x, ...)
\method{autoplot}{pp_risk_ratio}(object, labels = NULL, ...)
}
\arguments{
  \item{fit}{a \code{"pp_fit"} object, made with \code{keep_data = TRUE}.}
  \item{z}{finite levels, not below the threshold (the model describes
    exceedances only).}
  \item{factual, counterfactual}{the two climates, of the same number of
    years: a data frame of the covariates of the fit's formulas, one row
    per year (each row holding all year); consecutive calendar years of a
    fit made with \code{time =} (each an average year of the fit, its
    covariates computed from the dates as in \code{\link{exceedance_risk}});
    or \code{list(newdata, blocks)}, the rows of every observation of the
    climate's years as \code{\link{exceedance_risk}} takes them.  May be
    left out for a fit without covariates.}
  \item{interval}{\code{"profile"} for the profile-likelihood interval of
    \eqn{\log RR}{log RR}, \code{"delta"} for the normal interval of
    \eqn{\log RR}{log RR} mapped back.}
  \item{level}{confidence level.}
  \item{event}{instead of \code{z}: an observed event (or several),
    \code{list(value, time)} with \code{time} a \code{Date}, \code{POSIXct}
    or decimal year, for a fit made with \code{time =}.  The factual
    climate of each event is its own calendar year.}
  \item{x, object}{a \code{"pp_risk_ratio"} object.}
  \item{digits}{significant digits to print.}
  \item{labels}{labels of the rows in the forest plot (by default the
    event's time or \code{z} with the climates).}
  \item{...}{further arguments passed to \code{\link{print.data.frame}};
    unused by the others.}
}
\details{
  With \eqn{H(z) = \sum_j (1 + \xi_j (z - \mu_j)/\sigma_j)^{-1/\xi_j}/n_y}{H(z) = sum_j (1 + xi_j (z - mu_j)/sigma_j)^(-1/xi_j) / npy}
  over the climate's rows, \eqn{p = 1 - \exp(-H(z))}{p = 1 - exp(-H(z))}
  is the probability that its maximum exceeds \code{z}.  The profile
  interval of \eqn{\log RR = \log p_1 - \log p_0}{log RR = log p1 - log p0}
  is solved end by end on the constraint \eqn{\log RR(\theta) = c}{log RR(theta) = c}
  by the package's end-point solver (the same as for return levels and
  risks), so ends next to the shape's bound are handled as there.

  \strong{Infinite ends.}  With a negative shape a climate's risk is 0 where
  \code{z} lies at or above the upper end point of all its rows.  When the
  solver finds no upper end where the profile deviance of \eqn{\log RR}{log RR}
  reaches the cut-off, and some coefficients within the cut-off put
  \code{z} at the counterfactual's upper end point (the lower end of the
  profile interval of \eqn{1 + \xi(z - \mu)/\sigma}{1 + xi (z - mu) / sigma}
  at the counterfactual row where it is largest lies at or below 0), the
  upper end is \code{Inf}, with a note; the same with the factual climate
  gives a lower end 0.  Where the deviance crosses the cut-off the end is
  always finite.  When \code{z} lies above the counterfactual's upper end
  point at the estimate, RR is \code{Inf} and so is its upper end; the
  lower end is the least \eqn{\log RR}{log RR} over the part of the
  confidence region where \eqn{p_0 > 0}{p0 > 0}, solved from the point
  where the region reaches furthest past the end point (infinite when it
  does not reach past it; \code{NA}, with a note, when not found).

  Two climates with the same rows (a fit without covariates, or the same
  covariates) have \eqn{RR = 1}{RR = 1} at every coefficient: the interval
  is [1, 1], with a note, without a search.
}
\value{
  A \code{"pp_risk_ratio"} object: a list with \code{table} (a data frame
  with \code{z}, \code{factual}, \code{counterfactual} (labels),
  \code{p1}, \code{p0}, \code{rr}, \code{lower}, \code{upper},
  \code{se_log_rr} (the delta method's standard error of
  \eqn{\log RR}{log RR}), and \code{time} for events), \code{conf_level},
  \code{interval}, \code{n_years} and \code{notes}.  \code{tidy()} gives
  \code{estimate}, \code{conf.low} and \code{conf.high}; \code{autoplot()} a
  forest plot of RR with its intervals on a log axis.
}
\seealso{\code{\link{intensity_change}}, \code{\link{exceedance_risk}};
  \code{attribution =} in \code{\link{pp_fit_sites}} and \code{\link{pp_fit_grid}}.}
\examples{
set.seed(1)
year <- rep(0:29, each = 100)
y <- 10 + 0.05 * year + 2 * expm1(0.1 * log(-100 * log(runif(3000)))) / -0.1
fit <- pp_fit(y, threshold = quantile(y, 0.95), npy = 100,
              data = data.frame(year = year), location = ~ year)
rr <- risk_ratio(fit, z = 18, factual = data.frame(year = 29),
                 counterfactual = data.frame(year = 0))
rr
}
