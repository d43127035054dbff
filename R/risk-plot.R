# Plots of design-life levels (against the length of the horizon, or
# against prob) and of the exceedance risk against z, with their intervals
# as a band.

plot.pp_design_life <- function(x, ...) {
  by_length <- length(unique(x$years)) > 1L
  if (by_length && length(unique(x$prob)) > 1L) {
    stop("plot one `prob` at a time: the design-life levels have several lengths and probs",
         call. = FALSE)
  }
  along <- if (by_length) x$years else x$prob
  if (length(along) < 2L) {
    stop("nothing to plot against: give several `lengths` (or several `prob`)", call. = FALSE)
  }
  kind <- if (identical(attr(x, "interval"), "profile")) "profile-likelihood" else "normal"
  xlab <- if (by_length) "Length of the horizon (years)" else "prob"
  main <- if (by_length) sprintf("Design-life level at prob = %g", x$prob[[1L]]) else
    sprintf("Design-life level over %d years", x$years[[1L]])
  band_plot(along, x$level, x$lower, x$upper, xlab = xlab,
            ylab = with_units("Design-life level", attr(x, "units")),
            main = main, log = if (by_length) "" else "x",
            legend = sprintf("%g%% %s interval", 100 * attr(x, "conf_level"), kind), ...)
}

plot.pp_exceedance_risk <- function(x, ...) {
  t <- x$table[order(x$table$z), ]
  if (nrow(t) < 2L) stop("nothing to plot against: give several `z`", call. = FALSE)
  kind <- if (identical(x$interval, "profile")) "profile-likelihood" else "normal"
  band_plot(t$z, t$risk, t$lower, t$upper, xlab = with_units("Level z", x$units),
            ylab = "Risk over the horizon",
            main = sprintf("Risk that the maximum over %d years exceeds z", x$n_years),
            ylim = c(0, 1), legend = sprintf("%g%% %s interval", 100 * x$conf_level, kind),
            legend_at = "topright", ...)
}

# A curve with its interval as a grey band; infinite or missing bounds are
# left out of the band (the note of the print method says why).  Returns the
# axis labels, invisibly.
band_plot <- function(x, y, lower, upper, xlab, ylab, main, legend, ylim = NULL, log = "",
                      legend_at = "topleft", ...) {
  ok <- is.finite(lower) & is.finite(upper)
  if (is.null(ylim)) ylim <- range(c(y, lower[ok], upper[ok]), finite = TRUE)
  graphics::plot(x, y, type = "n", xlab = xlab, ylab = ylab, main = main, ylim = ylim,
                 log = log, ...)
  if (sum(ok) >= 2L) {
    graphics::polygon(c(x[ok], rev(x[ok])), c(lower[ok], rev(upper[ok])),
                      col = "grey85", border = NA)
  }
  graphics::lines(x, y, type = "b", pch = 19)
  graphics::legend(legend_at, c("estimate", legend), pch = c(19, 15),
                   col = c("black", "grey85"), lty = c(1, NA), bty = "n")
  invisible(list(xlab = xlab, ylab = ylab))
}
