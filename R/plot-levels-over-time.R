# The levels-over-time panel of a pp_fit: each block's (by default each
# year's) T-period return level with its interval, and the observed block
# maxima.  A stationary fit has one level for every block.

levels_over_time_panel <- function(fit, data, blocks, level, period) {
  b <- fit_blocks(data, blocks)
  labels <- b$labels
  maxima <- data.frame(block = labels,
                       maximum = vapply(b$rows, function(r) max(data$y[r]), 0))
  rl <- fit_return_levels(fit, period, level, blocks = blocks)
  if (!"block" %in% names(rl)) {
    rl <- data.frame(block = labels, rl[rep(1L, length(labels)), , drop = FALSE])
  }
  levels <- data.frame(block = rl$block, level = rl$level, lower = rl$lower,
                       upper = rl$upper)
  xlab <- if (!is.null(blocks)) "Block" else
    if (!is.null(data$timeline)) "Year" else "Year of the record"
  list(args = list(x = levels$block, y = levels$level, type = "l",
                   ylim = range(c(levels$level, levels$lower, levels$upper, maxima$maximum),
                                finite = TRUE),
                   xlab = xlab, ylab = sprintf("%g-%s return level", period,
                                               if (is.null(blocks)) "year" else "block"),
                   main = "Return level over time"),
       extra = function() {
         graphics::lines(levels$block, levels$lower, lty = 2)
         graphics::lines(levels$block, levels$upper, lty = 2)
         graphics::points(maxima$block, maxima$maximum, pch = 20, col = "grey30")
       },
       drawn = list(levels = levels, maxima = maxima, period = period,
                    interval = rl$interval[[1]]))
}
