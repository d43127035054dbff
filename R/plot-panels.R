# The panels of plot.pp_fit() and autoplot.pp_fit(), by name or number, and
# the data and labels of each, computed before anything is drawn.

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
  panels
}

# Rows and columns of a figure of n panels: one row of up to three, four
# in a square, more in rows of three.
panel_grid <- function(n) {
  if (n <= 3L) c(1L, n) else if (n == 4L) c(2L, 2L) else c(ceiling(n / 3), 3L)
}
