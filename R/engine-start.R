# Starting values of the engine, in internal coordinates: a generalised
# Pareto fit of the excesses turned into location, scale and shape, and
# those into coefficients by least squares.

# Maximum-likelihood generalised Pareto fit of excesses e > 0 (log scale and
# shape), by nlminb on the negative log-likelihood
#   m log s + (1 + 1/xi) sum log(1 + xi e / s)
# with the shape kept in [xi_lower, 5], from the moment estimates and, when
# that fails or stops on a bound, from shape 0.1.  Large samples are thinned
# to 1000 of their order statistics: this is a starting value, not an
# estimate.
gpd_start <- function(e, xi_lower) {
  e <- sort(e)
  if (length(e) > 1000L) e <- e[round(seq(1, length(e), length.out = 1000L))]
  m <- length(e)
  nll <- function(par) {
    s <- exp(par[[1]])
    xi <- par[[2]]
    if (abs(xi) < 1e-8) return(m * par[[1]] + sum(e) / s)
    w <- xi * e / s
    if (any(w <= -1)) return(Inf)
    m * par[[1]] + (1 + 1 / xi) * sum(log1p(w))
  }
  mean_e <- mean(e)
  v <- if (m > 1L) stats::var(e) else NA
  xi_m <- if (is.finite(v) && v > 0) min(max((1 - mean_e^2 / v) / 2, -0.4), 0.4) else 0.1
  lower <- max(xi_lower, -1) + 1e-3
  best <- NULL
  for (xi0 in unique(c(max(xi_m, lower), max(0.1, lower)))) {
    s0 <- if (xi0 < 0) max(mean_e * (1 - xi0), -xi0 * max(e) * 1.01) else mean_e * (1 - xi0)
    par0 <- c(log(max(s0, .Machine$double.xmin)), xi0)
    if (!is.finite(nll(par0))) next
    r <- suppressWarnings(stats::nlminb(par0, nll, lower = c(-Inf, lower), upper = c(Inf, 5)))
    if (is.finite(r$objective) && (is.null(best) || r$objective < best$objective)) best <- r
    if (!is.null(best) && best$par[[2]] > lower + 1e-6 && best$par[[2]] < 5 - 1e-6) break
  }
  if (is.null(best)) return(c(log_scale = log(mean_e), xi = 0.1))
  c(log_scale = best$par[[1]], xi = best$par[[2]])
}

# Coefficients of X'_a closest (least squares) to the target predictor
# values; t(X') X' = n I, so the normal equations are solved by a product.
# The fixed column, when there is one, is moved to the target's side.
fit_predictor <- function(target, prob, a) {
  X <- prob$kX[[a]]
  p_a <- prob$n_par[[a]]
  if (p_a == 0L) return(numeric(0))
  if (prob$offset[[a]]) {
    target <- target - X[, p_a + 1L]
    X <- X[, seq_len(p_a), drop = FALSE]
  }
  if (length(target) == 1L) return(drop(colMeans(X)) * target)
  drop(crossprod(X, target)) / prob$n
}

# Internal starting coefficients, list(theta, cur = the objective there with
# its derivatives), from the generalised Pareto fit of the
# excesses (all relative to the threshold 0): with lambda exceedances per
# year, sigma = s_GP lambda^xi and mu = -sigma (lambda^-xi - 1) / xi give
# the observed rate and the fitted excess distribution.  When the point is
# outside the support, the scale is enlarged until every observation lies
# inside it (1 + xi (y - mu) / sigma -> 1 as sigma grows).
start_internal <- function(prob, xi = NULL) {
  e <- prob$excesses
  g <- gpd_start(e, prob$xi_min)
  if (is.null(xi)) xi <- g[["xi"]]
  xi <- min(max(xi, prob$xi_min + 0.05, -0.95), 3)
  # inside the support of a shape prior (penalties.R)
  range <- prob$penalty$prior$range
  if (!is.null(range)) xi <- min(max(xi, range[[1L]] + 0.05), range[[2L]] - 0.05)
  lambda <- length(e) * prob$npy / prob$n
  sigma <- exp(g[["log_scale"]]) * lambda^xi
  mu <- if (abs(xi) < 1e-8) sigma * log(lambda) else -sigma * expm1(-xi * log(lambda)) / xi
  b <- prob$blocks
  theta <- numeric(sum(prob$n_par))
  theta[b$mu] <- fit_predictor(mu, prob, "mu")
  theta[b$xi] <- fit_predictor(xi, prob, "xi")
  for (k in 0:40) {
    theta[b$sigma] <- fit_predictor(log(sigma) + k * log(4), prob, "sigma")
    # evaluated in full: the minimisation starts with these derivatives
    cur <- pp_objective(theta, prob, 2L)
    if (is.finite(cur$value)) return(list(theta = theta, cur = cur))
  }
  NULL
}

# A start (internal coefficients) moved inside the support by enlarging
# the scale as little as will do: 1 + xi (y - mu) / sigma -> 1 as sigma
# grows.  A neighbour's optimum lies just outside when the path moves the
# end point of the support.  NULL when that does not help.
inside_support <- function(theta, prob) {
  if (is.finite(pp_objective(theta, prob, 0L)$value)) return(theta)
  Xs <- prob$kX$sigma[, seq_len(prob$n_par[["sigma"]]), drop = FALSE]
  j <- prob$blocks$sigma[colSums(Xs != 1) == 0]
  if (length(j) != 1L) return(NULL)
  for (d in log1p(10^seq(-6, 1))) {
    th <- theta
    th[[j]] <- th[[j]] + d
    if (is.finite(pp_objective(th, prob, 0L)$value)) return(th)
  }
  NULL
}
