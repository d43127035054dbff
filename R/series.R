# Checks of a series of observations and its threshold, shared by threshold
# choice and declustering.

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

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || !isTRUE(level > 0 && level < 1)) {
    stop("`level` must be a single number between 0 and 1", call. = FALSE)
  }
  level
}

check_run <- function(run) {
  if (!is.numeric(run) || length(run) != 1L || !is.finite(run) || run < 1 ||
      run != round(run)) {
    stop("`run` must be a single whole number >= 1", call. = FALSE)
  }
  as.integer(run)
}
