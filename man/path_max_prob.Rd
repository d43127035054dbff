\name{path_max_prob}
\alias{path_max_prob}
\title{Distribution of block maxima of non-identically distributed observations}
\description{
  For blocks (paths) of consecutive observations, each observation with its own
  generalised extreme-value location, scale and shape and standing for
  \code{1/npy} of a period, the probability that the block maximum stays at or
  below a level \code{z}, optionally with its derivative in \code{z}.
}
\usage{
path_max_prob(z, mu, sigma, xi, path_len = length(mu), npy = 1, deriv = FALSE)
}
\arguments{
  \item{z}{numeric vector of levels (infinite values allowed).}
  \item{mu, sigma, xi}{location, scale (positive) and shape of every
    observation; vectors of equal length, or of length 1 (recycled to the
    common length).}
  \item{path_len}{number of consecutive observations per block, a positive
    whole number not above the number of observations. Block \eqn{k} holds
    observations \eqn{(k-1)L+1, \dots, kL}; trailing observations that do not
    fill a block are ignored. By default all observations form one block.}
  \item{npy}{number of observations per period (positive).}
  \item{deriv}{if \code{TRUE}, the derivative in \code{z} is returned too.}
}
\details{
  For block \eqn{k} the probability is
  \deqn{G_k(z) = \exp(-S_k(z)/npy), \quad S_k(z) = \sum_{j \in k} (1 + \xi_j (z - \mu_j)/\sigma_j)^{-1/\xi_j},}{G_k(z) = exp(-S_k(z)/npy), S_k(z) = sum over j in block k of (1 + xi_j (z - mu_j)/sigma_j)^(-1/xi_j),}
  the product over the block of \eqn{F_j(z)^{1/npy}}{F_j(z)^(1/npy)},
  \eqn{F_j} the GEV distribution function of observation \eqn{j}; shapes of
  magnitude below 1e-6 are taken in their Gumbel limit
  \eqn{\exp(-(z - \mu_j)/\sigma_j)}{exp(-(z - mu_j)/sigma_j)}.
  A level at or below the lower end point of an observation with positive
  shape gives probability 0; observations with negative shape contribute
  nothing above their upper end point.
  With \code{npy} identical observations per block, \eqn{G} is the GEV
  distribution function of one observation.
}
\value{
  A numeric matrix with one row per level in \code{z} and one column per
  block. With \code{deriv = TRUE} it carries the attribute \code{"deriv"}, a
  matrix of the same shape holding \eqn{dG/dz}.
}
\seealso{\code{\link{path_return_level}}, \code{\link{return_levels}}}
\examples{
# one year of daily observations with a seasonal location
mu <- 10 + 2 * cos(2 * pi * (1:365) / 365)
path_max_prob(c(20, 30, 40), mu, sigma = 3, xi = 0.1, npy = 365)
# two years, one block each, with the derivative in z
path_max_prob(30, rep(mu, 2), 3, 0.1, path_len = 365, npy = 365, deriv = TRUE)
}
