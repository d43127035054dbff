\name{threshold_bootstrap_levels}
\alias{threshold_bootstrap_levels}
\title{Return levels with the uncertainty of the threshold choice}
\description{
Return levels of the model fitted above a selected threshold, with
percentile intervals from a block bootstrap of the series in which the
threshold is chosen again on every resample, followed at each resample's
threshold by a parametric bootstrap of the excesses (Algorithm 2 of Murphy,
Tawn and Varty).  The same as
\code{return_levels(selection, periods, interval = "threshold-bootstrap")}.
}
\usage{
threshold_bootstrap_levels(selection, periods = c(10, 50, 100), level = 0.95,
                           R = 200, block_length = NULL, B = NULL,
                           blocks = NULL, extremal_index = 1, draws = 20)
}
\arguments{
  \item{selection}{a threshold selection from \code{\link{threshold_select}}.}
  \item{periods}{return periods \eqn{T > 1}, in years (blocks of \code{npy}
    observations).}
  \item{level}{confidence level of the intervals.}
  \item{R}{number of bootstrap resamples.}
  \item{block_length}{length of the resampled blocks of consecutive
    observations; default \code{round(npy)}, whole years, so that clusters of
    extremes stay together.  Use 1 for independent observations.}
  \item{B}{resamples per candidate in each new selection; default that of
    \code{selection}.}
  \item{blocks, extremal_index}{as in \code{\link{return_levels}}.}
  \item{draws}{number of draws of new excesses at each resample's threshold
    (a whole number \eqn{\ge 0}); \code{0} leaves out the parametric step,
    so that only the resamples' own fits make the interval.}
}
\details{
Each resample is made of whole non-overlapping blocks of the series (with
their covariates), drawn with replacement.  On each, the threshold is chosen
by \code{\link{threshold_select}} with the settings of \code{selection} and
the model refitted above it.  Then, \code{draws} times, the excesses of the
resample above that threshold are replaced by draws from the refitted model
(given \eqn{y_i > u_i}{y_i > u_i}, the excess is generalised Pareto with
scale \eqn{\sigma_i + \xi_i (u_i - \mu_i)}{sigma_i + xi_i (u_i - mu_i)}
and shape \eqn{\xi_i}{xi_i}), and the model is fitted to them; the
observations that exceed stay the same, so the exceedance rate is that of
the resample, as in the paper's algorithm.  The levels of the original
fit's blocks are computed from each of these \code{R * draws} fits, and
the interval is the percentile interval of all of them, so it carries the
uncertainty of the threshold as well as that of the fit at each threshold;
\code{se} is their standard deviation.  Resamples and draws without a fit
are left out, with a note.

The pooled levels spread more than either step alone: each resample's fit
varies about the original estimate, and each draw varies about its
resample's fit.  Fewer draws than the paper's (as many as resamples) cost
less and only add Monte Carlo noise to the ends of the interval.  In a
simulation of the paper's case 4 (a tail that starts well above the chosen
thresholds), 95\% intervals covered 0.90-0.91 with the draws and 0.78-0.81
by the resampling alone (\code{draws = 0}, on another set of samples), at about 1.5 times the width
of the profile interval at the chosen threshold; see
\file{bench/studies/threshold-select-coverage-results.md} in the sources.

The resamples run through \code{future.apply::future_lapply} when
\pkg{future.apply} is installed, so the user's \code{future::plan()} chooses
where they run (otherwise one after the other in this process).  Random
numbers: every resample, with its draws, runs with its own L'Ecuyer-CMRG
random-number stream, derived from the caller's random-number state, which
moves on by one draw; resample i gets stream i, the stream
\code{future_lapply(..., future.seed = TRUE)} would give it.  So
\code{set.seed()} before the call fixes the result whatever the plan, the
number of workers and whether \pkg{future.apply} is installed.  Afterwards
the caller's kind of generator is unchanged and its state is the one after
that one draw.  Progress is reported through \code{progressr} (wrap the call
in \code{progressr::with_progress()}).
}
\value{
A \code{"pp_return_levels"} data frame as from \code{\link{return_levels}},
with \code{interval = "threshold-bootstrap"}, and the attributes
\code{resample_thresholds} (the constant threshold chosen on each resample,
\code{NA} for a covariate threshold) and \code{resample_levels} (a matrix of
the pooled levels, one column per fit: the \code{draws} fits of the first
resample, then those of the second, and so on).
}
\references{
Murphy, C., Tawn, J. A. and Varty, Z. (2024). Automated threshold selection
and associated inference uncertainty for univariate extremes.
\emph{Technometrics}.
}
\seealso{\code{\link{threshold_select}}, \code{\link{return_levels}}}
\examples{
\donttest{
set.seed(1)
sel <- threshold_select(rain, npy = 365, probs = seq(0.9, 0.99, by = 0.01), B = 20)
return_levels(sel, c(10, 100), interval = "threshold-bootstrap", R = 20)
}
}
