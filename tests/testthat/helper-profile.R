# An independent route to profile-likelihood bounds: the plain-R likelihood
# (ref_nll() in helper-model.R) minimised over the nuisance
# parameters by a grid search, refined by nlminb from the best grid point,
# and the bound found by uniroot() on the resulting profile deviance.

# Minimum of nll over the nuisance parameters: the best point of `grid` (a
# matrix, one candidate per row), then nlminb from there and from `extra`
# starts (a list).
ref_profile_min <- function(nll, grid, extra = list()) {
  values <- apply(grid, 1L, nll)
  starts <- c(list(grid[which.min(values), ]), extra)
  ref_optimum(nll, starts)
}

# The bound on one side (direction -1 or 1) of `estimate` where
# deviance(b) = qchisq(level, 1): stepping out by `step` until the
# deviance exceeds the cut-off, then uniroot().
ref_bound <- function(deviance, estimate, direction, step, level = 0.95) {
  crit <- stats::qchisq(level, 1)
  inner <- estimate
  outer <- estimate + direction * step
  for (k in 1:30) {
    if (deviance(outer) > crit) break
    inner <- outer
    outer <- estimate + direction * step * 2^k
  }
  stats::uniroot(function(b) deviance(b) - crit, sort(c(inner, outer)),
                 tol = 1e-10 * step)$root
}

# Grid of the stationary nuisance parameters (log sigma, xi) around a fit.
ref_grid <- function(log_sigma, xi, width = c(1.2, 0.6), n = 9L) {
  as.matrix(expand.grid(log_sigma + seq(-width[1], width[1], length.out = n),
                        xi + seq(-width[2], width[2], length.out = n)))
}

# Profile deviance of the stationary T-year level at z: the location from
# z, sigma and xi by inverting the closed form, (log sigma, xi) minimised.
ref_level_deviance <- function(z, period, X, y, u, npy, nll_max, start, theta = 1) {
  nll <- function(par) {
    mu <- z - (ref_gev_level(period, 0, exp(par[1]), par[2], theta))
    ref_nll(c(mu, par), X, y, u, npy)
  }
  2 * (ref_profile_min(nll, ref_grid(start[1], start[2]))$value - nll_max)
}

# Profile deviance of coefficient k at b: the others minimised.
ref_coef_deviance <- function(b, k, theta_hat, X, y, u, npy, nll_max, width) {
  nll <- function(par) ref_nll(append(par, b, after = k - 1L), X, y, u, npy)
  others <- theta_hat[-k]
  axes <- Map(function(c, w) c + seq(-w, w, length.out = 5L), others, width[-k])
  grid <- as.matrix(expand.grid(axes))
  2 * (ref_profile_min(nll, grid)$value - nll_max)
}

# Profile deviance of a block's level z for the model mu = b0 + b1 x: for
# given (b1, log sigma, xi) the intercept b0 meeting G_b(z) = 1 - 1/T is
# found by uniroot (G_b falls as b0 grows), then (b1, log sigma, xi) are
# minimised by nlminb from `starts`, the shape not below xi_min.
ref_block_deviance <- function(z, period, rows, X, y, u, npy, nll_max, starts, xi_min = -1) {
  x <- X[[1]][, 2]
  p <- 1 - 1 / period
  ref_intercept_deviance(function(b0, par) {
    ref_block_prob(z, b0 + par[1] * x[rows], exp(par[2]), par[3], npy) - p
  }, z + c(-200, 200), X, y, u, npy, nll_max, starts, xi_min)
}

# The profile deviance of a constraint on (b0, b1, log sigma, xi) that fixes
# the intercept b0: for given (b1, log sigma, xi), b0 is the root of
# equation(b0, par) in `bracket` (the equation falls as b0 grows), then the
# rest are minimised from `starts` (the shape bounded by xi_min when it is
# above -1).
ref_intercept_deviance <- function(equation, bracket, X, y, u, npy, nll_max, starts,
                                   xi_min = -1) {
  intercept <- function(par) {
    f <- function(b0) equation(b0, par)
    if (!isTRUE(f(bracket[1]) > 0 && f(bracket[2]) < 0)) return(NA_real_)
    stats::uniroot(f, bracket, tol = 1e-13)$root
  }
  nll <- function(par) {
    b0 <- intercept(par)
    if (is.na(b0)) return(Inf)
    ref_nll(c(b0, par), X, y, u, npy, xi_min)
  }
  lower <- if (xi_min > -1) c(rep(-Inf, length(starts[[1]]) - 1L), xi_min) else -Inf
  2 * (ref_optimum(nll, starts, lower)$value - nll_max)
}

# The likelihood-ratio equation at interval ends, to 1e-6 in deviance.
expect_lr_equation <- function(deviances, level = 0.95, info = NULL) {
  expect_lt(max(abs(deviances - stats::qchisq(level, 1))), 1e-6, label = info)
}

# The supremum of the plain-R likelihood on the shape's bound xi = -1 for a
# location mu = b0 + b1 x and a constant scale.  There an exceedance has
# density 1 / sigma below the end point e_i = mu_i + sigma and the rate
# term is (e_i - u)_+ / sigma, so with S = sum_i (e_i - u)_+ the negative
# log-likelihood S / (npy sigma) + m log sigma is least at
# sigma = S / (npy m), where it is m + m log sigma; e = c0 + c1 x is the
# line that minimises S subject to e_i >= y_i at the m exceedances.  S is
# piecewise linear, so its minimum lies on a vertex: the crossing of two of
# the lines e_i = y_i (exceedances) and e_i = u (any row), all of which are
# tried.  Returns list(value, coefficients (b0, b1, log sigma, -1)).
ref_edge_supremum <- function(x, y, u, npy) {
  ex <- y > u
  m <- sum(ex)
  lines <- unique(rbind(cbind(x[ex], y[ex]), cbind(x, u)))
  best <- list(S = Inf)
  for (i in seq_len(nrow(lines) - 1L)) for (j in (i + 1L):nrow(lines)) {
    A <- cbind(1, lines[c(i, j), 1])
    if (abs(det(A)) < 1e-12) next
    cc <- solve(A, lines[c(i, j), 2])
    e <- cc[1] + cc[2] * x
    if (any(e[ex] < y[ex] - 1e-9 * abs(y[ex]))) next
    S <- sum(pmax(e - u, 0))
    if (S < best$S) best <- list(S = S, c = cc)
  }
  sigma <- best$S / (npy * m)
  list(value = m + m * log(sigma),
       coefficients = c(best$c[1] - sigma, best$c[2], log(sigma), -1))
}

# The supremum on the shape's bound xi = -1 of the likelihood of the model
# mu = b0 + b1 x with a constant scale and one observation per year,
# subject to the T-year level of the one-row block at x0 being z.  At
# xi = -1 that level is z = mu_0 + sigma (1 - y_T), y_T = -log(1 - 1/T),
# so the end points are e_i = mu_i + sigma = z + sigma y_T + b1 (x_i - x0),
# and the negative log-likelihood is sum_i (e_i - u)_+ / sigma + m log sigma
# (as in ref_edge_supremum()), with e_i >= y_i at the m exceedances.
# For given sigma it is convex and piecewise linear in b1 over an
# interval: least at a kink or an end of that interval, all of which are
# tried; sigma by optimize() over a log-scale bracket.  Returns the value.
ref_level_edge_supremum <- function(z, period, x0, x, y, u, log_sigma_range) {
  ex <- y > u
  m <- sum(ex)
  y_T <- -log1p(-1 / period)
  at_sigma <- function(log_sigma) {
    s <- exp(log_sigma)
    a <- z + s * y_T
    dx <- x - x0
    # e_i >= y_i: b1 dx_i >= y_i - a at the exceedances
    lo <- max(c(-Inf, ((y - a) / dx)[ex & dx > 0]))
    hi <- min(c(Inf, ((y - a) / dx)[ex & dx < 0]))
    if (any(ex & dx == 0 & y > a) || lo > hi) return(Inf)
    kinks <- ((u - a) / dx)[dx != 0]
    cand <- c(lo, hi, kinks[kinks > lo & kinks < hi])
    cand <- cand[is.finite(cand)]
    S <- vapply(cand, function(b1) sum(pmax(a + b1 * dx - u, 0)), 0)
    min(S) / s + m * log_sigma
  }
  stats::optimize(at_sigma, log_sigma_range, tol = 1e-12)$objective
}

# The supremum of the plain-R likelihood on the shape's bound xi = -1 for a
# constant location and a log-scale a + b x.  There the end point of row i
# is mu + sigma_i, an exceedance has density 1 / sigma_i below it, and the
# negative log-likelihood sum_i (mu + sigma_i - u)_+ / (npy sigma_i) +
# sum_{exceedances} log sigma_i grows with mu: at the supremum mu is the
# least with mu + sigma_i >= y_i at every exceedance.  (a, b) by nested
# one-dimensional searches: a grid of b over `b_range`, optimize() in a over
# `a_range` for each, then optimize() in b around the best.  Returns the value.
ref_scale_edge_supremum <- function(x, y, u, npy, a_range, b_range) {
  ex <- y > u
  nll <- function(a, b) {
    sigma <- exp(a + b * x)
    mu <- max(y[ex] - sigma[ex])
    sum(pmax(mu + sigma - u, 0) / sigma) / npy + sum(log(sigma[ex]))
  }
  over_a <- function(b) stats::optimize(nll, a_range, b = b, tol = 1e-12)$objective
  grid <- seq(b_range[1], b_range[2], length.out = 201)
  v <- vapply(grid, over_a, 0)
  h <- diff(grid[1:2])
  min(v, stats::optimize(over_a, grid[which.min(v)] + c(-h, h), tol = 1e-12)$objective)
}

# The same supremum with one coefficient held: the location mu = m
# (k = 1), the log-scale intercept a (k = 2) or its slope b (k = 3).  With
# mu held the end points must still reach the exceedances,
# a >= max_k (log(y_k - m) - b x_k); otherwise mu is the least that does.
# The free coefficients by the same nested searches (grid and optimize()).
ref_scale_edge_held <- function(k, value, x, y, u, npy, a_range, b_range) {
  ex <- y > u
  nll <- function(m, a, b) {
    sigma <- exp(a + b * x)
    if (is.na(m)) m <- max(y[ex] - sigma[ex])
    if (any(m + sigma[ex] < y[ex])) return(Inf)
    sum(pmax(m + sigma - u, 0) / sigma) / npy + sum(log(sigma[ex]))
  }
  minimum <- function(f, range) {
    grid <- seq(range[1], range[2], length.out = 401)
    v <- vapply(grid, f, 0)
    h <- diff(grid[1:2])
    # (optimize() warns of the Inf outside the support)
    best <- suppressWarnings(stats::optimize(f, grid[which.min(v)] + c(-h, h), tol = 1e-13))
    min(v, best$objective)
  }
  switch(k,
    minimum(function(b) {
      a_low <- max(log(pmax(y[ex] - value, 1e-300)) - b * x[ex])
      if (a_low >= a_range[2]) return(Inf)
      minimum(function(a) nll(value, a, b), c(max(a_low, a_range[1]), a_range[2]))
    }, b_range),
    minimum(function(b) nll(NA, value, b), b_range),
    minimum(function(a) nll(NA, a, value), a_range))
}

# The profile deviance of the stationary T-year level z in plain R, by
# nested one-dimensional searches in (mu, xi), where the scale follows from
# the level, sigma = (z - mu) xi / (y_T^-xi - 1): for each shape on a grid
# the location is scanned over `mu_grid` and refined by optimize(), and the
# best shape is refined the same way.  No start from the package's fit.
nested_level_deviance <- function(z, period, y, u, npy, nll_max, xi_grid, mu_grid) {
  n <- length(y)
  X <- list(matrix(1, n, 1L), matrix(1, n, 1L), matrix(1, n, 1L))
  y_T <- -log1p(-1 / period)
  nll <- function(mu, xi) {
    sigma <- (z - mu) * xi / (y_T^(-xi) - 1)
    if (!isTRUE(sigma > 0)) return(Inf)
    ref_nll(c(mu, log(sigma), xi), X, y, u, npy)
  }
  over_mu <- function(xi) {
    v <- vapply(mu_grid, nll, 0, xi = xi)
    if (!any(is.finite(v))) return(Inf)
    i <- which.min(v)
    step <- diff(mu_grid)[[1]]
    min(v[[i]], stats::optimize(nll, mu_grid[[i]] + c(-step, step), xi = xi,
                                tol = 1e-12)$objective)
  }
  v <- vapply(xi_grid, over_mu, 0)
  i <- which.min(v)
  step <- diff(xi_grid)[[1]]
  best <- stats::optimize(over_mu, xi_grid[[i]] + c(-step, step), tol = 1e-10)$objective
  2 * (min(best, v[[i]]) - nll_max)
}
