# The rows of a design-life horizon (horizon_rows()), also given as
# calendar years, and the compaction of a horizon's rows for the profile
# searches.  The years of a horizon are blocks of block_set().
#
# With `years`, each year of the horizon is an average year of the fit: npy
# observations, so that its cumulative hazard H_t(z) is the mean of t_j(z)
# over the year's rows.  A year is given by n = round(npy) rows at the
# evenly spaced times (k - 1/2) / n of the year, k = 1..n, and the block's
# observations per year are n (not npy).  With `newdata` of one row per
# year the year's covariates hold all year: one row, one observation a year.

# The design rows of the horizon, their years and the observations per
# year of its block: list(X, year_of_row, years, npy).  `blocks` gives the
# year of every row of newdata, or names the column of newdata that does;
# without it row i falls in year floor((i - 1) / npy) + 1, as in the fit,
# a trailing part-year included.  Years are numbered 1, 2, ... in their
# order of appearance (`years` holds their labels).  Calendar `years` build the rows
# (years_horizon()).
horizon_rows <- function(fit, newdata, blocks, years = NULL) {
  if (missing(newdata)) newdata <- NULL
  if (!is.null(years)) {
    if (!is.null(blocks)) stop("give `blocks` or `years`, not both", call. = FALSE)
    return(years_horizon(fit, newdata, years))
  }
  if (is.null(newdata)) {
    stop("`newdata` must be a data frame of the rows of the horizon", call. = FALSE)
  }
  X <- new_design(fit, newdata)
  n <- nrow(newdata)
  if (is.null(blocks)) {
    b <- block_set(fit$npy, pos = seq_len(n))
  } else {
    if (is.character(blocks) && length(blocks) == 1L) {
      if (!blocks %in% names(newdata)) {
        stop(sprintf("`blocks` names the column \"%s\", which `newdata` does not have", blocks),
             call. = FALSE)
      }
      blocks <- newdata[[blocks]]
    }
    check_block_labels(blocks, n, sprintf("the %d rows of `newdata`", n))
    b <- block_set(fit$npy, labels = blocks)
  }
  list(X = X, year_of_row = b$of_row, years = b$labels, npy = fit$npy)
}

# The horizon of `years`: list(X, year_of_row, years, npy).
years_horizon <- function(fit, newdata, years) {
  years <- check_horizon_years(years)
  if (!is.null(newdata)) {
    if (!is.data.frame(newdata) || nrow(newdata) != length(years)) {
      stop(sprintf(paste("with `years`, `newdata` must be a data frame of one row per year",
                         "(%d rows), each with that year's covariates"), length(years)),
           call. = FALSE)
    }
    n <- 1
  } else {
    # a seasonal record's year holds the rows of its season
    season <- fit$timeline$season
    n <- if (!is.null(season)) length(season) else max(1L, as.integer(round(fit$npy)))
    newdata <- years_rows(fit, years, n)
  }
  b <- block_set(n, years = rep(years, each = n))
  list(X = new_design(fit, newdata), year_of_row = b$of_row, years = b$labels, npy = n)
}

check_horizon_years <- function(years) {
  if (!is.numeric(years) || length(years) == 0L || anyNA(years) ||
      any(years != round(years)) || any(diff(years) != 1)) {
    stop("`years` must be consecutive calendar years, such as 2030:2079", call. = FALSE)
  }
  as.integer(years)
}

# The rows of the years' evenly spaced times (a seasonal record's: the
# places in the year of its typical year's rows), with every covariate of
# the fit's formulas computed from the time.  A covariate can be computed
# when it is the time column itself, a helper made from it (`year`, `doy`:
# time-helpers.R), or, in the fit's data, an affine function of the time
# (such as a decimal year) or of the calendar year.
years_rows <- function(fit, years, n) {
  timeline <- fit$timeline
  if (is.null(timeline)) {
    stop(paste("`years` without `newdata` needs a fit made with `time =`;",
               "otherwise give `newdata`: one row per year with that year's covariates,",
               "or (without `years`) a row for every day of the horizon"),
         call. = FALSE)
  }
  record <- range(c(timeline$year, timeline$extra_year))
  if (max(years) < record[[1L]]) {
    warning(sprintf("`years` (%d to %d) end before the record begins (%d): is that intended?",
                    min(years), max(years), record[[1L]]), call. = FALSE)
  }
  data <- fit_data_frame(fit)
  column <- timeline$column
  vars <- unique(unlist(lapply(fit$terms, function(tt) all.vars(stats::delete.response(tt)))))
  # a constant of the formulas (pi, an origin) is no covariate
  env <- environment(fit$terms[[1L]])
  vars <- vars[vapply(vars, function(v) {
    v %in% c(names(data), timeline$helpers, column) || is.null(env) || !exists(v, env) ||
      length(get(v, env)) != 1L
  }, TRUE)]
  helpers <- intersect(vars, timeline$helpers)
  if (length(setdiff(vars, helpers)) && (is.null(data) || is.null(column))) {
    stop(sprintf(paste("`years` without `newdata` needs the fit's data frame and its time",
                       "column to compute the covariate(s) %s; give `newdata`: one row per",
                       "year with that year's covariates, or (without `years`) a row for",
                       "every day of the horizon"), paste(vars, collapse = ", ")), call. = FALSE)
  }
  # the times of the rows, in days since 1970 (decimal years: years * 365.25)
  first_day <- if (timeline$kind == "decimal year") years * days_per_year else
    as.double(as.Date(sprintf("%d-01-01", years)))
  year_days <- if (timeline$kind == "decimal year") rep(days_per_year, length(years)) else
    as.double(as.Date(sprintf("%d-01-01", years + 1L))) - first_day
  place <- if (!is.null(timeline$season)) timeline$season else (seq_len(n) - 0.5) / n
  days <- rep(first_day, each = n) + rep(year_days, each = n) * rep(place, length(years))
  year <- rep(years, each = n)
  if (!length(vars)) return(data.frame(row = seq_along(days)))
  times <- if (length(setdiff(vars, c(helpers, column)))) {
    suppressMessages(parse_time(data[[column]], nrow(data), "time", unique = FALSE))
  }
  out <- lapply(vars, function(v) {
    if (identical(v, column)) time_values(days, timeline$kind) else
      if (v %in% helpers) time_helper_values(v, days, timeline$kind) else
        affine_covariate(data[[v]], v, times, days, year)
  })
  names(out) <- vars
  as.data.frame(out)
}

# Times in days since 1970 as the kind of time the fit was made with.
time_values <- function(days, kind) {
  switch(kind,
         "decimal year" = days / days_per_year,
         "Date" = as.Date(days, origin = "1970-01-01"),
         as.POSIXct(days * 86400, origin = "1970-01-01", tz = "UTC"))
}

# The covariate x at the new times: x = a + b * days or x = a + b * year
# exactly (to rounding) in the fit's data, else an error.
affine_covariate <- function(x, name, times, days, year) {
  ok <- !is.na(x) & is.finite(times$days)
  if (is.numeric(x) && !is.object(x) && sum(ok) >= 2L) {
    for (by in list(list(old = times$days, new = days), list(old = times$year, new = year))) {
      A <- cbind(1, by$old[ok] - by$old[ok][[1L]])
      ls <- stats::lm.fit(A, x[ok])
      tol <- 1e-8 * max(1, abs(x[ok]))
      if (all(abs(ls$residuals) <= tol)) {
        b <- ls$coefficients
        b[is.na(b)] <- 0
        return(b[[1L]] + b[[2L]] * (by$new - by$old[ok][[1L]]))
      }
    }
  }
  stop(sprintf(paste("`years` without `newdata` can compute a covariate only when it is an",
                     "affine function of the time or of the calendar year, or made from",
                     "`time` in the formulas (the time column, `year` or `doy`, as in",
                     "~ year + cos(2 * pi * doy / 365.25)); `%s` is not. Otherwise give",
                     "`newdata` with a row for every day of the horizon and its covariates",
                     "(without `years`), or one row per year for a yearly covariate"), name),
       call. = FALSE)
}

# Rows of the same covariate values contribute the same t_j(z): a horizon
# whose distinct rows each occur a multiple of g times is the same as its
# distinct rows, each occurring 1/g as often, with npy / g observations per
# year, since sum_j t_j / npy = sum_r (c_r / g) t_r / (npy / g).  Daily rows
# with yearly covariates shrink to one row a year.  list(X, npy).
compact_horizon <- function(X, npy) {
  # an offset is part of a row's value
  offsets <- lapply(X, function(A) attr(A, "offset", exact = TRUE))
  M <- do.call(cbind, c(unname(X), unname(offsets[!vapply(offsets, is.null, TRUE)])))
  # a column without repeats (a trend over daily rows) makes every row
  # distinct: no keys to build
  if (any(apply(M, 2L, anyDuplicated) == 0L)) return(list(X = X, npy = npy))
  key <- do.call(paste, c(unname(as.data.frame(M)), sep = "\r"))
  first <- !duplicated(key)
  counts <- tabulate(match(key, key[first]))
  g <- Reduce(greatest_common_divisor, counts)
  if (g <= 1L) return(list(X = X, npy = npy))
  keep <- rep(which(first), counts %/% g)
  list(X = design_rows(X, keep), npy = npy / g)
}

greatest_common_divisor <- function(a, b) {
  while (b > 0L) {
    r <- a %% b
    a <- b
    b <- r
  }
  a
}
