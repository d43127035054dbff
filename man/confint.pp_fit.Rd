\name{confint.pp_fit}
\alias{confint.pp_fit}
\title{Confidence intervals for the coefficients of a point-process fit}
\description{
  Profile-likelihood (the default) or Wald confidence intervals for the
  location, log-scale and shape coefficients of a fit made by
  \code{\link{pp_fit}}.
}
\usage{
\method{confint}{pp_fit}(object, parm, level = 0.95, method = c("profile", "wald"), ...)
}
\arguments{
  \item{object}{a \code{"pp_fit"} object from \code{\link{pp_fit}}.}
  \item{parm}{the coefficients, by name (as in \code{names(coef(object))})
    or by number; all by default.}
  \item{level}{the confidence level.}
  \item{method}{\code{"profile"} for profile-likelihood intervals,
    \code{"wald"} for estimate \eqn{\pm}{+/-} \code{qnorm((1 + level)/2)}
    times the standard error.}
  \item{...}{unused.}
}
\details{
  \emph{Smooth and shape-prior fits.}  For a fit with smooth terms or a
  shape prior (see \code{\link{pp_fit}}), the coefficients' profile intervals are those of the
  penalised likelihood, with the smoothing parameters held at the fit's
  values: the ends are where the penalised deviance reaches the
  chi-squared cut-off.  They do not carry the uncertainty of the
  smoothing parameters, and, as Bayesian intervals of a smooth, they
  cover the truth on average over the smooth rather than at each point.

  The profile interval of a coefficient \eqn{\beta_j}{b_j} is the set of
  values \eqn{b} with \eqn{2\{l_{max} - l_p(b)\} \le}{2 (l_max - l_p(b)) <=}
  \code{qchisq(level, 1)}, where \eqn{l_p(b)} is the log-likelihood
  maximised over the other coefficients with \eqn{\beta_j = b}{b_j = b}.
  Each end is solved for directly (Venzon and Moolgavkar, 1988): it is the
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
  Where the solver does not converge on a side (on hard fits next to the
  bound), that end is sought by refits with the coefficient held: the
  distance from the estimate doubles until the deviance passes the
  cut-off, then \code{\link{uniroot}} finds the crossing, and a note says
  so.
  The intervals are those of \code{\link[=profile.pp_fit]{profile}(object)}:
  \code{confint(object)} makes the same searches (without the profile's
  further points) and reads their ends, so it equals
  \code{confint(profile(object))}.

  When the shape is one constant coefficient held on its lower bound
  \code{xi_min} (see \code{\link{pp_fit}}), the profile still works: the
  other coefficients are profiled with the shape kept in bounds, and the
  shape's lower end is \code{xi_min} itself when the deviance there is
  below the cut-off, with a note saying so. Wald intervals are then
  \code{NA}, with the fit's \code{vcov_note} as the note.

  A side is \code{Inf} (or \code{-Inf}), with a note, when the deviance
  stays below the cut-off while the coefficient moves \eqn{10^{12}}{1e12}
  Wald standard errors from the estimate, and \code{NA} when no end is
  found; where the deviance crosses, the end is always finite.
  Next to the shape's bound \code{xi_min = -1} (a constant shape below
  \eqn{-0.7}{-0.7}), and on a side the solver leaves open, the profile is
  followed point by point instead: each \eqn{l_p(b)} is a fit by the same
  engine with the coefficient held, and the end is bracketed and refined to
  within \eqn{10^{-7}}{1e-7} of the cut-off.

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
  A matrix with one row per coefficient and two columns, the lower and
  upper ends, labelled by their probabilities in percent as in
  \code{\link[stats]{confint}}. An attribute \code{"notes"} (a character
  vector) is present when an end is a limit, infinite or missing.
}
\seealso{\code{\link{profile.pp_fit}} for the profile itself,
  \code{\link{return_levels}} for intervals of return levels,
  \code{\link{predict.pp_fit}} for intervals at new covariate values.}
\examples{
data(rain)
fit <- pp_fit(rain, threshold = 30, npy = 365)
confint(fit)
confint(fit, "xi:(Intercept)", method = "wald")
}
