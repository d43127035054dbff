# Maximum-likelihood fit of the generalised Pareto distribution to excesses,
# fast enough to be repeated for every bootstrap resample of a threshold
# selection.
#
# With theta = xi / sigma and k(theta) = mean(log(1 + theta x)), the
# log-likelihood maximised over xi for fixed theta has xi = k(theta), so the
# profile log-likelihood per excess is
#   g(theta) = -log(k / theta) - k - 1,
# (the exponential limit at theta = 0 is -log(mean(x)) - 1), with
#   k'  = mean(x / (1 + theta x)),   k'' = -mean((x / (1 + theta x))^2),
#   g'  = 1 / theta - k' / k - k',
#   g'' = -1 / theta^2 - k'' / k + (k' / k)^2 - k''.
# Newton steps on theta with step halving; theta > -1 / max(x) keeps every
# excess inside the support.  The likelihood is unbounded as theta tends to
# that bound (xi < -1), so the fit is the local maximum reached from the start.
#
# With the shape bounded below by -1 (as the point-process fits are, by
# default), the likelihood is bounded: at xi = -1 it is sigma^-k for
# sigma >= max(x), so the edge of the support, xi = -1 and sigma = max(x)
# (the uniform distribution on (0, max(x))), has log-likelihood per excess
# -log(max(x)).  A sample whose Newton path runs to the bound (ties in a
# small bootstrap resample often make the profile rise all the way), or
# whose local maximum has xi < -1 or lies below that edge, has its
# constrained maximum there (gpd_newton_columns()).

# Profile log-likelihood per excess and its two derivatives at theta.
gpd_profile <- function(theta, x, scale) {
  if (abs(theta) * scale < 1e-8) theta <- if (theta < 0) -1e-8 / scale else 1e-8 / scale
  r <- x / (1 + theta * x)
  k <- sum(log1p(theta * x)) / length(x)
  k1 <- sum(r) / length(x)
  k2 <- -sum(r * r) / length(x)
  list(theta = theta, k = k,
       g = -log(k / theta) - k - 1,
       g1 = 1 / theta - k1 / k - k1,
       g2 = -1 / theta^2 - k2 / k + (k1 / k)^2 - k2)
}

# Fit to positive excesses x; `start` is a theta (e.g. that of a neighbouring
# fit).  Returns list(sigma, xi, theta, loglik, converged).
gpd_newton <- function(x, start = NULL, tol = 1e-10, maxit = 100L) {
  scale <- sum(x) / length(x)
  lower <- -1 / max(x)
  if (is.null(start) || !is.finite(start) || start <= lower) {
    # moments: mean = sigma / (1 - xi), var = sigma^2 / ((1 - xi)^2 (1 - 2 xi))
    v <- stats::var(x)
    xi0 <- if (is.finite(v) && v > 0) 0.5 * (1 - scale^2 / v) else 0
    xi0 <- min(max(xi0, -0.4), 0.4)
    start <- xi0 / (scale * (1 - xi0))
    if (start <= lower) start <- lower / 2
  }
  cur <- gpd_profile(start, x, scale)
  converged <- FALSE
  for (i in seq_len(maxit)) {
    newton <- cur$g2 < 0
    step <- if (newton) -cur$g1 / cur$g2 else sign(cur$g1) * 0.1 / scale
    # stay inside the support: at most half way to the bound (steps that
    # halve towards the bound shrink too, but are no sign of a maximum)
    if (cur$theta + step <= lower) {
      step <- (lower - cur$theta) / 2
      newton <- FALSE
    }
    improved <- FALSE
    for (h in seq_len(40L)) {
      nxt <- gpd_profile(cur$theta + step, x, scale)
      if (is.finite(nxt$g) && nxt$g >= cur$g - 1e-14 * abs(cur$g)) {
        improved <- TRUE
        break
      }
      step <- step / 2
    }
    if (!improved) break
    cur <- nxt
    if (newton && abs(step) * scale < tol) {
      converged <- TRUE
      break
    }
  }
  list(sigma = cur$k / cur$theta, xi = cur$k, theta = cur$theta,
       loglik = length(x) * cur$g, converged = converged)
}

# Positions and weights of R's default (type 7) sample quantiles of a sorted
# sample of size k at probabilities p: q = x[lo] + w (x[hi] - x[lo]).
type7_plan <- function(p, k) {
  h <- (k - 1) * p + 1
  lo <- floor(h)
  list(lo = lo, hi = pmin(lo + 1, k), w = h - lo)
}

type7_quantiles <- function(sorted, plan) {
  a <- sorted[plan$lo]
  a + plan$w * (sorted[plan$hi] - a)
}

# ---- many samples at once ---------------------------------------------------

# The profile of gpd_profile() for each column of S at its own theta: one
# pass over the matrix instead of an R call per sample.
gpd_profile_columns <- function(theta, S, scale) {
  tiny <- abs(theta) * scale < 1e-8
  theta[tiny] <- ifelse(theta[tiny] < 0, -1e-8, 1e-8) / scale[tiny]
  n <- nrow(S)
  tx <- S * rep(theta, each = n)
  r <- S / (1 + tx)
  k <- colSums(log1p(tx)) / n
  k1 <- colSums(r) / n
  k2 <- -colSums(r * r) / n
  list(theta = theta, k = k, k1 = k1,
       g = -log(k / theta) - k - 1,
       g1 = 1 / theta - k1 / k - k1,
       g2 = -1 / theta^2 - k2 / k + (k1 / k)^2 - k2)
}

# gpd_newton() on every column of S (positive excesses, each column sorted
# increasingly, e.g. the bootstrap resamples of one sample), all started at
# the theta `start`: the same Newton steps and step halving, taken together
# for the columns still moving.  Newton converges quadratically, so once a
# step is below `tol` (relative to the mean excess) it is taken without a
# new evaluation, with xi = k(theta) updated to first order: the error left
# is of order tol^2.  A column whose constrained maximum (xi >= -1) is the
# edge xi = -1, sigma = max (see above) gets that edge.  Returns vectors
# sigma, xi, theta, converged (Newton reached a local maximum) and edge
# (the fit is the edge).
gpd_newton_columns <- function(S, start, tol = 1e-5, maxit = 100L) {
  n <- nrow(S)
  B <- ncol(S)
  scale <- colSums(S) / n
  lower <- -1 / S[n, ]
  theta <- rep_len(as.double(start), B)
  outside <- !is.finite(theta) | theta <= lower
  theta[outside] <- lower[outside] / 2
  cur <- gpd_profile_columns(theta, S, scale)
  converged <- logical(B)
  active <- seq_len(B)
  for (i in seq_len(maxit)) {
    if (length(active) == 0L) break
    g1 <- cur$g1[active]
    g2 <- cur$g2[active]
    step <- ifelse(g2 < 0, -g1 / g2, sign(g1) * 0.1 / scale[active])
    # stay inside the support: at most half way to the bound
    out <- cur$theta[active] + step <= lower[active]
    step[out] <- (lower[active][out] - cur$theta[active][out]) / 2
    last <- g2 < 0 & !out & abs(step) * scale[active] < tol &
      abs(cur$theta[active] + step) * scale[active] >= 1e-8
    if (any(last)) {
      cols <- active[last]
      cur$theta[cols] <- cur$theta[cols] + step[last]
      cur$k[cols] <- cur$k[cols] + cur$k1[cols] * step[last]
      converged[cols] <- TRUE
      active <- active[!last]
      step <- step[!last]
      if (length(active) == 0L) break
    }
    accepted <- logical(length(active))
    pending <- seq_along(active)
    for (h in seq_len(40L)) {
      cols <- active[pending]
      trial <- gpd_profile_columns(cur$theta[cols] + step[pending],
                                   if (length(cols) == B) S else S[, cols, drop = FALSE],
                                   scale[cols])
      ok <- is.finite(trial$g) & trial$g >= cur$g[cols] - 1e-14 * abs(cur$g[cols])
      for (field in names(cur)) cur[[field]][cols[ok]] <- trial[[field]][ok]
      accepted[pending[ok]] <- TRUE
      pending <- pending[!ok]
      if (length(pending) == 0L) break
      step[pending] <- step[pending] / 2
    }
    # a column whose step could not be improved stops, unconverged
    active <- active[accepted]
  }
  # the edge's log-likelihood per excess is -log(max); cur$g that of the
  # local maximum (to first order in its last step)
  inside <- converged & is.finite(cur$g) & cur$k >= -1 & cur$g >= -log(S[n, ])
  edge <- !inside
  sigma <- cur$k / cur$theta
  xi <- cur$k
  sigma[edge] <- S[n, edge]
  xi[edge] <- -1
  list(sigma = sigma, xi = xi, theta = ifelse(edge, -1 / S[n, ], cur$theta),
       converged = converged, edge = edge)
}

# Quantiles of generalised Pareto distributions at probabilities p, given as
# log(1 - p): a column per (sigma, xi) pair.
#   q = sigma (exp(-xi log(1 - p)) - 1) / xi,  -sigma log(1 - p) at xi = 0
gpd_quantile_matrix <- function(log_survival, sigma, xi) {
  m <- length(log_survival)
  Q <- expm1(outer(-log_survival, xi)) * rep(sigma / xi, each = m)
  exponential <- abs(xi) < 1e-10
  if (any(exponential)) Q[, exponential] <- outer(-log_survival, sigma[exponential])
  Q
}

# type7_quantiles() of each column of a matrix of sorted samples (all of the
# size the plan was made for): a column per sample.
type7_quantile_matrix <- function(S, plan) {
  offset <- rep(nrow(S) * (seq_len(ncol(S)) - 1L), each = length(plan$lo))
  a <- S[plan$lo + offset]
  matrix(a + plan$w * (S[plan$hi + offset] - a), length(plan$lo))
}
