\name{simulate.pp_fit}
\alias{simulate.pp_fit}
\title{Simulate series from a point-process fit}
\description{
  New series of the observations from the fitted model, at the covariates
  and thresholds of the fit, in the layout of \code{\link{simulate}} for
  \code{lm} fits.
}
\usage{
\method{simulate}{pp_fit}(object, nsim = 1, seed = NULL, ...)
}
\arguments{
  \item{object}{a \code{"pp_fit"} object from \code{\link{pp_fit}}.}
  \item{nsim}{number of series, a positive whole number.}
  \item{seed}{\code{NULL}, or an integer passed to \code{\link{set.seed}}
    before simulating; the random-number state of the session is restored
    afterwards.}
  \item{...}{unused.}
}
\details{
  With the fitted parameters of observation \eqn{i} and
  \eqn{t_i(z) = (1 + \xi_i (z - \mu_i)/\sigma_i)^{-1/\xi_i}}{t_i(z) = (1 + xi_i (z - mu_i)/sigma_i)^(-1/xi_i)},
  the model gives the observation the distribution
  \eqn{H_i(z) = \exp(-t_i(z)/npy)}{H_i(z) = exp(-t_i(z)/npy)}. Each
  observation exceeds its threshold \eqn{u_i} with probability
  \eqn{p_i = 1 - \exp(-t_i(u_i)/npy)}{p_i = 1 - exp(-t_i(u_i)/npy)},
  independently of the others; an exceedance is drawn by inverting the
  conditional distribution \eqn{(H_i(z) - H_i(u_i))/p_i}{(H_i(z) - H_i(u_i))/p_i}
  above \eqn{u_i}.

  The model says nothing about values below the threshold: there the
  simulated series hold the threshold itself. A series refitted with the
  same threshold has the simulated exceedances and no others.
}
\value{
  A data frame with columns \code{sim_1}, \dots, \code{sim_<nsim>}, one row
  per observation used in the fit (row names: the row numbers in the data
  given to \code{pp_fit}). Its attribute \code{"seed"} is, as for
  \code{lm} fits, the value of \code{.Random.seed} before the simulation
  when \code{seed = NULL}, and otherwise \code{seed} with the attribute
  \code{"kind"} holding \code{RNGkind()}.
}
\seealso{\code{\link{pp_fit}}, \code{\link{simulate}}}
\examples{
fit <- pp_fit(rain, threshold = 30, npy = 365)
sims <- simulate(fit, nsim = 3, seed = 1)
colSums(sims > 30)           # exceedances per series; the data have 152
# refit one simulated series
refit <- pp_fit(sims$sim_1, threshold = 30, npy = 365)
rbind(data = coef(fit), simulated = coef(refit))
}
\keyword{models}
\keyword{datagen}
