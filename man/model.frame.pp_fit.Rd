\name{model.frame.pp_fit}
\alias{model.frame.pp_fit}
\alias{model.matrix.pp_fit}
\alias{terms.pp_fit}
\title{Terms, model frames and design matrices of a point-process fit}
\description{
  The terms, the model frame and the design matrix of the location, scale
  or shape formula of a fit made by \code{\link{pp_fit}}, as these
  functions give them for \code{lm} fits.
}
\usage{
\method{terms}{pp_fit}(x, which = c("location", "scale", "shape"), ...)
\method{model.frame}{pp_fit}(formula, which = c("location", "scale", "shape"), ...)
\method{model.matrix}{pp_fit}(object, which = c("location", "scale", "shape"), ...)
}
\arguments{
  \item{x, formula, object}{a \code{"pp_fit"} object.}
  \item{which}{the formula: \code{"location"} (default), \code{"scale"}
    (of the log-scale) or \code{"shape"}.}
  \item{...}{unused.}
}
\details{
  A fit does not keep its data. As for an \code{lm} fit without its model
  frame, \code{model.frame} evaluates the \code{data} argument of the call
  again, in the environment of the formula, builds the frame of all rows
  and keeps the rows the fit used (\code{\link{na.action}(fit)} gives the
  dropped ones); factors keep the levels those rows have
  (\code{fit$xlevels}). The data must therefore still be found, with as many
  rows as when the fit was made, or an error is raised. A formula without
  variables, such as \code{~ 1}, needs no data.

  \code{model.matrix} builds the design matrix from that frame with the
  contrasts in force when the fit was made (\code{fit$contrasts}); it has the
  columns of the matrix in \code{fit$X}, or an error says the data have
  changed.
}
\value{
  \code{terms}: the \code{"terms"} object of the formula.
  \code{model.frame}: a data frame of the formula's variables, one row per
  observation used, with row names from the data, and the attributes
  \code{"terms"} and \code{"na.action"}.
  \code{model.matrix}: the design matrix, with attributes \code{"assign"}
  and \code{"contrasts"}.
}
\seealso{\code{\link{pp_fit}}, \code{\link{model.frame}},
  \code{\link{model.matrix}}, \code{\link{na.action}}}
\examples{
d <- data.frame(y = rain, year = (seq_along(rain) - 1) / 365.25)
d$decade <- factor(floor(d$year / 10))
d$y[c(3, 500)] <- NA
fit <- pp_fit(y, threshold = 30, npy = 365, data = d, location = ~ decade,
              scale = ~ year)
na.action(fit)
terms(fit, "scale")
head(model.frame(fit))
head(model.matrix(fit, "scale"))
}
\keyword{models}
