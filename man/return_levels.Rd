\name{return_levels}
\alias{return_levels}
\alias{print.pp_return_levels}
\alias{[.pp_return_levels}
\title{Return levels of block maxima from a point-process fit}
\description{
  The level that the maximum of a block (by default a year) exceeds with
  probability \code{1/T}, for a fitted point-process model, with
  delta-method standard errors and profile-likelihood (the default) or
  normal confidence intervals.
}
\usage{
return_levels(fit, periods = c(10, 50, 100), level = 0.95,
              interval = c("profile", "delta", "threshold-bootstrap"),
              blocks = NULL, extremal_index = 1, R = 200, block_length = NULL,
              draws = 20)

\method{print}{pp_return_levels}(x, digits = 4, ...)
\method{[}{pp_return_levels}(x, ...)
}
\arguments{
  \item{fit}{a \code{"pp_fit"} object from \code{\link{pp_fit}}, or a threshold
    selection from \code{\link{threshold_select}} (fitted above its threshold).}
  \item{periods}{return periods \eqn{T > 1}, in blocks.}
  \item{level}{confidence level of the intervals.}
  \item{interval}{\code{"profile"} for profile-likelihood intervals,
    \code{"delta"} for normal intervals from the delta-method standard error,
    \code{"threshold-bootstrap"} (with a threshold selection as \code{fit}) for
    percentile intervals that carry the uncertainty of the threshold choice:
    see \code{\link{threshold_bootstrap_levels}}.}
  \item{blocks}{\code{NULL}, or the block (for example the
    year) of every row of the data given to \code{\link{pp_fit}}, or of every
    observation of the fit (\code{fit$y}, the rows left after dropping
    \code{NA}), as a vector or a column of the fit's data named as a string
    or a bare name; each distinct value is one block, labelled by that value.
    By default the blocks of a fit with \code{time} are the calendar years,
    labelled by the year (see \emph{Dated records} in \code{\link{pp_fit}}:
    every row with known covariates counts, absent days as the average of
    the present ones).  Without \code{time} they are years of rows: row \eqn{i} of the
    data, counted before rows with \code{NA} were dropped, lies in year
    \eqn{\lfloor (i-1)/npy \rfloor}{floor((i - 1)/npy)} (runs of \code{npy}
    rows when \code{npy} is whole), labelled from 1; a trailing partial year,
    and a year whose rows were all dropped, are left out.}
  \item{extremal_index}{the extremal index \eqn{\theta}{theta},
    \eqn{0 < \theta \le 1}{0 < theta <= 1}: the levels solve
    \eqn{G(z)^\theta = 1 - 1/T}{G(z)^theta = 1 - 1/T} (see Details).}
  \item{R, block_length, draws}{for \code{interval = "threshold-bootstrap"}: the
    number of bootstrap resamples, the length of the resampled blocks of
    observations, and the number of draws of new excesses at each resample's
    threshold (see \code{\link{threshold_bootstrap_levels}}, which also
    says how \code{set.seed()} fixes the resamples on any
    \code{future::plan()}).}
  \item{x}{a \code{"pp_return_levels"} object.}
  \item{digits}{significant digits to print.}
  \item{...}{further arguments passed to \code{\link{print.data.frame}}, or
    for \code{[} the rows and columns to select, as for a data frame.}
}
\details{
  \emph{Smooth and shape-prior fits.}  For a fit with smooth terms or a
  shape prior (see \code{\link{pp_fit}}), the levels' profile intervals are those of the
  penalised likelihood, with the smoothing parameters held at the fit's
  values: the ends are where the penalised deviance reaches the
  chi-squared cut-off.  They do not carry the uncertainty of the
  smoothing parameters, and, as Bayesian intervals of a smooth, they
  cover the truth on average over the smooth rather than at each point.

  A block of observations \eqn{j} has the distribution function
  \eqn{G(z) = \exp(-S(z)/npy)}{G(z) = exp(-S(z)/npy)},
  \eqn{S(z) = \sum_j t_j}{S(z) = sum_j t_j},
  \eqn{t_j = (1 + \xi_j h_j)^{-1/\xi_j}}{t_j = (1 + xi_j h_j)^(-1/xi_j)},
  \eqn{h_j = (z - \mu_j)/\sigma_j}{h_j = (z - mu_j)/sigma_j}
  (see \code{\link{path_max_prob}}), with the parameters of every observation
  from \code{\link{pp_parameters}}. The \eqn{T}-period level solves
  \eqn{G(z) = 1 - 1/T} (see \code{\link{path_return_level}}).

  Standard errors come from the delta method,
  \eqn{se^2 = J V J'}{se^2 = J V J'} with \eqn{V} the covariance matrix of the
  coefficients (\code{fit$vcov}) and, by implicit differentiation,
  \eqn{J = dz/d\theta = -(dG/d\theta)/(dG/dz)}{J = dz/dtheta = -(dG/dtheta)/(dG/dz)}.
  \eqn{dG/dz} comes from the compiled path kernel;
  \eqn{dG/d\theta = -(G/npy)\, dS/d\theta}{dG/dtheta = -(G/npy) dS/dtheta} is
  computed analytically from the derivatives of \eqn{t_j} in \eqn{\mu_j}{mu_j},
  \eqn{\log\sigma_j}{log sigma_j} and \eqn{\xi_j}{xi_j} (Gumbel limit for
  \eqn{|\xi_j| < 10^{-6}}{|xi_j| < 1e-6}), chained through the rows of the
  design matrices. Normal intervals (\code{interval = "delta"}) are
  level \eqn{\pm}{+/-} \code{qnorm((1 + level)/2)} times the standard error.
  For long periods and heavy tails they are far from the truth: the
  sampling distribution of a level is skewed to the right.

  Profile-likelihood intervals (the default) hold the levels \eqn{z} with
  \eqn{2\{l_{max} - l_p(z)\} \le}{2 (l_max - l_p(z)) <=}
  \code{qchisq(level, 1)}, where \eqn{l_p(z)} is the log-likelihood
  maximised subject to \eqn{G(z) = 1 - 1/T} for the block. Each end is solved for directly (Venzon and Moolgavkar, 1988): it is the
  point \eqn{\theta^*}{theta*} where the likelihood's gradient is parallel to
  that of the quantity (\eqn{\nabla l = \lambda \nabla g}{grad l = lambda grad g})
  and the deviance equals the cut-off, found by Newton's method on those
  equations with the exact Hessian of the likelihood and of the quantity
  (in the scaled coordinates of \code{\link{pp_fit}}'s engine), from the
  Wald point or from the end of a neighbouring period, block or level,
  usually in four to six Hessian passes. When that fails the end is
  reached by continuation in the signed root of the deviance from
  \eqn{0.5} to its cut-off. Every end is checked to lie on its side of the
  estimate and to be a constrained optimum, and ends are accurate to about
  \eqn{10^{-9}}{1e-9} in deviance.
  Next to the shape's lower bound \code{xi_min} (a constant shape) the ends
  are solved on the bound's faces: the shape held at \code{xi_min} and, at
  \code{xi_min = -1}, the exceedances that reach the support's edge held on
  it, where the likelihood is smooth again; an end moves between a face and
  the interior as the signs of the bound's multipliers say, and the fit's
  optimum on the bound is found once and starts every end there.
  The level's first and second derivatives in the coefficients come from
  implicit differentiation of \eqn{S(z) = -npy \log(1 - 1/T)}{S(z) = -npy log(1 - 1/T)}
  over the block's rows (a compiled routine). Blocks and periods are taken
  in turn, each end starting from the previous one's (by the secant through
  the last two). An upper end at which the deviance never reaches the
  cut-off is \code{Inf} (the deviance below it out to \eqn{10^{12}}{1e12}
  standard errors), and an end that is not found is \code{NA}, each with a
  note. Next to the shape's bound \code{xi_min = -1}, and where the solver
  leaves a side open, the profile is followed point by point with the
  location intercept eliminated, which needs an intercept in the location
  formula (without one the intervals are normal ones, with a warning).

  Extremal index. When the fitted observations are dependent (clusters of
  exceedances, as in daily rainfall or temperature) and the model is
  fitted to all exceedances, it describes the marginal distribution of
  single observations, and the maximum of a block of dependent
  observations satisfies \eqn{P(\max \le z) \approx G(z)^\theta}{P(max <= z) ~ G(z)^theta}
  with \eqn{\theta}{theta} the extremal index (1 for independence, the
  reciprocal of the mean cluster size otherwise). Give its estimate as
  \code{extremal_index} to get levels that account for clustering; they are
  lower than those with \eqn{\theta = 1}{theta = 1}. When the model is
  fitted to declustered data (one maximum per cluster, with \code{npy}
  counting the clusters' time correctly), the clustering is already in the
  fit: keep \code{extremal_index = 1}. The uncertainty of
  \eqn{\theta}{theta} is not included in the intervals.

  A fit is stationary when every column of its design matrices is constant.
  Then a year of \code{npy} identical observations has
  \eqn{G = F}, the GEV distribution function of one observation, whatever
  \code{npy} is, and all years share one level.

  \emph{Clusters.}  For a fit with \code{cluster} (\code{\link{pp_fit}})
  the profile-likelihood intervals are those of the likelihood adjusted for
  the dependence within clusters (Chandler and Bate, 2007), solved by the
  same end-point solver, and standard errors come from the sandwich
  covariance; see \code{\link{clusters}}.
}
\references{
  Venzon, D. J. and Moolgavkar, S. H. (1988). A method for computing
  profile-likelihood-based confidence intervals. \emph{Applied Statistics}
  37, 87--94.
}
\value{
  A data frame of class \code{"pp_return_levels"}. For a stationary fit (with
  the default blocks, or blocks of equal length) it has one row per period
  and the columns \code{period}, \code{level}, \code{se} (delta method),
  \code{lower}, \code{upper} and \code{interval} (\code{"profile"} or
  \code{"delta"}, the kind used). Otherwise every block has its own level:
  one row per block and period, block by block, with the block label in a
  first column \code{block} (the calendar year for the default blocks of a
  fit with \code{time}, \code{1, 2, \dots} without). The
  attributes \code{conf_level}, \code{npy}, \code{stationary} and
  \code{extremal_index} record the settings; \code{notes} (a character
  vector, possibly empty) explains infinite or missing ends. The print
  method names the kind of interval, prints the notes and returns its
  argument invisibly. A subset taken with \code{[} keeps the class and these
  attributes, unless it is a single column returned as a vector.

  A block keeps only the observations the fit used: a year with rows dropped
  for \code{NA} has its level from the rows that are left.
}
\seealso{\code{\link{pp_fit}}, \code{\link{path_return_level}},
  \code{\link{plot.pp_fit}}, \code{\link{predict.pp_fit}} for the levels of
  new blocks, \code{\link{confint.pp_fit}}}
\examples{
data(rain)
fit <- pp_fit(rain, threshold = 30, npy = 365)
return_levels(fit, periods = c(10, 100))
return_levels(fit, periods = c(10, 100), interval = "delta")
return_levels(fit, periods = 100, extremal_index = 0.7)

# a linear trend in location over the years: one level per year
year <- (seq_along(rain) - 1) \%/\% 365
trend <- pp_fit(rain, threshold = 30, npy = 365,
                data = data.frame(year = year), location = ~ year)
rl <- return_levels(trend, periods = 100, interval = "delta")
head(rl)
rl[rl$block \%in\% c(1, 48), c("block", "level")]
}
