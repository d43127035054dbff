# Times of observations: a Date, POSIXct or decimal-year vector turned into
# calendar years, the observations per year of the record and those of a
# calendar year's block (block_set() in blocks.R makes the blocks).

days_per_year <- 365.25

# The calendar year of every time, the number of days of that year (365.25
# for decimal years) and the time in days since 1970 (for spacings).
parse_time <- function(time, n, what = "time") {
  if (inherits(time, "POSIXt")) {
    time <- as.POSIXct(time)
    kind <- "POSIXct"
  } else if (inherits(time, "Date")) {
    kind <- "Date"
  } else if (is.numeric(time) && !is.object(time)) {
    kind <- "decimal year"
  } else {
    stop(sprintf("`%s` must be a Date, a POSIXct or a vector of decimal years", what),
         call. = FALSE)
  }
  if (!is.null(dim(time)) || length(time) != n) {
    stop(sprintf("`%s` must have one value per observation (%d), not %d", what, n,
                 length(time)), call. = FALSE)
  }
  if (anyNA(time) || !all(is.finite(unclass(time)))) {
    stop(sprintf("`%s` has missing or infinite values", what), call. = FALSE)
  }
  if (kind == "decimal year") {
    # a small allowance keeps 1970 written as 1969.9999999999 in 1970
    year <- floor(time + 1e-9)
    return(list(kind = kind, year = as.integer(year), days = as.double(time) * days_per_year,
                year_days = rep(days_per_year, n)))
  }
  year <- as.POSIXlt(time)$year + 1900L
  days <- if (kind == "Date") as.double(time) else as.double(time) / 86400
  leap <- (year %% 4L == 0L & year %% 100L != 0L) | year %% 400L == 0L
  list(kind = kind, year = as.integer(year), days = days, year_days = ifelse(leap, 366, 365))
}

# Observations per year from the median spacing of the times.
spacing_npy <- function(days) {
  gaps <- diff(sort(days))
  gaps <- gaps[gaps > 0]
  if (!length(gaps)) {
    stop("`time` needs at least two distinct times to give the spacing of the observations",
         call. = FALSE)
  }
  days_per_year / stats::median(gaps)
}

# The npy of a fit given `time`: inferred from the spacing when npy is
# NULL; a given npy that agrees with neither the spacing nor the median
# number of rows of the inner calendar years (a seasonal record) within 10 %
# draws a warning.
time_npy <- function(npy, times) {
  by_spacing <- spacing_npy(times$days)
  if (is.null(npy)) return(by_spacing)
  counts <- as.vector(table(times$year))
  if (length(counts) > 2L) counts <- counts[-c(1L, length(counts))]
  by_count <- stats::median(counts)
  off <- function(ref) abs(npy / ref - 1) > 0.1
  if (off(by_spacing) && off(by_count)) {
    warning(sprintf(paste("`npy` = %g disagrees with `time`: its median spacing gives %g",
                          "observations per year, and a calendar year has a median of %g rows"),
                    npy, by_spacing, by_count), call. = FALSE)
  }
  npy
}

# What a fit keeps of its times: the calendar year of each kept row, the
# rows that only serve return levels (covariates known, y or threshold
# missing: `extra_year` and their design `extra_X`), the days of each
# calendar year and the column the times came from.
known_rows_timeline <- function(times, keep, formulas, frames, descriptors) {
  known <- Reduce(`&`, lapply(frames, stats::complete.cases))
  extra <- which(known & !keep)
  extra_X <- NULL
  if (length(extra)) {
    designs <- Map(extra_design, formulas, frames, descriptors$xlevels,
                   descriptors$contrasts, MoreArgs = list(rows = extra))
    # a factor level the kept rows never had leaves a row without a design
    usable <- Reduce(`&`, lapply(designs, function(M) stats::complete.cases(M)))
    extra <- extra[usable]
    if (length(extra)) {
      extra_X <- design_rows(designs, usable)
      names(extra_X) <- c("mu", "sigma", "xi")
    }
  }
  years <- sort(unique(times$year))
  list(kind = times$kind, column = times$column,
       year = times$year[keep], extra_year = times$year[extra], extra_X = extra_X,
       year_days = stats::setNames(times$year_days[match(years, times$year)], years))
}

# The design rows of `rows` with the factor levels and contrasts of the fit
# (NA rows for a level the fit never saw).
extra_design <- function(formula, mf, xlev, contrasts, rows) {
  mf <- mf[rows, , drop = FALSE]
  for (v in names(xlev)) mf[[v]] <- factor(as.character(mf[[v]]), levels = xlev[[v]])
  unseen <- !stats::complete.cases(mf)
  if (all(unseen)) return(matrix(NA_real_, length(rows), 1L))
  mf[unseen, ] <- mf[which(!unseen)[1L], ]
  M <- stats::model.matrix(stats::terms(formula), mf, contrasts.arg = contrasts)
  storage.mode(M) <- "double"
  M[unseen, ] <- NA
  dimnames(M) <- list(NULL, colnames(M))
  attr(M, "assign") <- NULL
  attr(M, "contrasts") <- NULL
  with_offset(M, stats::model.offset(mf))
}

# Observations per year of each calendar-year block.  A year is expected to
# have E = npy * year_days / 365.25 rows; its absent rows count as the
# average of its present ones, so the sum over the present rows is scaled by
# E / present, the same as npy * present / E observations per year, which
# is present * 365.25 / year_days whatever npy.
calendar_npy <- function(present, year_days) {
  present * days_per_year / year_days
}

# The position of every observation on the regular grid of the record's
# median spacing (1 for the first time), so that absent days become gaps.
time_grid <- function(time, n) {
  days <- parse_time(time, n)$days
  spacing <- days_per_year / spacing_npy(days)
  pos <- round((days - min(days)) / spacing) + 1
  if (anyDuplicated(pos)) {
    stop("`time` has times closer than the median spacing of the record", call. = FALSE)
  }
  pos
}

# A series put on its grid, NA where the grid has no observation.
on_grid <- function(x, pos) {
  full <- rep(NA_real_, max(pos))
  full[pos] <- x
  full
}
