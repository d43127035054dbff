# Diagnostic and return-level plots of a pp_fit (base graphics).

plot_titles <- c("Probability plot", "Quantile plot", "Return-level plot")

# Exceedances on the standard exponential scale.  Given y_i > u_i, the excess
# y_i - u_i is generalised Pareto with shape xi_i and scale
# s_i = sigma_i + xi_i (u_i - mu_i), so
#   e_i = log(1 + xi_i (y_i - u_i) / s_i) / xi_i    ((y_i - u_i) / s_i for |xi_i| < 1e-6)
# is standard exponential under the model.  Returned sorted.
standard_exceedances <- function(pieces) {
  above <- pieces$y > pieces$threshold
  excess <- pieces$y[above] - pieces$threshold[above]
  u <- pieces$threshold[above]
  mu <- pieces$pars$mu[above]
  sigma <- pieces$pars$sigma[above]
  xi <- pieces$pars$xi[above]
  s <- sigma + xi * (u - mu)
  e <- ifelse(abs(xi) < gumbel_shape_limit, excess / s, log1p(xi * excess / s) / xi)
  sort(e)
}

# Maxima of the complete years: the observations between consecutive
# multiples of npy (runs of npy observations when npy is whole), or the given
# blocks.  Sorted, with the plotting periods 1 / (1 - i / (m + 1)).
empirical_block_maxima <- function(pieces, blocks) {
  if (is.null(blocks)) {
    year <- floor((seq_len(pieces$n) - 1) / pieces$npy + 1e-9)
    complete <- year < floor(pieces$n / pieces$npy + 1e-9)
    maxima <- if (any(complete)) {
      unname(vapply(split(pieces$y[complete], year[complete]), max, 0))
    } else numeric(0)
  } else {
    rows <- fit_blocks(pieces, blocks)
    maxima <- vapply(rows, function(r) max(pieces$y[r]), 0)
  }
  maxima <- sort(maxima)
  m <- length(maxima)
  data.frame(period = 1 / (1 - seq_len(m) / (m + 1)), maximum = maxima)
}

# Return levels drawn in the return-level plot: those of the stationary model,
# or of the last block of a non-stationary one (with normal bands).  The
# stationary model's bands are profile-likelihood intervals computed at 16
# periods and interpolated by a monotone cubic spline in the Gumbel variate
# x = -log(-log(1 - 1/T)), in which levels are close to linear.
plotted_return_levels <- function(fit, pieces, periods, blocks, level) {
  if (is.null(blocks) && is_stationary_design(pieces$X)) {
    rl <- return_levels(fit, periods, level, interval = "delta")
    gumbel <- function(T) -log(-log1p(-1 / T))
    x <- gumbel(periods)
    coarse <- seq(min(x), max(x), length.out = 16L)
    prof <- return_levels(fit, 1 / -expm1(-exp(-coarse)), level, interval = "profile")
    for (side in c("lower", "upper")) {
      rl[[side]] <- interpolate_band(coarse, prof[[side]], x)
    }
    rl$interval <- "profile"
    return(rl)
  }
  rows <- fit_blocks(pieces, blocks)
  delta_levels(rows_design(pieces, rows[[length(rows)]]), unname(fit$coefficients),
               pieces$vcov, periods, pieces$npy, level)
}

# Band values at x from the values y at the points x0 (sorted), through the
# finite ones; a non-finite bound (an upper bound at infinity) stays so
# from its point on.
interpolate_band <- function(x0, y, x) {
  ok <- is.finite(y)
  out <- rep(NA_real_, length(x))
  if (sum(ok) >= 2L) out <- stats::splinefun(x0[ok], y[ok], method = "monoH.FC")(x)
  bad <- x0[!ok]
  if (length(bad)) out[x >= min(bad)] <- y[!ok][[1L]]
  out
}

plot.pp_fit <- function(x, which = 1:3, blocks = NULL, level = 0.95, ...) {
  if (!is.numeric(which) || length(which) == 0L || anyNA(which) ||
      !all(which %in% 1:3)) {
    stop("`which` must select among the plots 1 (probability), 2 (quantile) and 3 (return level)",
         call. = FALSE)
  }
  which <- unique(as.integer(which))
  pieces <- fit_pieces(x)
  drawn <- list()
  # draw all panels before a screen device redraws
  grDevices::dev.hold()
  on.exit(grDevices::dev.flush(), add = TRUE)
  if (length(which) > 1L) {
    old_par <- graphics::par(mfrow = c(1L, length(which)))
    on.exit(graphics::par(old_par), add = TRUE)
  }

  if (any(which %in% 1:2)) {
    e <- standard_exceedances(pieces)
    empirical <- seq_along(e) / (length(e) + 1)
  }
  for (w in which) {
    if (w == 1L) {
      model <- -expm1(-e)
      graphics::plot(empirical, model, xlim = c(0, 1), ylim = c(0, 1),
                     xlab = "Empirical probability", ylab = "Model probability",
                     main = plot_titles[1], ...)
      graphics::abline(0, 1, col = "grey40")
      drawn$probability <- data.frame(empirical = empirical, model = model)
    } else if (w == 2L) {
      model <- -log1p(-empirical)
      graphics::plot(model, e, xlab = "Standard exponential quantile",
                     ylab = "Transformed exceedance", main = plot_titles[2], ...)
      graphics::abline(0, 1, col = "grey40")
      drawn$quantile <- data.frame(model = model, empirical = e)
    } else {
      periods <- exp(seq(log(1.1), log(1000), length.out = 60L))
      rl <- plotted_return_levels(x, pieces, periods, blocks, level)
      maxima <- empirical_block_maxima(pieces, blocks)
      ylim <- range(c(rl$level, rl$lower, rl$upper, maxima$maximum), finite = TRUE)
      xlim <- range(c(periods, maxima$period))
      graphics::plot(rl$period, rl$level, type = "l", log = "x", xlim = xlim, ylim = ylim,
                     xlab = "Return period (years)", ylab = "Return level",
                     main = plot_titles[3], ...)
      graphics::lines(rl$period, rl$lower, lty = 2)
      graphics::lines(rl$period, rl$upper, lty = 2)
      graphics::points(maxima$period, maxima$maximum)
      drawn$return_level <- list(levels = rl, maxima = maxima)
    }
  }
  invisible(drawn)
}
