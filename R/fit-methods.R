# Methods for fitted point-process models (class "pp_fit").

coef.pp_fit <- function(object, ...) object$coefficients

vcov.pp_fit <- function(object, ...) object$vcov

nobs.pp_fit <- function(object, ...) object$nobs

# The maximised log-likelihood; df = number of coefficients, so that AIC()
# and BIC() work (BIC with n = all observations, each of which enters the
# likelihood through the exceedance rate).
logLik.pp_fit <- function(object, ...) {
  structure(-object$value, df = length(object$coefficients),
            nobs = object$nobs, class = "logLik")
}

print.pp_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Point-process fit of threshold exceedances\n\nCall:\n")
  print(x$call)
  if (!is.null(x$units)) cat("\nData in ", x$units, "\n", sep = "")
  cat("\nCoefficients (scale on the log scale):\n")
  print(x$coefficients, digits = digits)
  cat(sprintf("\nNegative log-likelihood: %s   (%d observations, %d exceedances)\n",
              format(x$value, digits = digits + 3L), x$nobs, x$n_exceed))
  if (x$convergence$code != 0L) {
    cat("Warning: ", x$convergence$message, "\n", sep = "")
  }
  invisible(x)
}
