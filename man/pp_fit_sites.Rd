\name{pp_fit_sites}
\alias{pp_fit_sites}
\title{Fit a point-process model at every site of a network}
\description{
  Fits one \code{\link{pp_fit}} model per site of a long data frame (one row
  per site and observation) and returns one row of results per site.  The
  fits run through \pkg{future.apply}, so the backend chosen with
  \code{future::plan()} decides where: in this process, on the cores of
  this machine, on a cluster of machines or as jobs of a scheduler.
  Progress is reported through \pkg{progressr}.
}
\usage{
pp_fit_sites(data, site, y, threshold, npy, location = ~ 1, scale = ~ 1,
             shape = ~ 1, periods = NULL, level = 0.95, chunk_size = NULL,
             time = NULL, interval = c("profile", "delta"), cluster = NULL,
             attribution = NULL, ...)
}
\arguments{
  \item{data}{a data frame with one row per observation of every site.}
  \item{site}{the column of \code{data} that identifies the site, named as
    a string (\code{"station"}) or a bare name (\code{station}), or a
    vector with the site of every row (no missing values).}
  \item{y}{the numeric column of \code{data} holding the observations,
    named as a string or a bare name, or a vector with one value per row.}
  \item{threshold}{a numeric column of \code{data} (a string or a bare
    name; a bare name is looked up among the columns first); one number
    for all sites; one number per row; or a function of a site's
    observations (with their missing values) that returns one threshold or
    one per observation, such as
    \code{function(y) quantile(y, 0.98, na.rm = TRUE)}.}
  \item{npy}{number of observations per year, as in \code{\link{pp_fit}};
    it may be omitted when \code{time} is given, and is then inferred at
    each site.}
  \item{location, scale, shape}{one-sided formulas as in
    \code{\link{pp_fit}}.  Their variables are columns of \code{data}; any
    other name in them (a constant, or a function such as
    \code{splines::ns}) is looked up in the environment of the formula when
    \code{pp_fit_sites} is called and sent along, so that a formula means
    the same on every worker.}
  \item{periods}{\code{NULL}, or return periods \eqn{T > 1} (in years) whose
    return levels are added to the table (see Value).}
  \item{level}{confidence level of the return-level intervals.}
  \item{chunk_size}{\code{NULL}, or the number of sites fitted by one future.
    By default the sites are spread over about four futures per worker
    (\code{future.scheduling = 4} of \code{\link[future.apply]{future_lapply}}),
    which keeps the cost of a future small against its fits and the workers
    evenly loaded.  With a job scheduler as backend, where every future is
    a job, give a larger number.}
  \item{time}{optional times of the rows, as in \code{\link{pp_fit}}: a
    column of \code{data} (string or bare name) or a vector.  The return
    levels then belong to the last calendar year of each site, and
    \code{rl_block} is that year.}
  \item{interval}{\code{"profile"} or \code{"delta"}: the kind of
    return-level interval, as in \code{\link{return_levels}}.  Only the
    reported block is profiled.}
  \item{cluster}{optional clusters of each site's rows (such as its
    years): a column of \code{data}, a one-sided formula of its columns
    or one value per row, split by site; each site's fit then has
    sandwich standard errors and cluster-adjusted intervals (see
    \code{\link{clusters}}; \code{adjust} may be given in \code{...}).}
  \item{attribution}{\code{NULL}, or \code{list(z, factual, counterfactual)}:
    the risk ratio of exceeding \code{z} between two climates, as
    \code{\link{risk_ratio}} gives it for each fitted series, with the
    \code{interval} and \code{level} above. \code{z} is one number or a
    function of a series' values giving one;
    \code{factual} and \code{counterfactual} are climates as
    \code{\link{risk_ratio}} takes them (data frames of covariates, one row
    per year, or calendar years of a dated fit).  Adds the columns
    \code{rr}, \code{rr_lower}, \code{rr_upper}, \code{p1} and \code{p0}.}
  \item{...}{further named arguments of \code{\link{pp_fit}}, the same for
    every site: \code{xi_min}, \code{start}, \code{control}, \code{adjust}.}
}
\details{
  Each site's fit is \code{pp_fit(y, threshold, npy, data, location, scale,
  shape, ...)} on that site's rows, so its row holds exactly what separate
  calls of \code{\link{pp_fit}}, \code{coef}, \code{vcov}, \code{logLik} and
  \code{\link{return_levels}} give, whatever the backend and the number of
  workers (on machines with the same R and libraries).  Each future receives
  only its sites' columns and sends back only their rows, not the fits.

  A site whose fit fails does not stop the others.  An error (for example no
  exceedance, too few observations, a threshold function that fails) gives
  status \code{"error"} and the error message; a fit that does not converge
  gives status \code{"not converged"}, its convergence code and message.
  Both have missing estimates.  Warnings of the fits are not relayed one by
  one but added to their site's message; when some sites have no estimates,
  one warning gives their number and the first one's reason.

  Random numbers: the fits draw none, but a threshold function may.  Every
  site runs with its own L'Ecuyer-CMRG random-number stream, derived from
  the caller's random-number state, which moves on by one draw; the i-th
  site (in the order of the table) gets the i-th stream, the stream
  \code{future.apply::future_lapply(..., future.seed = TRUE)} would give
  it.  So \code{set.seed()} before the call fixes the result whatever the
  backend, the number of workers, \code{chunk_size} and whether
  \pkg{future.apply} is installed.  Afterwards the caller's kind of
  generator is unchanged and its state is the one after that one draw.
  (The random-number check of \pkg{future} is off: the compiled routines
  touch \code{.Random.seed} without drawing from it.)

  Progress: the function signals one step per site through
  \code{progressr::progressor()}; wrap the call in
  \code{progressr::with_progress()}, or set \code{progressr::handlers(global
  = TRUE)}, to see it.

  \pkg{future.apply} (with \pkg{future}) is suggested, not imported, so that
  the package installs without the futures framework: without it the sites
  are fitted one after the other in this process.  \pkg{progressr} is used
  when it is installed.
}
\value{
  A data frame (class \code{c("pp_sites", "data.frame")}) with one row per
  site, in the order of the sorted distinct sites (the levels of a factor,
  in their order); \code{\link[=tidy.pp_sites]{tidy}} reshapes it to one row
  per site and coefficient, or per site, year and period.  The columns:
  \item{site}{the site, under the name of the site column (or \code{site}),
    of the type it had.}
  \item{status}{\code{"ok"}, \code{"not converged"} or \code{"error"}.}
  \item{convergence}{the convergence code of the fit (0 on success).}
  \item{nobs, n_exceed}{observations used and exceedances.}
  \item{threshold}{the site's threshold when it is one number, else
    \code{NA}.}
  \item{loglik}{the maximised log-likelihood.}
  \item{\code{mu:(Intercept)}, \dots}{the coefficients, named as by
    \code{coef()} of a fit; \code{NA} for a site whose design lacks one (a
    factor level absent at the site).}
  \item{\code{se:mu:(Intercept)}, \dots}{their standard errors.}
  \item{\code{rl:T}, \code{se:rl:T}, \code{lower:rl:T}, \code{upper:rl:T}}{with
    \code{periods}: for every period \code{T}, the return level, its standard
    error and the bounds of its \code{level} interval, from
    \code{\link{return_levels}}.  A stationary model (all three formulas
    \code{~ 1}) has one level per period.  A non-stationary model has one
    level per year; the table gives that of the last of
    \code{return_levels}' default years (block \code{rl_block}): the last
    calendar year with \code{time}, otherwise the last complete year of
    \code{npy} rows, counted before rows with missing values were dropped.
    Only that year is computed.  When the levels cannot be computed they
    are \code{NA} and the site's message says why.  When every site fails,
    the table still has a row per site with its status and reason.}
  \item{rl_block}{with \code{periods}: the block of those levels, \code{NA}
    for a stationary model.}
  \item{message}{the convergence message and any warnings of the fit, or
    the reason for missing estimates.}
}
\seealso{\code{\link{pp_fit}}, \code{\link{return_levels}},
  \code{future::plan}, \code{progressr::with_progress}}
\examples{
# the two halves of the rain record stand in for two stations
d <- data.frame(station = rep(c("early", "late"), c(8766, length(rain) - 8766)),
                rain = rain)
if (requireNamespace("future.apply", quietly = TRUE)) {
  res <- pp_fit_sites(d, site = "station", y = "rain", threshold = 30,
                      npy = 365, periods = c(10, 100))
  res[, c("station", "status", "mu:(Intercept)", "se:mu:(Intercept)", "rl:100")]
}

\donttest{
# thresholds by site, on two worker processes, with a progress bar
if (requireNamespace("future.apply", quietly = TRUE) &&
    requireNamespace("progressr", quietly = TRUE)) {
  old <- future::plan(future::multisession, workers = 2)
  res <- progressr::with_progress(
    pp_fit_sites(d, "station", "rain", npy = 365,
                 threshold = function(y) quantile(y, 0.98, na.rm = TRUE)))
  future::plan(old)
  res[, c("station", "threshold", "n_exceed", "xi:(Intercept)")]
}
}
}
