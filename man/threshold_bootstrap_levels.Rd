\name{threshold_bootstrap_levels}
\alias{threshold_bootstrap_levels}
\title{Return levels with the uncertainty of the threshold choice}
\description{
Return levels of the model fitted above a selected threshold, with
percentile intervals from a block bootstrap of the series in which the
threshold is chosen again on every resample.  The same as
\code{return_levels(selection, periods, interval = "threshold-bootstrap")}.
}
\usage{
threshold_bootstrap_levels(selection, periods = c(10, 50, 100), level = 0.95,
                           R = 200, block_length = NULL, B = NULL,
                           blocks = NULL, extremal_index = 1)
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
}
\details{
Each resample is made of whole non-overlapping blocks of the series (with
their covariates), drawn with replacement.  On each, the threshold is chosen
by \code{\link{threshold_select}} with the settings of \code{selection}, the
model refitted above it, and the levels of the original fit's blocks
computed from the refit.  The interval is the percentile interval of these
levels, so it carries the uncertainty of the threshold as well as that of the
fit; \code{se} is their standard deviation.  Resamples without a fit are left
out, with a note.

The resamples run through \code{future.apply::future_lapply} with
parallel-safe random numbers, so the user's \code{future::plan()} chooses
where they run and \code{set.seed()} makes the result reproducible under any
plan.  Progress is reported through \code{progressr} (wrap the call in
\code{progressr::with_progress()}).
}
\value{
A \code{"pp_return_levels"} data frame as from \code{\link{return_levels}},
with \code{interval = "threshold-bootstrap"}, and the attributes
\code{resample_thresholds} (the constant threshold chosen on each resample,
\code{NA} for a covariate threshold) and \code{resample_levels} (a matrix,
one column per resample).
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
