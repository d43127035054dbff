# tidy() of the package's result tables: long format, one row per estimate,
# with the column names of the fit's tidy() (estimate, std.error, conf.low,
# conf.high), all syntactic.

tidy.pp_return_levels <- function(x, ...) {
  by_block <- "block" %in% names(x)
  out <- data.frame(period = x$period, estimate = x$level, std.error = x$se,
                    conf.low = x$lower, conf.high = x$upper,
                    conf.level = attr(x, "conf_level"), conf.method = x$interval,
                    stringsAsFactors = FALSE)
  if (by_block) out <- data.frame(block = x$block, out)
  with_units_column(out, attr(x, "units"))
}

# A table of levels or thresholds with the units of the data as a column
# (none when the units are not known).
with_units_column <- function(table, units) {
  if (!is.null(units)) table$units <- units
  table
}

tidy.pp_threshold_stability <- function(x, ...) {
  split <- split_coefficient_names(as.character(x$parameter))
  out <- data.frame(threshold = x$threshold, exceedances = x$n_exceed, term = split$term,
                    parameter = split$parameter, estimate = x$estimate, conf.low = x$lower,
                    conf.high = x$upper, convergence = x$code, message = x$message,
                    stringsAsFactors = FALSE)
  with_units_column(out, attr(x, "units"))
}

tidy.pp_mean_residual_life <- function(x, ...) {
  out <- data.frame(threshold = x$threshold, exceedances = x$n_exceed,
                    estimate = x$mean_excess, conf.low = x$lower, conf.high = x$upper)
  with_units_column(out, attr(x, "units"))
}

# One row per point of each profiled coefficient's path.
tidy.pp_profile <- function(x, ...) {
  split <- split_coefficient_names(names(x))
  rows <- lapply(seq_along(x), function(i) {
    p <- x[[i]]
    data.frame(term = split$term[[i]], parameter = split$parameter[[i]],
               value = p$value, deviance = p$deviance, signed_root = p$signed_root,
               stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}

# The table of pp_fit_sites() in long format: one row per site and
# coefficient, or (component = "return_levels") per site, year and period.
tidy.pp_sites <- function(x, component = c("coefficients", "return_levels"), ...) {
  component <- match.arg(component)
  site <- site_column(x)
  keys <- x[[site]]
  n <- nrow(x)
  if (component == "coefficients") {
    coefs <- attr(x, "coefficients")
    est <- unlist(lapply(coefs, function(k) x[[k]]), use.names = FALSE)
    se <- unlist(lapply(coefs, function(k) x[[paste0("se:", k)]]), use.names = FALSE)
    split <- split_coefficient_names(rep(coefs, each = n))
    out <- data.frame(site = rep(keys, length(coefs)), term = split$term,
                      parameter = split$parameter, estimate = est, std.error = se,
                      statistic = est / se, p.value = 2 * stats::pnorm(-abs(est / se)),
                      stringsAsFactors = FALSE)
    order_by <- order(rep(seq_len(n), length(coefs)))
  } else {
    periods <- attr(x, "periods")
    if (is.null(periods)) {
      stop("the sites were fitted without `periods`, so there are no return levels",
           call. = FALSE)
    }
    column <- function(prefix) {
      unlist(lapply(as.character(periods), function(p) x[[paste0(prefix, "rl:", p)]]),
             use.names = FALSE)
    }
    out <- data.frame(site = rep(keys, length(periods)),
                      year = rep(x$rl_block, length(periods)),
                      period = rep(periods, each = n), estimate = column(""),
                      std.error = column("se:"), conf.low = column("lower:"),
                      conf.high = column("upper:"))
    order_by <- order(rep(seq_len(n), length(periods)))
  }
  out <- out[order_by, , drop = FALSE]
  names(out)[1] <- site
  rownames(out) <- NULL
  out
}

# One row per site: how its fit went.
glance.pp_sites <- function(x, ...) {
  site <- site_column(x)
  out <- data.frame(site = x[[site]], status = x$status, convergence = x$convergence,
                    nobs = x$nobs, exceedances = x$n_exceed, threshold = x$threshold,
                    logLik = x$loglik, message = x$message, stringsAsFactors = FALSE)
  names(out)[1] <- site
  out
}

# The name of the site column of a pp_fit_sites() table, which a subset of
# its columns may have lost.
site_column <- function(x) {
  site <- attr(x, "site")
  needed <- c(site, "status", "rl_block"[!is.null(attr(x, "periods"))])
  if (is.null(site) || !all(needed %in% names(x))) {
    stop("`x` has lost the layout of the pp_fit_sites() table; tidy the whole table",
         call. = FALSE)
  }
  site
}
