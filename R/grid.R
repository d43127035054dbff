# pp_fit_grid(): one pp_fit() per cell of a raster whose layers are time
# steps.  The cells are read a chunk of rows at a time (terra's block
# reading), each chunk's cells are fitted through parallel_map() by the same
# per-site machinery as pp_fit_sites(), and only the results come back,
# written chunk by chunk into the result raster: memory follows the chunk,
# not the grid.

pp_fit_grid <- function(x, threshold, npy = NULL, location = ~ 1, scale = ~ 1,
                        shape = ~ 1, covariates = NULL, periods = NULL, years = NULL,
                        level = 0.95,
                        interval = c("profile", "delta"), filename = NULL,
                        chunk_cells = NULL, variable = NULL, cluster = NULL, attribution = NULL, ...) {
  if (!requireNamespace("terra", quietly = TRUE)) {
    stop("pp_fit_grid() needs the package 'terra': install.packages(\"terra\")",
         call. = FALSE)
  }
  if (missing(x)) stop("argument `x` is missing", call. = FALSE)
  if (missing(threshold)) stop("argument `threshold` is missing", call. = FALSE)
  interval <- match.arg(interval)
  if (!is.null(periods)) {
    periods <- unique(check_periods(periods))
    check_level(level)
  } else if (!is.null(years)) {
    stop("`years` chooses the years of the return levels: give `periods` too", call. = FALSE)
  }
  if (!is.null(filename) && (!is.character(filename) || length(filename) != 1L ||
                             is.na(filename) || !nzchar(filename))) {
    stop("`filename` must be NULL or the path of the file to write", call. = FALSE)
  }
  fit_args <- check_fit_args(list(...))

  r <- grid_raster(x, variable)
  formulas <- list(location = location, scale = scale, shape = shape)
  uses_covariates <- length(unlist(lapply(formulas, function(f) {
    if (inherits(f, "formula")) all.vars(f)
  }))) > 0L
  by_year <- identical(cluster, "year")
  layers <- grid_covariates(r, covariates, needed = is.null(npy) || uses_covariates || by_year)
  npy <- grid_npy(npy, layers$calendar_year)
  cluster <- grid_clusters(cluster, layers$calendar_year, terra::nlyr(r))
  formulas <- site_formulas(formulas, layers$data, data_name = "covariates")
  columns <- lapply(stats::setNames(nm = formulas$columns), function(nm) layers$data[[nm]])
  rule <- grid_threshold(threshold, r)
  rl_request <- NULL
  level_layers <- character()
  if (!is.null(periods)) {
    chosen <- level_years(years, layers$calendar_year, npy, terra::nlyr(r))
    newdata <- list2DF(lapply(columns, function(v) v[chosen$layers]),
                       nrow = length(chosen$layers))
    # predict() gives each quantity block by block, period by period
    rl_names <- level_layer_names(periods, chosen$labels)
    rl_request <- list(periods = periods, level = level, interval = interval,
                       newdata = newdata, blocks = chosen$blocks,
                       names = unlist(rl_names, use.names = FALSE))
    # the layers: for each year and period its level, se and bounds
    level_layers <- as.vector(t(do.call(cbind, rl_names)))
  }

  att_request <- attribution_request(attribution, level, interval, grid = r)
  coef_names <- grid_coefficient_names(formulas$formulas, layers$data)
  coef_layers <- coefficient_layer_names(coef_names)
  layout <- list(coef = stats::setNames(coef_layers, coef_names),
                 se = stats::setNames(paste0("se_", coef_layers), coef_names),
                 rl = stats::setNames(nm = level_layers),
                 att = if (!is.null(att_request)) stats::setNames(nm = attribution_names))
  value_names <- c(coef_layers, paste0("se_", coef_layers), "loglik", "nobs", "n_exceed",
                   "threshold", "status", level_layers, names(layout$att))
  out <- terra::rast(r, nlyrs = length(value_names))
  names(out) <- value_names
  netcdf <- !is.null(filename) && grepl("\\.nc$", filename, ignore.case = TRUE)
  target <- if (is.null(filename) || netcdf) "" else filename
  terra::readStart(r)
  on.exit(terra::readStop(r), add = TRUE)
  if (!is.null(rule$raster)) {
    terra::readStart(rule$raster)
    on.exit(terra::readStop(rule$raster), add = TRUE)
  }
  terra::writeStart(out, filename = target, overwrite = TRUE, datatype = "FLT8S",
                    names = value_names)
  writing <- TRUE
  on.exit(if (writing) try(terra::writeStop(out), silent = TRUE), add = TRUE)

  # one progress bar and one numbering of the streams over all chunks: the
  # i-th cell with values gets the i-th stream whatever the chunks
  progress <- map_progress(terra::ncell(r))
  streams <- random_streams()
  step <- chunk_rows(chunk_cells, r)
  failures <- character()
  n_filled <- 0
  checked <- !is.function(rule$rule)
  for (row in seq(1L, terra::nrow(r), by = step)) {
    nrows <- min(step, terra::nrow(r) - row + 1L)
    chunk <- grid_chunk(r, rule$raster, row, nrows)
    chunk$cells <- with_event_values(chunk, att_request, row, nrows)
    if (!checked && length(chunk$cells)) {
      check_threshold_function(rule$rule, chunk$cells[[1]]$y)
      checked <- TRUE
    }
    if (!is.null(progress) && chunk$n_empty) progress(amount = chunk$n_empty)
    results <- parallel_map(chunk$cells, fit_site, npy = npy, formulas = formulas$formulas,
                            threshold = rule$rule, fit_args = fit_args,
                            rl_request = rl_request, att_request = att_request,
                            columns = columns, cluster = cluster, streams = streams,
                            progress = progress, scheduling = 2)
    values <- matrix(NA_real_, chunk$n, length(value_names),
                     dimnames = list(NULL, value_names))
    values[, "status"] <- 3
    for (i in seq_along(results)) {
      values[chunk$index[i], ] <- cell_values(results[[i]], layout, value_names)
    }
    n_filled <- n_filled + length(results)
    failed <- vapply(results, function(res) res$status != "ok", TRUE)
    failures <- c(failures, vapply(results[failed], function(res) res$message, ""))
    terra::writeValues(out, values, row, nrows)
  }
  out <- terra::writeStop(out)
  writing <- FALSE
  if (netcdf) out <- write_grid_netcdf(out, filename)
  if (length(failures)) warn_failed_cells(failures, n_filled)
  out
}

# The cells of rows row..row+nrows-1 with at least one value, each as the
# per-site fit expects it (observations, and per-layer thresholds when
# given), with their positions in the chunk.
grid_chunk <- function(r, threshold_raster, row, nrows) {
  # one layer per row: each cell's series is a contiguous column, which is
  # cheaper to take out than a row of the cells-by-layers matrix
  values <- t(terra::readValues(r, row = row, nrows = nrows, col = 1, ncols = terra::ncol(r),
                                mat = TRUE))
  dimnames(values) <- NULL
  filled <- which(colSums(!is.na(values)) > 0)
  u <- if (!is.null(threshold_raster)) {
    t(unname(terra::readValues(threshold_raster, row = row, nrows = nrows, col = 1,
                               ncols = terra::ncol(r), mat = TRUE)))
  }
  cells <- lapply(filled, function(i) {
    list(y = values[, i], u = if (!is.null(u)) u[, i])
  })
  list(cells = cells, index = filled, n = ncol(values), n_empty = ncol(values) - length(filled))
}

# The result row of one cell as the values of the layers `value_names`;
# `layout` maps the names of its coefficients, standard errors and levels
# to their layers.
cell_values <- function(res, layout, value_names) {
  v <- stats::setNames(rep(NA_real_, length(value_names)), value_names)
  put <- function(x, layer) {
    at <- layer[names(x)]
    v[at[!is.na(at)]] <<- x[!is.na(at)]
  }
  put(res$coef, layout$coef)
  put(res$se, layout$se)
  put(res$rl, layout$rl)
  put(res$att, layout$att)
  v[c("loglik", "nobs", "n_exceed", "threshold")] <-
    c(res$loglik, res$nobs, res$n_exceed, res$threshold)
  v[["status"]] <- match(res$status, c("ok", "not converged", "error")) - 1
  v
}

# Coefficient names as pp_fit() gives them: the columns of each formula's
# model matrix on the covariates.
grid_coefficient_names <- function(formulas, data) {
  if (any(vapply(formulas, has_smooths, TRUE))) return(smooth_coefficient_names(formulas, data))
  names <- Map(function(f, a) {
    data <- if (ncol(data)) data else data.frame(row = seq_len(nrow(data)))
    paste0(a, ":", colnames(stats::model.matrix(f, stats::model.frame(f, data))))
  }, formulas, c("mu", "sigma", "xi"))
  unlist(names, use.names = FALSE)
}

# NetCDF through GDAL would lose the layer names: one variable per layer,
# named after it (the layer names are syntactic, which NetCDF accepts).
write_grid_netcdf <- function(out, filename) {
  layers <- terra::sds(lapply(seq_len(terra::nlyr(out)), function(i) out[[i]]))
  names(layers) <- names(out)
  terra::writeCDF(layers, filename, overwrite = TRUE, prec = "double")
  out
}

warn_failed_cells <- function(messages, n_cells) {
  reasons <- sort(table(messages), decreasing = TRUE)
  shown <- utils::head(reasons, 3L)
  warning(sprintf("pp_fit_grid: %d of %d cells with values have no estimates (layer `status`): %s%s",
                  length(messages), n_cells,
                  paste(sprintf("%d: %s", shown, names(shown)), collapse = "; "),
                  if (length(reasons) > 3L) "; ..." else ""),
          call. = FALSE)
}

# The clusters of the layers (adjust.R): "year" for the calendar years of
# the layers' times, or one value per layer; NULL for none.
grid_clusters <- function(cluster, calendar_year, n_layers) {
  if (is.null(cluster)) return(NULL)
  if (identical(cluster, "year")) return(calendar_year)
  if (!is.atomic(cluster) || !is.null(dim(cluster)) || length(cluster) != n_layers) {
    stop(sprintf("`cluster` must be \"year\" or one value per layer of `x` (%d)", n_layers),
         call. = FALSE)
  }
  cluster
}
