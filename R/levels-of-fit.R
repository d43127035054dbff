# The return levels of a fit's blocks (fit_return_levels()), shared by
# return_levels(), the threshold bootstrap and the sites: delta-method
# levels, or profile intervals through profile-levels.R.
#
# For a block of observations j, G(z) = exp(-S(z) / npy) with
# S(z) = sum_j t_j, t_j = (1 + xi_j h_j)^(-1/xi_j), h_j = (z - mu_j) / sigma_j.
# The T-period level solves G(z) = 1 - 1/T; by the implicit function theorem
#   dz/dtheta = -(dG/dtheta) / (dG/dz),   dG/dtheta = -(G / npy) dS/dtheta,
# and Var(z) = J V J' with J = dz/dtheta and V the covariance of theta.

# Levels and delta-method standard errors of one block (design rows Xb)
# for all periods, with normal intervals.
delta_levels <- function(Xb, theta, V, periods, npy, conf_level, extremal_index = 1) {
  zq <- stats::qnorm((1 + conf_level) / 2)
  pars <- parameters_at(theta, Xb)
  out <- lapply(periods, function(T) {
    sol <- solve_block_level(clustered_period(T, extremal_index), pars$mu, pars$sigma,
                            pars$xi, npy)
    J <- level_gradient(sol$level, sol$G, sol$dG, Xb, theta, npy)
    se <- sqrt(drop(crossprod(J, V %*% J)))
    c(period = T, level = sol$level, se = se,
      lower = sol$level - zq * se, upper = sol$level + zq * se)
  })
  as.data.frame(do.call(rbind, out))
}

# return_levels() with `blocks` given as values.
fit_return_levels <- function(fit, periods = c(10, 50, 100), level = 0.95,
                              interval = c("profile", "delta"), blocks = NULL,
                              extremal_index = 1) {
  periods <- check_periods(periods)
  check_level(level)
  interval <- match.arg(interval)
  check_extremal_index(extremal_index)
  if (inherits(fit, "pp_fit") && is.null(fit$X)) {
    return(lean_return_levels(fit, periods, level, interval, blocks, extremal_index))
  }
  data <- fit_data(fit)
  npy <- data$npy
  stationary <- is_constant_design(data$X)

  if (stationary && is.null(blocks)) {
    # A year of npy identical observations: G(z) = exp(-npy t(z) / npy) = F(z),
    # the GEV distribution of one observation; any npy works.
    designs <- list(design_rows(data$X, 1L))
    block_npy <- 1
  } else {
    b <- fit_blocks(data, blocks, for_levels = TRUE)
    lens <- lengths(b$rows)
    block_npy <- b$npy
    if (stationary && all(lens == lens[1])) {
      designs <- list(design_rows(b$X, rep(1L, lens[1])))
      block_npy <- block_npy[[1L]]
    } else {
      stationary <- FALSE
      designs <- block_designs(b)
      labels <- b$labels
    }
  }
  if (!stationary) names(designs) <- labels
  res <- levels_of_blocks(fit, designs, periods, block_npy, level, interval,
                          extremal_index)
  notes <- attr(res, "notes")
  if (!stationary) res <- data.frame(block = rep(labels, each = length(periods)), res)
  rownames(res) <- NULL
  structure(res, class = c("pp_return_levels", "data.frame"),
            conf_level = level, npy = npy, stationary = stationary,
            extremal_index = extremal_index, notes = notes, units = fit$units)
}

# Return levels of a stationary fit made with keep_data = FALSE: the one GEV
# distribution needs only the coefficients and their covariance; profile
# intervals need the data, so normal intervals are given with a note.
lean_return_levels <- function(fit, periods, level, interval, blocks, extremal_index) {
  stationary <- all(vapply(c("mu", "sigma", "xi"), function(a) constant_parameter(fit, a), TRUE))
  if (!stationary || !is.null(blocks)) {
    require_data(fit, "return levels of a non-stationary model or of given blocks")
  }
  one <- matrix(1, 1L, 1L)
  res <- delta_levels(list(mu = one, sigma = one, xi = one), unname(fit$coefficients),
                      unname(stats::vcov(fit)), periods, 1, level, extremal_index)
  res$interval <- "delta"
  notes <- if (interval == "profile") {
    paste("profile intervals need the data of the fit, made with keep_data = FALSE;",
          "normal intervals are given")
  } else character(0)
  rownames(res) <- NULL
  structure(res, class = c("pp_return_levels", "data.frame"), conf_level = level,
            npy = fit$npy, stationary = TRUE, extremal_index = extremal_index, notes = notes,
            units = fit$units)
}

# Levels of the blocks with design rows `designs` (a list), period by period
# within each block: delta-method standard errors always, intervals by the
# profile likelihood or the normal approximation.  A data frame with the
# columns period, level, se, lower, upper, interval and the attribute
# "notes".  `npy`: one number, or one per block.
levels_of_blocks <- function(fit, designs, periods, npy, conf_level, interval,
                             extremal_index) {
  theta <- unname(fit$coefficients)
  npy <- rep_len(npy, length(designs))
  res <- do.call(rbind, Map(delta_levels, designs, npy = npy,
                            MoreArgs = list(theta = theta, V = unname(stats::vcov(fit)),
                                            periods = periods, conf_level = conf_level,
                                            extremal_index = extremal_index)))
  notes <- character(0)
  if (interval == "profile") {
    prof <- profile_levels(fit, designs, periods, npy, conf_level, extremal_index, res$se,
                           res$level)
    if (is.null(prof)) {
      interval <- "delta"
    } else {
      res$lower <- prof$lower
      res$upper <- prof$upper
      notes <- prof$notes
    }
  }
  res$interval <- interval
  attr(res, "notes") <- notes
  res
}
