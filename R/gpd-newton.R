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
    step <- if (cur$g2 < 0) -cur$g1 / cur$g2 else sign(cur$g1) * 0.1 / scale
    # stay inside the support: at most half way to the bound
    if (cur$theta + step <= lower) step <- (lower - cur$theta) / 2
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
    if (abs(step) * scale < tol) {
      converged <- TRUE
      break
    }
  }
  list(sigma = cur$k / cur$theta, xi = cur$k, theta = cur$theta,
       loglik = length(x) * cur$g, converged = converged)
}

# Quantiles of the generalised Pareto distribution at probabilities p.
gpd_quantiles <- function(p, sigma, xi) {
  if (abs(xi) < 1e-10) return(-sigma * log1p(-p))
  sigma * expm1(-xi * log1p(-p)) / xi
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
