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
  cat("\nCoefficients (scale on the log scale):\n")
  print(x$coefficients, digits = digits)
  cat(sprintf("\nNegative log-likelihood: %s   (%d observations, %d exceedances)\n",
              format(x$value, digits = digits + 3L), x$nobs, x$n_exceed))
  if (x$convergence$code != 0L) {
    cat("Warning: ", x$convergence$message, "\n", sep = "")
  }
  invisible(x)
}

summary.pp_fit <- function(object, ...) {
  est <- object$coefficients
  se <- sqrt(diag(object$vcov))
  coefs <- cbind(Estimate = est, `Std. Error` = se, `z value` = est / se)
  # parameters whose formula is ~ 1, on their natural scale; the scale's
  # standard error by the delta method, SE(sigma) = sigma * SE(log sigma)
  natural <- NULL
  blocks <- coef_blocks(object$n_par)
  for (a in c("mu", "sigma", "xi")) {
    if (constant_parameter(object, a)) {
      j <- blocks[[a]][[1L]]
      value <- if (a == "sigma") exp(est[[j]]) else est[[j]]
      err <- if (a == "sigma") value * se[[j]] else se[[j]]
      natural <- rbind(natural, matrix(c(value, err), 1L,
                                       dimnames = list(a, c("Estimate", "Std. Error"))))
    }
  }
  structure(list(call = object$call, coefficients = coefs, natural = natural,
                 value = object$value, aic = stats::AIC(object),
                 nobs = object$nobs, n_exceed = object$n_exceed,
                 npy = object$npy, convergence = object$convergence,
                 vcov_note = object$vcov_note),
            class = "summary.pp_fit")
}

print.summary.pp_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Point-process fit of threshold exceedances\n\nCall:\n")
  print(x$call)
  cat("\nCoefficients (location, log-scale, shape):\n")
  print(x$coefficients, digits = digits)
  if (!is.null(x$vcov_note)) {
    cat("Standard errors are not available: ", x$vcov_note, ".\n", sep = "")
  }
  if (!is.null(x$natural)) {
    cat("\nConstant parameters on their natural scale:\n")
    print(x$natural, digits = digits)
  }
  cat(sprintf("\nNegative log-likelihood: %s   AIC: %s\n",
              format(x$value, digits = digits + 3L),
              format(x$aic, digits = digits + 3L)))
  cat(sprintf("Observations: %d (%g per year), exceedances: %d\n",
              x$nobs, x$npy, x$n_exceed))
  conv <- x$convergence
  cat(sprintf("Convergence: %s (code %d, %d iterations, max |gradient| %.2g)\n",
              conv$message, conv$code, conv$iterations,
              max(abs(conv$gradient))))
  invisible(x)
}
