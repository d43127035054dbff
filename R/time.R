# Times of observations: a Date, POSIXct or decimal-year vector turned into
# calendar years, the observations per year of the record and those of a
# calendar year's block (block_set() in blocks.R makes the blocks).

days_per_year <- 365.25

# The calendar year of every time, the number of days of that year (365.25
# for decimal years) and the time in days since 1970 (for spacings).
# Character times in ISO form are read as dates (as_time()); a time given
# twice is an error unless `unique` is FALSE (new rows, several sites).
parse_time <- function(time, n, what = "time", unique = TRUE) {
  time <- as_time(time, what)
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
  if (unique) check_unique_times(time, what)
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

# Strings (or a factor of them) in ISO form, "1997-07-28" or
# "1997-07-28 06:00[:00]", become a Date or a POSIXct (UTC), with a message
# that says so; other strings are an error that shows the conversion to make.
as_time <- function(time, what = "time") {
  if (is.factor(time)) time <- as.character(time)
  if (!is.character(time)) return(time)
  known <- time[!is.na(time)]
  date_form <- "^[0-9]{4}-[0-9]{2}-[0-9]{2}$"
  clock_form <- "^[0-9]{4}-[0-9]{2}-[0-9]{2}[ T][0-9]{2}:[0-9]{2}(:[0-9]{2})?$"
  parsed <- NULL
  if (length(known) && all(grepl(date_form, known))) {
    parsed <- as.Date(time, format = "%Y-%m-%d")
    how <- sprintf("as.Date(%s)", what)
  } else if (length(known) && all(grepl(clock_form, known))) {
    clock <- sub("T", " ", time, fixed = TRUE)
    parsed <- as.POSIXct(clock, tz = "UTC", tryFormats = c("%Y-%m-%d %H:%M:%OS", "%Y-%m-%d %H:%M"))
    how <- sprintf("as.POSIXct(%s, tz = \"UTC\")", what)
  }
  bad <- if (is.null(parsed)) {
    which(!is.na(time) & !grepl(date_form, time) & !grepl(clock_form, time))[1L]
  } else which(is.na(parsed) & !is.na(time))[1L]
  # (a mix of dates and times of day)
  if (is.null(parsed) && is.na(bad)) bad <- which(!grepl(date_form, time))[1L]
  if (!is.na(bad)) {
    stop(sprintf(paste("`%s` is text that is not an ISO date (row %d is \"%s\"): convert it",
                       "first, for example with as.Date(%s, format = \"%%d/%%m/%%Y\") for",
                       "\"28/07/1997\", or as.POSIXct() for times of day"),
                 what, bad, time[[bad]], what), call. = FALSE)
  }
  message(sprintf("`%s`: ISO date strings read with %s", what, how))
  parsed
}

# A time given twice is an error that names the first repeat.
check_unique_times <- function(time, what = "time") {
  again <- anyDuplicated(time)
  if (again) {
    first <- match(time[[again]], time)
    stop(sprintf("`%s` has duplicated times: the first is %s (rows %d and %d)", what,
                 format(time[[again]]), first, again), call. = FALSE)
  }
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

# Observations per year that the dates give, and how (`from`, for prints).
# A record whose times, over two calendar years or more and a year or more
# from first to last, cover less than 90 %
# of the calendar (a summer-only or wet-season record) holds the
# observations of its typical year: the median count of its inner calendar
# years (of all its years when it has only two), so a year with a gap does
# not count.  Any other record has the observations of its median spacing.
dates_npy <- function(times) {
  by_spacing <- spacing_npy(times$days)
  counts <- as.vector(table(times$year))
  # (a record shorter than a year cannot cover the calendar, seasonal or not)
  if (length(counts) >= 2L && diff(range(times$days)) >= 365) {
    # the place of each time in its year, in as many bins as a year can hold
    # observations (at most one a day)
    bins <- max(1, min(365, round(by_spacing)))
    start <- if (times$kind == "decimal year") times$year * days_per_year else
      as.double(as.Date(sprintf("%d-01-01", times$year)))
    fraction <- (times$days - start) / times$year_days
    covered <- length(unique(floor(fraction * bins + 1e-6) %% bins)) / bins
    if (covered < 0.9) {
      typical <- stats::median(if (length(counts) > 2L) counts[-c(1L, length(counts))] else counts)
      # the places in the year of the rows of a typical year, for the rows
      # of new years
      full <- as.integer(names(table(times$year)))[counts == round(typical)]
      season <- if (length(full)) sort(fraction[times$year == full[[1L]]])
      return(list(npy = typical, seasonal = TRUE, season = season,
                  from = sprintf(paste("a seasonal record: its dates cover %.0f%% of the",
                                       "calendar, and its typical year holds %g"),
                                 100 * covered, typical)))
    }
  }
  list(npy = by_spacing, seasonal = FALSE, from = "from the spacing of the dates")
}

# The npy of a fit given `time` and how it was set: the dates' own
# (dates_npy()) when npy is NULL; a given npy that differs from it by more
# than 10 % draws a warning.  list(npy, from, season).
time_npy <- function(npy, times) {
  dates <- dates_npy(times)
  if (is.null(npy)) return(dates[c("npy", "from", "season")])
  if (abs(npy / dates$npy - 1) > 0.1) {
    warning(sprintf(paste("`npy` = %g disagrees with `time`: the dates give %g observations",
                          "per year (%s)"), npy, dates$npy, dates$from), call. = FALSE)
  }
  list(npy = npy, from = "given", season = dates$season)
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
  list(kind = times$kind, column = times$column, npy_from = times$npy_from,
       helpers = times$helpers, season = times$season,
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

# Observations per year of each calendar-year block: the block is its whole
# year, whose own rows (365 or 366 days, or a season's) are one year, so
# its absent rows count as the average of its present ones, and the block
# has as many observations per year as it has present rows.  A leap year
# is then one year, as any other, and yearly levels have no leap-year
# sawtooth.
calendar_npy <- function(present) {
  as.double(present)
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
