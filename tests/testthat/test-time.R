# Dated records: `time` as a Date, POSIXct or decimal years; npy from the
# spacing; calendar-year blocks whose absent days count as the average of the
# present ones.  References are written from the formulas in plain R.

# A daily record 2001-2010 with a trend in the calendar year, some days
# dropped, some y missing and one covariate missing.
dated_record <- function(seed = 18) {
  set.seed(seed)
  date <- seq(as.Date("2001-01-01"), as.Date("2010-12-31"), by = "day")
  year <- as.integer(format(date, "%Y"))
  mu <- 30 + 0.4 * (year - 2005)
  d <- data.frame(date = date, year = year,
                  rain = ref_simulate(length(mu), mu, 4, 0.1, 365.25))
  d <- d[-sample(nrow(d), 300), ]
  d$rain[sample(nrow(d), 150)] <- NA
  d$year[[40]] <- NA
  d
}

test_that("npy comes from the median spacing of the times, and a given npy is checked", {
  day <- seq(as.Date("2000-01-01"), by = "day", length.out = 800)
  hour <- seq(as.POSIXct("2000-01-01", tz = "UTC"), by = "hour", length.out = 800)
  month <- 2000 + (0:799) / 12
  set.seed(1)
  y <- rexp(800)
  for (case in list(list(time = day, npy = 365.25), list(time = hour, npy = 8766),
                    list(time = month, npy = 12))) {
    fit <- suppressWarnings(pp_fit(y, threshold = 1, time = case$time))
    expect_equal(fit$npy, case$npy)
  }
  # a gap of missing days does not change the spacing
  fit <- suppressWarnings(pp_fit(y[-(100:300)], threshold = 1, time = day[-(100:300)]))
  expect_equal(fit$npy, 365.25)

  d <- dated_record()
  expect_warning(pp_fit(rain, threshold = 22, npy = 1, data = d, time = date),
                 "`npy` = 1 disagrees with `time`.*365.25")
  expect_no_warning(pp_fit(rain, threshold = 22, npy = 365, data = d, time = date))
  # a summer-only record: 62 rows a year, one day apart
  date <- seq(as.Date("2001-01-01"), as.Date("2010-12-31"), by = "day")
  date <- date[format(date, "%m") %in% c("07", "08")]
  summer <- data.frame(date = date, rain = ref_simulate(length(date), 30, 4, 0.1, 62))
  expect_no_warning(pp_fit(rain, threshold = 22, npy = 62, data = summer, time = date))

  expect_error(pp_fit(rain, threshold = 22, data = d), "`npy` is missing.*`time`")
  expect_error(pp_fit(y, threshold = 1, time = format(day, "%d.%m.%Y")), "not an ISO date")
  expect_error(pp_fit(y, threshold = 1, time = as.complex(1:800)), "`time` must be a Date")
  expect_error(pp_fit(y, threshold = 1, time = day[-1]), "`time` must have one value per observation")
  expect_error(pp_fit(y, threshold = 1, time = replace(day, 3, NA)), "`time` has missing")
})

test_that("calendar-year levels use every day with known covariates, absent days as the average", {
  d <- dated_record()
  fit <- pp_fit(rain, threshold = 22, data = d, location = ~ year, time = date)
  rl <- return_levels(fit, c(10, 100), interval = "delta")
  expect_equal(unique(rl$block), 2001:2010)
  cf <- unname(coef(fit))
  for (Y in c(2001, 2004, 2010)) {
    # rows of year Y whose covariate is known, y missing or not
    rows <- which(format(d$date, "%Y") == Y & !is.na(d$year))
    mu <- cf[1] + cf[2] * d$year[rows]
    for (T in c(10, 100)) {
      # the year is one year of its present rows: G(z) = exp(-sum_j t_j(z) / present)
      f <- function(z) -sum(rate_term(z, mu, exp(cf[3]), cf[4])) / length(rows) - log1p(-1 / T)
      ref <- uniroot(f, c(30, 200), tol = 1e-12)$root
      expect_equal(rl$level[rl$block == Y & rl$period == T], ref, tolerance = 1e-8,
                   info = sprintf("year %d, T = %g", Y, T))
    }
  }

  # the plot's blocks are the years, and their maxima those of the kept rows
  pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- plot(fit, which = 3)$return_level
  expect_equal(drawn$blocks$block, 2001:2010)
  expect_equal(drawn$blocks$maximum,
               as.vector(tapply(d$rain, format(d$date, "%Y"), max, na.rm = TRUE)))
})

test_that("a leap year is one year: levels of a linear trend have no sawtooth", {
  set.seed(4)
  date <- seq(as.Date("2001-01-01"), as.Date("2012-12-31"), by = "day")
  year <- as.numeric(format(date, "%Y"))
  d <- data.frame(date = date, year = year,
                  rain = ref_simulate(length(date), 30 + 0.3 * (year - 2005), 4, 0.1, 365.25))
  fit <- pp_fit(rain, threshold = 24, data = d, location = ~ year, time = date)
  rl <- return_levels(fit, 100, interval = "delta")
  # with a constant scale and shape the level of a whole year is mu(year) + c
  expect_equal(diff(rl$level), rep(coef(fit)[["mu:year"]], 11), tolerance = 1e-9)
})

test_that("POSIXct and decimal-year times give the same calendar years as dates", {
  d <- dated_record()
  d$noon <- as.POSIXct(paste(d$date, "12:00:00"), tz = "UTC")
  d$decimal <- as.numeric(format(d$date, "%Y")) + (as.POSIXlt(d$date)$yday + 0.5) / 366
  by_date <- pp_fit(rain, threshold = 22, data = d, location = ~ year, time = date)
  by_noon <- pp_fit(rain, threshold = 22, data = d, location = ~ year, time = noon)
  expect_equal(coef(by_noon), coef(by_date))
  expect_equal(return_levels(by_noon, 50, interval = "delta")$level,
               return_levels(by_date, 50, interval = "delta")$level)
  by_decimal <- suppressWarnings(pp_fit(rain, threshold = 22, npy = 365.25, data = d,
                                        location = ~ year, time = decimal))
  expect_equal(unique(return_levels(by_decimal, 50, interval = "delta")$block), 2001:2010)
})

test_that("predict() labels new rows by their calendar year and fills absent days", {
  d <- dated_record()
  fit <- pp_fit(rain, threshold = 22, data = d, location = ~ year, time = date)
  new <- data.frame(date = as.Date("2012-03-01") + 0:9, year = 2012)
  new <- rbind(new, data.frame(date = as.Date("2013-05-01") + 0:19, year = 2013))
  pr <- predict(fit, new, type = "return_level", periods = 100)
  expect_equal(pr$block, c(2012, 2013))
  cf <- unname(coef(fit))
  for (Y in c(2012, 2013)) {
    m <- sum(new$year == Y)
    mu <- rep(cf[1] + cf[2] * Y, m)
    f <- function(z) -sum(rate_term(z, mu, exp(cf[3]), cf[4])) / m - log1p(-1 / 100)
    expect_equal(pr$level[pr$block == Y], uniroot(f, c(30, 200), tol = 1e-12)$root,
                 tolerance = 1e-8)
  }
  # calendar years come in increasing order, as return_levels() gives them,
  # whatever the order of the rows
  expect_equal(predict(fit, new[nrow(new):1, ], type = "return_level", periods = 100), pr)
})

test_that("a dated record with calendar-year covariates gives the intervals of its centred version", {
  d <- dated_record()
  d$centred <- d$year - 2005.5
  by_year <- pp_fit(rain, threshold = 22, data = d, location = ~ year, time = date)
  centred <- pp_fit(rain, threshold = 22, data = d, location = ~ centred, time = date)
  a <- return_levels(by_year, c(10, 100))
  b <- return_levels(centred, c(10, 100))
  expect_equal(a$block, b$block)
  expect_equal(unique(a$block), 2001:2010)
  for (v in c("level", "lower", "upper")) {
    expect_equal(a[[v]], b[[v]], tolerance = 1e-4, info = v)
  }
})

test_that("decluster, extremal_index and threshold_stability take times; absent days are gaps", {
  set.seed(5)
  date <- as.Date("2001-01-01") + 0:999
  y <- rexp(1000)
  gone <- c(101:103, 500:540)
  # the reference: the series with the absent days as NA
  filled <- replace(y, gone, NA)
  kept <- setdiff(seq_along(y), gone)
  dc <- decluster(y[kept], 2, run = 2, time = date[kept])
  ref <- decluster(filled, 2, run = 2)
  expect_identical(as.numeric(dc), as.numeric(ref)[kept])
  expect_identical(attr(dc, "cluster"), attr(ref, "cluster")[kept])
  expect_identical(attr(dc, "n_clusters"), attr(ref, "n_clusters"))
  for (method in c("intervals", "runs")) {
    expect_identical(extremal_index(y[kept], 2, method = method, time = date[kept])$theta,
                     extremal_index(filled, 2, method = method)$theta)
  }
  expect_error(decluster(y, 2, time = rep(date[1:500], 2)), "`time` has duplicated times")
  expect_error(decluster(y, 2, time = 2001 + c(0:998, 998.4) / 365.25), "`time` has times closer")

  ts <- threshold_stability(y[kept], c(2, 2.5), time = date[kept])
  expect_identical(attr(ts, "npy"), 365.25)
  ref <- threshold_stability(y[kept], c(2, 2.5), npy = 365.25)
  expect_identical(ts$estimate, ref$estimate)
})
