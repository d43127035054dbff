# An independent route to the maximum of the point-process likelihood: the
# negative log-likelihood written in plain R (log1p, no compiled code) and
# minimised by nlminb with finite-difference derivatives from several
# starting points, keeping the best.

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
  log_tu <- ifelse(abs(p$xi) < 1e-12, -zu, log1p(pmax(p$xi * zu, -1)) / p$xi)
  rate <- ifelse(tu > 0 | abs(p$xi) < 1e-12, exp(-log_tu), 0)
  ex <- y > u
  zy <- (y[ex] - p$mu[ex]) / p$sigma[ex]
  xe <- p$xi[ex]
  if (any(1 + xe * zy <= 0)) return(Inf)
  dens <- ifelse(abs(xe) < 1e-12, zy, (1 + 1 / xe) * log1p(xe * zy))
  sum(rate) / npy + sum(log(p$sigma[ex]) + dens)
}

# Best of nlminb runs from `starts` (a list of coefficient vectors), each run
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
