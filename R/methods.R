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

# Stops, saying how to refit, when a method needs the data of a fit made
# with keep_data = FALSE.
require_data <- function(fit, what) {
  if (is.null(fit$X) || is.null(fit$y)) {
    stop(sprintf(paste("%s needs the data of the fit, which was made with",
                       "keep_data = FALSE; refit with keep_data = TRUE, e.g.",
                       "update(fit, keep_data = TRUE)"), what), call. = FALSE)
  }
  invisible(fit)
}

# TRUE when parameter a ("mu", "sigma", "xi") is one constant (formula ~ 1),
# read from the design when the fit keeps it and from the terms otherwise.
constant_parameter <- function(fit, a) {
  if (!is.null(fit$X)) {
    Xa <- fit$X[[a]]
    return(ncol(Xa) == 1L && all(Xa == 1))
  }
  tt <- fit$terms[[a]]
  fit$n_par[[a]] == 1L && attr(tt, "intercept") == 1L && !length(attr(tt, "term.labels"))
}

# Location, scale and shape of every observation used in the fit.
pp_parameters <- function(fit) {
  if (!inherits(fit, "pp_fit")) stop("'fit' must be a pp_fit object", call. = FALSE)
  require_data(fit, "pp_parameters()")
  b <- fit$coefficients
  p <- fit$n_par
  i_sigma <- p[["mu"]] + seq_len(p[["sigma"]])
  i_xi <- p[["mu"]] + p[["sigma"]] + seq_len(p[["xi"]])
  data.frame(mu = drop(fit$X$mu %*% b[seq_len(p[["mu"]])]),
             sigma = exp(drop(fit$X$sigma %*% b[i_sigma])),
             xi = drop(fit$X$xi %*% b[i_xi]))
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
