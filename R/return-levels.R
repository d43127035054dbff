# return_levels(): return levels of block maxima for a fitted
# point-process model, with delta-method standard errors and normal or
# profile-likelihood intervals: the front end of levels-of-fit.R.

return_levels <- function(fit, periods = c(10, 50, 100), level = 0.95,
                          interval = c("profile", "delta", "threshold-bootstrap"),
                          blocks = NULL, extremal_index = 1, R = 200, block_length = NULL,
                          draws = 20) {
  interval <- match.arg(interval)
  selection <- inherits(fit, "pp_threshold_selection")
  if (interval == "threshold-bootstrap" && !selection) {
    stop("`interval = \"threshold-bootstrap\"` needs a threshold selection from threshold_select() as `fit`",
         call. = FALSE)
  }
  blocks_expr <- substitute(blocks)
  if (!is.null(blocks_expr)) {
    blocks <- column_argument(blocks_expr, if (selection) fit$data else fit_data_frame(fit),
                              parent.frame(), "blocks")
  }
  if (interval == "threshold-bootstrap") {
    return(threshold_bootstrap_levels(fit, periods, level, R, block_length, blocks = blocks,
                                      extremal_index = extremal_index, draws = draws))
  }
  if (selection) fit <- pp_fit(threshold = fit)
  fit_return_levels(fit, periods, level, interval, blocks, extremal_index)
}

# A subset keeps the class and the settings the print method shows.
`[.pp_return_levels` <- function(x, ...) {
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  for (a in c("conf_level", "npy", "stationary", "extremal_index", "notes", "units")) {
    attr(out, a) <- attr(x, a)
  }
  class(out) <- class(x)
  out
}

print.pp_return_levels <- function(x, digits = 4, ...) {
  by_block <- !isTRUE(attr(x, "stationary"))
  # a subset may have dropped the interval column
  kind <- switch(if (is.null(x$interval)) "" else x$interval[1], profile = "profile-likelihood",
                 "threshold-bootstrap" = "threshold-bootstrap percentile", "normal")
  cat(sprintf("Return levels of block maxima (%s), %g%% %s intervals\n",
              if (by_block) "one level per block" else "stationary model",
              100 * attr(x, "conf_level"), kind))
  if (!is.null(attr(x, "units"))) cat(sprintf("Levels in %s\n", attr(x, "units")))
  theta <- attr(x, "extremal_index")
  if (!is.null(theta) && theta < 1) {
    cat(sprintf("Extremal index %g: P(block maximum <= z) = G(z)^%g\n", theta, theta))
  }
  table <- x
  class(table) <- "data.frame"
  table$interval <- NULL
  attr(table, "notes") <- NULL
  attr(table, "units") <- NULL
  print(table, digits = digits, row.names = FALSE, ...)
  notes <- attr(x, "notes")
  if (length(notes)) cat(paste0("Note: ", notes, "\n"), sep = "")
  invisible(x)
}
