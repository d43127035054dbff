# The panels of plot(fit, which = "smooths"): each smooth term of one
# variable on its parameter's scale (the location in the data's units, the
# scale as log sigma, the shape), that is the parameter's intercept plus the
# term, over the range of the variable, with a pointwise band of the
# Bayesian covariance; the other predictors' terms are left out.  Terms of
# two or more variables (te()) are not drawn.

# Points of the variable's range at which a term is drawn.
smooth_grid_points <- 200L

smooth_panels <- function(fit, level = 0.95) {
  if (is.null(fit$smooths)) stop("the fit has no smooth terms to plot", call. = FALSE)
  frame <- fit_data_frame(fit)
  blocks <- coef_blocks(fit$n_par)
  parameter <- c(mu = "Location", sigma = "Log-scale", xi = "Shape")
  zq <- stats::qnorm((1 + level) / 2)
  units <- fit$units
  panels <- list()
  for (key in names(fit$smooths$terms)) {
    for (sm in fit$smooths$terms[[key]]) {
      if (length(sm$term) != 1L) next
      v <- sm$term
      x_obs <- if (!is.null(frame) && v %in% names(frame)) frame[[v]][kept_positions(fit)]
      if (is.null(x_obs)) next
      x <- seq(min(x_obs), max(x_obs), length.out = smooth_grid_points)
      nd <- stats::setNames(data.frame(x), v)
      if (!identical(sm$by, "NA")) {
        nd[[sm$by]] <- if (!is.null(sm$by.level)) {
          factor(sm$by.level, levels = levels(frame[[sm$by]]))
        } else 1
      }
      B <- mgcv::PredictMat(sm, nd)
      intercept <- which(colnames(fit$X[[key]]) == "(Intercept)")
      pos <- blocks[[key]][c(intercept, sm$columns)]
      M <- cbind(matrix(1, nrow(B), length(intercept)), B)
      est <- drop(M %*% fit$coefficients[pos])
      se <- sqrt(pmax(rowSums((M %*% fit$vcov[pos, pos, drop = FALSE]) * M), 0))
      drawn <- data.frame(x = x, estimate = est, lower = est - zq * se, upper = est + zq * se)
      ylab <- paste0(parameter[[key]], ": ", sm$label)
      if (key == "mu") ylab <- with_units(ylab, units)
      panels[[length(panels) + 1L]] <- smooth_panel(drawn, x_obs, v, ylab, sm$label, level)
    }
  }
  if (!length(panels)) {
    stop("the fit has no smooth term of one variable found in its data", call. = FALSE)
  }
  names(panels) <- rep("smooths", length(panels))
  panels
}

smooth_panel <- function(drawn, x_obs, v, ylab, label, level) {
  list(args = list(x = drawn$x, y = drawn$estimate, type = "n", xlab = v, ylab = ylab,
                   ylim = range(drawn$lower, drawn$upper, finite = TRUE),
                   main = sprintf("%s with %g%% band", label, 100 * level)),
       extra = function() {
         graphics::polygon(c(drawn$x, rev(drawn$x)), c(drawn$lower, rev(drawn$upper)),
                           col = "grey85", border = NA)
         graphics::lines(drawn$x, drawn$estimate, lwd = 2)
         graphics::rug(unique(x_obs), col = "grey50")
       },
       drawn = drawn, rug = data.frame(x = unique(x_obs)))
}
