# Risk ratios for many series: pp_fit_sites() gives them as columns and
# pp_fit_grid() as layers, from `attribution = list(z, factual,
# counterfactual)`, one risk_ratio() per fitted site or cell.

attribution_names <- c("rr", "rr_lower", "rr_upper", "p1", "p0")

# The checked request, or NULL without one.  z is one number, a function of
# a site's observations giving one, or (grids) a one-layer raster of the
# grid's geometry: each cell's own level.
attribution_request <- function(attribution, level, interval, grid = NULL) {
  if (is.null(attribution)) return(NULL)
  check_level(level)
  if (!is.list(attribution) || is.null(attribution$z)) {
    stop("`attribution` must be list(z, factual, counterfactual)", call. = FALSE)
  }
  z <- attribution$z
  z_raster <- NULL
  if (inherits(z, "SpatRaster")) {
    if (is.null(grid)) stop("`attribution$z` as a raster is for pp_fit_grid()", call. = FALSE)
    if (terra::nlyr(z) != 1L || !isTRUE(terra::compareGeom(z, grid, stopOnError = FALSE))) {
      stop("`attribution$z` must be one number or a one-layer raster of the grid's geometry",
           call. = FALSE)
    }
    z_raster <- z
    z <- NULL
  } else if (!is.function(z)) {
    if (!is.numeric(z) || length(z) != 1L || !is.finite(z)) {
      stop("`attribution$z` must be one number, a function of a series' values or (grids) a raster",
           call. = FALSE)
    }
  }
  list(z = z, z_raster = z_raster, factual = attribution$factual,
       counterfactual = attribution$counterfactual, level = level, interval = interval)
}

# The cells of a grid chunk with their own level z from the request's raster.
with_event_values <- function(chunk, request, row, nrows) {
  if (is.null(request$z_raster)) return(chunk$cells)
  terra::readStart(request$z_raster)
  on.exit(terra::readStop(request$z_raster))
  z <- terra::readValues(request$z_raster, row = row, nrows = nrows, col = 1,
                         ncols = terra::ncol(request$z_raster))
  Map(function(cell, i) c(cell, list(z = z[[i]])), chunk$cells, chunk$index)
}

# rr, its bounds, p1 and p0 of one fitted series (NA where z is missing).
site_attribution <- function(fit, request, z = NULL) {
  if (is.null(z)) z <- if (is.function(request$z)) request$z(fit$y) else request$z
  if (!is.numeric(z) || length(z) != 1L) {
    stop("the level z of a series must be one number", call. = FALSE)
  }
  if (is.na(z)) return(stats::setNames(rep(NA_real_, length(attribution_names)), attribution_names))
  rr <- risk_ratio(fit, z, request$factual, request$counterfactual,
                   interval = request$interval, level = request$level)
  t <- rr$table
  stats::setNames(c(t$rr, t$lower, t$upper, t$p1, t$p0), attribution_names)
}
