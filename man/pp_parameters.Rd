\name{pp_parameters}
\alias{pp_parameters}
\title{Location, scale and shape of every observation of a fit}
\description{
  The fitted generalised extreme-value parameters of each observation used
  in a fit made by \code{\link{pp_fit}}.
}
\usage{
pp_parameters(fit)
}
\arguments{
  \item{fit}{a \code{"pp_fit"} object.}
}
\value{
  A data frame with columns \code{mu}, \code{sigma} and \code{xi}, one row
  per observation used (in the order of \code{fit$y}):
  \eqn{\mu_i = X_{\mu,i} b_\mu}{mu_i = X_mu[i, ] b_mu},
  \eqn{\sigma_i = \exp(X_{\sigma,i} b_\sigma)}{sigma_i = exp(X_sigma[i, ] b_sigma)},
  \eqn{\xi_i = X_{\xi,i} b_\xi}{xi_i = X_xi[i, ] b_xi}.
}
\seealso{\code{\link{pp_fit}}}
\examples{
year <- (seq_along(rain) - 1) / 365.25
fit <- pp_fit(rain, threshold = 30, npy = 365, location = ~ year)
pars <- pp_parameters(fit)
range(pars$mu)
}
\keyword{models}
