# The model in plain R, written from its formulas without the package's
# code: simulation, the negative log-likelihood and its maximum by a
# multi-start optimiser, and the distribution functions and levels of
# observations and blocks.  The independent references of the tests.

# mu_i, sigma_i, xi_i from theta and the three design matrices.
ref_parameters <- function(theta, X) {
  p <- vapply(X, ncol, 1L)
  i <- split(seq_along(theta), rep(1:3, p))
  list(mu = drop(X[[1]] %*% theta[i[[1]]]),
       sigma = exp(drop(X[[2]] %*% theta[i[[2]]])),
       xi = drop(X[[3]] %*% theta[i[[3]]]))
}

# (1/npy) sum_i t_u^(-1/xi) + sum_{y_i > u_i} [log sigma_i + (1 + 1/xi_i) log t_y],
# t = 1 + xi (z - mu) / sigma; an observation above the upper end of the
# support (xi < 0) adds no rate; anything outside the support gives Inf.
ref_nll <- function(theta, X, y, u, npy, xi_min = -1) {
  p <- ref_parameters(theta, X)
  u <- rep_len(u, length(y))
  if (any(!is.finite(p$sigma)) || any(p$xi < xi_min)) return(Inf)
  zu <- (u - p$mu) / p$sigma
  tu <- 1 + p$xi * zu
  if (any(tu <= 0 & p$xi > 0)) return(Inf)
  log_tu <- ifelse(abs(p$xi) < 1e-12, zu, log1p(pmax(p$xi * zu, -1)) / p$xi)
  rate <- ifelse(tu > 0 | abs(p$xi) < 1e-12, exp(-log_tu), 0)
  ex <- y > u
  zy <- (y[ex] - p$mu[ex]) / p$sigma[ex]
  xe <- p$xi[ex]
  if (any(1 + xe * zy <= 0)) return(Inf)
  dens <- ifelse(abs(xe) < 1e-12, zy, (1 + 1 / xe) * log1p(xe * zy))
  sum(rate) / npy + sum(log(p$sigma[ex]) + dens)
}

# An independent route to the maximum of the likelihood: the best of nlminb
# runs (finite-difference derivatives) from `starts` (a list of coefficient vectors), each run
# restarted from its own end point until it stops improving.
ref_optimum <- function(nll, starts, lower = -Inf) {
  best <- list(par = NULL, value = Inf)
  for (st in starts) {
    if (!is.finite(nll(st))) next
    par <- st
    prev <- Inf
    for (k in 1:6) {
      r <- suppressWarnings(stats::nlminb(par, nll, lower = lower,
                                          control = list(iter.max = 500, eval.max = 2000,
                                                         rel.tol = 1e-14)))
      par <- r$par
      if (prev - r$objective < 1e-9) break
      prev <- r$objective
    }
    if (r$objective < best$value) best <- list(par = r$par, value = r$objective)
  }
  best
}

# n observations of a point process with parameters (mu_i, sigma_i, xi_i)
# and npy observations per year, by inversion: G^-1(U^npy) has distribution
# G^(1/npy), the model's.
ref_simulate <- function(n, mu, sigma, xi, npy) {
  e <- -npy * log(stats::runif(n))
  xi <- rep_len(xi, n)
  y <- mu + sigma * expm1(-xi * log(e)) / xi
  zero <- xi == 0
  y[zero] <- (mu - sigma * log(e))[zero]
  y
}

# Minimum of ref_nll by BFGS (numerical gradient; 1e10 outside the support)
# from `start` and from `n_starts - 1` perturbed copies of it; the best of
# the runs.
multistart_fit <- function(X, y, u, npy, start, n_starts = 3, spread = 0.05) {
  f <- function(th) min(ref_nll(th, X, y, u, npy), 1e10)
  best <- NULL
  for (k in seq_len(n_starts)) {
    th0 <- if (k == 1) start else start + stats::rnorm(length(start), sd = spread)
    if (f(th0) >= 1e10) next
    run <- stats::optim(th0, f, method = "BFGS", control = list(maxit = 1000, reltol = 1e-14))
    if (is.null(best) || run$value < best$value) best <- run
  }
  best
}

# The rate term t(z) = (1 + xi (z - mu) / sigma)^(-1/xi), 0 above the upper
# end point (xi < 0) and Inf below the lower one (xi > 0).
rate_term <- function(z, mu, sigma, xi) {
  w <- pmax(1 + xi * (z - mu) / sigma, 0)
  w^(-1 / xi)
}

# sum_j weight_j t_j(z) with t_j as rate_term() gives it, written with
# log1p so that it keeps its digits for shapes near 0 (exp(-h) at xi = 0
# exactly); pars = list(mu, sigma, xi).
ref_rate_sum <- function(z, pars, weight = 1) {
  h <- (z - pars$mu) / pars$sigma
  xi <- pars$xi
  w <- 1 + xi * h
  if (any(w <= 0 & xi > 0)) return(Inf)
  t <- ifelse(xi == 0, exp(-h), exp(-log1p(pmax(xi * h, -1)) / xi))
  sum(weight * ifelse(w > 0 | xi == 0, t, 0))
}

# A block maximum M of observations j on the standard Gumbel scale:
# G(M) = exp(-sum_j t_j(M) / npy), so -log(-log G(M)) = -log(sum_j t_j(M) / npy).
block_max_gumbel <- function(M, mu, sigma, xi, npy) {
  -log(sum(rate_term(M, mu, sigma, xi)) / npy)
}

# The level z of a block with G(z) = 1 - 1/T, by uniroot on log G.
ref_block_level <- function(T, mu, sigma, xi, npy) {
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

# The distribution of a block's maximum in plain R,
# G(z) = exp(-sum_j (1 + xi_j (z - mu_j) / sigma_j)_+^(-1/xi_j) / npy).
ref_block_prob <- function(z, mu, sigma, xi, npy) exp(-sum(rate_term(z, mu, sigma, xi)) / npy)

# The GEV distribution function in closed form (Gumbel for xi = 0).
ref_gev_cdf <- function(z, mu, sigma, xi) {
  if (xi == 0) return(exp(-exp(-(z - mu) / sigma)))
  w <- pmax(1 + xi * (z - mu) / sigma, 0)
  ifelse(w > 0, exp(-w^(-1 / xi)), as.numeric(xi < 0))
}

# The T-year level of a stationary model in closed form (GEV of a year):
#   z = mu + sigma ((-log(1 - 1/T) / theta)^(-xi) - 1) / xi,
# theta the extremal index, Gumbel limit mu - sigma log(-log(1 - 1/T) / theta).
ref_gev_level <- function(period, mu, sigma, xi, theta = 1) {
  yp <- -log(1 - 1 / period) / theta
  if (abs(xi) < 1e-10) return(mu - sigma * log(yp))
  mu + sigma * (yp^(-xi) - 1) / xi
}
