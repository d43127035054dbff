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
  The profile interval of a coefficient \eqn{\beta_j}{b_j} is the set of
  values \eqn{b} with \eqn{2\{l_{max} - l_p(b)\} \le}{2 (l_max - l_p(b)) <=}
  \code{qchisq(level, 1)}, where \eqn{l_p(b)} is the log-likelihood
  maximised over the other coefficients with \eqn{\beta_j = b}{b_j = b}.
  Each \eqn{l_p(b)} is a fit by the same engine as \code{\link{pp_fit}},
  with the coefficient's column moved into a fixed offset, started from the
  nearest point already fitted. Each end is found by stepping out from the
  estimate, first by the Wald half-width and then by Newton steps on the
  signed root of the deviance (whose slope is the derivative of the
  likelihood in \eqn{\beta_j}{b_j} at the refitted point), and then refined
  inside the bracket by Newton steps or \code{\link{uniroot}} until the
  deviance is within \eqn{10^{-7}}{1e-7} of the cut-off.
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

  An end that cannot be reached is \code{Inf} (or \code{-Inf}) when the
  deviance stays below the cut-off out to \eqn{10^4}{1e4} Wald half-widths,
  and \code{NA} when the search fails; a note says which.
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
