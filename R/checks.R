# Argument checks shared by the exported functions.  Each stops with an R
# error that names the argument in backticks ("`npy` must be ...") before
# any computation; checks that also convert return the converted value.

check_missing <- function(missing, name) {
  if (missing) stop(sprintf("argument `%s` is missing", name), call. = FALSE)
}

check_data_frame <- function(data) {
  if (!is.null(data) && !is.data.frame(data)) {
    stop("`data` must be a data frame or NULL", call. = FALSE)
  }
}

check_npy <- function(npy) {
  if (!is.numeric(npy) || length(npy) != 1L || !is.finite(npy) || npy <= 0) {
    stop("`npy` must be one positive number (observations per year)",
         call. = FALSE)
  }
}

# Shapes near zero are evaluated at xi +- 2 xi_shift (see pp_objective()),
# so the lower bound must leave room below zero.
check_xi_min <- function(xi_min) {
  if (!is.numeric(xi_min) || length(xi_min) != 1L || is.na(xi_min) ||
      xi_min > -0.01) {
    stop("`xi_min` must be one number <= -0.01 (it may be -Inf)",
         call. = FALSE)
  }
}

# The engine's settings: the defaults with the user's changes.
pp_control <- function(control) {
  defaults <- list(maxit = 100L, tol = 1e-10, trace = FALSE)
  if (!is.list(control)) stop("`control` must be a list", call. = FALSE)
  unknown <- setdiff(names(control), names(defaults))
  if (length(unknown)) {
    stop("unknown `control` settings: ", paste(unknown, collapse = ", "),
         call. = FALSE)
  }
  control <- utils::modifyList(defaults, control)
  if (!is.numeric(control$maxit) || length(control$maxit) != 1L || is.na(control$maxit) ||
      control$maxit < 1 || control$maxit != round(control$maxit)) {
    stop("`control$maxit` must be one whole number >= 1", call. = FALSE)
  }
  if (!is.numeric(control$tol) || length(control$tol) != 1L || !isTRUE(control$tol >= 0) ||
      !is.finite(control$tol)) {
    stop("`control$tol` must be one number >= 0", call. = FALSE)
  }
  check_flag(control$trace, "control$trace")
  control
}

# TRUE when every value of the non-empty numeric x is finite: two passes
# of min() and max(), which are not finite when any value is not, without
# the temporary of n values that is.finite() makes.
all_finite <- function(x) is.finite(min(x)) && is.finite(max(x))

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be TRUE or FALSE", name), call. = FALSE)
  }
  invisible(x)
}

check_number_vector <- function(x, name, finite = TRUE) {
  if (!is.numeric(x) || length(x) == 0L) {
    stop(sprintf("`%s` must be a non-empty numeric vector", name), call. = FALSE)
  }
  bad <- if (finite) !is.finite(x) else is.na(x)
  if (any(bad)) {
    stop(sprintf("`%s` must not contain %s values", name,
                 if (finite) "missing or infinite" else "missing"), call. = FALSE)
  }
  invisible(x)
}

check_positive_number <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x <= 0) {
    stop(sprintf("`%s` must be a single positive finite number", name), call. = FALSE)
  }
  invisible(x)
}

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || !isTRUE(level > 0 && level < 1)) {
    stop("`level` must be a single number between 0 and 1", call. = FALSE)
  }
  level
}

# Periods T > 1 whose probability 1 - 1/T is below 1 in double precision.
check_periods <- function(period) {
  if (!is.numeric(period) || length(period) == 0L || anyNA(period)) {
    stop("`period` must be a non-empty numeric vector without missing values",
         call. = FALSE)
  }
  if (any(period <= 1)) {
    stop("every return period must be greater than 1 (G(z) = 1 - 1/T has no finite root for T <= 1)",
         call. = FALSE)
  }
  if (any(1 - 1 / period >= 1)) {
    stop("return periods must be finite and small enough that 1 - 1/T < 1 in double precision",
         call. = FALSE)
  }
  as.double(period)
}

check_extremal_index <- function(extremal_index) {
  if (!is.numeric(extremal_index) || length(extremal_index) != 1L ||
      !(extremal_index > 0 && extremal_index <= 1)) {
    stop("`extremal_index` must be a single number in (0, 1]", call. = FALSE)
  }
}

# Sorted distinct thresholds.
check_thresholds <- function(thresholds) {
  if (!is.numeric(thresholds) || length(thresholds) == 0L || !all(is.finite(thresholds))) {
    stop("`thresholds` must be a non-empty vector of finite numbers", call. = FALSE)
  }
  sort(unique(as.double(thresholds)))
}

# A series of observations (threshold choice and declustering).
check_series <- function(y) {
  if (!is.numeric(y) || !is.null(dim(y)) || length(y) == 0L) {
    stop("`y` must be a non-empty numeric vector", call. = FALSE)
  }
  if (any(is.infinite(y))) stop("`y` has infinite values", call. = FALSE)
  as.double(y)
}

# One threshold, or one per observation; recycled to length n.
check_series_threshold <- function(threshold, n) {
  if (missing(threshold)) stop("argument `threshold` is missing", call. = FALSE)
  if (!is.numeric(threshold) || !(length(threshold) %in% c(1L, n))) {
    stop(sprintf("`threshold` must be numeric of length 1 or length(y) = %d", n),
         call. = FALSE)
  }
  if (any(is.infinite(threshold))) {
    stop("`threshold` has infinite values", call. = FALSE)
  }
  rep_len(as.double(threshold), n)
}

# The length of equal blocks of n observations (`path_len` to the user).
check_block_len <- function(path_len, n) {
  if (!is.numeric(path_len) || length(path_len) != 1L || !is.finite(path_len) ||
      path_len < 1 || path_len != round(path_len)) {
    stop("`path_len` must be a single positive whole number", call. = FALSE)
  }
  if (path_len > n) {
    stop(sprintf("`path_len` (%g) exceeds the number of observations (%d)", path_len, n),
         call. = FALSE)
  }
  as.integer(path_len)
}

check_run <- function(run) {
  if (!is.numeric(run) || length(run) != 1L || !is.finite(run) || run < 1 ||
      run != round(run)) {
    stop("`run` must be a single whole number >= 1", call. = FALSE)
  }
  as.integer(run)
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

check_fit <- function(fit, name = "fit") {
  if (!inherits(fit, "pp_fit")) {
    stop(sprintf("`%s` must be a \"pp_fit\" object", name), call. = FALSE)
  }
}

# Probabilities strictly inside (0, 1), such as the risk of a design life.
check_probs <- function(prob) {
  if (!is.numeric(prob) || length(prob) == 0L || anyNA(prob) || any(prob <= 0 | prob >= 1)) {
    stop("`prob` must be probabilities strictly between 0 and 1", call. = FALSE)
  }
  as.double(prob)
}
