# The data of a fit, in the one shape all its users share (fit_data()), and
# that of its likelihood (likelihood_data()).

# The data of a fit, in the shape all its users share: the design X, y
# and the threshold (one per observation) of the rows the fit kept, npy,
# xi_min, the number of rows n, the number n_all before rows with NA
# were dropped, the original row of each observation (pos) and, for a
# dated fit, its timeline (time.R).
fit_data <- function(fit) {
  check_fit(fit)
  require_data(fit, "this method (plots, non-stationary return levels, profiles)")
  n <- length(fit$y)
  list(X = fit$X, y = fit$y, threshold = rep_len(fit$threshold, n), npy = fit$npy,
       xi_min = fit$xi_min, n = n, n_all = fit$n_all, pos = kept_positions(fit),
       timeline = fit$timeline, penalty = fit$penalty)
}

# The data of a fit's likelihood, in the same shape.  A stationary fit with
# one threshold is evaluated on its exceedances alone with npy * n_exceed / n
# observations per year: the rate term is n t(u) / npy either way, and the
# profiles then cost a fraction of a full evaluation.
likelihood_data <- function(data) {
  threshold <- data$threshold
  if (is_constant_design(data$X) && length(unique(threshold)) == 1L) {
    rows <- which(data$y > threshold[[1L]])
    data$npy <- data$npy * length(rows) / data$n
    data$X <- design_rows(data$X, rows)
    data$y <- data$y[rows]
    data$threshold <- threshold[[1L]]
    data$pos <- data$pos[rows]
    data$n <- length(rows)
  }
  data
}

# The problem of a fit's likelihood in the engine's internal coordinates
# (engine-problem.R), as the profiles solve on it, with its penalty (penalties.R).
fit_problem <- function(fit) {
  d <- likelihood_data(fit_data(fit))
  pp_problem(d$X, d$y, d$threshold, d$npy, d$xi_min, penalty = d$penalty)
}

# Original row numbers of the rows a fit kept.
kept_positions <- function(fit) {
  setdiff(seq_len(fit$n_all), as.integer(fit$na.action))
}

