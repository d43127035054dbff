# Blocks: the distribution of a block's maximum and its quantiles (return
# levels) over any rows, and the one builder of blocks (block_set()).
#
# A block is a run of observations whose maximum is asked (the exported
# path_*() functions and the compiled library call it a path); observation j
# has GEV parameters (mu_j, sigma_j, xi_j) and stands for 1/npy of a
# period, so
#
#   G(z) = exp(-S(z) / npy),   S(z) = sum_j t_j(z),
#   t_j(z) = (1 + xi_j (z - mu_j) / sigma_j)^(-1/xi_j)   (Gumbel limit for |xi_j| < 1e-6).

# Shapes below this magnitude are treated in their Gumbel limit (as the kernel does).
gumbel_shape_limit <- 1e-6

# Checks the per-observation parameters and recycles length-one ones to the
# common length.
recycle_block_parameters <- function(mu, sigma, xi) {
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

# Adds the checked layout of equal blocks to the recycled parameters `pars`.
block_layout <- function(pars, block_len, npy) {
  n <- length(pars$mu)
  pars$block_len <- check_block_len(block_len, n)
  check_positive_number(npy, "npy")
  pars$npy <- as.double(npy)
  pars$n_blocks <- n %/% pars$block_len
  pars
}

# Rows of block k (counted from 1).
block_rows <- function(k, block_len) (k - 1L) * block_len + seq_len(block_len)

path_max_prob <- function(z, mu, sigma, xi, path_len = length(mu), npy = 1,
                          deriv = FALSE) {
  check_number_vector(z, "z", finite = FALSE)
  check_flag(deriv, "deriv")
  pars <- recycle_block_parameters(mu, sigma, xi)
  # By default all observations (after recycling) form one block.
  if (missing(path_len)) path_len <- length(pars$mu)
  pars <- block_layout(pars, path_len, npy)

  prob <- matrix(0, length(z), pars$n_blocks)
  slope <- if (deriv) prob else NULL
  for (i in seq_along(z)) {
    r <- kernel_block_max(z[i], pars$mu, pars$sigma, pars$xi, pars$block_len, pars$npy, deriv)
    prob[i, ] <- r$G
    if (deriv) slope[i, ] <- r$dG
  }
  if (deriv) attr(prob, "deriv") <- slope
  prob
}

# --- return level of one block -----------------------------------------------

# Per-observation level at which t_j(z) = s, i.e. F_j(z) = exp(-s):
#   z = mu + sigma ((s^(-xi) - 1) / xi),   Gumbel limit z = mu - sigma log s.
level_at_term <- function(s, mu, sigma, xi) {
  gumbel <- abs(xi) < gumbel_shape_limit
  out <- mu + sigma * (expm1(-xi * log(s)) / xi)
  out[gumbel] <- mu[gumbel] - sigma[gumbel] * log(s)
  out
}

# Level z of one block with G(z) = p, p = 1 - 1/period, by Newton's method on
# f(z) = G(z) - p safeguarded by a bracket [lo, hi] with f(lo) <= 0 <= f(hi).
#
# Bracket from the per-observation levels: with m observations and target block
# sum s* = -npy log p, S(z) >= t_j(z) for every j and S(z) <= m max_j t_j(z), so
#   lo = max_j z_j(s*)     gives S(lo) >= s*  (G(lo) <= p),
#   hi = max_j z_j(s*/m)   gives S(hi) <= s*  (G(hi) >= p).
# The bracket is widened only if rounding breaks these inequalities.  Newton
# steps that leave the bracket, or do not halve the previous step, become
# bisection steps.  Stops when the step or the bracket is below
# tol (|z| + mean sigma), or when G - p is at the resolution of doubles.
#
# Returns list(level, G, dG): the level, G and dG/dz there.
solve_block_level <- function(period, mu, sigma, xi, npy, tol = 1e-12, max_iter = 200L) {
  m <- length(mu)
  p <- 1 - 1 / period
  s_target <- -npy * log1p(-1 / period)
  scale_sigma <- mean(sigma)
  eval_at <- function(z) {
    r <- kernel_block_max(z, mu, sigma, xi, m, npy, TRUE)
    list(z = z, f = r$G - p, G = r$G, dG = r$dG)
  }
  no_root <- function(why) {
    stop(sprintf("no finite level z with G(z) = 1 - 1/%g for this block: %s", period, why),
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
  pars <- recycle_block_parameters(mu, sigma, xi)
  # By default all observations (after recycling) form one block.
  if (missing(path_len)) path_len <- length(pars$mu)
  pars <- block_layout(pars, path_len, npy)

  out <- matrix(NA_real_, length(period), pars$n_blocks)
  for (k in seq_len(pars$n_blocks)) {
    rows <- block_rows(k, pars$block_len)
    for (i in seq_along(period)) {
      out[i, k] <- solve_block_level(period[i], pars$mu[rows], pars$sigma[rows],
                                    pars$xi[rows], pars$npy, tol, max_iter)$level
    }
  }
  out
}

# The period T' whose level solves G(z) = 1 - 1/T' = (1 - 1/T)^(1/theta),
# theta the extremal index.
clustered_period <- function(period, extremal_index) {
  -1 / expm1(log1p(-1 / period) / extremal_index)
}

# ---- the one builder of blocks ----------------------------------------------
#
# Every set of blocks in the package comes from block_set(): the blocks of
# a fit's return levels and block maxima (fit_blocks()), of predict()'s new
# rows, of a design-life horizon, of a site's last year and of the years of
# a grid cell's levels.  Each row falls in one block, found in one of three
# ways:
#   labels  given by the user, one per row; the blocks come in the order of
#           their first appearance and have `npy` observations per year;
#   years   calendar years, one per row, in increasing order.  With
#           `year_days` (the days of each year, named by year) a block stands
#           for its whole year: its absent rows count as the average of its
#           present ones (calendar_npy()); otherwise it has `npy`;
#   neither years of the record: the row at place i (`pos`, counted from 1)
#           falls in year floor((i - 1) / npy) + 1.  With `n_all`, the rows
#           of the record, only whole years count (a trailing part-year
#           belongs to no block), so that rows dropped for NA do not shift
#           the years; without it every row has its year (a horizon).
# Returns list(rows, labels, npy, of_row): the rows of each block, its label
# and observations per year, and the block of every row (NA for none).
block_set <- function(npy, labels = NULL, years = NULL, year_days = NULL, pos = NULL,
                      n_all = NULL) {
  if (!is.null(labels)) {
    key <- labels
    labels <- unique(labels)
  } else {
    key <- if (!is.null(years)) years else record_years(pos, npy, n_all)
    labels <- sort(unique(key))
  }
  of_row <- match(key, labels)
  rows <- split(seq_along(key), factor(of_row, levels = seq_along(labels)))
  names(rows) <- NULL
  block_npy <- if (is.null(year_days)) rep(npy, length(rows)) else
    calendar_npy(lengths(rows))
  list(rows = rows, labels = labels, npy = unname(block_npy), of_row = of_row)
}

# The year of the record of the rows at places `pos`, floor((i - 1) / npy) + 1
# (a small allowance keeps row npy in year 1 when npy is a rounded fraction);
# with `n_all`, NA past the last whole year of the record's n_all rows.
record_years <- function(pos, npy, n_all = NULL) {
  year <- floor((pos - 1) / npy + 1e-9) + 1
  if (!is.null(n_all)) {
    year[year > floor(n_all / npy + 1e-9)] <- NA
    if (all(is.na(year))) {
      stop(sprintf("the %d observations do not fill one block of npy = %g", n_all, npy),
           call. = FALSE)
    }
  }
  year
}

# Given labels of blocks, one for each of the rows `what` describes.
check_block_labels <- function(labels, n, what) {
  if (length(labels) != n || anyNA(labels)) {
    stop(sprintf("`blocks` must give the block of each of %s, without NA", what),
         call. = FALSE)
  }
  labels
}

# The blocks of a fit (`data` from fit_data()), block_set() with the design
# `X` their rows index.  By default the calendar years of a dated fit,
# otherwise its years of the record; `blocks` may label every kept row or
# every row before NA were dropped.  The blocks of return levels
# (`for_levels`) of a dated fit hold every row whose covariates are known,
# the rows without y or threshold among them, each a whole calendar year;
# otherwise only the kept rows, of which the block maxima are taken.
fit_blocks <- function(data, blocks = NULL, for_levels = FALSE) {
  X <- data$X
  tl <- data$timeline
  if (!is.null(blocks)) {
    if (length(blocks) == data$n_all && length(blocks) != data$n) blocks <- blocks[data$pos]
    check_block_labels(blocks, data$n,
                       sprintf("the %d observations (or of all %d rows before NA were dropped)",
                               data$n, data$n_all))
    b <- block_set(data$npy, labels = blocks)
  } else if (is.null(tl)) {
    b <- block_set(data$npy, pos = data$pos, n_all = data$n_all)
  } else if (!for_levels) {
    b <- block_set(data$npy, years = tl$year)
  } else {
    if (length(tl$extra_year)) X <- bind_designs(X, tl$extra_X[names(X)])
    b <- block_set(data$npy, years = c(tl$year, tl$extra_year), year_days = tl$year_days)
  }
  b$X <- X
  b
}

# The design rows of each block of `b` (from block_set(), with the design
# `X` its rows index), or of the blocks `which`.
block_designs <- function(b, which = seq_along(b$rows)) {
  lapply(b$rows[which], function(r) design_rows(b$X, r))
}
