# threshold_stability(): the point-process model refitted over a range of
# thresholds.  Above a threshold where the model holds, its parameters do not
# depend on the threshold (unlike those of the generalised Pareto model), so
# each coefficient is shown directly against the threshold.

threshold_stability <- function(y, thresholds, npy, data = NULL, location = ~ 1,
                                scale = ~ 1, shape = ~ 1, level = 0.95,
                                interval = c("wald", "profile"), xi_min = -1,
                                control = list(), time = NULL, units = NULL) {
  call <- match.call()
  units <- check_units(units)
  interval <- match.arg(interval)
  check_data_frame(data)
  env <- parent.frame()
  y <- column_argument(substitute(y), data, env, "y")
  time_expr <- substitute(time)
  if (!is.null(time_expr)) {
    times <- parse_time(column_argument(time_expr, data, env, "time"), NROW(y))
    npy <- time_npy(if (!missing(npy)) npy, times)$npy
  } else if (missing(npy)) {
    stop("argument `npy` is missing: give it, or `time` to infer it", call. = FALSE)
  }
  formulas <- caller_formulas(list(location = location, scale = scale, shape = shape),
                              environment(), env)
  thresholds <- check_thresholds(thresholds)
  check_level(level)
  control <- pp_control(control)
  inputs <- prepare_inputs(y, thresholds[[1L]], npy, data, formulas, xi_min, call)
  n_par <- sum(vapply(inputs$X, ncol, 1L))
  coef_names <- coefficient_names(inputs$X)

  # from the lowest threshold up, each fit warm-started from the last that
  # converged; a threshold whose fit fails gives NA and the reason
  warm <- NULL
  rows <- vector("list", length(thresholds))
  for (k in seq_along(thresholds)) {
    inputs$threshold <- thresholds[[k]]
    n_exceed <- sum(inputs$y > thresholds[[k]])
    res <- tryCatch({
      fit <- withCallingHandlers(fit_inputs(inputs, control = control, warm = warm),
                                 warning = function(w) invokeRestart("muffleWarning"))
      ci <- if (interval == "wald" || fit$convergence$code != 0L) {
        wald_intervals(fit, level)
      } else {
        stats::confint(fit, level = level, method = "profile")
      }
      if (fit$convergence$code == 0L) warm <- coef(fit)
      list(estimate = unname(coef(fit)), lower = unname(ci[, 1]), upper = unname(ci[, 2]),
           code = fit$convergence$code, message = fit$convergence$message)
    }, error = function(e) {
      list(estimate = rep(NA_real_, n_par), lower = rep(NA_real_, n_par),
           upper = rep(NA_real_, n_par), code = NA_integer_,
           message = conditionMessage(e))
    })
    rows[[k]] <- c(res, n_exceed = n_exceed)
  }
  column <- function(what) unlist(lapply(rows, `[[`, what), use.names = FALSE)
  each <- length(coef_names)
  out <- data.frame(threshold = rep(thresholds, each = each),
                    n_exceed = rep(column("n_exceed"), each = each),
                    parameter = factor(rep(coef_names, length(thresholds)), levels = coef_names),
                    estimate = column("estimate"), lower = column("lower"),
                    upper = column("upper"), code = rep(column("code"), each = each),
                    message = rep(column("message"), each = each),
                    stringsAsFactors = FALSE)
  structure(out, class = c("pp_threshold_stability", "data.frame"),
            level = level, interval = interval, npy = npy, units = units)
}

print.pp_threshold_stability <- function(x, digits = 4, ...) {
  needed <- c("threshold", "n_exceed", "parameter", "estimate", "lower", "upper",
              "code", "message")
  if (!all(needed %in% names(x))) {
    # a subset of the columns prints as the data frame it is
    print(as.data.frame(unclass(x), stringsAsFactors = FALSE), digits = digits, ...)
    return(invisible(x))
  }
  cat(sprintf("Point-process fits at %d thresholds, %g%% %s intervals\n",
              length(unique(x$threshold)), 100 * attr(x, "level"),
              attr(x, "interval")))
  table <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  failed <- unique(table[is.na(table$code) | table$code != 0L, c("threshold", "message")])
  table$message <- NULL
  for (p in levels(x$parameter)) {
    cat("\n", p, "\n", sep = "")
    print(table[table$parameter == p, c("threshold", "n_exceed", "estimate", "lower",
                                        "upper", "code")],
          digits = digits, row.names = FALSE)
  }
  if (nrow(failed)) {
    cat("\nThresholds without a converged fit:\n")
    print(failed, row.names = FALSE)
  }
  invisible(x)
}

# One panel per coefficient: the estimate against the threshold with its
# interval.  Graphical arguments in ... take precedence over the defaults.
plot.pp_threshold_stability <- function(x, parameters = levels(x$parameter), ...) {
  parameters <- intersect(parameters, levels(x$parameter))
  if (!length(parameters)) stop("no such parameters in the table", call. = FALSE)
  old <- graphics::par(mfrow = c(1L, length(parameters)))
  on.exit(graphics::par(old))
  for (p in parameters) {
    d <- x[x$parameter == p, ]
    ylim <- range(c(d$estimate, d$lower, d$upper), finite = TRUE)
    args <- utils::modifyList(list(x = d$threshold, y = d$estimate, type = "b", pch = 20,
                                   ylim = ylim, xlab = with_units("Threshold", attr(x, "units")),
                                   ylab = p, main = p),
                              list(...))
    do.call(graphics::plot, args)
    graphics::segments(d$threshold, d$lower, d$threshold, d$upper, col = "grey40")
  }
  invisible(x)
}
