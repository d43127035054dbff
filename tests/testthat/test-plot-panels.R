# The panels of plot.pp_fit() by name: occurrence (Z), levels over time and
# the series, checked against hand computations; every panel drawn to a file
# for stationary, trend, seasonal and lean fits.

npy <- 365
n_years <- 40
set.seed(8201)
days <- data.frame(date = seq(as.Date("1960-01-01"), by = "day", length.out = npy * n_years))
days$year <- (seq_len(nrow(days)) - 1) / npy
days$season <- 2 * pi * (seq_len(nrow(days)) - 1) / npy
days$y <- ref_simulate(nrow(days), 20 + 0.1 * days$year + 3 * cos(days$season), 3, 0.1, npy)
u <- unname(quantile(days$y, 0.98))
fits <- list(
  stationary = pp_fit(y, u, npy, data = days, units = "mm"),
  trend = pp_fit(y, u, npy, data = days, location = ~ year, units = "mm"),
  seasonal = pp_fit(y, u, npy, data = days, units = "mm",
                    location = ~ year + cos(season) + sin(season)))

test_that("the occurrence panel gives the fitted rate summed between successive exceedances", {
  for (fit in fits) {
    pars <- fitted(fit)
    lambda <- rate_term(u, pars$mu, pars$sigma, pars$xi) / npy
    z <- ref_occurrence_z(lambda, days$y > u)
    drawn <- plot_to_file(fit, which = "occurrence")$occurrence
    expect_equal(drawn$empirical, sort(z), tolerance = 1e-10)
    expect_equal(drawn$model, -log(1 - seq_along(z) / (length(z) + 1)))
  }
})

test_that("Z statistics of directly simulated occurrences are standard exponential under the true rate only", {
  set.seed(8202)
  n <- 60 * npy
  season <- 2 * pi * seq_len(n) / npy
  lambda <- 0.02 * exp(1.2 * cos(season))          # ten times as many in winter
  exceed <- draw_occurrences(lambda)
  # a series whose exceedances are those days, with location chosen so that
  # the model's rate at the threshold 0 is lambda (scale 1, shape 0.1); days
  # stand for continuous time, so lambda is kept small
  data <- list(y = ifelse(exceed, 1, -1), threshold = rep(0, n), npy = npy)
  pars <- list(mu = (1 - (npy * lambda)^-0.1) / 0.1, sigma = rep(1, n), xi = rep(0.1, n))
  expect_equal(exceedance_rate(data, pars), lambda, tolerance = 1e-12)
  z <- occurrence_statistics(data, pars)
  expect_equal(z, ref_occurrence_z(lambda, exceed), tolerance = 1e-10)
  expect_lt(abs(mean(z) - 1), 4 / sqrt(length(z)))
  expect_gt(suppressWarnings(ks.test(z, "pexp"))$p.value, 1e-3)
  # the same occurrences against a constant rate with the right total: the
  # seasonal clumping shows
  pars$mu <- rep((1 - (npy * mean(lambda))^-0.1) / 0.1, n)
  flat_z <- occurrence_statistics(data, pars)
  expect_lt(suppressWarnings(ks.test(flat_z, "pexp"))$p.value, 1e-3)
})

test_that("levels over time are each year's return level with its interval and the year's maximum", {
  drawn <- plot_to_file(fits$trend, which = "levels_over_time", period = 50)$levels_over_time
  rl <- return_levels(fits$trend, 50)
  expect_equal(drawn$levels$block, rl$block)
  expect_equal(drawn$levels[c("level", "lower", "upper")],
               as.data.frame(unclass(rl))[c("level", "lower", "upper")], ignore_attr = TRUE)
  expect_identical(drawn$interval, "profile")
  yearly <- tapply(days$y, floor(days$year + 1e-9), max)
  expect_equal(drawn$maxima$maximum, unname(c(yearly)))
  # a stationary fit: one level for every year
  flat <- plot_to_file(fits$stationary, which = 4, period = 50)$levels_over_time
  expect_identical(nrow(flat$levels), as.integer(n_years))
  expect_equal(unique(flat$levels$level), return_levels(fits$stationary, 50)$level)
})

test_that("the series panel marks the threshold and the exceedances in time", {
  drawn <- plot_to_file(fits$stationary, which = "series")$series
  expect_equal(drawn$time, days$year)
  expect_identical(drawn$exceedance, days$y > u)
  expect_equal(unique(drawn$threshold), u)
})

test_that("a dated fit draws its series against its dates and its levels by calendar year", {
  dated <- pp_fit(y, u, data = days, time = date, location = ~ year)
  drawn <- plot_to_file(dated, which = c("series", "levels_over_time"))
  expect_identical(drawn$series$time, days$date)
  calendar <- as.integer(format(days$date, "%Y"))
  expect_equal(drawn$levels_over_time$levels$block, sort(unique(calendar)))
  expect_equal(drawn$levels_over_time$maxima$maximum, unname(c(tapply(days$y, calendar, max))))
  labels <- lapply(fit_panels(dated, c("series", "levels_over_time"), NULL, 0.95, 100),
                   function(p) p$args$xlab)
  expect_identical(labels, list(series = "Time", levels_over_time = "Year"))
})

test_that("the series of a seasonal record breaks its lines at the months it does not cover", {
  summer <- days[format(days$date, "%m") %in% c("06", "07", "08"), ]
  fit <- pp_fit(y, quantile(summer$y, 0.95), data = summer, time = date)
  panel <- fit_panels(fit, "series", NULL, 0.95, 100)$series
  # one run per summer, counted in plain R
  runs <- cumsum(c(TRUE, diff(as.numeric(summer$date)) > 1))
  expect_identical(panel$drawn$segment, as.integer(runs))
  # the line has an NA between summers and nowhere else
  expect_identical(sum(is.na(panel$args$y)), as.integer(max(runs) - 1))
  gaps <- which(is.na(panel$args$y))
  expect_true(all(format(panel$args$x[gaps - 1], "%m-%d") == "08-31"))
  expect_true(all(format(panel$args$x[gaps + 1], "%m-%d") == "06-01"))
})

test_that("the Gumbel-scale panel of a non-stationary fit has the band of its sorted maxima", {
  band <- plot_to_file(fits$trend, which = "return_level")$return_level$band
  m <- nrow(band)
  expect_identical(m, as.integer(n_years))
  # against the quantiles of sorted standard Gumbel samples of size m
  set.seed(5)
  sims <- apply(matrix(-log(-log(runif(4000 * m))), m), 2, sort)
  expect_equal(band$lower, apply(sims, 1, quantile, 0.025, names = FALSE), tolerance = 0.05)
  expect_equal(band$upper, apply(sims, 1, quantile, 0.975, names = FALSE), tolerance = 0.05)
})

test_that("panels are chosen by name or number, carry the fit's units, and say when a lean fit lacks the data", {
  by_name <- plot_to_file(fits$trend, which = c("probability", "quantile", "return"))
  by_number <- plot_to_file(fits$trend, which = 1:3)
  expect_identical(names(by_name), c("probability", "quantile", "return_level"))
  expect_equal(by_name, by_number)
  labels <- lapply(fit_panels(fits$stationary, 1:6, NULL, 0.95, 100), function(p) p$args$ylab)
  expect_identical(labels$return_level, "Return level (mm)")
  expect_identical(labels$levels_over_time, "100-year return level (mm)")
  expect_identical(labels$series, "Observation (mm)")
  expect_identical(labels$quantile, "Transformed exceedance")
  expect_error(plot_to_file(fits$trend, which = "gumbel"), "`which` must select plots by name or number")
  expect_error(plot_to_file(fits$trend, which = 7), "`which`")
  expect_error(plot_to_file(fits$trend, which = 4, period = 1), "`period`")
  lean <- update(fits$stationary, keep_data = FALSE)
  for (w in fit_panel_names) {
    expect_error(plot_to_file(lean, which = w),
                 sprintf("plot\\(which = \"%s\"\\) needs the data of the fit", w))
  }
})

test_that("every panel draws to a file for stationary, trend and seasonal fits", {
  for (fit in fits) {
    file <- tempfile(fileext = ".png")
    grDevices::png(file, width = 1200, height = 800)
    drawn <- plot(fit, which = fit_panel_names)
    grDevices::dev.off()
    expect_identical(names(drawn), fit_panel_names)
    expect_gt(file.size(file), 5000)
    unlink(file)
  }
})
