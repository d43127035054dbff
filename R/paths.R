# Distribution of block ("path") maxima and its quantiles, over the compiled
# path kernel.
#
# A path is a run of consecutive observations; observation j has GEV
# parameters (mu_j, sigma_j, xi_j) and stands for 1/npy of a period, so
#
#   G(z) = exp(-S(z) / npy),   S(z) = sum_j t_j(z),
#   t_j(z) = (1 + xi_j (z - mu_j) / sigma_j)^(-1/xi_j)   (Gumbel limit for |xi_j| < 1e-6).

# Shapes below this magnitude are treated in their Gumbel limit (as the kernel does).
gumbel_shape_limit <- 1e-6

# One kernel call: G (and dG/dz) of every whole path at the single level z.
path_kernel <- function(z, mu, sigma, xi, path_len, npy, deriv) {
  .Call("_qelvorn_marg_paths_cpp", as.double(z), as.double(mu), as.double(sigma),
        as.double(xi), as.integer(path_len), as.double(npy), isTRUE(deriv),
        PACKAGE = "qelvorn")
}

# --- argument checks (R errors before the kernel sees anything) ---------------

check_number_vector <- function(x, name, finite = TRUE) {
  if (!is.numeric(x) || length(x) == 0L) {
    stop(sprintf("`%s` must be a non-empty numeric vector", name), call. = FALSE)
  }
  bad <- if (finite) !is.finite(x) else is.na(x)
  if (any(bad)) {
    stop(sprintf("`%s` must not contain %s values", name,
                 if (finite) "missing or infinite" else "missing"), call. = FALSE)
  }
  invisible(x)
}

check_positive_number <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x <= 0) {
    stop(sprintf("`%s` must be a single positive finite number", name), call. = FALSE)
  }
  invisible(x)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be TRUE or FALSE", name), call. = FALSE)
  }
  invisible(x)
}

# Checks the per-observation parameters and recycles length-one ones to the
# common length.
recycle_path_params <- function(mu, sigma, xi) {
  check_number_vector(mu, "mu")
  check_number_vector(sigma, "sigma")
  check_number_vector(xi, "xi")
  if (any(sigma <= 0)) stop("`sigma` must be positive", call. = FALSE)
  lens <- c(length(mu), length(sigma), length(xi))
  n <- max(lens)
  if (any(lens != 1L & lens != n)) {
    stop(sprintf(paste("`mu`, `sigma` and `xi` must have equal lengths",
                       "(or length 1); got %d, %d and %d"), lens[1], lens[2], lens[3]),
         call. = FALSE)
  }
  list(mu = rep_len(as.double(mu), n), sigma = rep_len(as.double(sigma), n),
       xi = rep_len(as.double(xi), n))
}

check_path_len <- function(path_len, n) {
  if (!is.numeric(path_len) || length(path_len) != 1L || !is.finite(path_len) ||
      path_len < 1 || path_len != round(path_len)) {
    stop("`path_len` must be a single positive whole number", call. = FALSE)
  }
  if (path_len > n) {
    stop(sprintf("`path_len` (%g) exceeds the number of observations (%d)", path_len, n),
         call. = FALSE)
  }
  as.integer(path_len)
}

# Periods T > 1 whose probability 1 - 1/T is below 1 in double precision.
check_periods <- function(period) {
  if (!is.numeric(period) || length(period) == 0L || anyNA(period)) {
    stop("`period` must be a non-empty numeric vector without missing values",
         call. = FALSE)
  }
  if (any(period <= 1)) {
    stop("every return period must be greater than 1 (G(z) = 1 - 1/T has no finite root for T <= 1)",
         call. = FALSE)
  }
  if (any(1 - 1 / period >= 1)) {
    stop("return periods must be finite and small enough that 1 - 1/T < 1 in double precision",
         call. = FALSE)
  }
  as.double(period)
}

# Adds the checked path layout to the recycled parameters `pars`.
prepare_paths <- function(pars, path_len, npy) {
  n <- length(pars$mu)
  pars$path_len <- check_path_len(path_len, n)
  check_positive_number(npy, "npy")
  pars$npy <- as.double(npy)
  pars$n_paths <- n %/% pars$path_len
  pars
}

# Rows of path k (counted from 1).
path_rows <- function(k, path_len) (k - 1L) * path_len + seq_len(path_len)

path_max_prob <- function(z, mu, sigma, xi, path_len = length(mu), npy = 1,
                          deriv = FALSE) {
  check_number_vector(z, "z", finite = FALSE)
  check_flag(deriv, "deriv")
  pars <- recycle_path_params(mu, sigma, xi)
  # By default all observations (after recycling) form one path.
  if (missing(path_len)) path_len <- length(pars$mu)
  pars <- prepare_paths(pars, path_len, npy)

  prob <- matrix(0, length(z), pars$n_paths)
  slope <- if (deriv) prob else NULL
  for (i in seq_along(z)) {
    r <- path_kernel(z[i], pars$mu, pars$sigma, pars$xi, pars$path_len, pars$npy, deriv)
    prob[i, ] <- r$G
    if (deriv) slope[i, ] <- r$dG
  }
  if (deriv) attr(prob, "deriv") <- slope
  prob
}

# --- return level of one path ------------------------------------------------

# Per-observation level at which t_j(z) = s, i.e. F_j(z) = exp(-s):
#   z = mu + sigma ((s^(-xi) - 1) / xi),   Gumbel limit z = mu - sigma log s.
level_at_term <- function(s, mu, sigma, xi) {
  gumbel <- abs(xi) < gumbel_shape_limit
  out <- mu + sigma * (expm1(-xi * log(s)) / xi)
  out[gumbel] <- mu[gumbel] - sigma[gumbel] * log(s)
  out
}

# Level z of one path with G(z) = p, p = 1 - 1/period, by Newton's method on
# f(z) = G(z) - p safeguarded by a bracket [lo, hi] with f(lo) <= 0 <= f(hi).
#
# Bracket from the per-observation levels: with m observations and target path
# sum s* = -npy log p, S(z) >= t_j(z) for every j and S(z) <= m max_j t_j(z), so
#   lo = max_j z_j(s*)     gives S(lo) >= s*  (G(lo) <= p),
#   hi = max_j z_j(s*/m)   gives S(hi) <= s*  (G(hi) >= p).
# The bracket is widened only if rounding breaks these inequalities.  Newton
# steps that leave the bracket, or do not halve the previous step, become
# bisection steps.  Stops when the step or the bracket is below
# tol (|z| + mean sigma), or when G - p is at the resolution of doubles.
#
# Returns list(level, G, dG): the level, G and dG/dz there.
solve_path_level <- function(period, mu, sigma, xi, npy, tol = 1e-12, max_iter = 200L) {
  m <- length(mu)
  p <- 1 - 1 / period
  s_target <- -npy * log1p(-1 / period)
  scale_sigma <- mean(sigma)
  eval_at <- function(z) {
    r <- path_kernel(z, mu, sigma, xi, m, npy, TRUE)
    list(z = z, f = r$G - p, G = r$G, dG = r$dG)
  }
  no_root <- function(why) {
    stop(sprintf("no finite level z with G(z) = 1 - 1/%g for this path: %s", period, why),
         call. = FALSE)
  }

  lo <- max(level_at_term(s_target, mu, sigma, xi))
  hi <- max(level_at_term(s_target / m, mu, sigma, xi))
  if (!is.finite(lo) || !is.finite(hi)) {
    no_root("the per-observation levels overflow")
  }
  at_lo <- eval_at(lo)
  at_hi <- if (hi == lo) at_lo else eval_at(hi)
  width <- max(hi - lo, tol * (abs(hi) + scale_sigma))
  for (i in seq_len(64L)) {
    if (at_lo$f <= 0) break
    lo <- lo - width; width <- 2 * width
    if (!is.finite(lo)) no_root("G stays above 1 - 1/T")
    at_lo <- eval_at(lo)
  }
  width <- max(hi - lo, tol * (abs(hi) + scale_sigma))
  for (i in seq_len(64L)) {
    if (at_hi$f >= 0) break
    hi <- hi + width; width <- 2 * width
    if (!is.finite(hi)) no_root("G does not reach 1 - 1/T")
    at_hi <- eval_at(hi)
  }
  if (at_lo$f > 0 || at_hi$f < 0) no_root("could not bracket the level")

  resolution <- 2 * .Machine$double.eps * p
  cur <- at_hi
  if (abs(at_lo$f) < abs(at_hi$f)) cur <- at_lo
  step_old <- hi - lo
  for (iter in seq_len(max_iter)) {
    if (abs(cur$f) <= resolution) return(list(level = cur$z, G = cur$G, dG = cur$dG))
    newton <- cur$z - cur$f / cur$dG
    use_newton <- is.finite(newton) && cur$dG > 0 && newton > lo && newton < hi &&
      abs(2 * (newton - cur$z)) <= abs(step_old)
    z_new <- if (use_newton) newton else lo + (hi - lo) / 2
    step_old <- z_new - cur$z
    cur <- eval_at(z_new)
    if (cur$f < 0) lo <- z_new else hi <- z_new
    tol_z <- tol * (abs(z_new) + scale_sigma)
    if (abs(step_old) <= tol_z || hi - lo <= tol_z) {
      return(list(level = cur$z, G = cur$G, dG = cur$dG))
    }
  }
  warning(sprintf("return level for period %g did not converge in %d iterations",
                  period, max_iter), call. = FALSE)
  list(level = cur$z, G = cur$G, dG = cur$dG)
}

path_return_level <- function(period, mu, sigma, xi, path_len = length(mu), npy = 1,
                              tol = 1e-12, max_iter = 200L) {
  period <- check_periods(period)
  check_positive_number(tol, "tol")
  check_positive_number(max_iter, "max_iter")
  pars <- recycle_path_params(mu, sigma, xi)
  # By default all observations (after recycling) form one path.
  if (missing(path_len)) path_len <- length(pars$mu)
  pars <- prepare_paths(pars, path_len, npy)

  out <- matrix(NA_real_, length(period), pars$n_paths)
  for (k in seq_len(pars$n_paths)) {
    rows <- path_rows(k, pars$path_len)
    for (i in seq_along(period)) {
      out[i, k] <- solve_path_level(period[i], pars$mu[rows], pars$sigma[rows],
                                    pars$xi[rows], pars$npy, tol, max_iter)$level
    }
  }
  out
}
