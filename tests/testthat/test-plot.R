# plot.pp_fit(): what the panels draw, the blocks behind the return-level
# panel, and the user's graphical arguments.

# Plots on a null pdf device with its display list recorded; returns the data
# plot() gives back and, per panel, the title call's strings and the window.
record_plot <- function(fit, ...) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  drawn <- plot(fit, ...)
  calls <- lapply(grDevices::recordPlot()[[1]], function(e) as.list(e[[2]]))
  routine <- vapply(calls, function(a) a[[1]]$name, "")
  titles <- lapply(calls[routine == "C_title"], function(a) {
    list(main = a[[2]], xlab = a[[4]], ylab = a[[5]])
  })
  windows <- lapply(calls[routine == "C_plot_window"], function(a) list(xlim = a[[2]], ylim = a[[3]]))
  list(drawn = drawn, titles = titles, windows = windows)
}

# Number of display-list entries after plot() fails.
entries_after_error <- function(fit, ...) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  err <- tryCatch({ plot(fit, ...); NULL }, error = function(e) conditionMessage(e))
  list(error = err, entries = length(grDevices::recordPlot()[[1]]))
}

# 50 years of daily data with trends in location and log-scale.
npy <- 365
n_years <- 50
year <- rep(seq_len(n_years) - 1, each = npy)
set.seed(8101)
series <- data.frame(year = year,
                     y = ref_simulate(length(year), 20 + 0.1 * year, exp(1 + 0.01 * year), 0.1, npy))
u <- unname(quantile(series$y, 0.97))
trend <- pp_fit(y, threshold = u, npy = npy, data = series,
                location = ~ year, scale = ~ year)

# Fitted parameters of every row from the coefficients, by hand.
trend_parameters <- function(fit, year) {
  b <- unname(coef(fit))
  list(mu = b[1] + b[2] * year, sigma = exp(b[3] + b[4] * year), xi = b[5])
}

test_that("a non-stationary fit draws each year's maximum through that year's distribution on the Gumbel scale", {
  rec <- record_plot(trend, which = 3)
  panel <- rec$drawn$return_level
  expect_identical(panel$scale, "gumbel")
  pars <- trend_parameters(trend, year)
  expected <- vapply(seq_len(n_years), function(b) {
    r <- year == b - 1
    block_max_gumbel(max(series$y[r]), pars$mu[r], pars$sigma[r], pars$xi, npy)
  }, 0)
  expect_equal(panel$blocks$block, seq_len(n_years))
  expect_equal(panel$blocks$gumbel, expected, tolerance = 1e-10)
  expect_equal(panel$maxima$maximum, sort(expected), tolerance = 1e-10)
  expect_equal(panel$levels$level, -log(-log(1 - 1 / panel$levels$period)))
  # under a correctly specified model about half the years exceed the
  # two-year level (binomial(50, 1/2): sd 3.5)
  above <- sum(panel$maxima$maximum > -log(-log(1 / 2)))
  expect_lt(abs(above - n_years / 2), 3 * sqrt(n_years / 4))
  expect_identical(rec$titles[[1]]$main, "Annual maxima on the Gumbel scale")
})

test_that("a stationary fit keeps the return levels and the maxima on the scale of the data", {
  set.seed(8102)
  y <- ref_simulate(20 * npy, 20, 3, 0.1, npy)
  fit <- pp_fit(y, threshold = quantile(y, 0.97), npy = npy)
  rec <- record_plot(fit, which = 3)
  panel <- rec$drawn$return_level
  expect_identical(panel$scale, "data")
  b <- unname(coef(fit))
  expect_equal(panel$levels$level[c(1, 60)],
               vapply(c(1.1, 1000), ref_block_level, 0, mu = b[1], sigma = exp(b[2]), xi = b[3],
                      npy = 1), tolerance = 1e-8)
  expect_equal(panel$maxima$maximum, sort(apply(matrix(y, npy), 2, max)))
  expect_identical(rec$titles[[1]]$main, "Return-level plot")
})

test_that("rows dropped for NA leave the years where they were", {
  set.seed(8103)
  gappy <- series
  gappy$y[sample(nrow(gappy), 200)] <- NA
  fit <- pp_fit(y, threshold = u, npy = npy, data = gappy,
                location = ~ year, scale = ~ year)
  kept <- !is.na(gappy$y)
  rl <- return_levels(fit, 10)
  expect_equal(rl$block, seq_len(n_years))
  pars <- trend_parameters(fit, gappy$year[kept])
  by_hand <- vapply(seq_len(n_years), function(b) {
    r <- gappy$year[kept] == b - 1
    ref_block_level(10, pars$mu[r], pars$sigma[r], pars$xi, npy)
  }, 0)
  expect_equal(rl$level, by_hand, tolerance = 1e-8)
  # blocks given for all rows or for the kept rows mean the same years
  expect_equal(return_levels(fit, 10, blocks = gappy$year + 1), rl)
  expect_equal(return_levels(fit, 10, blocks = gappy$year[kept] + 1), rl)
  panel <- record_plot(fit, which = 3)$drawn$return_level
  expect_equal(panel$blocks$maximum,
               as.vector(tapply(gappy$y, gappy$year, max, na.rm = TRUE)))
})

test_that("the user's main, xlab, ylim and other graphical arguments replace the panels' own", {
  rec <- record_plot(trend, main = "Fit", xlab = "x axis", ylim = c(-2, 8), col = "red")
  expect_named(rec$drawn, c("probability", "quantile", "return_level"))
  expect_length(rec$titles, 3)
  for (k in 1:3) {
    expect_identical(rec$titles[[k]]$main, "Fit")
    expect_identical(rec$titles[[k]]$xlab, "x axis")
    expect_equal(rec$windows[[k]]$ylim, c(-2, 8))
  }
  # the panels' other defaults stay
  expect_identical(rec$titles[[1]]$ylab, "Model probability")
  expect_error(plot(trend, 3, NULL, 0.95, "red"), "must be named")
})

test_that("a non-stationary fit with a non-whole npy is plotted with years of floor((i - 1) / npy)", {
  fit <- pp_fit(y, threshold = u, npy = 365.25, data = series,
                location = ~ year, scale = ~ year)
  rec <- record_plot(fit)
  expect_length(rec$titles, 3)
  blocks <- rec$drawn$return_level$blocks
  calendar_year <- floor((seq_len(nrow(series)) - 1) / 365.25)
  complete <- calendar_year < floor(nrow(series) / 365.25)
  expect_equal(blocks$maximum,
               as.vector(tapply(series$y[complete], calendar_year[complete], max)))
  # and so are the return levels, one per year
  expect_equal(unique(return_levels(fit, 10)$block), seq_len(49))
})

test_that("plot checks all panels before drawing the first", {
  short <- series[1:300, ]
  short$day <- seq_len(300)
  fit <- suppressWarnings(pp_fit(y, threshold = quantile(short$y, 0.9), npy = npy,
                                 data = short, location = ~ day), classes = "pp_weak_fit")
  res <- entries_after_error(fit)
  expect_match(res$error, "too short for annual maxima")
  expect_identical(res$entries, 0L)
})
