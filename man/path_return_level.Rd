\name{path_return_level}
\alias{path_return_level}
\title{Return levels of block maxima of non-identically distributed observations}
\description{
  For blocks (paths) of consecutive observations with their own
  generalised extreme-value parameters, the level that the block maximum
  exceeds with probability \code{1/period}: the solution \eqn{z} of
  \eqn{G(z) = 1 - 1/T}, \eqn{G} as in \code{\link{path_max_prob}}.
}
\usage{
path_return_level(period, mu, sigma, xi, path_len = length(mu), npy = 1,
                  tol = 1e-12, max_iter = 200L)
}
\arguments{
  \item{period}{numeric vector of return periods \eqn{T > 1}, in blocks.}
  \item{mu, sigma, xi, path_len, npy}{as in \code{\link{path_max_prob}}.}
  \item{tol}{relative tolerance on the level: the iteration stops when its
    step or its bracket is below \code{tol * (|z| + mean(sigma))}, or when
    \eqn{G(z) - (1 - 1/T)} is at the resolution of double precision.}
  \item{max_iter}{maximum number of iterations per level (a warning is given
    if it is reached).}
}
\details{
  \eqn{G} is nondecreasing in \eqn{z}. The root is first bracketed from the
  levels of the single observations: with \eqn{m} observations in the block
  and the target sum \eqn{s = -npy \log(1 - 1/T)}{s = -npy log(1 - 1/T)},
  the largest level at which one observation alone reaches \eqn{s} lies
  below the root and the largest level at which one reaches \eqn{s/m} lies
  above it. Newton steps with the derivative \eqn{dG/dz} then refine the
  level; a step that leaves the bracket, or fails to halve the step before,
  becomes a bisection step.

  An error is raised when no finite level exists: a period that is not above
  1 (\eqn{1 - 1/T \le 0}), a period so long that \eqn{1 - 1/T} rounds to 1
  in double precision (including \code{Inf}), or a level that overflows.
}
\value{
  A numeric matrix with one row per period and one column per block.
}
\seealso{\code{\link{path_max_prob}}, \code{\link{return_levels}}}
\examples{
# one observation per block: the GEV quantile
path_return_level(c(10, 100), mu = 20, sigma = 4, xi = 0.1)
20 + 4 / 0.1 * ((-log(1 - 1 / c(10, 100)))^(-0.1) - 1)
# two years of daily observations with a trend in location
mu <- 10 + 0.01 * (1:730)
path_return_level(c(10, 100), mu, 3, 0.1, path_len = 365, npy = 365)
}
