\name{intensity_change}
\encoding{UTF-8}
\alias{intensity_change}
\alias{print.pp_intensity_change}
\alias{tidy.pp_intensity_change}
\title{Change in the intensity of an event of the same rarity between two climates}
\description{
  How much more intense the event of a given rarity has become: the
  levels \eqn{z_1}{z1} and \eqn{z_0}{z0} that the maximum over a year (or a
  horizon of years) exceeds with probability \code{prob} in a factual and a
  counterfactual climate, their difference \eqn{z_1 - z_0}{z1 - z0} or ratio
  \eqn{z_1/z_0}{z1 / z0}, with a profile-likelihood (the default) or normal
  interval.
}
\usage{
intensity_change(fit, prob = NULL, period = NULL, factual = NULL,
                 counterfactual = NULL, type = c("difference", "ratio"),
                 interval = c("profile", "delta"), level = 0.95)

\method{print}{pp_intensity_change}(x, digits = 4, ...)
\method{tidy}{pp_intensity_change}(x, ...)
}
\arguments{
  \item{fit}{a \code{"pp_fit"} object, made with \code{keep_data = TRUE}.}
  \item{prob}{probabilities that the climate's maximum exceeds the level;
    or give \code{period} = 1/\code{prob} (for a climate of one year, the
    return period).}
  \item{period}{return periods greater than 1, instead of \code{prob}.}
  \item{factual, counterfactual}{the two climates, of the same number of
    years, as \code{\link{risk_ratio}} takes them.}
  \item{type}{\code{"difference"} (\eqn{z_1 - z_0}{z1 - z0}) or
    \code{"ratio"} (\eqn{z_1/z_0}{z1 / z0}, whose interval is that of
    \eqn{\log z_1 - \log z_0}{log z1 - log z0}; the levels must be positive).}
  \item{interval}{\code{"profile"} or \code{"delta"}.}
  \item{level}{confidence level.}
  \item{x}{a \code{"pp_intensity_change"} object.}
  \item{digits}{significant digits to print.}
  \item{...}{further arguments passed to \code{\link{print.data.frame}}.}
}
\details{
  Each level is that of the block of the climate's rows at the period
  (as \code{\link{design_life_level}} solves it); the profile interval of
  the difference (or log ratio) is solved by the package's end-point solver
  on the constraint built from the two levels.  Two climates with the same
  rows give a change of 0 (ratio 1) on [0, 0] ([1, 1]), with a note.
}
\value{
  A \code{"pp_intensity_change"} object: a list with \code{table} (a data
  frame with \code{period}, \code{prob}, \code{z1}, \code{z0},
  \code{change}, \code{lower}, \code{upper} and the delta method's standard
  error, \code{se} or \code{se_log_ratio}), \code{type}, \code{conf_level},
  \code{interval}, \code{factual}, \code{counterfactual}, \code{n_years}
  and \code{notes}.
}
\seealso{\code{\link{risk_ratio}}}
\examples{
set.seed(1)
year <- rep(0:29, each = 100)
y <- 10 + 0.05 * year + 2 * expm1(0.1 * log(-100 * log(runif(3000)))) / -0.1
fit <- pp_fit(y, threshold = quantile(y, 0.95), npy = 100,
              data = data.frame(year = year), location = ~ year)
intensity_change(fit, period = c(20, 100), factual = data.frame(year = 29),
                 counterfactual = data.frame(year = 0))
}
