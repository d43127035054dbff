# Threshold choice: the mean residual life (mean excess) plot.
#
# Above a threshold u0 where excesses are generalised Pareto with shape
# xi < 1, the mean excess over u >= u0 is linear in u:
#   E(Y - u | Y > u) = (sigma_u0 + xi (u - u0)) / (1 - xi),
# so a threshold is chosen where the plot starts to look linear.

mean_residual_life <- function(y, thresholds = NULL, level = 0.95, units = NULL) {
  y <- check_series(y)
  units <- check_units(units)
  y <- y[!is.na(y)]
  if (length(y) == 0L) stop("`y` has no non-missing values", call. = FALSE)
  check_level(level)
  if (is.null(thresholds)) {
    thresholds <- default_mrl_thresholds(y)
  } else {
    thresholds <- check_thresholds(thresholds)
    n_above <- vapply(thresholds, function(u) sum(y > u), 0L)
    if (any(n_above < 2L)) {
      stop(sprintf(paste("fewer than 2 observations exceed the threshold(s) %s;",
                         "the mean excess needs at least 2 for its interval"),
                   toString(signif(thresholds[n_above < 2L], 6))),
           call. = FALSE)
    }
  }
  z <- stats::qnorm((1 + level) / 2)
  rows <- vapply(thresholds, function(u) {
    excess <- y[y > u] - u
    m <- mean(excess)
    half <- z * stats::sd(excess) / sqrt(length(excess))
    c(u, m, m - half, m + half, length(excess))
  }, numeric(5))
  res <- data.frame(threshold = rows[1, ], mean_excess = rows[2, ],
                    lower = rows[3, ], upper = rows[4, ],
                    n_exceed = as.integer(rows[5, ]))
  structure(res, class = c("pp_mean_residual_life", "data.frame"), level = level, units = units)
}

# 100 thresholds from the median of y up to the highest value that at least
# 10 observations exceed (the 11th largest without ties), from the minimum
# when the median is already that high.
default_mrl_thresholds <- function(y, n_grid = 100L, min_exceed = 10L) {
  values <- sort(unique(y))
  n_above <- length(y) - findInterval(values, sort(y))
  upper <- values[n_above >= min_exceed]
  if (length(upper) == 0L) {
    stop(sprintf(paste("fewer than %d observations exceed any value of `y`;",
                       "give `thresholds`"), min_exceed), call. = FALSE)
  }
  upper <- max(upper)
  lower <- stats::median(y)
  if (lower >= upper) lower <- min(y)
  unique(seq(lower, upper, length.out = n_grid))
}

print.pp_mean_residual_life <- function(x, digits = 4, ...) {
  level <- attr(x, "level")
  cat(sprintf("Mean residual life: mean excess over %d thresholds from %s to %s%s\n",
              nrow(x), format(min(x$threshold), digits = digits),
              format(max(x$threshold), digits = digits),
              if (is.null(level)) "" else sprintf(", %g%% normal intervals", 100 * level)))
  table <- x
  class(table) <- "data.frame"
  if (nrow(table) > 20L) {
    shown <- unique(round(seq(1, nrow(table), length.out = 10L)))
    cat(sprintf("(%d of the %d rows; the object is a data frame)\n",
                length(shown), nrow(table)))
    table <- table[shown, , drop = FALSE]
  }
  print(table, digits = digits, row.names = FALSE, ...)
  invisible(x)
}

# Mean excess against threshold with its interval; arguments in `...` take
# precedence over the defaults.
plot.pp_mean_residual_life <- function(x, ...) {
  o <- order(x$threshold)
  u <- x$threshold[o]
  defaults <- list(x = u, y = x$mean_excess[o], type = "l",
                   ylim = range(x$lower, x$upper, x$mean_excess, finite = TRUE),
                   xlab = with_units("Threshold", attr(x, "units")),
                   ylab = with_units("Mean excess", attr(x, "units")),
                   main = "Mean residual life")
  do.call(graphics::plot, utils::modifyList(defaults, list(...)))
  graphics::lines(u, x$lower[o], lty = 2)
  graphics::lines(u, x$upper[o], lty = 2)
  invisible(x)
}
