# Print, tidy and autoplot methods of risk ratios and changes in intensity.

print.pp_risk_ratio <- function(x, digits = 4, ...) {
  kind <- if (identical(x$interval, "profile")) "profile-likelihood" else "normal"
  cat(sprintf("Risk ratio RR = p1 / p0 of exceeding z, factual (p1) against counterfactual (p0), %g%% %s intervals\n",
              100 * x$conf_level, kind))
  cat(sprintf("p = 1 - exp(-H(z)): the probability that the maximum over %s exceeds z\n",
              if (x$n_years == 1L) "a year" else sprintf("%d years", x$n_years)))
  print(x$table, digits = digits, row.names = FALSE, ...)
  if (length(x$notes)) cat(paste0("Note: ", x$notes, "\n"), sep = "")
  invisible(x)
}

print.pp_intensity_change <- function(x, digits = 4, ...) {
  kind <- if (identical(x$interval, "profile")) "profile-likelihood" else "normal"
  what <- if (x$type == "ratio") "z1 / z0" else "z1 - z0"
  cat(sprintf("Change in intensity %s, factual (%s) against counterfactual (%s), %g%% %s intervals\n",
              what, x$factual, x$counterfactual, 100 * x$conf_level, kind))
  cat(sprintf("z: the level that the maximum over %s exceeds with probability prob\n",
              if (x$n_years == 1L) "a year" else sprintf("%d years", x$n_years)))
  print(x$table, digits = digits, row.names = FALSE, ...)
  if (length(x$notes)) cat(paste0("Note: ", x$notes, "\n"), sep = "")
  invisible(x)
}

tidy.pp_risk_ratio <- function(x, ...) {
  t <- x$table
  out <- data.frame(z = t$z, factual = t$factual, counterfactual = t$counterfactual,
                    p1 = t$p1, p0 = t$p0, estimate = t$rr, conf.low = t$lower,
                    conf.high = t$upper, stringsAsFactors = FALSE)
  if (!is.null(t$time)) out$time <- t$time
  out
}

tidy.pp_intensity_change <- function(x, ...) {
  t <- x$table
  data.frame(period = t$period, prob = t$prob, z1 = t$z1, z0 = t$z0, estimate = t$change,
             conf.low = t$lower, conf.high = t$upper, type = x$type)
}

# A forest plot: each row's RR with its interval on a log axis; an
# infinite end runs to the edge of the panel.
autoplot.pp_risk_ratio <- function(object, labels = NULL, ...) {
  need_ggplot2()
  t <- object$table
  if (is.null(labels)) {
    labels <- if (!is.null(t$time)) sprintf("%s (z = %s)", format(t$time), format(t$z, digits = 4)) else
      sprintf("z = %s, %s vs %s", format(t$z, digits = 4), t$factual, t$counterfactual)
  }
  if (length(labels) != nrow(t)) stop("`labels` must have one label per row", call. = FALSE)
  d <- data.frame(label = factor(labels, levels = rev(unique(labels))), rr = t$rr,
                  lower = pmax(t$lower, .Machine$double.xmin), upper = t$upper)
  ggplot2::ggplot(d, ggplot2::aes(x = .data$rr, y = .data$label)) +
    ggplot2::geom_vline(xintercept = 1, linetype = 2, colour = "grey50") +
    ggplot2::geom_errorbarh(ggplot2::aes(xmin = .data$lower, xmax = .data$upper), height = 0.2,
                            na.rm = TRUE) +
    ggplot2::geom_point(na.rm = TRUE) +
    ggplot2::scale_x_log10() +
    ggplot2::labs(x = sprintf("risk ratio p1 / p0 (%g%% interval, log axis)", 100 * object$conf_level),
                  y = NULL)
}
