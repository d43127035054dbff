# Brute-force profiles of the plain-R likelihood, the reference for profile
# intervals in tools/check-real-data.R and bench/speed/profile-engine.R
# (sourced by both; nothing here calls the package).  The model: location
# X b, log-scale Z g, one constant shape, threshold u, npy observations per
# year.

# plain-R negative log-likelihood: location X b, log-scale Z g, constant shape
nll_of <- function(y, u, npy, X, Z) {
  function(th) {
    if (anyNA(th)) return(Inf)
    p <- ncol(X); q <- ncol(Z)
    mu <- drop(X %*% th[seq_len(p)]); s <- exp(drop(Z %*% th[p + seq_len(q)]))
    xi <- th[p + q + 1]
    if (!all(is.finite(c(mu, s))) || xi < -1) return(Inf)
    wu <- 1 + xi * (u - mu) / s
    ex <- y > u
    wy <- 1 + xi * (y[ex] - mu[ex]) / s[ex]
    if (any(wy <= 0) || any(wu <= 0 & xi > 0)) return(Inf)
    sum(pmax(wu, 0)^(-1 / xi)) / npy + sum(log(s[ex]) + (1 + 1 / xi) * log(wy))
  }
}
# the least value of f from each start (nlminb, then Nelder-Mead), over all starts
best_of <- function(f, starts, lower) {
  vals <- vapply(starts, function(s) {
    if (!is.finite(f(s))) return(Inf)
    r <- suppressWarnings(stats::nlminb(s, f, lower = lower))
    if (!is.finite(f(r$par))) return(r$objective)
    r2 <- stats::optim(r$par, f, control = list(maxit = 5000, reltol = 1e-14))
    min(r$objective, r2$value)
  }, 0)
  min(vals)
}
# deviance of coefficient k at b (the shape last, the log-scale before it);
# `jitter`: the sd of the random starts about the estimate, coefficient by
# coefficient (default 5 for the location's, 0.5 and 0.3 for the others)
coef_deviance <- function(fit, f, k, b, jitter = NULL, n_random = 20L) {
  th <- unname(coef(fit))
  g <- function(p) f(append(p, b, after = k - 1L))
  lower <- c(rep(-Inf, length(th) - 1L), -1)[-k]
  if (k == length(th)) lower <- rep(-Inf, length(th) - 1L)
  starts <- lapply(c(0, 0.01, -0.01), function(d) th[-k] * (1 + d))
  # and starts towards the shape's bound, with a wider scale, where the
  # path of a bounded sample goes
  n <- length(th)
  for (ls in c(0, 0.3, 1)) for (xi in c(-0.7, -0.95, -0.99)) {
    st <- th; st[n - 1L] <- st[n - 1L] + ls; st[n] <- xi
    if (k == n - 1L || k == n) next
    starts <- c(starts, list(st[-k]))
  }
  # and random starts around the estimate, inside the shape's bound
  set.seed(1)
  if (is.null(jitter)) jitter <- c(rep(5, n - 2L), 0.5, 0.3)
  jitter <- jitter[-k]
  for (r in seq_len(n_random)) {
    st <- th[-k] + stats::rnorm(n - 1L, 0, jitter)
    if (k != n) st[n - 1L] <- max(st[n - 1L], -0.99)
    starts <- c(starts, list(st))
  }
  2 * (best_of(g, starts, lower) - fit$value)
}
# deviance of the T-year level z of row i (one row per year, npy = 1 or a
# year of identical rows): the location intercept from z
level_deviance <- function(fit, f, X, Z, i, T, z) {
  th <- unname(coef(fit)); p <- ncol(X); q <- ncol(Z)
  g <- function(phi) {
    b <- phi[seq_len(p - 1L)]; gam <- phi[p - 1L + seq_len(q)]; xi <- phi[p + q]
    s <- exp(sum(Z[i, ] * gam))
    yp <- -log(1 - 1 / T)
    b0 <- z - sum(X[i, -1] * b) - s * (yp^(-xi) - 1) / xi
    f(c(b0, b, gam, xi))
  }
  st <- th[-1]
  starts <- lapply(c(0, 0.2, 0.4), function(d) { s <- st; s[p] <- s[p] + d; s })
  # and starts on the way to the shape's bound
  for (d in c(0, 0.3, 0.8)) for (x in c(-0.7, -0.95)) {
    s <- st; s[p] <- s[p] + d; s[p + q - 1L] <- x
    starts <- c(starts, list(s))
  }
  2 * (best_of(g, starts, c(rep(-Inf, p + q - 2L), -1)) - fit$value)
}
# deviance of a stationary T-year level z far out in the tail (f of a
# stationary model, fit_value its minimum): nested searches in (mu, xi),
# the scale following from the level, sigma = (z - mu) xi / (y_T^-xi - 1);
# each shape of xi_grid scans mu_grid and refines by optimize(), and the
# best shape is refined the same way.  No start from the package's fit.
nested_level_deviance <- function(f, fit_value, z, T, mu_grid = seq(-10, 10, length.out = 201),
                                  xi_grid = seq(0.1, 8, by = 0.1)) {
  y_T <- -log1p(-1 / T)
  g <- function(mu, xi) {
    s <- (z - mu) * xi / (y_T^(-xi) - 1)
    if (!isTRUE(s > 0)) return(Inf)
    f(c(mu, log(s), xi))
  }
  mu_step <- diff(mu_grid)[[1]]
  over_mu <- function(xi) {
    v <- vapply(mu_grid, g, 0, xi = xi)
    if (!any(is.finite(v))) return(Inf)
    i <- which.min(v)
    min(v[[i]], stats::optimize(g, mu_grid[[i]] + c(-mu_step, mu_step), xi = xi,
                                tol = 1e-12)$objective)
  }
  v <- vapply(xi_grid, over_mu, 0)
  i <- which.min(v)
  xi_step <- diff(xi_grid)[[1]]
  best <- stats::optimize(over_mu, xi_grid[[i]] + c(-xi_step, xi_step), tol = 1e-10)$objective
  2 * (min(best, v[[i]]) - fit_value)
}
# The end above (direction 1) or below (-1) `from` where deviance(z) equals
# crit, solved until |deviance - crit| <= tol: stepping out by factors of 2
# of `step` to bracket it, then bisection in the bracket.  Returns the end,
# its deviance and the evaluations spent.
solve_end <- function(deviance, from, step, direction = 1, crit = stats::qchisq(0.95, 1),
                      tol = 1e-10, max_eval = 200L) {
  inner <- from
  outer <- from + direction * step
  evals <- 0L
  d_outer <- deviance(outer); evals <- evals + 1L
  while (is.finite(d_outer) && d_outer < crit && evals < 60L) {
    inner <- outer
    step <- 2 * step
    outer <- from + direction * step
    d_outer <- deviance(outer); evals <- evals + 1L
  }
  # bisection keeps the bracket even where the deviance is flat or noisy
  repeat {
    mid <- (inner + outer) / 2
    d <- deviance(mid); evals <- evals + 1L
    if (abs(d - crit) <= tol || evals >= max_eval || mid == inner || mid == outer) {
      return(list(end = mid, deviance = d, evaluations = evals))
    }
    if (d < crit) inner <- mid else outer <- mid
  }
}
