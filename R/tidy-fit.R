# tidy(), glance() and augment() (the generics package's generics) for a
# pp_fit: the coefficients, the fit in one row, and the data with each row's
# parameters and residual.

# Coefficient names "mu:(Intercept)" split into the parameter by the name
# users know and the design column (the term); the scale's coefficients are
# those of its logarithm, so their parameter is "log_scale".
split_coefficient_names <- function(names) {
  key <- sub(":.*$", "", names)
  tidy_names <- c(location = "location", scale = "log_scale", shape = "shape")
  list(parameter = unname(tidy_names[match(key, parameter_keys)]),
       term = sub("^[^:]*:", "", names))
}

tidy.pp_fit <- function(x, conf.int = FALSE, conf.level = 0.95,
                        conf.method = c("profile", "wald"), ...) {
  if (!isTRUE(conf.int) && !isFALSE(conf.int)) {
    stop("`conf.int` must be TRUE or FALSE", call. = FALSE)
  }
  conf.method <- match.arg(conf.method)
  est <- x$coefficients
  se <- sqrt(diag(as.matrix(stats::vcov(x))))
  z <- est / se
  split <- split_coefficient_names(names(est))
  out <- data.frame(term = split$term, parameter = split$parameter,
                    estimate = unname(est), std.error = unname(se),
                    statistic = unname(z), p.value = unname(2 * stats::pnorm(-abs(z))),
                    stringsAsFactors = FALSE)
  if (conf.int) {
    check_level(conf.level)
    ci <- stats::confint(x, level = conf.level, method = conf.method)
    out$conf.low <- unname(ci[, 1])
    out$conf.high <- unname(ci[, 2])
    out$conf.method <- conf.method
    # (profile intervals of a fit with clusters are adjusted; Wald ones use the sandwich)
    if (!is.null(x$cluster)) out$conf.method <- paste0(conf.method, ", ", x$cluster$n, " clusters")
  }
  out
}

glance.pp_fit <- function(x, ...) {
  ll <- stats::logLik(x)
  u <- if (length(x$threshold) == 1L) x$threshold else NA_real_
  data.frame(nobs = x$nobs, exceedances = x$n_exceed, npy = x$npy, threshold = u,
             logLik = as.numeric(ll), AIC = stats::AIC(x), BIC = stats::BIC(x),
             df = attr(ll, "df"), convergence = x$convergence$code,
             converged = x$convergence$code == 0L,
             clusters = if (is.null(x$cluster)) NA_integer_ else x$cluster$n)
}

# The rows of `data` (by default the data frame of the fit's call, else the
# observations alone) with the threshold, location, scale, shape, whether the
# row exceeds the threshold and its residual (the exceedance on the standard
# exponential scale, NA below the threshold); rows the fit dropped for missing
# values get NA, as with na.exclude.
augment.pp_fit <- function(x, data = NULL, ...) {
  check_fit(x, "x")
  require_data(x, "augment()")
  pos <- kept_positions(x)
  n_all <- x$n_all
  if (is.null(data)) data <- fit_data_frame(x)
  if (is.null(data)) {
    data <- data.frame(y = rep(NA_real_, n_all))
    data$y[pos] <- x$y
  }
  if (!is.data.frame(data) || nrow(data) != n_all) {
    stop(sprintf("`data` must be a data frame with the %d rows the fit was given", n_all),
         call. = FALSE)
  }
  fitted <- fit_data(x)
  pars <- pp_parameters(x)
  spread <- function(v) {
    out <- rep(NA, n_all)
    out[pos] <- v
    out
  }
  above <- fitted$y > fitted$threshold
  resid <- rep(NA_real_, length(pos))
  resid[above] <- unname(standard_exceedances(fitted, pars))
  data$.threshold <- spread(fitted$threshold)
  data$.location <- spread(pars$mu)
  data$.scale <- spread(pars$sigma)
  data$.shape <- spread(pars$xi)
  data$.exceedance <- spread(above)
  data$.resid <- spread(resid)
  data
}
