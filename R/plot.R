# Diagnostic and return-level plots of a pp_fit (base graphics).

plot.pp_fit <- function(x, which = 1:3, blocks = NULL, level = 0.95, ..., period = 100) {
  user <- list(...)
  if (length(user) && (is.null(names(user)) || any(names(user) == ""))) {
    stop("graphical arguments in `...` must be named", call. = FALSE)
  }
  blocks_expr <- substitute(blocks)
  if (!is.null(blocks_expr)) {
    blocks <- column_argument(blocks_expr, fit_data_frame(x), parent.frame(), "blocks")
  }
  # everything is computed before the first panel is drawn, so that a
  # failure leaves no partial figure
  panels <- fit_panels(x, which, blocks, level, period)

  # draw all panels before a screen device redraws
  grDevices::dev.hold()
  on.exit(grDevices::dev.flush(), add = TRUE)
  if (length(panels) > 1L) {
    old_par <- graphics::par(mfrow = panel_grid(length(panels)))
    on.exit(graphics::par(old_par), add = TRUE)
  }
  for (p in panels) {
    # the user's graphical arguments replace the panel's defaults
    do.call(graphics::plot, utils::modifyList(p$args, user))
    p$extra()
  }
  invisible(lapply(panels, `[[`, "drawn"))
}
