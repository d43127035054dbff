\name{threshold_select}
\alias{threshold_select}
\alias{print.pp_threshold_selection}
\alias{plot.pp_threshold_selection}
\title{Choose the threshold by the expected quantile discrepancy}
\description{
Chooses the threshold of a point-process model automatically, among
candidates at quantiles of the data, by the expected quantile discrepancy
(EQD) of Murphy, Tawn and Varty (2024).  The threshold may depend on
covariates: the candidates are then quantile regressions of the series on
\code{threshold_formula}.
}
\usage{
threshold_select(y, thresholds = NULL, npy, data = NULL, location = ~ 1,
                 scale = ~ 1, shape = ~ 1, threshold_formula = NULL,
                 probs = seq(0, 0.95, by = 0.05), B = 100,
                 n_quantiles = 500, min_exceed = 10, xi_min = -1,
                 time = NULL, units = NULL)

\method{print}{pp_threshold_selection}(x, digits = 4, ...)
\method{plot}{pp_threshold_selection}(x, ...)
}
\arguments{
  \item{y}{the series: a numeric vector, or the name of a column of \code{data}.}
  \item{thresholds}{\code{NULL}, or the constant candidate thresholds (then
    \code{probs} is not used).}
  \item{npy}{observations per year, as in \code{\link{pp_fit}}; with
    \code{time} it may be omitted and comes from the dates.}
  \item{data}{a data frame holding \code{y} and the covariates, or \code{NULL}.}
  \item{location, scale, shape}{one-sided formulas of the point-process model,
    as in \code{\link{pp_fit}}.}
  \item{threshold_formula}{\code{NULL} for a constant threshold, or a one-sided
    formula such as \code{~ year} or seasonal harmonics: each candidate is then
    the quantile regression (\code{quantreg::rq.fit}) of \code{y} on it at a
    level of \code{probs}.}
  \item{probs}{levels of the candidates, in [0, 1): sample quantiles of
    \code{y} (R's default type 7) above its point mass at the low end, if
    it has one (see Details), or quantile-regression levels.}
  \item{B}{number of bootstrap resamples per candidate, a whole number >= 1.}
  \item{n_quantiles}{number \eqn{m} of quantile levels \eqn{j/(m+1)} at which
    the discrepancy is measured.}
  \item{min_exceed}{a candidate needs more than this many exceedances.}
  \item{xi_min}{lower bound of the shape of the fits, as in
    \code{\link{pp_fit}}; with another value than -1 a constant threshold
    is chosen on the exponential scale of point-process fits (see Details).}
  \item{time}{optional time of every observation, as in
    \code{\link{pp_fit}} (a vector or a column of \code{data}): it gives
    \code{npy}, the formulas may use \code{year} and \code{doy} made from
    it, and the fit made from the choice (\code{pp_fit(threshold = sel)})
    keeps it, with its calendar-year blocks.}
  \item{units}{units of the observations, as in \code{\link{pp_fit}}:
    shown by \code{print} and \code{plot} and kept by the fit made from the
    choice.}
  \item{x}{a \code{"pp_threshold_selection"} object.}
  \item{digits}{significant digits to print.}
  \item{\dots}{for \code{plot}, graphical parameters that replace the
    defaults; unused by \code{print}.}
}
\details{
The default candidates are the distinct sample quantiles at \code{probs}
of the values above the point mass at the low end of the data, when the
smallest value is repeated in at least 1\% of them (the dry days of a
rainfall record); otherwise of all values.  A warning (of class
\code{"pp_threshold_candidates"}) says when there are fewer than 10
candidates (unless \code{thresholds} are given), and when the choice is
the lowest or the highest candidate with a discrepancy: the best threshold
may then lie beyond the candidates.

For each candidate \eqn{u} with more than \code{min_exceed} exceedances the
model is fitted above \eqn{u}.  Then, \code{B} times, the data are resampled
with replacement and the model refitted (started from the fit to all the
data); the discrepancy of a resample is the mean absolute difference between
the refitted model's quantiles and the resample's empirical quantiles at the
levels \eqn{j/(m+1)}, \eqn{j = 1, \dots, m}.  \eqn{d(u)} is the mean over the
resamples, and the candidate with the smallest \eqn{d(u)} is chosen.

With a constant threshold, no covariates in the model and the default
\code{xi_min = -1}, the excesses \eqn{y - u} are generalised Pareto (the
shape of the point-process model and the scale \eqn{\sigma + \xi(u - \mu)}):
the excesses are resampled, fitted by Newton steps on the profile likelihood
with exact derivatives, and compared on their own scale.  Every resample
counts: with the shape bounded below by -1, a resample whose likelihood has
no maximum inside (common when a few excesses are resampled, with many ties)
is fitted on the edge of the support, \eqn{\xi = -1} with \eqn{\sigma} the
largest excess.  Otherwise the point-process model is fitted to all
observations, the observations (with their covariates and threshold) are
resampled, and the resample's exceedances, mapped to the standard
exponential scale by the refitted model (see \code{\link{residuals.pp_fit}}),
are compared with the Exp(1) quantiles; a candidate has no discrepancy when
fewer than half of its resamples could be fitted.

The random numbers of the resamples come from R's generator: call
\code{set.seed()} first for a reproducible choice.
}
\value{
An object of class \code{"pp_threshold_selection"}: a list with
\item{threshold}{the chosen threshold: one number, or one per observation.}
\item{chosen}{the row of the chosen candidate in \code{candidates}.}
\item{candidates}{a data frame with the candidate \code{threshold} (constant
  candidates only), its level \code{prob}, the discrepancy \code{d} (\code{NA}
  for a candidate that could not be used), the number of exceedances
  \code{n_exceed} and the number of resamples fitted, \code{n_resamples}.}
\item{coefficients}{the quantile-regression coefficients of the chosen
  threshold (\code{NULL} for a constant threshold).}
\item{y, data, npy, settings}{what is needed to refit: \code{pp_fit(threshold
  = selection)} fits the model above the chosen threshold.}
\item{route}{\code{"excesses"} or \code{"point process"}.}
}
\references{
Murphy, C., Tawn, J. A. and Varty, Z. (2024). Automated threshold selection
and associated inference uncertainty for univariate extremes.
\emph{Technometrics}.

Varty, Z., Tawn, J. A., Atkinson, P. M. and Bierman, S. (2021). Inference for
extreme earthquake magnitudes accounting for a time-varying measurement
process.  arXiv:2102.00884.
}
\seealso{\code{\link{threshold_bootstrap_levels}} for return levels that carry
  the uncertainty of the choice; \code{\link{threshold_stability}} and
  \code{\link{mean_residual_life}} for the diagnostic plots.}
\examples{
set.seed(1)
sel <- threshold_select(rain, npy = 365, probs = seq(0.9, 0.99, by = 0.01), B = 20)
sel
plot(sel)
fit <- pp_fit(threshold = sel)

# a threshold that rises with a covariate
n <- 600
x <- runif(n)
y <- ifelse(runif(n) < 0.2, runif(n, (1 + x) / 2, 1 + x),
            1 + x + 0.5 * expm1(-0.1 * log(runif(n))) / 0.1)
d <- data.frame(y = y, x = x)
sel_x <- threshold_select(y, npy = 100, data = d, location = ~ x,
                          threshold_formula = ~ x, probs = c(0.1, 0.3, 0.5), B = 10)
sel_x
}
