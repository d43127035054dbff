\name{update.pp_fit}
\alias{update.pp_fit}
\title{Refit a point-process model with changed arguments}
\description{
  Calls \code{\link{pp_fit}} again with the arguments of the fit's call,
  changed as given.  A new \code{location}, \code{scale} or \code{shape}
  formula is read against the fit's own with
  \code{\link[stats]{update.formula}}, so that \code{.} stands for the
  fitted formula, as in \code{update()} of an \code{lm} fit.
}
\usage{
\method{update}{pp_fit}(object, ..., evaluate = TRUE)
}
\arguments{
  \item{object}{a \code{"pp_fit"} object.}
  \item{...}{arguments of \code{\link{pp_fit}} to change, such as
    \code{location = ~ . + dec} or \code{keep_data = FALSE}.}
  \item{evaluate}{refit (default), or return the new call.}
}
\details{
  When only \code{cluster} or \code{adjust} change (and the fit keeps its
  data), the fit is not refitted: its estimate stays and the clusters, the
  sandwich and the adjustment are computed again (see \code{\link{clusters}});
  \code{cluster = NULL} removes them.
}
\value{
  The new fit, or its call when \code{evaluate = FALSE}.
}
\seealso{\code{\link{pp_fit}}, \code{\link{anova.pp_fit}}.}
\examples{
d <- data.frame(y = rain, year = (seq_along(rain) - 1) / 365.25)
d$late <- factor(d$year >= 30)
trend <- pp_fit(y, threshold = 30, npy = 365.25, data = d, location = ~ year)
coef(update(trend, location = ~ . + late))
}
\keyword{models}
