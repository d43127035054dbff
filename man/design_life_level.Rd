\name{design_life_level}
\encoding{UTF-8}
\alias{design_life_level}
\alias{print.pp_design_life}
\alias{plot.pp_design_life}
\title{Design-life levels over a future horizon}
\description{
  The level \eqn{z} that the maximum over a future horizon (for example the
  50 years a structure is designed for) stays below with probability
  \code{1 - prob}, for a fitted point-process model whose parameters may
  change with covariates, with a delta-method standard error and a
  profile-likelihood (the default) or normal interval.
}
\usage{
design_life_level(fit, newdata, prob = 0.05, interval = c("profile", "delta"),
                  level = 0.95, lengths = NULL, blocks = NULL, years = NULL)

\method{print}{pp_design_life}(x, digits = 4, ...)
\method{plot}{pp_design_life}(x, ...)
}
\arguments{
  \item{fit}{a \code{"pp_fit"} object from \code{\link{pp_fit}}, made with
    \code{keep_data = TRUE}.}
  \item{newdata}{a data frame with one row for every observation of every
    year of the horizon (\code{npy} rows a year, as in the fit) and the
    covariates of the fit's formulas; with \code{years}, one row per year,
    or missing when the covariates can be computed from the dates.}
  \item{prob}{probabilities strictly between 0 and 1 that the maximum over
    the horizon exceeds the level.}
  \item{interval}{\code{"profile"} for profile-likelihood intervals,
    \code{"delta"} for normal intervals from the delta-method standard error.}
  \item{level}{confidence level of the intervals.}
  \item{lengths}{\code{NULL} for the whole horizon, or whole numbers of
    years: the level over the first \code{k} years of the horizon, for every
    \code{k} in \code{lengths}.}
  \item{blocks}{\code{NULL}, the name of a column of \code{newdata}, or a
    vector with the year of every row of \code{newdata}. By default row
    \eqn{i} lies in year \eqn{\lfloor (i-1)/npy \rfloor + 1}{floor((i - 1)/npy) + 1}.
    Only \code{lengths} needs the years.}
  \item{years}{\code{NULL}, or the consecutive calendar years of the
    horizon, such as \code{2030:2079}. Each year then counts as an average
    year of the fit, \code{npy} observations: its \eqn{H_t}{H_t} is the
    mean of the rows' terms over \code{round(npy)} evenly spaced times of
    the year (for a seasonal record, the places in the year of its typical
    year's rows). Without \code{newdata} the fit must have been made with
    \code{time =}, and every covariate of its formulas must be made from
    the time: the time column itself, \code{year} or \code{doy} made by
    \code{time =} (see \code{\link{pp_fit}}; any function of them, such as
    \code{cos(2 * pi * doy / 365.25)}), or a column of the fit's data that
    is an affine function of the time (such as a decimal year) or of the
    calendar year: it is computed at those times. Otherwise give
    \code{newdata} with one row per year holding that year's covariates
    (constant over the year), or, without \code{years}, a row for every
    day of the horizon with its covariates. Years inside or before the
    record are allowed (a hindcast under the fitted model); a horizon that
    ends before the record begins draws a warning.}
  \item{x}{a \code{"pp_design_life"} object.}
  \item{digits}{significant digits to print.}
  \item{...}{further arguments passed to \code{\link{print.data.frame}} or
    \code{\link{plot.default}}.}
}
\details{
  \emph{Smooth and shape-prior fits.}  For a fit with smooth terms or a
  shape prior (see \code{\link{pp_fit}}), the design-life levels' profile intervals are those of the
  penalised likelihood, with the smoothing parameters held at the fit's
  values: the ends are where the penalised deviance reaches the
  chi-squared cut-off.  They do not carry the uncertainty of the
  smoothing parameters, and, as Bayesian intervals of a smooth, they
  cover the truth on average over the smooth rather than at each point.

  Row \eqn{j} of the horizon has the location, scale and shape
  \eqn{\mu_j, \sigma_j, \xi_j}{mu_j, sigma_j, xi_j} of its covariates, and
  the maximum over the horizon has the distribution
  \deqn{G(z) = \exp(-H(z)), \quad H(z) = \frac{1}{npy}\sum_j (1 + \xi_j (z - \mu_j)/\sigma_j)^{-1/\xi_j},}{G(z) = exp(-H(z)),  H(z) = sum_j (1 + xi_j (z - mu_j)/sigma_j)^(-1/xi_j) / npy,}
  the product of the distributions \eqn{G_t} of the years' maxima (Gumbel
  limit \eqn{\exp(-(z - \mu_j)/\sigma_j)}{exp(-(z - mu_j)/sigma_j)} for a
  shape of magnitude below \eqn{10^{-6}}). The design-life level solves
  \eqn{G(z) = 1 - prob}. It is the return level of one block made of the
  whole horizon at period \code{1/prob}, and its standard error and
  intervals are those of \code{\link{return_levels}}: the profile likelihood
  holds the level fixed by eliminating the location intercept (so the
  location formula needs an intercept; without one, normal intervals are
  given with a warning).

  \emph{Clusters.}  For a fit with \code{cluster} (\code{\link{pp_fit}})
  the profile-likelihood intervals are those of the likelihood adjusted for
  the dependence within clusters (Chandler and Bate, 2007), solved by the
  same end-point solver, and standard errors come from the sandwich
  covariance; see \code{\link{clusters}}.
}
\value{
  A data frame of class \code{"pp_design_life"} with the columns
  \code{years} (the length of the horizon in years), \code{prob},
  \code{level}, \code{se}, \code{lower} and \code{upper}, and the attributes
  \code{conf_level}, \code{interval}, \code{n_rows}, \code{n_years},
  \code{npy} and \code{notes}. A bound the profile search could not find
  is \code{NA}, and an unbounded one \code{Inf}; \code{notes} (printed)
  says which and why.

  \code{plot} draws the level with its interval as a band against the
  length of the horizon (when \code{lengths} has several values) or against
  \code{prob}.
}
\references{
  Rootzén, H. and Katz, R. W. (2013) Design life level: quantifying risk in
  a changing climate. \emph{Water Resources Research} 49, 5964--5972.
}
\seealso{\code{\link{exceedance_risk}} for the probability that a given
  level is exceeded over the horizon; \code{\link{return_levels}}.}
\examples{
year <- (seq_along(rain) - 1) / 365.25
fit <- pp_fit(rain, threshold = 30, npy = 365, data = data.frame(year = year),
              location = ~ year)
# the 50 years after the record, one row a day
future <- data.frame(year = 49 + (seq_len(50 * 365) - 1) / 365)
design_life_level(fit, future, prob = 0.05, interval = "delta")
\donttest{
dl <- design_life_level(fit, future, prob = 0.05, lengths = c(10, 20, 30, 40, 50))
dl
plot(dl)
}
}
