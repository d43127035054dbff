# return_period() and exceedance_probability(): how rare a level z is in
# the climate of a year.  With H(z) = S(z) / npy over the rows of the year
# given by `when` (a block of return_levels(), a calendar year built from the
# dates, or rows given as a data frame) and extremal index theta,
#   P(year's maximum > z) = p = 1 - G(z)^theta = 1 - exp(-theta H(z)),
#   T = 1 / p,
# the inverse of return_levels() at the same theta.  p and T are decreasing
# functions of x = log H(z), the quantity of risk_constraint(): their
# profile intervals are the images of that of x, found by the end-point
# solver as for exceedance_risk() (risk_profiles()).

return_period <- function(fit, z, when = NULL, level = 0.95,
                          interval = c("profile", "delta"), extremal_index = 1) {
  interval <- match.arg(interval)
  out <- event_probabilities(fit, z, when, level, interval, extremal_index)
  table <- out$table
  period <- data.frame(period = 1 / table$probability, lower = 1 / table$upper,
                       upper = 1 / table$lower)
  table <- cbind(table[setdiff(names(table), c("probability", "se", "lower", "upper"))], period)
  out$table <- table
  # a bound of the probability is the other bound of the period
  swap <- c("lower bound of the probability" = "upper bound of the return period",
            "upper bound of the probability" = "lower bound of the return period",
            "down to probabilities near 0" = "up to periods near infinity",
            "up to probabilities near 1" = "down to periods near 1")
  for (from in names(swap)) out$notes <- gsub(from, swap[[from]], out$notes, fixed = TRUE)
  class(out) <- "pp_return_period"
  out
}

exceedance_probability <- function(fit, z, when = NULL, level = 0.95,
                                   interval = c("profile", "delta"), extremal_index = 1) {
  interval <- match.arg(interval)
  out <- event_probabilities(fit, z, when, level, interval, extremal_index)
  class(out) <- "pp_exceedance_probability"
  out
}

# The probability that each year of `when` has its maximum above each z,
# with its standard error (delta method) and interval: list(table, ...).
event_probabilities <- function(fit, z, when, level, interval, extremal_index) {
  check_fit(fit)
  check_number_vector(z, "z")
  check_level(level)
  check_extremal_index(extremal_index)
  require_data(fit, "return periods and exceedance probabilities")
  years <- event_years(fit, when)
  theta <- unname(fit$coefficients)
  zq <- stats::qnorm((1 + level) / 2)
  notes <- character(0)
  rows <- lapply(seq_along(years$X), function(k) {
    X <- years$X[[k]]
    npy <- years$npy[[k]]
    pars <- parameters_at(theta, X)
    H <- vapply(z, function(zi) sum(exceedance_terms(zi, pars)) / npy, 0)
    # delta method on x = log H: dx/dtheta = S_theta / S
    se_x <- vapply(seq_along(z), function(i) {
      if (!(H[[i]] > 0 && is.finite(H[[i]]))) return(NA_real_)
      s <- block_term_sums(z[[i]], theta, X, deriv = 1L)
      if (is.null(s)) return(NA_real_)
      J <- s$S_theta / s$S
      sqrt(drop(crossprod(J, unname(fit$vcov) %*% J)))
    }, 0)
    H_lower <- exp(log(H) - zq * se_x)
    H_upper <- exp(log(H) + zq * se_x)
    if (interval == "profile") {
      compact <- compact_horizon(X, npy)
      prof <- risk_profiles(fit, compact$X, compact$npy, z, H, se_x, level)
      if (!is.null(prof)) {
        # the profile gives the ends as risks 1 - exp(-H)
        H_lower <- -log1p(-prof$lower)
        H_upper <- -log1p(-prof$upper)
        if (length(prof$notes)) {
          notes <<- c(notes, paste0(if (!is.na(years$labels[[k]])) {
            sprintf("year %s, ", format(years$labels[[k]]))
          }, sub("risks near", "probabilities near",
                       sub("of the risk", "of the probability", prof$notes))))
        }
      } else {
        interval <<- "delta"
      }
    }
    p <- function(H) -expm1(-extremal_index * H)
    data.frame(block = years$labels[[k]], z = z, probability = p(H),
               se = extremal_index * exp(-extremal_index * H) * H * se_x,
               lower = p(H_lower), upper = p(H_upper))
  })
  table <- do.call(rbind, rows)
  if (all(is.na(years$labels))) table$block <- NULL
  rownames(table) <- NULL
  list(table = table, conf_level = level, interval = interval,
       extremal_index = extremal_index, units = fit$units, notes = notes)
}

# The years `when` names, each as its design rows and observations per year:
# list(labels, X, npy).  NULL: the one year of a stationary fit (the GEV of
# one observation, as in return_levels()), else every block of
# return_levels(); labels of those blocks (calendar years of a dated fit);
# calendar years outside the record, built from the dates as `years =` of
# exceedance_risk() builds them; or a data frame of the rows of one year
# (npy rows, as in the fit).
event_years <- function(fit, when) {
  if (is.data.frame(when)) {
    return(list(labels = NA, X = list(new_design(fit, when)), npy = fit$npy))
  }
  data <- fit_data(fit)
  if (is.null(when) && is_constant_design(data$X)) {
    return(list(labels = NA, X = list(design_rows(data$X, 1L)), npy = 1))
  }
  b <- fit_blocks(data, for_levels = TRUE)
  if (is.null(when)) when <- b$labels
  if (anyNA(when) || !length(when)) {
    stop("`when` must be NULL, blocks of the fit (such as calendar years) or a data frame of rows",
         call. = FALSE)
  }
  known <- match(when, b$labels)
  outside <- which(is.na(known))
  if (length(outside) && (!is.numeric(when) || is.null(fit$timeline))) {
    stop(sprintf(paste("`when` = %s is not a block of the fit (its blocks are %s to %s): give a",
                       "data frame of the rows of that year"), format(when[[outside[[1L]]]]),
                 format(b$labels[[1L]]), format(b$labels[[length(b$labels)]])), call. = FALSE)
  }
  X <- vector("list", length(when))
  npy <- numeric(length(when))
  for (i in seq_along(when)) {
    if (!is.na(known[[i]])) {
      X[[i]] <- block_designs(b, known[[i]])[[1L]]
      npy[[i]] <- b$npy[[known[[i]]]]
    } else {
      h <- years_horizon(fit, NULL, when[[i]])
      X[[i]] <- h$X
      npy[[i]] <- h$npy
    }
  }
  list(labels = when, X = X, npy = npy)
}

print.pp_return_period <- function(x, digits = 4, ...) {
  print_event_table(x, "Return period T = 1 / (1 - G(z)) of the level z, in years",
                    digits, ...)
}

print.pp_exceedance_probability <- function(x, digits = 4, ...) {
  print_event_table(x, "Probability 1 - G(z) that a year's maximum exceeds z", digits, ...)
}

print_event_table <- function(x, title, digits, ...) {
  kind <- if (identical(x$interval, "profile")) "profile-likelihood" else "normal"
  cat(sprintf("%s, %g%% %s intervals\n", title, 100 * x$conf_level, kind))
  if (x$extremal_index < 1) {
    cat(sprintf("Extremal index %g: G(z) is the year's G^%g\n", x$extremal_index,
                x$extremal_index))
  }
  if (!is.null(x$units)) cat(sprintf("z in %s\n", x$units))
  print(x$table, digits = digits, row.names = FALSE, ...)
  if (length(x$notes)) cat(paste0("Note: ", x$notes, "\n"), sep = "")
  invisible(x)
}
