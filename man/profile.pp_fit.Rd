\name{profile.pp_fit}
\alias{profile.pp_fit}
\alias{print.pp_profile}
\alias{plot.pp_profile}
\alias{confint.pp_profile}
\title{Profile likelihood of the coefficients of a point-process fit}
\description{
  The profile deviance of single coefficients of a fit made by
  \code{\link{pp_fit}}, along a path through both ends of the
  profile-likelihood interval, with print and plot methods; \code{confint}
  of a profile gives the ends of its intervals.
}
\usage{
\method{profile}{pp_fit}(fitted, parm, level = 0.95, n_points = 8L, ...)

\method{print}{pp_profile}(x, digits = 4, ...)

\method{plot}{pp_profile}(x, parm = names(x), type = c("deviance", "signed_root"), ...)

\method{confint}{pp_profile}(object, parm = names(object), level = attr(object, "level"), ...)
}
\arguments{
  \item{fitted}{a \code{"pp_fit"} object from \code{\link{pp_fit}}.}
  \item{parm}{the coefficients to profile (or, for the plot, to draw), by
    name or number; all by default.}
  \item{level}{the confidence level that sets the cut-off
    \code{qchisq(level, 1)} and the interval ends; \code{confint} of a
    profile takes only the level the profile was made with.}
  \item{n_points}{the number of evenly spaced points on each side of the
    estimate, out to 1.25 times the distance of the interval's end.}
  \item{x, object}{a \code{"pp_profile"} object.}
  \item{digits}{significant digits to print.}
  \item{type}{plot the profile deviance \eqn{D(b) = 2\{l_{max} - l_p(b)\}}{D(b) = 2 (l_max - l_p(b))}
    or its signed root \eqn{\mathrm{sign}(b - \hat\beta)\sqrt{D(b)}}{sign(b - b-hat) sqrt(D(b))}.}
  \item{...}{unused by \code{profile} and \code{print}; graphical parameters
    for \code{plot}.}
}
\details{
  For each coefficient the ends of the interval are searched first (see
  \code{\link{confint.pp_fit}}); the path holds the points of those
  searches and the evenly spaced points, every one a fit of the other
  coefficients. \code{confint} of a profile reads the ends that search found,
  as \code{confint} of a \code{glm} profile does, so
  \code{confint(profile(fit))} equals \code{confint(fit)}, which makes the
  same searches without the further points. The plot draws the path, the
  cut-off (dashed) and the ends of the interval (dotted).

  \emph{Clusters.}  For a fit with \code{cluster} (\code{\link{pp_fit}})
  the profile-likelihood intervals are those of the likelihood adjusted for
  the dependence within clusters (Chandler and Bate, 2007), solved by the
  same end-point solver, and standard errors come from the sandwich
  covariance; see \code{\link{clusters}}.
}
\value{
  \code{profile} returns a list of class \code{"pp_profile"}, one data frame
  per coefficient with the columns \code{value}, \code{deviance} and
  \code{signed_root}, sorted by value, and the attributes \code{estimate},
  \code{lower}, \code{upper} and \code{notes}; the list has the attributes
  \code{level} and \code{crit} (the cut-off). \code{print} and \code{plot}
  return their argument invisibly. \code{confint} returns a matrix with a
  row per coefficient and the columns of the lower and upper ends, with an
  attribute \code{notes} (each prefixed by the coefficient's name) where a
  search has something to say, as \code{\link{confint.pp_fit}}.
}
\seealso{\code{\link{confint.pp_fit}}}
\examples{
data(rain)
fit <- pp_fit(rain, threshold = 30, npy = 365)
pr <- profile(fit, "xi:(Intercept)", n_points = 5)
pr
plot(pr)
confint(pr)    # the same as confint(fit, "xi:(Intercept)")
}
