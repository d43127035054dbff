# Covariates made from `time =`: formulas of a dated fit may use `year` (the
# calendar year) and `doy` (the day of the year, 1 on 1 January, with the
# fraction of the day for times of day) without a column of that name, for
# example location = ~ year + cos(2 * pi * doy / 365.25).  The fit records
# which it used, so that new rows (predict(), `years =` horizons, return
# periods of future years) compute them from their own times.

time_helper_names <- c("year", "doy")

# The helper `name` at times in days since 1970 (decimal years: years *
# 365.25) of the given kind.
time_helper_values <- function(name, days, kind) {
  if (kind == "decimal year") {
    t <- days / days_per_year
    year <- floor(t + 1e-9)
    return(switch(name, year = year, doy = (t - year) * days_per_year + 1))
  }
  day <- floor(days)
  lt <- as.POSIXlt(as.Date(day, origin = "1970-01-01"))
  switch(name, year = lt$year + 1900, doy = lt$yday + 1 + (days - day))
}

# The helpers the formulas use that `data` has no column for.
used_time_helpers <- function(formulas, data) {
  vars <- unique(unlist(lapply(formulas, function(f) if (inherits(f, "formula")) all.vars(f))))
  setdiff(intersect(time_helper_names, vars), names(data))
}

# `data` (or a data frame of n rows) with the helper columns added.
with_time_helpers <- function(data, times, helpers, n) {
  if (!length(helpers)) return(data)
  if (is.null(data)) {
    data <- structure(list(), row.names = c(NA_integer_, -n), class = "data.frame")
  }
  for (h in helpers) data[[h]] <- time_helper_values(h, times$days, times$kind)
  data
}

# New rows with the helpers of the fit computed from their time column
# (when they have it and lack the helper).
newdata_time_helpers <- function(fit, newdata) {
  helpers <- setdiff(fit$timeline$helpers, names(newdata))
  column <- fit$timeline$column
  if (!length(helpers) || is.null(column) || !column %in% names(newdata)) return(newdata)
  times <- suppressMessages(parse_time(newdata[[column]], nrow(newdata),
                                       paste0("newdata$", column), unique = FALSE))
  with_time_helpers(newdata, times, helpers, nrow(newdata))
}

# The times of a dated record as pp_fit() and threshold_select() take them
# (`time_expr` the unevaluated argument, n rows): parsed, npy from the
# dates (or a given `npy`, NULL when not given, checked against them), and
# `year` and `doy` added to data where `formulas` use them.
# list(times, npy, data).
dated_record <- function(time_expr, data, env, npy, n, formulas) {
  times <- parse_time(column_argument(time_expr, data, env, "time"), n)
  dated <- time_npy(npy, times)
  times$npy_from <- dated$from
  times$season <- dated$season
  times$column <- column_name(time_expr, data)
  times$helpers <- used_time_helpers(formulas, data)
  list(times = times, npy = dated$npy, data = with_time_helpers(data, times, times$helpers, n))
}
