\name{clusters}
\alias{clusters}
\alias{cluster-adjusted}
\title{Intervals and tests adjusted for clusters of dependent exceedances}
\description{
  A fit to all exceedances of a dependent series (storms give several wet
  days, heatwaves several hot ones) treats dependent days as independent,
  so its intervals are too narrow.  With \code{cluster =} in
  \code{\link{pp_fit}} the rows are grouped into contiguous clusters taken
  as independent of one another (for example years), and every standard
  error, interval and test of the fit is adjusted for the dependence within
  clusters (Chandler and Bate, 2007).  The estimate itself does not change.
}
\details{
  \emph{The clusters.}  \code{cluster} is a column of \code{data} (a bare
  name or a string), a one-sided formula evaluated in \code{data} (such as
  \code{~ format(date, "\%Y")}), or a vector with one value per row.  Each
  cluster must be one run of consecutive rows; rows dropped for missing
  values leave their clusters.  Clusters that are not contiguous, missing
  cluster values, a single cluster and a vector of the wrong length are
  errors that name \code{cluster}.  \code{update(fit, cluster = )} and
  \code{update(fit, adjust = )} change them without refitting;
  \code{update(fit, cluster = NULL)} removes them.

  \emph{The sandwich.}  With \eqn{U_c}{U_c} the gradient of the negative
  log-likelihood over the rows of cluster \eqn{c}{c} at the estimate (the
  exact sum of the rows' contributions) and \eqn{H}{H} its Hessian, the
  sandwich covariance is \eqn{H^{-1} V H^{-1}}{H^-1 V H^-1} with
  \eqn{V = \sum_c U_c U_c'}{V = sum_c U_c U_c'}.  \code{vcov(fit)} is the
  sandwich for a fit with clusters (\code{type = "sandwich"}) and the
  inverse Hessian otherwise; \code{vcov(fit, type = "model")} gives the
  unadjusted one.  \code{summary}, \code{tidy}, Wald intervals and the
  delta method use \code{vcov(fit)}.

  \emph{The adjusted likelihood.}  The adjusted negative log-likelihood
  \eqn{f_A}{f_A} has the curvature \eqn{K = (H^{-1} V H^{-1})^{-1}}{K = (H^-1 V H^-1)^-1}
  at the estimate: \code{adjust = "vertical"} scales
  \eqn{f - \hat f}{f - f^} by \eqn{d'Kd / d'Hd}{d'K d / d'H d}
  (\eqn{d = \theta - \hat\theta}{d = theta - theta^});
  \code{"cholesky"} (the default) and \code{"spectral"} evaluate \eqn{f}{f}
  at \eqn{\hat\theta + C(\theta - \hat\theta)}{theta^ + C (theta - theta^)}
  with \eqn{C = M_H^{-1} M_K}{C = M_H^-1 M_K}, \eqn{M'M}{M'M} the Cholesky
  factorisation or the symmetric square root of each matrix, so that
  \eqn{C'HC = K}{C' H C = K}.  The matrices are those of the original
  coefficients.

  \emph{Every interval.}  The profile-likelihood intervals of
  \code{\link{confint.pp_fit}}, \code{\link{profile.pp_fit}},
  \code{\link{return_levels}}, \code{\link{predict.pp_fit}},
  \code{\link{design_life_level}}, \code{\link{exceedance_risk}},
  \code{\link{pp_fit_sites}} and \code{\link{pp_fit_grid}} are those of
  \eqn{f_A}{f_A}, solved by the same end-point solver: for the Cholesky
  and spectral adjustments the profile of a quantity \eqn{g}{g} under
  \eqn{f_A}{f_A} is the profile of
  \eqn{g(\hat\theta + C^{-1}(\phi - \hat\theta))}{g(theta^ + C^-1 (phi - theta^))}
  under the fit's own likelihood, so the quantity is composed with that
  map and the shape's bound keeps its meaning; the vertical adjustment
  replaces the likelihood instead, and next to the shape's bound gives way
  to the Cholesky adjustment with a warning.  Where \code{predict} would
  fall back on refits for the interval of a parameter (next to the shape's
  bound), an adjusted one is left \code{NA} with a note.  The points of
  \code{profile} paths are minima of the adjusted likelihood.  \code{\link{anova.pp_fit}}
  gives the adjusted likelihood-ratio test of Chandler and Bate (section
  3.5): twice the rise of the larger fit's \eqn{f_A}{f_A} from its minimum
  to its minimum over the smaller model.

  \emph{When to use it.}  The sandwich needs many clusters: with fewer than
  20, or no more clusters than coefficients (then it is singular and there
  is no adjustment), \code{pp_fit} warns (class \code{"pp_few_clusters"}).
  Clusters must be nearly independent of one another: years suit daily
  data whose clusters last days.  A fit to all exceedances describes one
  day's tail; the level that a year's maximum exceeds needs the extremal
  index too (\code{extremal_index =} in \code{\link{return_levels}}).
}
\value{
  The fit gains an element \code{cluster}: a list with \code{n} (the
  number of clusters), \code{size} (rows per cluster), \code{label} (each
  cluster's value), \code{adjust}, \code{scores} (the per-cluster gradients,
  a row per cluster), \code{meat} (\eqn{V}{V}), \code{hessian},
  \code{sandwich} (and \code{internal_sandwich}, in the engine's internal
  coordinates), \code{adjusted_hessian} (\eqn{K}{K}), for the horizontal
  adjustments \code{map} (\eqn{C}{C}) and \code{map_inverse}, and
  \code{note} when there is no adjustment.
}
\references{
  Chandler, R. E. and Bate, S. (2007). Inference for clustered data using
  the independence loglikelihood. \emph{Biometrika}, 94, 167--183.
}
\seealso{\code{\link{pp_fit}}, \code{\link{decluster}}, \code{\link{extremal_index}}}
\examples{
d <- transform(rain_daily, year = format(date, "\%Y"))
fit <- pp_fit(rain, threshold = 30, data = d, time = date, cluster = year)
fit
sqrt(diag(vcov(fit)))            # sandwich standard errors
sqrt(diag(vcov(fit, type = "model")))
return_levels(fit, 100)          # adjusted profile interval
return_levels(update(fit, cluster = NULL), 100)
}
