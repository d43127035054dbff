\name{pp_fit}
\alias{pp_fit}
\title{Fit a point-process model of threshold exceedances}
\description{
  Maximum-likelihood fit of the non-homogeneous Poisson point-process model
  of the exceedances of a threshold, with generalised extreme-value
  location, scale and shape each linear in covariates (the scale through a
  log link).
}
\usage{
pp_fit(y, threshold, npy, data = NULL, location = ~ 1, scale = ~ 1,
       shape = ~ 1, xi_min = -1, start = NULL, control = list(),
       keep_data = TRUE, time = NULL, units = NULL, cluster = NULL,
       adjust = c("cholesky", "vertical", "spectral"), shape_prior = NULL,
       sp = NULL)
}
\arguments{
  \item{y}{numeric vector of observations, or a column of \code{data}
    named as a string (\code{"rain"}) or a bare name (\code{rain}); also a
    series from \code{decluster()}, whose threshold is then the default.}
  \item{threshold}{the threshold: one number, or one per observation (a
    numeric vector as long as \code{y}, or a column of \code{data} named as
    a string or a bare name), or a threshold selection from
    \code{\link{threshold_select}}, whose series, \code{npy}, data and
    formulas are used unless given.}
  \item{npy}{number of observations per year (per block), one positive
    number; 365.25 for daily data.  Return periods and the parameters refer
    to this block length.  It may be omitted when \code{time} is given.}
  \item{data}{optional data frame holding \code{y}, \code{threshold} and the
    covariates of the formulas, one row per observation.}
  \item{location, scale, shape}{one-sided formulas for the location
    \eqn{\mu_i}{mu_i}, the logarithm of the scale \eqn{\sigma_i}{sigma_i}
    and the shape \eqn{\xi_i}{xi_i}, such as \code{~ 1} (constant) or
    \code{~ year}.  Variables are taken from \code{data}, then from the
    environment of the formula.  With \code{time}, the formulas may also
    use \code{year} (the calendar year) and \code{doy} (the day of the
    year, 1 on 1 January) made from the times, when \code{data} has no
    column of that name, for example
    \code{location = ~ year + cos(2 * pi * doy / 365.25)}; new rows
    (\code{\link{predict.pp_fit}}, horizons of calendar years) compute them
    from their own times.  \code{offset()} terms are added to the
    linear predictor with coefficient 1, as in \code{\link{glm}}; several
    add up.  The scale is modelled on the log scale, so an offset
    \eqn{o_i}{o_i} in \code{scale} multiplies \eqn{\sigma_i}{sigma_i} by
    \eqn{e^{o_i}}{exp(o_i)}: \code{scale = ~ offset(log(w))} makes
    \eqn{\sigma_i}{sigma_i} proportional to \code{w}.  The offsets are
    kept with the data of the fit and used wherever its parameters are
    computed (\code{predict}, return levels, profiles, residuals,
    \code{simulate}); \code{predict} evaluates them on \code{newdata}.
    A formula of an offset alone, such as \code{shape = ~ offset(z) - 1},
    fixes that parameter with no coefficient; with the location fixed so,
    return-level intervals use the delta method, since their profiles
    eliminate the location's intercept.}
  \item{xi_min}{lower bound on every shape \eqn{\xi_i}{xi_i}; one number
    \eqn{\le -0.01}{<= -0.01}, possibly \code{-Inf}.  The default \code{-1}
    is where the likelihood stops being bounded: for \eqn{\xi < -1}{xi < -1}
    it grows without limit as the upper end of the distribution approaches
    the largest observation.}
  \item{start}{optional starting values for the coefficients (location,
    log-scale, shape, in the order of the columns of the design matrices).
    By default they are derived from the data (see Details).}
  \item{control}{list of settings: \code{maxit} (iterations, default
    100), \code{tol} (bound on the Newton decrement, default 1e-10),
    \code{trace} (print \code{nlminb}'s iterations, default \code{FALSE}).}
  \item{keep_data}{keep the observations and design matrices in the fit
    (default).  A fit made with \code{keep_data = FALSE} is small: it still
    prints and summarises and gives \code{coef}, \code{vcov},
    \code{logLik}, \code{nobs} and the return levels of a stationary model;
    methods that need the data (plots, non-stationary return levels,
    profiles, residuals) stop and say how to refit.}
  \item{time}{optional time of every observation: a \code{Date}, a
    \code{POSIXct}, decimal years (1965.5) or ISO date strings, given as a
    vector or a column of \code{data} (a string or a bare name).  See
    \emph{Dated records}.}
  \item{units}{units of the observations, one string such as \code{"mm"},
    or \code{NULL}; printed by \code{print} and \code{summary} and carried
    into the axis labels of \code{\link{plot.pp_fit}}.  The fit itself does
    not depend on them.}
  \item{cluster}{optional contiguous clusters of the rows, taken as
    independent of one another (such as years of daily data): a column of
    \code{data} (a bare name or a string), a one-sided formula of its
    columns (\code{~ format(date, "\%Y")}), or one value per row.  The
    estimate is unchanged; standard errors become the sandwich's and every
    interval and test uses the adjusted likelihood.  See
    \code{\link{clusters}}.}
  \item{adjust}{the adjustment of the likelihood for clusters:
    \code{"cholesky"} (default), \code{"vertical"} or \code{"spectral"}
    (Chandler and Bate, 2007; see \code{\link{clusters}}).}
  \item{shape_prior}{\code{NULL} (none), \code{"beta"} or a function: a
    prior on a constant shape, added to the likelihood as a penalty (see
    \emph{Shape prior}).  \code{"beta"} is the prior of Martins and
    Stedinger (2000), \eqn{\xi + 1/2 \sim Beta(9, 6)}{xi + 1/2 ~ Beta(9, 6)}
    on \eqn{(-1/2, 1/2)}{(-1/2, 1/2)} with mean \eqn{\xi = 0.1}{xi = 0.1}.
    A function of \eqn{\xi}{xi} returns three numbers: the log density of
    the prior at \eqn{\xi}{xi} (\code{-Inf} outside its support) and its
    first and second derivatives.  Only for \code{shape = ~ 1}.}
  \item{sp}{the smoothing parameters of the smooth terms, one non-negative
    number per penalty (a \code{te()} term has one per margin), in the
    order of the terms in the location, scale and shape formulas; by default
    (\code{NULL}) they are chosen by the fit (see \emph{Smooth terms}).}
}
\details{
  With \eqn{t_i(z) = 1 + \xi_i (z - \mu_i) / \sigma_i}{t_i(z) = 1 + xi_i (z - mu_i) / sigma_i}
  and threshold \eqn{u_i}{u_i}, the negative log-likelihood is
  \deqn{\frac{1}{n_y} \sum_i t_i(u_i)^{-1/\xi_i} + \sum_{i: y_i > u_i}
    \left[ \log \sigma_i + (1 + 1/\xi_i) \log t_i(y_i) \right],}{
    (1/npy) sum_i t_i(u_i)^(-1/xi_i) + sum_{i: y_i > u_i} [ log sigma_i + (1 + 1/xi_i) log t_i(y_i) ],}
  evaluated, with its gradient and its exact second derivatives, by the
  package's compiled library.

  \emph{Internal coordinates.}  The fit does not depend on the units of
  the data or the covariates.  Internally the observations are taken
  relative to their threshold and divided by the median excess, and each
  design matrix is replaced by one whose columns are the intercept and the
  other columns centred, scaled and orthogonalised.  The optimum, its
  Hessian and covariance are mapped back to the coefficients of the
  formulas; the negative log-likelihood is reported in the data's units.

  \emph{Optimisation.}  The internal coefficients are found by
  \code{\link[stats]{nlminb}} (a trust-region Newton method) with the exact
  gradient and Hessian; no derivative is approximated numerically.  The
  result is then checked: the fit has converged (code 0) when the Newton
  decrement \eqn{g^T H^{-1} g}{g' H^-1 g} over the coefficients that are
  not held at a bound falls below \code{control$tol} with a positive
  definite Hessian; where \code{nlminb} stopped short, projected Newton
  steps with a backtracking line search finish the work.  Code 1 means the
  iteration limit was reached, code 2 that no step decreased the objective.

  \emph{The lower bound of the shape.}  When the shape is one constant,
  \code{xi_min} is a bound of the problem and the bound-constrained optimum
  is found; a fit on the bound converges with a message that says so.  At
  \code{xi_min = -1} the likelihood on the bound grows until the upper end
  point \eqn{\mu + \sigma}{mu + sigma} meets the largest exceedance; with
  constant location and scale that supremum is found directly (the
  reported point lies \eqn{10^{-9}\sigma}{1e-9 sigma} inside the support).
  With shape covariates, \code{xi_min} applies to every \eqn{\xi_i}{xi_i}
  and points beyond it are outside the support.  Wald standard errors do
  not apply on a bound: \code{vcov} is then \code{NA}, and
  \code{vcov_note} says why.  With \code{xi_min = -Inf} the likelihood is
  unbounded for shapes below -1; such a fit does not converge and its
  message says so.

  \emph{Starting values} come from the exceedances: the maximum-likelihood
  generalised Pareto fit of the excesses (shape \eqn{\xi}{xi}, scale
  \eqn{\sigma_{GP}}{sigma_GP}), turned into point-process parameters that
  reproduce the observed number of exceedances per year
  \eqn{\lambda}{lambda}: \eqn{\sigma = \sigma_{GP} \lambda^{\xi}}{sigma =
  sigma_GP lambda^xi}, \eqn{\mu = u - \sigma (\lambda^{-\xi} - 1)/\xi}{mu
  = u - sigma (lambda^(-xi) - 1) / xi}, with the location following the
  threshold where it varies.  Each parameter's coefficients are the least
  squares fit of these values; the scale is enlarged until every
  observation lies inside the support.  When that start does not lead to
  convergence, a second one with shape 0.1 is tried, and the better fit is
  kept.

  \emph{Shapes near zero.}  The compiled library does not evaluate shapes
  with \eqn{|\xi_i| < 10^{-6}}{|xi_i| < 1e-6}, and just above that its
  second derivatives lose accuracy.  The likelihood is smooth through
  \eqn{\xi = 0}{xi = 0} (the Gumbel limit), so every observation with
  \eqn{|\xi_i| < 2.5 \times 10^{-4}}{|xi_i| < 2.5e-4} is evaluated at the
  shifted shapes \eqn{\xi_i \pm d}{xi_i +- d} and
  \eqn{\xi_i \pm 2d}{xi_i +- 2d}, \eqn{d = 5 \times 10^{-4}}{d = 5e-4}: with
  \eqn{A(d)}{A(d)} the mean of the values at \eqn{\xi_i + d}{xi_i + d} and
  \eqn{\xi_i - d}{xi_i - d}, \eqn{(4 A(d) - A(2d))/3}{(4 A(d) - A(2d)) / 3}
  equals the value at \eqn{\xi_i}{xi_i} up to \eqn{O(d^4)}{O(d^4)}, and the
  same holds for the gradient and the second derivatives.  The other
  observations are evaluated directly.  A fit whose shape is, or passes
  through, zero therefore converges as any other.

  \emph{One threshold per observation} is handled exactly by moving every
  observation to the common threshold 0: \eqn{y_i - u_i}{y_i - u_i}, with
  the location shifted by the fixed offset \eqn{-u_i}{-u_i}.

  \emph{Dated records.}  With \code{time}, \code{npy} may be omitted: it
  is then the number of observations per 365.25 days implied by the median
  spacing of the times (365.25 for daily data, whatever days are missing).
  A \emph{seasonal record}, whose times over two calendar years or more
  (and a year or more from first to last) cover less than 90\% of the calendar (summer-only temperatures,
  wet-season rainfall), holds instead the observations of its typical
  year: the median number of rows of its calendar years (the first and last
  left out when there are more than two), so that a year with a gap does
  not count.  \code{print} and \code{summary} say how \code{npy} was
  found.  A given \code{npy} more than 10\% away from the one of the
  dates draws a warning.  Times may be ISO date strings
  (\code{"1997-07-28"}, or with a time of day), read with a message; other
  strings are an error that shows the \code{as.Date()} call to make.  A
  time given twice is an error that names the first repeat.  The default
  blocks of \code{\link{return_levels}}, \code{\link{plot.pp_fit}},
  \code{\link{predict.pp_fit}} and \code{\link{pp_fit_sites}} are then the
  calendar years, labelled by the year.  A year's level uses every row of
  that year whose covariates are known, including rows whose \code{y} or
  threshold is missing; the year is one year of its own rows (365 or 366
  days, or a season's), so days absent from the data count as the average
  of its present days: with \eqn{m}{m} present rows,
  \eqn{G(z) = \exp(-\sum_j t_j(z) / m)}{G(z) = exp(-sum_j t_j(z) / m)}
  over its present rows \eqn{j}{j}.  A leap year is one year as any
  other, and a year that is only partly covered (the first and last of a
  record) gets the level of a whole year like its covered part.

  \emph{Weak fits.}  A fit with fewer than 30 exceedances, or fewer than
  10 per estimated coefficient, warns with the count: its estimates and
  intervals are unreliable.

  \emph{Missing values.}  Rows with \code{NA} in \code{y}, the threshold or
  any covariate are dropped before the fit; their positions are kept in
  \code{na.action} (see \code{\link[stats]{na.action}}).  Infinite values are errors.

  \emph{Smooth terms.}  Any of the three formulas may hold smooth terms of
  the package \pkg{mgcv}: \code{s()}, \code{te()}, \code{ti()} and
  \code{t2()}, with their bases (\code{bs = "cc"} for a cyclic season,
  \code{k} basis functions), tensor products and factor \code{by}
  variables, as in \code{location = ~ s(doy, bs = "cc", k = 12) + s(year)}.
  Each is built by \code{mgcv::smoothCon} on the rows used, with mgcv's
  identifiability constraints absorbed (include a factor \code{by}
  variable as a term of its own, as in mgcv), and its basis enters the
  design matrix as columns named \code{s(doy).1}, \code{s(doy).2}, ...;
  new data get theirs from \code{mgcv::PredictMat}.  The fit then minimises
  the penalised negative log-likelihood
  \eqn{l(\theta) + \frac{1}{2}\sum_k \lambda_k \theta^T S_k \theta}{l(theta) + (1/2) sum_k lambda_k theta' S_k theta}
  with the exact gradient and Hessian.  With \code{sp} given, the
  \eqn{\lambda_k}{lambda_k} are those; otherwise they maximise the Laplace
  approximation of the marginal likelihood (LAML; Wood, Pya and Saefken,
  2016) over \eqn{\log\lambda}{log lambda}, by \code{nlminb} on its exact
  gradient, which uses the third derivatives of every observation's
  contribution (a routine of the compiled library).  The fit then holds
  \code{smooths} (the smooth objects, the penalties and \code{sp}),
  \code{edf} (the effective degrees of freedom of each coefficient,
  \eqn{diag((H + S)^{-1} H)}{diag((H + S)^-1 H)}), \code{edf_terms} (their
  sums per smooth term) and, for chosen smoothing parameters,
  \code{smoothness}: the LAML, its gradient, the outer Hessian in
  \eqn{\log\lambda}{log lambda} (by differences of the exact gradient)
  and \code{vcov_corrected}, the covariance corrected for the uncertainty
  of the smoothing parameters,
  \eqn{V + J V_\rho J^T}{V + J V_rho J'} with \eqn{J}{J} the derivative of
  the estimate in \eqn{\log\lambda}{log lambda}.  \code{vcov} is the
  Bayesian covariance \eqn{(H + S)^{-1}}{(H + S)^-1}; \code{logLik} is the
  likelihood without the penalty with the total edf as its degrees of
  freedom, so that \code{AIC} counts the edf.  Without smooth terms nothing
  changes.  The intervals of a smooth fit (return levels, design-life
  levels, risks, coefficients) are profile intervals of the penalised
  likelihood at the fit's smoothing parameters, held fixed.

  \emph{Shape prior.}  With \code{shape_prior}, the fit maximises the
  likelihood times the prior density of the constant shape (generalised
  maximum likelihood, Martins and Stedinger 2000), once per fit; it is a
  penalty \eqn{-\log p(\xi)}{-log p(xi)} added to the objective, so
  standard errors and every profile interval are those of the penalised
  likelihood.  Martins and Stedinger put \eqn{\kappa + 1/2 \sim
  Beta(6, 9)}{kappa + 1/2 ~ Beta(6, 9)} on Hosking's shape
  \eqn{\kappa = -\xi}{kappa = -xi}; in this package's sign that is
  \eqn{\xi + 1/2 \sim Beta(9, 6)}{xi + 1/2 ~ Beta(9, 6)}, which favours
  heavy tails slightly (prior mean 0.1) and keeps
  \eqn{-1/2 < \xi < 1/2}{-1/2 < xi < 1/2}.  The fit warns when the
  estimate without the prior is 0.5 or more, which the prior then caps.
  \code{print} and \code{summary} report the prior, the unpenalised shape
  estimate and the penalised likelihood; the fit holds \code{shape_prior}
  (its name, the log density at the estimate and \code{xi_unpenalised}),
  and \code{value} and \code{logLik} stay the likelihood without the
  prior (\code{penalised_value} is the minimised objective); the degrees of
  freedom of \code{logLik}, and so \code{AIC}, are the effective ones,
  \eqn{tr((H + P)^{-1} H)}{tr((H + P)^-1 H)} with \eqn{P}{P} the prior's
  curvature, a little below the number of coefficients.

  The object holds the exact Hessian at the estimate, and \code{vcov} is its
  inverse.  \code{\link{summary.pp_fit}} shows the standard errors, and the
  scale on its natural scale (standard error by the delta method,
  \eqn{\sigma \, SE(\log \sigma)}{sigma SE(log sigma)}) when its formula is
  \code{~ 1}.
}
\value{
  An object of class \code{"pp_fit"}, a list with
  \item{coefficients}{named estimates: location block (\code{"mu:..."}),
    log-scale block (\code{"sigma:..."}), shape block (\code{"xi:..."}).}
  \item{n_par}{integer vector \code{c(mu =, sigma =, xi =)}, the block
    sizes.}
  \item{X}{list of the design matrices \code{mu}, \code{sigma}, \code{xi}
    (rows of the observations used).}
  \item{y, threshold}{the observations used and the threshold of each.}
  \item{npy, xi_min}{as given.}
  \item{value}{the negative log-likelihood at the estimate.}
  \item{hessian, vcov}{the exact Hessian of the negative log-likelihood at
    the estimate and its inverse (\code{NA} when standard errors do not
    apply).}
  \item{vcov_note}{\code{NULL}, or why there are no standard errors: the
    fit did not converge, the shape is on its bound, or the Hessian is not
    positive definite.}
  \item{internal}{the map to the internal coordinates and the covariance
    there, used for numerically stable standard errors of predictors.}
  \item{convergence}{list of \code{code} (0 on success), \code{iterations},
    \code{message}, \code{gradient} at the estimate and \code{at_bound}.}
  \item{call, formulas}{the matched call and the three formulas.}
  \item{terms, xlevels, contrasts}{lists with elements \code{mu},
    \code{sigma} and \code{xi}: the terms of the three formulas, the levels
    of their factors in the rows used, and the contrasts of their design
    matrices (see \code{\link{model.frame.pp_fit}}).  The data frame is not
    stored.}
  \item{n_exceed, nobs, n_all}{number of exceedances; number of
    observations used; number of rows before rows with missing values were
    dropped.}
  \item{keep_data}{as given; without the data, \code{X} and \code{y} are
    \code{NULL} (and \code{threshold} too when it varies).}
  \item{na.action}{indices of the dropped rows (class \code{"omit"}), or
    \code{NULL}.}
  \item{units}{as given.}
  \item{cluster}{only with \code{cluster}: the clusters, their scores,
    the sandwich and the adjustment (see \code{\link{clusters}}).}
  \item{timeline}{\code{NULL} without \code{time}; otherwise what the
    calendar-year blocks need: the kind of times, the column they came
    from, the calendar year of each row used, the rows kept only for
    return levels (covariates known, \code{y} or threshold missing) with
    their years and design rows, and the days of each year.}
}
\references{
  Martins, E. S. and Stedinger, J. R. (2000). Generalized maximum-likelihood
  generalized extreme-value quantile estimators for hydrologic data.
  \emph{Water Resources Research} 36, 737--744.

  Wood, S. N., Pya, N. and Saefken, B. (2016). Smoothing parameter and model
  selection for general smooth models. \emph{Journal of the American
  Statistical Association} 111, 1548--1563.
}
\seealso{
  \code{\link{summary.pp_fit}}, \code{\link{pp_parameters}},
  \code{\link{residuals.pp_fit}}, \code{\link{anova.pp_fit}},
  \code{\link{simulate.pp_fit}}, \code{\link{model.frame.pp_fit}},
  \code{\link{pp_hessian}}, \code{\link{return_levels}}, \code{\link{rain}}.
}
\examples{
fit <- pp_fit(rain, threshold = 30, npy = 365)
summary(fit)

# a linear trend in the location, in years from the start of the record
year <- (seq_along(rain) - 1) / 365.25
trend <- pp_fit(rain, threshold = 30, npy = 365, location = ~ year)
coef(trend)
# likelihood-ratio test of the trend
2 * (logLik(trend) - logLik(fit))
AIC(fit, trend)
# the trend held at a known 0.05 per year: an offset
held <- pp_fit(rain, threshold = 30, npy = 365, location = ~ offset(0.05 * year))
2 * (logLik(trend) - logLik(held))

# a dated record: npy from the dates, levels by calendar year
d <- data.frame(date = as.Date("1950-01-01") + seq_along(rain) - 1, rain = rain)
d$year <- as.numeric(format(d$date, "\%Y"))
dated <- pp_fit(rain, threshold = 30, data = d, location = ~ year, time = date)
dated$npy
head(return_levels(dated, 100, interval = "delta"))

# a short record with the shape prior
short <- pp_fit(rain[1:(20 * 365)], threshold = 30, npy = 365, shape_prior = "beta")
short$shape_prior$xi_unpenalised
coef(short)

# a seasonal smooth in the location, its smoothness chosen by the fit
if (requireNamespace("mgcv", quietly = TRUE)) {
  d$doy <- as.numeric(format(d$date, "\%j"))
  seasonal <- pp_fit(rain, threshold = 30, data = d, time = date,
                     location = ~ s(doy, bs = "cc", k = 8))
  seasonal$edf_terms
  AIC(dated, seasonal)
}
}
\keyword{models}
