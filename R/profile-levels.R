# Profile likelihood intervals of blocks' return levels.
#
# The level z_b of a block solves G_b(z; theta) = p, G_b the distribution
# of the block's maximum and p = (1 - 1/T)^(1/extremal_index); each end of
# its interval is solved directly by the end-point solver
# (profile-solve.R, shape-bound.R) with z_b as the constraint
# (level_constraint(), its derivatives by implicit differentiation over
# the block's rows).  Everything is done in the engine's internal
# coordinates, so the ends do not depend on the units of the data or
# covariates.

# The internal coordinate of the location's intercept (NA without one).
location_intercept <- function(prob) {
  X_mu <- prob$kX$mu[, seq_len(prob$n_par[["mu"]]), drop = FALSE]
  ones <- constant_columns(X_mu) & X_mu[1L, ] == 1
  if (any(ones)) which(ones)[[1L]] else NA_integer_
}

# Profile intervals of the levels of the blocks with design rows `designs`
# (named by the blocks' labels, or by position when unnamed; npy: one
# number, or one per block), for every period: list(lower, upper, notes)
# in the order block by block, period by period within a block, or NULL
# (with a warning) when the location has no intercept or the fit cannot be
# brought to its optimum.  The ends are solved (interval_ends()) through
# the periods in increasing order and the blocks in turn, each from the
# ends of the previous block (or period); the levels at the estimate
# (`estimates`, when given, in the same order) start each block's solves.
profile_levels <- function(fit, designs, periods, npy, conf_level, extremal_index, se,
                           estimates = NULL) {
  prob <- fit_problem(fit)
  if (is.na(location_intercept(prob))) {
    warning("profile intervals of return levels need an intercept in the location ",
            "formula; giving delta-method intervals instead", call. = FALSE)
    return(NULL)
  }
  crit <- stats::qchisq(conf_level, 1)
  ends <- fit_ends(fit, prob, crit)
  if (is.null(ends)) {
    warning("the fit could not be brought to a converged optimum; giving ",
            "delta-method intervals instead", call. = FALSE)
    return(NULL)
  }
  theta_hat <- from_internal(ends$fit$full, prob)
  n_periods <- length(periods)
  n <- length(designs) * n_periods
  lower <- upper <- rep(NA_real_, n)
  notes <- character(0)
  npy <- rep_len(npy, length(designs))
  # notes name a block by its label (a calendar year) when the designs have names
  labels <- if (is.null(names(designs))) seq_along(designs) else names(designs)
  trail_first <- NULL
  for (i in order(periods)) {
    trail <- trail_first
    for (b in seq_along(designs)) {
      k <- (b - 1L) * n_periods + i
      block <- level_block(designs[[b]], npy[[b]], periods[[i]], extremal_index)
      # (the delta method's level, when given, is the guess of the solve)
      est <- block_level(theta_hat, block, if (!is.null(estimates)) estimates[[k]])
      iv <- interval_ends(ends, level_constraint(prob, block, est), crit, trail)
      trail <- iv$trail
      if (b == 1L) trail_first <- trail
      lower[[k]] <- if (iv$solved[["lower"]]) iv$lower else NA_real_
      upper[[k]] <- if (iv$solved[["upper"]]) iv$upper else NA_real_
      open <- names(iv$solved)[!iv$solved]
      iv_notes <- c(iv$notes, sprintf("%s bound: not found", open))
      if (length(iv_notes)) {
        where <- if (length(designs) > 1L) sprintf("block %s, period %g", labels[[b]], periods[[i]]) else
          sprintf("period %g", periods[[i]])
        notes <- c(notes, paste0(where, ", ", iv_notes))
      }
    }
  }
  list(lower = lower, upper = upper, notes = notes)
}
