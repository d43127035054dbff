\name{pp_hessian}
\alias{pp_hessian}
\title{Hessian of the point-process negative log-likelihood}
\description{
  The exact \eqn{p \times p}{p x p} matrix of second derivatives of the
  point-process negative log-likelihood in the coefficient vector
  \code{theta}, for given design matrices.
}
\usage{
pp_hessian(theta, X_mu, X_sigma, X_xi, y, u, npy, xi_min = -1)
}
\arguments{
  \item{theta}{numeric coefficients: the location block
    (\code{ncol(X_mu)} entries), the log-scale block (\code{ncol(X_sigma)})
    and the shape block (\code{ncol(X_xi)}).}
  \item{X_mu, X_sigma, X_xi}{numeric design matrices of the location, the
    log-scale and the shape, one row per observation.}
  \item{y}{numeric observations.}
  \item{u}{the threshold: one number or one per observation.}
  \item{npy}{number of observations per year (per block).}
  \item{xi_min}{lower bound on the shapes, as in \code{\link{pp_fit}}.}
}
\details{
  The compiled library returns, for every observation, the six second
  derivatives \eqn{h_{ab}}{h_ab} of its term of the negative
  log-likelihood in its location, log-scale and shape predictors
  \eqn{\eta_a = X_a \theta_a}{eta_a = X_a theta_a}.  By the chain rule the
  block \eqn{(a, b)}{(a, b)} of the Hessian is
  \eqn{X_a^T \mathrm{diag}(h_{ab}) X_b}{t(X_a) diag(h_ab) X_b}.  Shapes near
  zero are handled as described in \code{\link{pp_fit}}.
}
\value{
  A symmetric \eqn{p \times p}{p x p} matrix, with the names of
  \code{theta} as dimnames when it has names.  An error is raised when
  \code{theta} lies outside the support of the model for these data.
}
\seealso{\code{\link{pp_fit}}, whose \code{hessian} element is this matrix
  at the estimate.}
\examples{
fit <- pp_fit(rain, threshold = 30, npy = 365)
X <- fit$X
H <- pp_hessian(coef(fit), X$mu, X$sigma, X$xi, fit$y, 30, 365)
all.equal(H, fit$hessian)
sqrt(diag(solve(H)))
}
\keyword{models}
