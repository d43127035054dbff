# The panels of plot.pp_fit() and autoplot.pp_fit(), by name or number, and
# the data and labels of each, computed before anything is drawn.

plot_titles <- c("Probability plot", "Quantile plot", "Return-level plot")

fit_panel_names <- c("probability", "quantile", "return_level", "levels_over_time",
                     "occurrence", "series")

# `which` as panel names: numbers 1-6 or names (partial matching allowed).
panel_names <- function(which) {
  ok <- length(which) > 0L && !anyNA(which)
  if (ok && is.numeric(which)) {
    ok <- all(which %in% seq_along(fit_panel_names))
    if (ok) which <- fit_panel_names[which]
  } else if (ok && is.character(which)) {
    k <- pmatch(which, fit_panel_names, duplicates.ok = TRUE)
    ok <- !anyNA(k)
    if (ok) which <- fit_panel_names[k]
  } else {
    ok <- FALSE
  }
  if (!ok) {
    stop(sprintf("`which` must select plots by name or number among %s",
                 paste(sprintf("%d \"%s\"", seq_along(fit_panel_names), fit_panel_names),
                       collapse = ", ")), call. = FALSE)
  }
  unique(which)
}

check_period <- function(period) {
  if (!is.numeric(period) || length(period) != 1L || !isTRUE(period > 1)) {
    stop("`period` must be one return period greater than 1 (years or blocks)", call. = FALSE)
  }
  period
}

# Each panel as list(args (of graphics::plot, with its labels), extra (draws
# the rest), drawn (the data)).  Panels on the scale of the data carry the
# fit's units in their axis labels.
fit_panels <- function(fit, which, blocks, level, period) {
  # "smooths" (by name only): a panel per smooth term (plot-smooths.R), after the others
  smooths <- is.character(which) && "smooths" %in% which
  if (smooths) {
    check_fit(fit)
    require_data(fit, "plot(which = \"smooths\")")
    smooth_part <- smooth_panels(fit, level)
    which <- setdiff(which, "smooths")
    if (!length(which)) return(smooth_part)
  }
  which <- panel_names(which)
  check_fit(fit)
  require_data(fit, sprintf("plot(which = %s)",
                            paste0("\"", which, "\"", collapse = ", ")))
  check_level(level)
  check_period(period)
  data <- fit_data(fit)
  if (is.null(blocks) && any(c("return_level", "levels_over_time") %in% which)) {
    check_one_year(data)
  }
  pars <- pp_parameters(fit)
  units <- fit$units
  e <- if (any(which %in% fit_panel_names[1:2])) unname(sort(standard_exceedances(data, pars)))
  panels <- lapply(which, function(w) {
    p <- switch(w,
                probability = probability_panel(e),
                quantile = quantile_panel(e),
                return_level = return_level_panel(fit, data, pars, blocks, level),
                levels_over_time = levels_over_time_panel(fit, data, blocks, level, period),
                occurrence = occurrence_panel(data, pars),
                series = series_panel(fit, data))
    on_data_scale <- w %in% c("levels_over_time", "series") ||
      (w == "return_level" && identical(p$drawn$scale, "data"))
    if (on_data_scale) p$args$ylab <- with_units(p$args$ylab, units)
    p
  })
  names(panels) <- which
  if (smooths) c(panels, smooth_part) else panels
}

# Rows and columns of a figure of n panels: one row of up to three, four
# in a square, more in rows of three.
panel_grid <- function(n) {
  if (n <= 3L) c(1L, n) else if (n == 4L) c(2L, 2L) else c(ceiling(n / 3), 3L)
}

# Plotting periods of m sorted block maxima: 1 / (1 - i / (m + 1)).
plotting_periods <- function(m) 1 / (1 - seq_len(m) / (m + 1))

# Maxima of the blocks (by default the complete years, see fit_blocks()),
# sorted, with their plotting periods.
empirical_block_maxima <- function(data, blocks) {
  rows <- fit_blocks(data, blocks)$rows
  maxima <- sort(vapply(rows, function(r) max(data$y[r]), 0))
  data.frame(period = plotting_periods(length(maxima)), maximum = maxima)
}

# Each block maximum M_b through its block's fitted distribution G_b onto the
# standard Gumbel scale, -log(-log G_b(M_b)): under the model these are a
# sample of the standard Gumbel distribution whatever the covariates.
gumbel_block_maxima <- function(data, pars, blocks) {
  b <- fit_blocks(data, blocks)
  rows <- b$rows
  maxima <- vapply(rows, function(r) max(data$y[r]), 0)
  G <- vapply(seq_along(rows), function(b) {
    r <- rows[[b]]
    kernel_block_max(maxima[b], pars$mu[r], pars$sigma[r], pars$xi[r], length(r),
                     data$npy, FALSE)$G
  }, 0)
  data.frame(block = b$labels, maximum = maxima, gumbel = -log(-log(G)))
}

# Data and arguments of the return-level panel.  When all blocks share one
# distribution (a stationary fit, with the default blocks or blocks of equal
# length) the levels with their bands and the block maxima are drawn on the
# data's scale; otherwise the maxima on the standard Gumbel scale against the
# standard Gumbel levels -log(-log(1 - 1/T)), with the band of their order
# statistics under the model (gumbel_order_band()).
return_level_panel <- function(fit, data, pars, blocks, level) {
  periods <- exp(seq(log(1.1), log(1000), length.out = 60L))
  what <- if (is.null(blocks)) "Annual" else "Block"
  xlab <- if (is.null(blocks)) "Return period (years)" else "Return period (blocks)"
  rows <- if (!is.null(blocks)) fit_blocks(data, blocks)$rows
  if (is_constant_design(data$X) &&
      (is.null(blocks) || length(unique(lengths(rows))) == 1L)) {
    rl <- if (is.null(blocks)) {
      profile_band_levels(fit, periods, level)
    } else {
      delta_levels(design_rows(data$X, rows[[1]]), unname(fit$coefficients),
                   unname(stats::vcov(fit)), periods, data$npy, level)
    }
    maxima <- empirical_block_maxima(data, blocks)
    args <- list(x = rl$period, y = rl$level, type = "l", log = "x",
                 xlim = range(c(periods, maxima$period)),
                 ylim = range(c(rl$level, rl$lower, rl$upper, maxima$maximum), finite = TRUE),
                 xlab = xlab, ylab = "Return level", main = plot_titles[3])
    extra <- function() {
      graphics::lines(rl$period, rl$lower, lty = 2)
      graphics::lines(rl$period, rl$upper, lty = 2)
      graphics::points(maxima$period, maxima$maximum)
    }
    drawn <- list(scale = "data", levels = rl, maxima = maxima)
  } else {
    by_block <- gumbel_block_maxima(data, pars, blocks)
    g <- sort(by_block$gumbel)
    maxima <- data.frame(period = plotting_periods(length(g)), maximum = g)
    curve <- data.frame(period = periods, level = -log(-log1p(-1 / periods)))
    band <- gumbel_order_band(length(g), level)
    args <- list(x = curve$period, y = curve$level, type = "l", log = "x",
                 xlim = range(c(periods, maxima$period)),
                 ylim = range(c(curve$level, g, band$lower, band$upper), finite = TRUE),
                 xlab = xlab, ylab = "Standard Gumbel level",
                 main = paste(what, "maxima on the Gumbel scale"))
    extra <- function() {
      graphics::lines(band$period, band$lower, lty = 2)
      graphics::lines(band$period, band$upper, lty = 2)
      graphics::points(maxima$period, maxima$maximum)
    }
    drawn <- list(scale = "gumbel", levels = curve, maxima = maxima, blocks = by_block,
                  band = band)
  }
  list(args = args, extra = extra, drawn = drawn)
}

# The band of the sorted maxima on the standard Gumbel scale under the
# model: the i-th smallest of m is G^-1 of the i-th smallest of m uniforms,
# which is Beta(i, m + 1 - i), so its pointwise band is
# -log(-log(qbeta((1 -+ level) / 2, i, m + 1 - i))), at the plotting period
# of the i-th maximum.  Whatever the covariates, the transformed maxima are
# standard Gumbel, so the band needs no parameter.
gumbel_order_band <- function(m, level) {
  i <- seq_len(m)
  alpha <- (1 - level) / 2
  data.frame(period = plotting_periods(m),
             lower = -log(-log(stats::qbeta(alpha, i, m + 1 - i))),
             upper = -log(-log(stats::qbeta(1 - alpha, i, m + 1 - i))))
}

probability_panel <- function(e) {
  empirical <- seq_along(e) / (length(e) + 1)
  model <- -expm1(-e)
  list(args = list(x = empirical, y = model, xlim = c(0, 1), ylim = c(0, 1),
                   xlab = "Empirical probability", ylab = "Model probability",
                   main = plot_titles[1]),
       extra = function() graphics::abline(0, 1, col = "grey40"),
       drawn = data.frame(empirical = empirical, model = model))
}

quantile_panel <- function(e) {
  model <- -log1p(-seq_along(e) / (length(e) + 1))
  list(args = list(x = model, y = e, xlab = "Standard exponential quantile",
                   ylab = "Transformed exceedance", main = plot_titles[2]),
       extra = function() graphics::abline(0, 1, col = "grey40"),
       drawn = data.frame(model = model, empirical = e))
}

# Levels of a stationary fit at `periods` with profile-likelihood bands,
# computed at 16 periods and interpolated by a monotone cubic spline in the
# Gumbel variate x = -log(-log(1 - 1/T)), in which levels are close to linear.
profile_band_levels <- function(fit, periods, level) {
  rl <- return_levels(fit, periods, level, interval = "delta")
  x <- -log(-log1p(-1 / periods))
  coarse <- seq(min(x), max(x), length.out = 16L)
  prof <- return_levels(fit, 1 / -expm1(-exp(-coarse)), level, interval = "profile")
  for (side in c("lower", "upper")) {
    rl[[side]] <- interpolate_band(coarse, prof[[side]], x)
  }
  rl$interval <- "profile"
  rl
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

# The return-level panel needs at least a year of observations; this is
# checked before any level is computed.
check_one_year <- function(data) {
  span <- if (is.null(data$timeline)) data$n_all / data$npy else
    length(c(data$timeline$year, data$timeline$extra_year)) / data$npy
  if (span < 1) {
    stop(sprintf(paste("the record has %d observations, %.2g of a year of npy = %g:",
                       "too short for annual maxima in the return-level plot;",
                       "draw the others with which = 1:2"),
                 data$n_all, span, data$npy), call. = FALSE)
  }
}
