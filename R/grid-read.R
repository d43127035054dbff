# The inputs of pp_fit_grid(), checked before any cell is read: the raster
# (a SpatRaster or a NetCDF variable), the covariates of its layers, the
# observations per year, the threshold, and the rows read at a time.

# A SpatRaster from `x`: the raster itself, or `variable` of the file `x`.
grid_raster <- function(x, variable) {
  if (inherits(x, "SpatRaster")) {
    if (!is.null(variable)) {
      stop("`variable` is for a file; `x` is already a SpatRaster", call. = FALSE)
    }
    return(x)
  }
  if (!is.character(x) || length(x) != 1L || is.na(x)) {
    stop("`x` must be a terra SpatRaster or the path of a NetCDF file", call. = FALSE)
  }
  if (!file.exists(x)) stop(sprintf("`x`: the file \"%s\" does not exist", x), call. = FALSE)
  if (!is.null(variable) && (!is.character(variable) || length(variable) != 1L ||
                             is.na(variable))) {
    stop("`variable` must be NULL or the name of one variable of the file `x`", call. = FALSE)
  }
  # terra lists the variables of a file with several; with one, terra::rast()
  # would return it whatever `variable` says.
  variables <- tryCatch(terra::describe(x, sds = TRUE)$var, error = function(e) NULL)
  opened <- if (!length(variables)) {
    r <- tryCatch(terra::rast(x), error = function(e) {
      stop(sprintf("`x`: terra cannot read \"%s\": %s", x, conditionMessage(e)), call. = FALSE)
    })
    variables <- unique(terra::varnames(r))
    r
  }
  if (is.null(variable)) {
    if (length(variables) > 1L) {
      stop(sprintf("`x` holds the variables %s: choose one with `variable`",
                   paste(variables, collapse = ", ")), call. = FALSE)
    }
    return(if (is.null(opened)) terra::rast(x, subds = 1) else opened)
  }
  if (!variable %in% variables) {
    stop(sprintf("`variable`: \"%s\" is not a variable of \"%s\", which holds %s",
                 variable, x, paste(variables, collapse = ", ")), call. = FALSE)
  }
  if (is.null(opened)) terra::rast(x, subds = variable) else opened
}

# Decimal years of dates or date-times: the calendar year plus the elapsed
# fraction of it.
decimal_years <- function(time) {
  tz <- attr(time, "tzone")
  lt <- as.POSIXlt(time, tz = if (length(tz) && nzchar(tz[1])) tz[1] else "UTC")
  year <- lt$year + 1900
  days <- ifelse((year %% 4 == 0 & year %% 100 != 0) | year %% 400 == 0, 366, 365)
  year + (lt$yday + (lt$hour + (lt$min + lt$sec / 60) / 60) / 24) / days
}

# The covariates of the layers (a data frame with one row per layer) and the
# calendar year of every layer (NULL without time information).  With time
# information they hold `time` and `year` (decimal years), and the columns of
# `covariates` besides.
grid_covariates <- function(r, covariates, needed) {
  n_layers <- terra::nlyr(r)
  time <- tryCatch(terra::time(r), error = function(e) NULL)
  has_time <- length(time) == n_layers && !anyNA(time)
  if (!is.null(covariates) && (!is.data.frame(covariates) || nrow(covariates) != n_layers)) {
    stop(sprintf("`covariates` must be a data frame with one row per layer of `x` (%d)",
                 n_layers), call. = FALSE)
  }
  if (!has_time) {
    if (is.null(covariates) && needed) {
      stop("`x` has no time information (terra::time(x) is empty): set it with ",
           "terra::time(x) <- dates, or give `covariates` and `npy`", call. = FALSE)
    }
    data <- if (is.null(covariates)) list2DF(list(), nrow = n_layers) else covariates
    return(list(data = data, calendar_year = NULL))
  }
  if (inherits(time, c("Date", "POSIXt"))) {
    check_unique_times(time, "terra::time(x)")
    year <- decimal_years(time)
  } else if (is.numeric(time)) {
    year <- as.double(time)        # terra gives years (and only years) as numbers
  } else {
    stop("`x` has time information terra gives as neither dates nor years", call. = FALSE)
  }
  data <- data.frame(time = time, year = year)
  if (!is.null(covariates)) data[names(covariates)] <- covariates
  list(data = data, calendar_year = floor(year + 1e-9))
}

# Observations per year: given, or the layers per calendar year.
grid_npy <- function(npy, calendar_year) {
  if (!is.null(npy)) {
    check_positive_number(npy, "npy")
    return(npy)
  }
  if (is.null(calendar_year)) {
    stop("`npy` is needed when `x` has no time information", call. = FALSE)
  }
  round(length(calendar_year) / length(unique(calendar_year)))
}

# The years whose return levels are given, in time order, as labels (calendar years, or
# without time information the numbers of the blocks of npy layers), their
# layers, and the label of each of those layers.  By default the last full
# year: the last calendar year with as many layers as most years (a
# trailing part-year is left out), or the last complete block of npy layers.
level_years <- function(years, calendar_year, npy, n_layers) {
  if (is.null(calendar_year)) {
    if (floor(n_layers / npy + 1e-9) < 1 || npy != round(npy)) {
      stop(sprintf(paste("return levels need whole years: the %d layers of `x` do not",
                         "make a year of `npy` = %g layers"), n_layers, npy), call. = FALSE)
    }
    b <- block_set(npy, pos = seq_len(n_layers), n_all = n_layers)
    full <- b$labels
    what <- sprintf("without time information the years are the blocks of `npy` = %g layers, 1 to %d",
                    npy, length(b$labels))
  } else {
    b <- block_set(npy, years = calendar_year)
    counts <- stats::setNames(lengths(b$rows), b$labels)
    full <- b$labels[counts >= stats::median(counts)]
    what <- sprintf("the layers of `x` cover the years %g to %g",
                    min(calendar_year), max(calendar_year))
  }
  if (is.null(years)) {
    years <- max(full)
  } else {
    if (!is.numeric(years) || !length(years) || anyNA(years) || any(years != round(years))) {
      stop("`years` must be NULL or whole numbers, the years of the levels, such as c(1995, 2024)",
           call. = FALSE)
    }
    years <- unique(as.vector(years))
    absent <- setdiff(years, b$labels)
    if (length(absent)) {
      stop(sprintf("`years`: %s %s not among the years of `x`: %s",
                   paste(absent, collapse = ", "), if (length(absent) > 1L) "are" else "is",
                   what), call. = FALSE)
    }
    part <- setdiff(years, full)
    if (length(part)) {
      stop(sprintf(paste("`years`: %s: too few layers for a yearly return level (a full",
                         "year of `x` has %d)"),
                   paste(sprintf("%g has only %d layers", part, counts[as.character(part)]),
                         collapse = ", "),
                   max(counts)), call. = FALSE)
    }
  }
  # in the order of the layers, as predict() gives its blocks
  layer_year <- b$labels[b$of_row]
  layers <- which(layer_year %in% years)
  list(labels = unique(layer_year[layers]), layers = layers, blocks = layer_year[layers])
}

# The threshold as the workers use it: a number or a function (`rule`), or a
# raster of one layer (one threshold per cell) or one per layer of `x`.
grid_threshold <- function(threshold, r) {
  if (inherits(threshold, "SpatRaster")) {
    same <- isTRUE(terra::compareGeom(r, threshold, stopOnError = FALSE))
    if (!same) {
      stop("`threshold` is a raster of another geometry than `x` (rows, columns, ",
           "extent or coordinate reference system differ)", call. = FALSE)
    }
    if (!terra::nlyr(threshold) %in% c(1L, terra::nlyr(r))) {
      stop(sprintf("`threshold` must have one layer or one per layer of `x` (%d), not %d",
                   terra::nlyr(r), terra::nlyr(threshold)), call. = FALSE)
    }
    return(list(raster = threshold))
  }
  if (is.function(threshold)) return(list(rule = threshold))
  if (is.numeric(threshold) && length(threshold) == 1L && is.finite(threshold)) {
    return(list(rule = as.double(threshold)))
  }
  stop("`threshold` must be one finite number, a SpatRaster of thresholds with the ",
       "geometry of `x`, or a function of a cell's values", call. = FALSE)
}

# A threshold function is tried on the first cell with values before any
# fit, so that a wrong result stops the call instead of failing every cell.
check_threshold_function <- function(rule, y) {
  u <- tryCatch(rule(y), error = function(e) {
    stop(sprintf("`threshold` (a function) failed on the first cell with values: %s",
                 conditionMessage(e)), call. = FALSE)
  })
  if (!is.numeric(u) || !length(u) %in% c(1L, length(y))) {
    stop(sprintf(paste("`threshold` (a function) must return one number or one per layer",
                       "(%d); on the first cell with values it returned %d %s"),
                 length(y), length(u), if (is.numeric(u)) "numbers" else class(u)[1]),
         call. = FALSE)
  }
  invisible(u)
}

# Rows of the raster read at a time: about `chunk_cells` cells, at least one row.
chunk_rows <- function(chunk_cells, r) {
  if (is.null(chunk_cells)) {
    # about 2^23 values (64 MB of doubles) per chunk
    chunk_cells <- max(1, floor(2^23 / terra::nlyr(r)))
  } else if (!is.numeric(chunk_cells) || length(chunk_cells) != 1L ||
             !isTRUE(chunk_cells >= 1)) {
    stop("`chunk_cells` must be NULL or a number of cells >= 1", call. = FALSE)
  }
  as.integer(min(terra::nrow(r), max(1, floor(chunk_cells / terra::ncol(r)))))
}
