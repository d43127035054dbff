# pp_fit_grid(): every cell of a raster equals a separate pp_fit() on that
# cell's series, however the cells are read and wherever they are fitted.

skip_if_not_installed("terra")
skip_if_not_installed("future.apply")

# A 3 x 4 grid of three years of daily values (2000 to 2002) from the
# point-process model with a location trend that differs by cell.  Cell 1 is
# all missing (the sea); cell 7 is constant, so it has no exceedance and its
# fit fails.  By inversion, y = mu + sigma ((-npy log U)^(-xi) - 1) / xi has
# distribution G^(1/npy), G the GEV distribution.
grid_fixture <- function() {
  set.seed(22)
  days <- seq(as.Date("2000-01-01"), as.Date("2002-12-31"), by = "day")
  n_cells <- 12
  year <- as.numeric(format(days, "%Y")) - 2000
  mu <- outer(seq(20, 31, length.out = n_cells), rep(1, length(days))) +
    outer(seq(-1, 1, length.out = n_cells), year)
  y <- mu + 5 * expm1(-0.1 * log(-365 * log(matrix(stats::runif(length(mu)), n_cells)))) / 0.1
  y[1, ] <- NA
  y[7, ] <- 10
  y[5, c(3, 400)] <- NA
  r <- terra::rast(nrows = 3, ncols = 4, nlyrs = length(days), xmin = 10, xmax = 14,
                   ymin = 40, ymax = 43, crs = "EPSG:4326")
  terra::values(r) <- y
  terra::time(r) <- days
  r
}

# The covariates pp_fit_grid() gives a cell by default.
grid_days <- function(r) {
  days <- terra::time(r)
  leap <- as.numeric(format(days, "%Y")) %% 4 == 0
  data.frame(time = days, year = as.numeric(format(days, "%Y")) +
               (as.numeric(format(days, "%j")) - 1) / ifelse(leap, 366, 365))
}

# The layer of a coefficient named as coef() names it, spelled out
# independently of the package: mu:(Intercept) -> mu_intercept, mu:year -> mu_year.
grid_layer_of <- function(coef_names) {
  sub("^(mu|sigma|xi):\\(Intercept\\)$", "\\1_intercept", sub("^(mu|sigma|xi):(\\w+)$", "\\1_\\2", coef_names))
}

expect_cells_equal_fits <- function(g, series, threshold, data, info, ...) {
  for (cell in seq_along(series)) {
    y <- series[[cell]]
    values <- unlist(terra::values(g)[cell, ])
    if (all(is.na(y))) {
      expect_identical(values[["status"]], 3, info = info)
      next
    }
    u <- if (is.function(threshold)) threshold(y) else threshold[[cell]]
    fit <- tryCatch(suppressWarnings(pp_fit(y, threshold = u, npy = 365, data = data, ...),
                                     classes = "pp_weak_fit"), error = identity)
    if (inherits(fit, "error")) {
      expect_identical(values[["status"]], 2, info = info)
      expect_true(all(is.na(values[startsWith(names(values), "mu_")])), info = info)
      next
    }
    est <- coef(fit)
    layers <- grid_layer_of(names(est))
    expect_equal(values[layers], est, tolerance = 1e-8, ignore_attr = TRUE, info = info)
    expect_equal(values[paste0("se_", layers)], sqrt(diag(vcov(fit))),
                 tolerance = 1e-8, ignore_attr = TRUE, info = info)
    expect_equal(values[c("loglik", "nobs", "n_exceed", "status")],
                 c(loglik = as.numeric(logLik(fit)), nobs = nobs(fit), n_exceed = fit$n_exceed,
                   status = 0), tolerance = 1e-10, info = info)
  }
}

test_that("each cell equals a separate pp_fit, whatever the threshold and the chunks", {
  r <- grid_fixture()
  series <- lapply(seq_len(terra::ncell(r)), function(i) as.numeric(r[i]))
  u_raster <- terra::rast(r, nlyrs = 1)
  terra::values(u_raster) <- seq(10, 21, length.out = 12)
  q95 <- function(y) stats::quantile(y, 0.95, na.rm = TRUE, names = FALSE)
  cases <- list(
    list(name = "one number", threshold = 12, cell_u = rep(12, 12)),
    list(name = "a raster", threshold = u_raster, cell_u = seq(10, 21, length.out = 12)),
    list(name = "a function", threshold = q95, cell_u = q95))
  for (case in cases) {
    warned <- character()
    g <- withCallingHandlers(
      pp_fit_grid(r, case$threshold, location = ~ year, chunk_cells = 4),
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    expect_true(terra::compareGeom(g, r), info = case$name)
    expect_cells_equal_fits(g, series, case$cell_u, grid_days(r), case$name,
                            location = ~ year)
    expect_match(warned, "^pp_fit_grid: 1 of 11 cells with values have no estimates",
                 all = TRUE, info = case$name)
  }
  # the default npy is the layers per calendar year; one chunk of all rows
  # gives the same raster as chunks of one row
  whole <- suppressWarnings(pp_fit_grid(r, q95, location = ~ year))
  expect_identical(terra::values(whole), terra::values(g))
})

test_that("return levels of the last full year, or of chosen years, equal predict() of a separate fit", {
  # two cells and 2000 to 2002 without the last 100 days: 2002 is a part-year,
  # so the levels are by default those of 2001
  r <- terra::crop(grid_fixture()[[1:996]], terra::ext(11, 13, 42, 43))
  d <- grid_days(r)
  last <- pp_fit_grid(r, 10, location = ~ year, periods = c(10, 100))
  chosen <- pp_fit_grid(r, 10, location = ~ year, periods = c(10, 100), years = c(2001, 2000))
  coef_layers <- c("mu_intercept", "mu_year", "sigma_intercept", "xi_intercept")
  expect_identical(names(last), c(coef_layers, paste0("se_", coef_layers), "loglik", "nobs",
                                  "n_exceed", "threshold", "status",
                                  "rl_10_2001", "se_rl_10_2001", "rl_10_2001_lower",
                                  "rl_10_2001_upper", "rl_100_2001", "se_rl_100_2001",
                                  "rl_100_2001_lower", "rl_100_2001_upper"))
  expect_identical(names(chosen)[grep("^rl_100", names(chosen))],
                   c("rl_100_2000", "rl_100_2000_lower", "rl_100_2000_upper",
                     "rl_100_2001", "rl_100_2001_lower", "rl_100_2001_upper"))
  for (cell in 1:2) {
    fit <- suppressWarnings(pp_fit(as.numeric(r[cell]), threshold = 10, npy = 365, data = d,
                                   location = ~ year), classes = "pp_weak_fit")
    for (year in c(2000, 2001)) {
      rl <- predict(fit, d[format(d$time, "%Y") == year, ], type = "return_level",
                    periods = c(10, 100), se.fit = TRUE, interval = "profile")
      layers <- paste0(c("rl_10_", "rl_100_", "se_rl_100_", "rl_10_", "rl_100_"), year,
                       c("", "", "", "_lower", "_upper"))
      expected <- c(rl$level, rl$se[2], rl$lower[1], rl$upper[2])
      expect_equal(unlist(terra::values(chosen)[cell, layers]), expected,
                   tolerance = 1e-8, ignore_attr = TRUE, info = paste(cell, year))
      if (year == 2001) {
        expect_equal(unlist(terra::values(last)[cell, layers]), expected,
                     tolerance = 1e-8, ignore_attr = TRUE, info = paste(cell, year))
      }
    }
  }
  delta <- pp_fit_grid(r, 10, location = ~ year, periods = 100, interval = "delta")
  z <- stats::qnorm(0.975)
  expect_equal(terra::values(delta[["rl_100_2001_upper"]] - delta[["rl_100_2001"]]),
               terra::values(z * delta[["se_rl_100_2001"]]), ignore_attr = TRUE)

  # without time information the years are the blocks of npy layers
  bare <- terra::deepcopy(r)
  terra::time(bare) <- NULL
  blocks <- pp_fit_grid(bare, 10, npy = 365, periods = 100, years = 2, interval = "delta",
                        covariates = d["year"], location = ~ year)
  fit <- suppressWarnings(pp_fit(as.numeric(r[1]), threshold = 10, npy = 365, data = d,
                                 location = ~ year), classes = "pp_weak_fit")
  rl <- predict(fit, d[366:730, ], type = "return_level", periods = 100, interval = "delta")
  expect_equal(unlist(terra::values(blocks)[1, c("rl_100_2", "rl_100_2_upper")]),
               c(rl$level, rl$upper), tolerance = 1e-8, ignore_attr = TRUE)
})

test_that("a NetCDF variable is read as a separate reader sees it, and results are written", {
  skip_if_not_installed("ncdf4")
  r <- grid_fixture()[[1:730]]
  dir <- withr::local_tempdir()
  path <- file.path(dir, "grid.nc")
  terra::writeCDF(terra::sds(list(pr = r, other = r * 2)), path, prec = "double")
  out_tif <- file.path(dir, "fits.tif")
  out_nc <- file.path(dir, "fits.nc")
  g <- suppressWarnings(pp_fit_grid(path, 12, variable = "pr", filename = out_tif))
  expect_identical(names(terra::rast(out_tif)), names(g))
  expect_equal(terra::values(terra::rast(out_tif)), terra::values(g), ignore_attr = TRUE)

  # each cell's series through ncdf4, found by its coordinates
  nc <- ncdf4::nc_open(path)
  on.exit(ncdf4::nc_close(nc), add = TRUE)
  pr <- ncdf4::ncvar_get(nc, "pr")
  lon <- ncdf4::ncvar_get(nc, names(nc$dim)[grepl("lon|^x", names(nc$dim))][1])
  lat <- ncdf4::ncvar_get(nc, names(nc$dim)[grepl("lat|^y", names(nc$dim))][1])
  xy <- terra::xyFromCell(g, seq_len(terra::ncell(g)))
  series <- lapply(seq_len(nrow(xy)), function(i) {
    pr[which.min(abs(lon - xy[i, 1])), which.min(abs(lat - xy[i, 2])), ]
  })
  expect_cells_equal_fits(g, series, rep(12, 12), NULL, "NetCDF")

  g2 <- suppressWarnings(pp_fit_grid(path, 12, variable = "pr", filename = out_nc))
  written <- terra::rast(out_nc, subds = "mu_intercept")
  expect_equal(terra::values(written), terra::values(g2[["mu_intercept"]]), ignore_attr = TRUE)
})

test_that("results are identical on 2 workers and with covariates of one's own", {
  r <- grid_fixture()[[1:730]]
  # a covariate per layer besides time and year, such as a global temperature
  covariates <- data.frame(warming = rep(c(0.1, 0.4), c(366, 364)))
  run <- function() suppressWarnings(
    pp_fit_grid(r, 12, location = ~ warming, covariates = covariates, chunk_cells = 8))
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  sequential <- run()
  future::plan(future::multisession, workers = 2)
  parallel <- run()
  future::plan(future::sequential)
  expect_identical(terra::values(parallel), terra::values(sequential))
  y <- as.numeric(r[4])
  fit <- suppressWarnings(pp_fit(y, 12, npy = 365, data = covariates, location = ~ warming),
                          classes = "pp_weak_fit")
  expect_equal(unlist(terra::values(sequential)[4, c("mu_intercept", "mu_warming")]),
               coef(fit)[c("mu:(Intercept)", "mu:warming")], tolerance = 1e-8, ignore_attr = TRUE)
})

test_that("bad input stops with a message naming the argument", {
  r <- grid_fixture()[[1:400]]
  bare <- terra::deepcopy(r)                 # (terra changes time in place)
  terra::time(bare) <- NULL                  # the same values, no time
  twice <- terra::deepcopy(r)                # a day given twice
  terra::time(twice) <- replace(terra::time(r), 11, terra::time(r)[[10]])
  other <- terra::rast(nrows = 3, ncols = 5, nlyrs = 1, xmin = 10, xmax = 14, ymin = 40,
                       ymax = 43, crs = "EPSG:4326", vals = 30)
  dir <- withr::local_tempdir()
  path <- file.path(dir, "two.nc")
  if (requireNamespace("ncdf4", quietly = TRUE)) {
    terra::writeCDF(terra::sds(list(pr = r, tas = r)), path)
  }
  cases <- list(
    list(quote(pp_fit_grid(bare, 30)), "`x` has no time information"),
    list(quote(pp_fit_grid(twice, 30)),
         "`terra::time\\(x\\)` has duplicated times: the first is 2000-01-10 \\(rows 10 and 11\\)"),
    list(quote(pp_fit_grid(bare, 30, npy = 365, location = ~ year)), "`x` has no time information"),
    list(quote(pp_fit_grid(file.path(dir, "none.nc"), 30)), "`x`: the file .* does not exist"),
    list(quote(pp_fit_grid(r, other)), "`threshold` is a raster of another geometry"),
    list(quote(pp_fit_grid(r, function(y) c(1, 2))),
         "`threshold` \\(a function\\) must return one number or one per layer \\(400\\); .* returned 2"),
    list(quote(pp_fit_grid(r, "30")), "`threshold` must be one finite number"),
    list(quote(pp_fit_grid(r, 30, covariates = data.frame(a = 1:3))),
         "`covariates` must be a data frame with one row per layer of `x` \\(400\\)"),
    list(quote(pp_fit_grid(r, 30, chunk_cells = 0)), "`chunk_cells` must be"),
    list(quote(pp_fit_grid(r, 12, years = 2000)), "`years` chooses .*: give `periods` too"),
    list(quote(pp_fit_grid(r, 12, periods = 100, years = c(2000, 2005))),
         "`years`: 2005 is not among the years of `x`: the layers of `x` cover the years 2000 to 2001"),
    list(quote(pp_fit_grid(r, 12, periods = 100, years = 2001)),
         "`years`: 2001 has only 34 layers: too few .* \\(a full year of `x` has 366\\)"),
    list(quote(pp_fit_grid(r, 12, periods = 100, years = 2000.5)), "`years` must be NULL or whole numbers"),
    list(quote(pp_fit_grid(bare, 12, npy = 365, periods = 100, years = 3)),
         "`years`: 3 is not among .*blocks of `npy` = 365 layers, 1 to 1"),
    list(quote(pp_fit_grid(r, 30, location = ~ gmt)), "`gmt` in the location formula is neither a column of `covariates`"))
  if (requireNamespace("ncdf4", quietly = TRUE)) {
    cases <- c(cases, list(
      list(quote(pp_fit_grid(path, 12, variable = "rain")),
           "`variable`: \"rain\" is not a variable of .*, which holds pr, tas"),
      list(quote(pp_fit_grid(path, 30)), "`x` holds the variables pr, tas: choose one")))
  }
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
  # without time, `covariates` and `npy` make the fit possible
  fine <- suppressWarnings(pp_fit_grid(bare[[1:365]], 12, npy = 365,
                                       covariates = data.frame(t = seq_len(365)),
                                       location = ~ t))
  expect_identical(names(fine)[1:2], c("mu_intercept", "mu_t"))
})

test_that("attribution layers are risk_ratio() of a separate fit, with one level or a level per cell", {
  r <- terra::crop(grid_fixture(), terra::ext(11, 13, 42, 43))
  d <- grid_days(r)
  z_cells <- terra::rast(r[[1]])
  terra::values(z_cells) <- c(45, 50)
  climates <- list(factual = data.frame(year = 2002.5), counterfactual = data.frame(year = 2000.5))
  one <- pp_fit_grid(r, 10, location = ~ year, interval = "delta",
                     attribution = c(list(z = 45), climates))
  own <- pp_fit_grid(r, 10, location = ~ year, attribution = c(list(z = z_cells), climates))
  expect_identical(tail(names(one), 5), c("rr", "rr_lower", "rr_upper", "p1", "p0"))
  for (cell in 1:2) {
    fit <- suppressWarnings(pp_fit(as.numeric(r[cell]), threshold = 10, npy = 365, data = d,
                                   location = ~ year), classes = "pp_weak_fit")
    for (case in list(list(out = one, z = 45, interval = "delta"),
                      list(out = own, z = c(45, 50)[cell], interval = "profile"))) {
      rr <- risk_ratio(fit, case$z, climates$factual, climates$counterfactual,
                       interval = case$interval)$table
      expect_equal(unlist(terra::values(case$out)[cell, c("rr", "rr_lower", "rr_upper", "p1", "p0")]),
                   unlist(rr[c("rr", "lower", "upper", "p1", "p0")]), tolerance = 1e-8,
                   ignore_attr = TRUE, info = paste(cell, case$interval))
    }
  }
})
