# Methods for fitted point-process models (class "pp_fit").

coef.pp_fit <- function(object, ...) object$coefficients

nobs.pp_fit <- function(object, ...) object$nobs

# The maximised log-likelihood; df = number of coefficients, so that AIC()
# and BIC() work (BIC with n = all observations, each of which enters the
# likelihood through the exceedance rate).  A penalised fit gives its
# log-likelihood without the penalty and df = its effective degrees of
# freedom (penalties.R).
logLik.pp_fit <- function(object, ...) {
  df <- if (is.null(object$edf)) length(object$coefficients) else sum(object$edf)
  structure(-object$value, df = df,
            nobs = object$nobs, class = "logLik")
}

print.pp_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Point-process fit of threshold exceedances\n\nCall:\n")
  print(x$call)
  if (!is.null(x$units)) cat("\nUnits of the data: ", x$units, "\n", sep = "")
  if (!is.null(x$timeline$npy_from)) {
    cat(sprintf("Observations per year: %g (%s)\n", x$npy, x$timeline$npy_from))
  }
  cat("\nCoefficients (scale on the log scale):\n")
  print(x$coefficients, digits = digits)
  print_offset_terms(x$terms, x$n_par)
  cat(sprintf("\nNegative log-likelihood: %s   (%d observations, %d exceedances)\n",
              format(x$value, digits = digits + 3L), x$nobs, x$n_exceed))
  if (!is.null(x$cluster)) cat("Clusters: ", cluster_description(x$cluster), "\n", sep = "")
  print_penalties(x, digits)
  if (x$convergence$code != 0L) {
    cat("Warning: ", x$convergence$message, "\n", sep = "")
  }
  invisible(x)
}

# The offset() terms of each formula, so that a parameter fixed by an offset
# alone (~ offset(z) - 1), which has no row in the coefficients, is still
# visible: "xi = offset(z) (no coefficient)".
print_offset_terms <- function(terms, n_par) {
  parts <- character(0)
  for (a in names(n_par)) {
    tt <- terms[[a]]
    k <- attr(tt, "offset")
    if (is.null(k)) next
    vars <- vapply(as.list(attr(tt, "variables"))[-1L][k], deparse1, "")
    vars <- paste(vars, collapse = " + ")
    parts <- c(parts, if (n_par[[a]] == 0L) sprintf("%s = %s (no coefficient)", a, vars)
                      else sprintf("%s = coefficients + %s", a, vars))
  }
  if (length(parts)) cat("Offsets:", paste(parts, collapse = "; "), "\n")
}
