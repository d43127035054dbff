# Plain-R references for the model methods and the plots: draws from the
# model, its distribution functions and likelihood, written from the formulas
# without the package's code.

# Observations with distribution F^(1/npy), F the GEV distribution with
# parameters (mu_i, sigma_i, xi_i): if U is uniform, t = -npy log U is the
# rate term of the draw, y = mu + sigma (t^(-xi) - 1) / xi.
draw_pp <- function(mu, sigma, xi, npy, n = length(mu)) {
  t <- -npy * log(runif(n))
  mu + sigma * (t^(-xi) - 1) / xi
}

# The rate term t(z) = (1 + xi (z - mu) / sigma)^(-1/xi), 0 above the upper
# end point (xi < 0) and Inf below the lower one (xi > 0).
rate_term <- function(z, mu, sigma, xi) {
  w <- pmax(1 + xi * (z - mu) / sigma, 0)
  w^(-1 / xi)
}

# A block maximum M of observations j on the standard Gumbel scale:
# G(M) = exp(-sum_j t_j(M) / npy), so -log(-log G(M)) = -log(sum_j t_j(M) / npy).
block_max_gumbel <- function(M, mu, sigma, xi, npy) {
  -log(sum(rate_term(M, mu, sigma, xi)) / npy)
}

# The level z of a block with G(z) = 1 - 1/T, by uniroot on log G.
block_level <- function(T, mu, sigma, xi, npy) {
  f <- function(z) -sum(rate_term(z, mu, sigma, xi)) / npy - log1p(-1 / T)
  # below the largest lower end point of positive shapes G is 0
  lo <- if (all(xi > 0)) max(mu - sigma / xi) + 1e-9 * max(sigma) else min(mu) - 50 * max(sigma)
  hi <- max(mu) + 50 * max(sigma)
  stats::uniroot(f, c(lo, hi), tol = 1e-12)$root
}

# An exceedance y > u on the standard exponential scale: P(Y > y | Y > u) =
# t(y) / t(u) in the point-process model, so e = log(t(u) / t(y)).
exceedance_exponential <- function(y, u, mu, sigma, xi) {
  log(rate_term(u, mu, sigma, xi) / rate_term(y, mu, sigma, xi))
}

# Negative log-likelihood of the point-process model; X = list(mu, sigma, xi).
plain_nll <- function(theta, X, y, u, npy) {
  p <- vapply(X, ncol, 1L)
  idx <- split(seq_along(theta), rep(1:3, p))
  mu <- drop(X[[1]] %*% theta[idx[[1]]])
  sigma <- exp(drop(X[[2]] %*% theta[idx[[2]]]))
  xi <- drop(X[[3]] %*% theta[idx[[3]]])
  wu <- 1 + xi * (u - mu) / sigma
  above <- y > u
  wy <- 1 + xi[above] * (y[above] - mu[above]) / sigma[above]
  if (any(wu <= 0 & xi > 0) || any(wy <= 0)) return(1e10)
  sum(pmax(wu, 0)^(-1 / xi)) / npy +
    sum(log(sigma[above]) + (1 + 1 / xi[above]) * log(wy))
}

# Minimum of plain_nll by BFGS (numerical gradient) from `start` and from
# `n_starts - 1` perturbed copies of it; the best of the runs.
multistart_fit <- function(X, y, u, npy, start, n_starts = 3, spread = 0.05) {
  f <- function(th) plain_nll(th, X, y, u, npy)
  best <- NULL
  for (k in seq_len(n_starts)) {
    th0 <- if (k == 1) start else start + stats::rnorm(length(start), sd = spread)
    if (f(th0) >= 1e10) next
    run <- stats::optim(th0, f, method = "BFGS", control = list(maxit = 1000, reltol = 1e-14))
    if (is.null(best) || run$value < best$value) best <- run
  }
  best
}
