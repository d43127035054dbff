\name{exceedance_risk}
\encoding{UTF-8}
\alias{exceedance_risk}
\alias{print.pp_exceedance_risk}
\alias{plot.pp_exceedance_risk}
\title{Risk that a level is exceeded over a future horizon}
\description{
  The probability that the maximum over a future horizon exceeds a level
  \code{z}, with a profile-likelihood (the default) or normal interval; the
  risk of each year of the horizon; the expected number of years whose
  maximum exceeds \code{z}; and the expected waiting time to the first
  such year.
}
\usage{
exceedance_risk(fit, z, newdata, interval = c("profile", "delta"), level = 0.95,
                blocks = NULL, years = NULL)

\method{print}{pp_exceedance_risk}(x, digits = 4, ...)
\method{plot}{pp_exceedance_risk}(x, ...)
}
\arguments{
  \item{fit}{a \code{"pp_fit"} object from \code{\link{pp_fit}}, made with
    \code{keep_data = TRUE}.}
  \item{z}{finite levels.}
  \item{newdata}{a data frame with one row for every observation of every
    year of the horizon (\code{npy} rows a year, as in the fit) and the
    covariates of the fit's formulas; with \code{years}, one row per year,
    or missing when the covariates can be computed from the dates.}
  \item{interval}{\code{"profile"} for profile-likelihood intervals,
    \code{"delta"} for normal intervals (see Details).}
  \item{level}{confidence level of the intervals.}
  \item{blocks}{\code{NULL}, the name of a column of \code{newdata}, or a
    vector with the year of every row of \code{newdata}; years are taken in
    their order of first appearance. By default row \eqn{i} lies in year
    \eqn{\lfloor (i-1)/npy \rfloor + 1}{floor((i - 1)/npy) + 1}.}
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
  \item{x}{a \code{"pp_exceedance_risk"} object.}
  \item{digits}{significant digits to print.}
  \item{...}{further arguments passed to \code{\link{print.data.frame}} or
    \code{\link{plot.default}}.}
}
\details{
  \emph{Smooth and shape-prior fits.}  For a fit with smooth terms or a
  shape prior (see \code{\link{pp_fit}}), the risks' profile intervals are those of the
  penalised likelihood, with the smoothing parameters held at the fit's
  values: the ends are where the penalised deviance reaches the
  chi-squared cut-off.  They do not carry the uncertainty of the
  smoothing parameters, and, as Bayesian intervals of a smooth, they
  cover the truth on average over the smooth rather than at each point.

  With \eqn{H_t(z)}{H_t(z)} the sum over the rows of year \eqn{t} of
  \eqn{(1 + \xi_j (z - \mu_j)/\sigma_j)^{-1/\xi_j}/npy}{(1 + xi_j (z - mu_j)/sigma_j)^(-1/xi_j) / npy},
  year \eqn{t}'s maximum has the distribution \eqn{G_t(z) = \exp(-H_t(z))}{G_t(z) = exp(-H_t(z))}
  and the horizon's \eqn{G = \prod_t G_t}{G = prod_t G_t}. The risk is
  \eqn{1 - G(z)}, each year's risk \eqn{1 - G_t(z)}, the expected number
  of exceeding years \eqn{\sum_t (1 - G_t(z))}{sum_t (1 - G_t(z))}.

  The expected waiting time, in years from the start of the horizon
  (counting the year of the exceedance), is
  \eqn{1 + \sum_{x \ge 1} \prod_{t \le x} G_t(z)}{1 + sum_(x >= 1) prod_(t <= x) G_t(z)}.
  The horizon ends, so after its last year that year is assumed to repeat;
  the print method says so. It is \code{Inf} when the last year cannot
  exceed \code{z} (above the upper end point of a negative shape).

  The profile likelihood of the risk \eqn{r} at \code{z} is that of the
  design-life level at \code{prob = r} (\code{\link{design_life_level}})
  taking the value \code{z}; the profile interval is the set of \eqn{r}
  whose design-life interval contains \code{z}. Its ends are solved for
  directly as those of \code{\link{return_levels}}, for the quantity
  \eqn{\log H(z) = \log(-\log(1 - r))}{log H(z) = log(-log(1 - r))} at
  the fixed \code{z}, along which the profile is close to quadratic; the
  levels are taken in increasing order, each from the last one's ends. A
  side on which the deviance stays below the cut-off down to
  \eqn{H = 10^{-12}}{H = 1e-12} or up to \eqn{H = 35} has the end 0 or 1,
  with a note. When \code{z} lies above the fitted upper end point the
  risk is 0 and its interval starts at 0; its upper end is the risk
  \eqn{r} at which the upper end of the design-life level at
  \code{prob = r} falls to \code{z}, bracketed and found by \code{uniroot} in
  \eqn{\log H}{log H}, each level's end solved from the last (0, with a
  note, when even \eqn{H = 10^{-12}}{H = 1e-12} lies outside). The normal interval is the one
  of \eqn{\log H}{log H} from the delta method, mapped to the risk (so it
  stays inside (0, 1)); \code{se} is the delta-method standard error of
  the risk itself. Expected events and waiting times are point estimates.

  \emph{Clusters.}  For a fit with \code{cluster} (\code{\link{pp_fit}})
  the profile-likelihood intervals are those of the likelihood adjusted for
  the dependence within clusters (Chandler and Bate, 2007), solved by the
  same end-point solver, and standard errors come from the sandwich
  covariance; see \code{\link{clusters}}.
}
\value{
  An object of class \code{"pp_exceedance_risk"}, a list with
  \item{table}{a data frame with the columns \code{z}, \code{risk},
    \code{se}, \code{lower}, \code{upper}, \code{expected_events} and
    \code{waiting_time};}
  \item{by_year}{a data frame with each year's risk: \code{year} (the label
    of the year), \code{z} and \code{risk};}
  \item{one_event_level}{the level whose expected number of exceeding
    years is 1 (\code{NA} for a horizon of one year);}
  \item{conf_level, interval, n_rows, n_years, npy}{the settings;}
  \item{notes}{notes on bounds that are unbounded (the risk 0 or 1) or
    were not found.}

  \code{plot} draws the risk against \code{z} with its interval as a band.
}
\references{
  Rootzén, H. and Katz, R. W. (2013) Design life level: quantifying risk in
  a changing climate. \emph{Water Resources Research} 49, 5964--5972.

  Salas, J. D. and Obeysekera, J. (2014) Revisiting the concepts of return
  period and risk for nonstationary hydrologic extreme events.
  \emph{Journal of Hydrologic Engineering} 19, 554--568.
}
\seealso{\code{\link{design_life_level}}, \code{\link{return_levels}}.}
\examples{
year <- (seq_along(rain) - 1) / 365.25
fit <- pp_fit(rain, threshold = 30, npy = 365, data = data.frame(year = year),
              location = ~ year)
future <- data.frame(year = 49 + (seq_len(50 * 365) - 1) / 365)
risk <- exceedance_risk(fit, c(100, 150, 200), future, interval = "delta")
risk
head(risk$by_year)
\donttest{
plot(exceedance_risk(fit, seq(80, 300, by = 20), future))
}
}
