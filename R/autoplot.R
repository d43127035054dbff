# autoplot() methods (ggplot2, suggested and not imported): the content of
# the base plots, built from the same panel data.  The methods are
# registered for ggplot2's generic when ggplot2 is loaded.

utils::globalVariables(".data")   # the pronoun of ggplot2 aesthetics
need_ggplot2 <- function() {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    stop("autoplot() needs the package ggplot2: install.packages(\"ggplot2\")",
         call. = FALSE)
  }
}

# One ggplot per panel; a list of them (class "pp_ggplots") when `which`
# names several, drawn on one page by print(), plot(), grid.draw() and so
# ggsave(), as one ggplot is.
autoplot.pp_fit <- function(object, which = "return_level", blocks = NULL, level = 0.95,
                            period = 100, ...) {
  need_ggplot2()
  blocks_expr <- substitute(blocks)
  if (!is.null(blocks_expr)) {
    blocks <- column_argument(blocks_expr, fit_data_frame(object), parent.frame(), "blocks")
  }
  panels <- fit_panels(object, which, blocks, level, period)
  plots <- Map(fit_ggplot, panels, names(panels))
  if (length(plots) == 1L) return(plots[[1L]])
  structure(plots, class = "pp_ggplots")
}

print.pp_ggplots <- function(x, ...) {
  draw_panels(x, newpage = TRUE)
}

plot.pp_ggplots <- function(x, ...) {
  draw_panels(x, newpage = TRUE)
}

# grid's generic, which ggsave() calls on the device it opens.
grid.draw.pp_ggplots <- function(x, recording = TRUE) {
  draw_panels(x, newpage = FALSE)
}

# A subset is still a set of panels (one panel alone stays one ggplot).
`[.pp_ggplots` <- function(x, i) {
  structure(unclass(x)[i], class = "pp_ggplots")
}

# The panels in a grid of about as many columns as rows, filled by row.
draw_panels <- function(x, newpage) {
  n <- length(x)
  ncol <- ceiling(sqrt(n))
  nrow <- ceiling(n / ncol)
  if (newpage) grid::grid.newpage()
  grid::pushViewport(grid::viewport(layout = grid::grid.layout(nrow, ncol)))
  on.exit(grid::upViewport())
  for (i in seq_len(n)) {
    print(x[[i]], newpage = FALSE,
          vp = grid::viewport(layout.pos.row = (i - 1L) %/% ncol + 1L,
                              layout.pos.col = (i - 1L) %% ncol + 1L))
  }
  invisible(x)
}

fit_ggplot <- function(panel, name) {
  gg <- asNamespace("ggplot2")
  d <- panel$drawn
  a <- panel$args
  labels <- gg$labs(x = a$xlab, y = a$ylab, title = a$main)
  diagonal <- gg$geom_abline(intercept = 0, slope = 1, colour = "grey40")
  p <- switch(name,
    probability = gg$ggplot(d, gg$aes(.data$empirical, .data$model)) + diagonal +
      gg$geom_point(shape = 1),
    quantile = , occurrence = gg$ggplot(d, gg$aes(.data$model, .data$empirical)) + diagonal +
      gg$geom_point(shape = 1),
    return_level = return_level_ggplot(d, gg),
    levels_over_time = gg$ggplot(d$levels, gg$aes(.data$block)) +
      gg$geom_ribbon(gg$aes(ymin = .data$lower, ymax = .data$upper), fill = "grey85") +
      gg$geom_line(gg$aes(y = .data$level)) +
      gg$geom_point(gg$aes(.data$block, .data$maximum), data = d$maxima, colour = "grey30"),
    smooths = gg$ggplot(d, gg$aes(.data$x, .data$estimate)) +
      gg$geom_ribbon(gg$aes(ymin = .data$lower, ymax = .data$upper), fill = "grey85") +
      gg$geom_line() + gg$geom_rug(gg$aes(x = .data$x), data = panel$rug, inherit.aes = FALSE,
                                   colour = "grey50"),
    series = gg$ggplot(d, gg$aes(.data$time, .data$y, group = .data$segment)) +
      gg$geom_line(colour = "grey60") +
      gg$geom_line(gg$aes(y = .data$threshold), colour = "steelblue", linewidth = 1) +
      gg$geom_point(data = d[d$exceedance, ], colour = "firebrick", size = 1))
  p + labels + gg$theme_bw()
}

return_level_ggplot <- function(d, gg) {
  p <- gg$ggplot(d$levels, gg$aes(.data$period, .data$level))
  if (identical(d$scale, "data")) {
    p <- p + gg$geom_ribbon(gg$aes(ymin = .data$lower, ymax = .data$upper), fill = "grey85")
  } else {
    p <- p + gg$geom_ribbon(gg$aes(.data$period, ymin = .data$lower, ymax = .data$upper),
                            data = d$band, fill = "grey85", inherit.aes = FALSE)
  }
  p + gg$geom_line() +
    gg$geom_point(gg$aes(.data$period, .data$maximum), data = d$maxima, shape = 1) +
    gg$scale_x_log10()
}

autoplot.pp_return_levels <- function(object, ...) {
  need_ggplot2()
  gg <- asNamespace("ggplot2")
  d <- tidy.pp_return_levels(object)
  interval <- sprintf("%g%% %s interval", 100 * attr(object, "conf_level"),
                      if (identical(d$conf.method[1], "profile")) "profile" else "normal")
  if ("block" %in% names(d)) {
    d$period <- factor(d$period, levels = sort(unique(d$period)),
                       labels = paste0(sort(unique(d$period)), "-year level"))
    p <- gg$ggplot(d, gg$aes(.data$block, .data$estimate, group = .data$period)) +
      gg$geom_ribbon(gg$aes(ymin = .data$conf.low, ymax = .data$conf.high,
                            fill = .data$period), alpha = 0.3) +
      gg$geom_line(gg$aes(colour = .data$period)) +
      gg$labs(x = "Block", y = "Return level", colour = NULL, fill = NULL,
              title = "Return levels by block", subtitle = interval)
  } else {
    p <- gg$ggplot(d, gg$aes(.data$period, .data$estimate)) +
      gg$geom_pointrange(gg$aes(ymin = .data$conf.low, ymax = .data$conf.high)) +
      gg$scale_x_log10() +
      gg$labs(x = "Return period (years)", y = "Return level", title = "Return levels",
              subtitle = interval)
  }
  p + gg$theme_bw()
}

autoplot.pp_threshold_stability <- function(object, ...) {
  need_ggplot2()
  gg <- asNamespace("ggplot2")
  d <- tidy.pp_threshold_stability(object)
  d$coefficient <- factor(as.character(object$parameter), levels = levels(object$parameter))
  gg$ggplot(d, gg$aes(.data$threshold, .data$estimate)) +
    gg$geom_linerange(gg$aes(ymin = .data$conf.low, ymax = .data$conf.high),
                      colour = "grey40", na.rm = TRUE) +
    gg$geom_line(na.rm = TRUE) + gg$geom_point(size = 1, na.rm = TRUE) +
    gg$facet_wrap(gg$vars(.data$coefficient), scales = "free_y") +
    gg$labs(x = "Threshold", y = "Estimate", title = "Estimates against the threshold") +
    gg$theme_bw()
}

autoplot.pp_mean_residual_life <- function(object, ...) {
  need_ggplot2()
  gg <- asNamespace("ggplot2")
  d <- tidy.pp_mean_residual_life(object)
  gg$ggplot(d, gg$aes(.data$threshold, .data$estimate)) +
    gg$geom_ribbon(gg$aes(ymin = .data$conf.low, ymax = .data$conf.high), fill = "grey85") +
    gg$geom_line() +
    gg$labs(x = "Threshold", y = "Mean excess", title = "Mean residual life") +
    gg$theme_bw()
}

autoplot.pp_profile <- function(object, type = c("deviance", "signed_root"), ...) {
  need_ggplot2()
  type <- match.arg(type)
  gg <- asNamespace("ggplot2")
  d <- tidy.pp_profile(object)
  d$coefficient <- factor(rep(names(object), vapply(object, nrow, 1L)), levels = names(object))
  d$y <- d[[type]]
  crit <- attr(object, "crit")
  cut <- if (type == "deviance") crit else c(-1, 1) * sqrt(crit)
  bounds <- data.frame(coefficient = factor(names(object), levels = names(object)),
                       lower = vapply(object, attr, 0, "lower"),
                       upper = vapply(object, attr, 0, "upper"))
  bounds <- stats::reshape(bounds, direction = "long", varying = c("lower", "upper"),
                           v.names = "bound", timevar = "side", idvar = "coefficient")
  bounds <- bounds[is.finite(bounds$bound), , drop = FALSE]
  gg$ggplot(d, gg$aes(.data$value, .data$y)) +
    gg$geom_line() + gg$geom_point(size = 0.8) +
    gg$geom_hline(yintercept = cut, linetype = 2, colour = "grey40") +
    gg$geom_vline(gg$aes(xintercept = .data$bound), data = bounds, linetype = 3,
                  colour = "grey40") +
    gg$facet_wrap(gg$vars(.data$coefficient), scales = "free_x") +
    gg$labs(x = "Coefficient", title = "Profile likelihood",
            y = if (type == "deviance") "Profile deviance" else "Signed root of deviance") +
    gg$theme_bw()
}
