# summary() of a pp_fit: the coefficient table as stats models print it
# (printCoefmat, Wald z tests), with a constant scale also shown on its
# natural scale beside its log-scale coefficient.

summary.pp_fit <- function(object, ...) {
  est <- object$coefficients
  se <- sqrt(diag(stats::vcov(object)))
  z <- est / se
  coefs <- cbind(Estimate = est, `Std. Error` = se, `z value` = z,
                 `Pr(>|z|)` = 2 * stats::pnorm(-abs(z)))
  structure(list(call = object$call, coefficients = coefs,
                 natural = natural_parameters(object, est, se),
                 value = object$value, aic = stats::AIC(object),
                 nobs = object$nobs, n_exceed = object$n_exceed,
                 npy = object$npy, npy_from = object$timeline$npy_from,
                 units = object$units,
                 terms = object$terms, n_par = object$n_par,
                 convergence = object$convergence, vcov_note = object$vcov_note,
                 clusters = cluster_description(object$cluster),
                 fit = if (!is.null(object$penalty)) object[c("penalty", "shape_prior",
                   "smooths", "edf_terms", "penalised_value")]),
            class = "summary.pp_fit")
}

# Parameters whose formula is ~ 1, on their natural scale, with the row of
# their coefficient; the scale's standard error by the delta method,
# SE(sigma) = sigma * SE(log sigma).
natural_parameters <- function(fit, est, se) {
  blocks <- coef_blocks(fit$n_par)
  natural <- NULL
  for (a in names(blocks)) {
    if (!constant_parameter(fit, a)) next
    j <- blocks[[a]][[1L]]
    value <- if (a == "sigma") exp(est[[j]]) else est[[j]]
    err <- if (a == "sigma") value * se[[j]] else se[[j]]
    natural <- rbind(natural, matrix(c(value, err), 1L,
                                     dimnames = list(a, c("Estimate", "Std. Error"))))
  }
  natural
}

print.summary.pp_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                 signif.stars = getOption("show.signif.stars"), ...) {
  cat("Point-process fit of threshold exceedances\n\nCall:\n")
  print(x$call)
  cat(sprintf("\nCoefficients (location, log-scale, shape%s):\n",
              if (is.null(x$units)) "" else paste0("; units: ", x$units)))
  table <- utils::capture.output(
    stats::printCoefmat(x$coefficients, digits = digits, signif.stars = signif.stars,
                        has.Pvalue = TRUE, P.values = TRUE, na.print = "NA"))
  sigma_note <- NULL
  if ("sigma" %in% rownames(x$natural)) {
    s <- x$natural["sigma", ]
    sigma_note <- sprintf("sigma = %s (%s)%s", format(s[[1]], digits = digits),
                          format(s[[2]], digits = digits),
                          if (is.null(x$units)) "" else paste0(" ", x$units))
    # beside the row of the log-scale intercept, unless the table wrapped
    row <- which(startsWith(table, "sigma:(Intercept) "))
    if (length(row) == 1L) {
      table[row] <- paste0(table[row], "  ", sigma_note)
      sigma_note <- NULL
    }
  }
  cat(table, sep = "\n")
  print_offset_terms(x$terms, x$n_par)
  if (!is.null(sigma_note)) cat("Scale on its natural scale:", sigma_note, "\n")
  if (!is.null(x$vcov_note)) {
    cat("Standard errors are not available: ", x$vcov_note, ".\n", sep = "")
  }
  cat(sprintf("\nNegative log-likelihood: %s   AIC: %s\n",
              format(x$value, digits = digits + 3L),
              format(x$aic, digits = digits + 3L)))
  cat(sprintf("Observations: %d (%g per year%s), exceedances: %d\n",
              x$nobs, x$npy, if (is.null(x$npy_from)) "" else paste(",", x$npy_from),
              x$n_exceed))
  if (!is.null(x$clusters)) cat("Clusters: ", x$clusters, "\n", sep = "")
  if (!is.null(x$fit)) print_penalties(x$fit, digits)
  conv <- x$convergence
  cat(sprintf("Convergence: %s (code %d, %d iterations, max |gradient| %.2g)\n",
              conv$message, conv$code, conv$iterations,
              max(abs(conv$gradient))))
  invisible(x)
}
