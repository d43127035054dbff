\name{predict.pp_fit}
\alias{predict.pp_fit}
\title{Predictions from a point-process fit at new covariate values}
\description{
  The location, scale and shape of new observations, or the return levels
  of a block made of new observations (such as a future year), with
  standard errors and delta-method or profile-likelihood intervals.
}
\usage{
\method{predict}{pp_fit}(object, newdata, type = c("parameters", "return_level"),
        periods = c(10, 50, 100), se.fit = FALSE,
        interval = c("none", "delta", "profile"), level = 0.95,
        blocks = NULL, extremal_index = 1, ...)
}
\arguments{
  \item{object}{a \code{"pp_fit"} object from \code{\link{pp_fit}}.}
  \item{newdata}{a data frame with the covariates of every formula of the
    fit, including the variables of its \code{offset()} terms, which are
    evaluated on \code{newdata} and added to the predictors as in
    \code{\link{predict.lm}} (a threshold is not needed); missing or
    \code{NULL} for the fit's own rows.}
  \item{type}{\code{"parameters"} for \eqn{\mu}{mu}, \eqn{\sigma}{sigma}
    and \eqn{\xi}{xi} of every row, \code{"return_level"} for the levels of
    the block made of the rows.}
  \item{periods}{return periods \eqn{T > 1} (for \code{type = "return_level"}).}
  \item{se.fit}{whether to add delta-method standard errors.}
  \item{interval}{the kind of interval, if any.}
  \item{level}{the confidence level.}
  \item{blocks}{for \code{type = "return_level"}: \code{NULL} (all rows of
    \code{newdata} make one block; the calendar years when the fit took
    \code{time} from a column that \code{newdata} has too, the days absent
    from \code{newdata} counting as the average of its days of that year,
    in increasing order), or a label for each row of \code{newdata} (a
    vector, or a column of \code{newdata} named as a string or a bare name),
    one block per distinct label, in their order of first appearance. Without \code{newdata}, the blocks of the fit as in
    \code{\link{return_levels}}.}
  \item{extremal_index}{the extremal index \eqn{\theta}{theta}, as in
    \code{\link{return_levels}}.}
  \item{...}{unused.}
}
\details{
  \emph{Smooth and shape-prior fits.}  For a fit with smooth terms or a
  shape prior (see \code{\link{pp_fit}}), the profile intervals of parameters and levels are those of the
  penalised likelihood, with the smoothing parameters held at the fit's
  values: the ends are where the penalised deviance reaches the
  chi-squared cut-off.  They do not carry the uncertainty of the
  smoothing parameters, and, as Bayesian intervals of a smooth, they
  cover the truth on average over the smooth rather than at each point.

  The design matrices of \code{newdata} are built from the fit's model
  terms with its factor levels and contrasts, as \code{predict.lm} does. A
  covariate missing from \code{newdata}, a factor level not seen in the
  fit, or a variable of another class than in the fit (a \code{Date} where
  a number was fitted; checked by \code{\link[stats]{.checkMFClasses}}), is
  an error that names the variable.

  \code{type = "parameters"}: the standard errors of the linear predictors
  \eqn{x'\beta}{x'b} are \eqn{\sqrt{x' V x}}{sqrt(x' V x)}, that of
  \eqn{\sigma}{sigma} is \eqn{\sigma}{sigma} times that of
  \eqn{\log\sigma}{log sigma}. Delta intervals are normal for
  \eqn{\mu}{mu} and \eqn{\xi}{xi} and \code{exp()} of the normal interval of
  \eqn{\log\sigma}{log sigma}. Profile intervals are those of the linear
  predictor at the row: with the covariates (other than the intercept)
  centred at the row, the predictor is the intercept, whose profile is
  computed as in \code{\link{confint.pp_fit}}; this needs an intercept in the
  formula.

  \code{type = "return_level"}: each row of a block is one observation, that
  is \code{1/npy} of a year, so a year's level needs the block to hold a
  year of rows (\code{npy} of them; a shorter block gives a warning). The
  levels, standard errors and intervals are those of
  \code{\link{return_levels}} for a block with these design rows: for
  example the covariates of a future year under a trend.

  \emph{Clusters.}  For a fit with \code{cluster} (\code{\link{pp_fit}})
  the profile-likelihood intervals are those of the likelihood adjusted for
  the dependence within clusters (Chandler and Bate, 2007), solved by the
  same end-point solver, and standard errors come from the sandwich
  covariance; see \code{\link{clusters}}.
}
\value{
  For \code{type = "parameters"}, a data frame with columns \code{mu},
  \code{sigma}, \code{xi}, with \code{se_mu}, \code{se_sigma}, \code{se_xi}
  when \code{se.fit} is \code{TRUE} or an interval is asked for, and
  \code{mu_lower}, \code{mu_upper}, \code{sigma_lower}, \dots for an
  interval. For \code{type = "return_level"}, a data frame with columns
  \code{period} and \code{level} (and \code{block} for several blocks),
  \code{se} when \code{se.fit} is \code{TRUE}, and \code{lower},
  \code{upper}, \code{interval} for an interval. Notes about interval ends
  are in the attribute \code{"notes"}.
}
\seealso{\code{\link{return_levels}}, \code{\link{confint.pp_fit}}}
\examples{
data(rain)
d <- data.frame(year = (seq_along(rain) - 1) / 365.25)
trend <- pp_fit(rain, threshold = 30, npy = 365, data = d, location = ~ year)
predict(trend, data.frame(year = c(0, 70)), se.fit = TRUE)

# the 50- and 100-year levels of a future year (70 years after the start)
future <- data.frame(year = 70 + (0:364) / 365.25)
predict(trend, future, type = "return_level", periods = c(50, 100),
        interval = "profile")
}
