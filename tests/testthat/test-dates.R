# Dates as users meet them: seasonal records (npy counted from the dates),
# ISO date strings, duplicated times.  References: counts and likelihoods in
# plain R.

# Daily July-August values of 1991-2000 (62 rows a year) from a stationary
# model with 62 observations per year; `drop` removes rows.
summer_record <- function(seed = 5) {
  set.seed(seed)
  date <- seq(as.Date("1991-01-01"), as.Date("2000-12-31"), by = "day")
  date <- date[format(date, "%m") %in% c("07", "08")]
  data.frame(date = date, temp = ref_simulate(length(date), 100, 2, -0.1, 62))
}

test_that("a seasonal record holds the observations of its typical year, and says so", {
  d <- summer_record()
  fit <- pp_fit(temp, threshold = 96, data = d, time = date, units = "degF")
  # a year of the record holds 62 rows, counted in plain R
  expect_equal(fit$npy, median(table(format(d$date, "%Y"))))
  expect_equal(fit$npy, 62)
  expect_output(print(fit), "Observations per year: 62 \\(a seasonal record")
  expect_output(print(summary(fit)), "62 per year; a seasonal record|62 per year, a seasonal record")

  # the fit is the maximum of the plain-R likelihood with 62 per year, and the
  # 100-year level solves G(z) = 1 - 1/100 over a year's 62 rows
  X <- list(matrix(1, nrow(d)), matrix(1, nrow(d)), matrix(1, nrow(d)))
  nll <- function(th) ref_nll(th, X, d$temp, 96, 62)
  ref <- ref_optimum(nll, list(unname(coef(fit)), c(101, 0.5, 0)))
  expect_equal(unname(coef(fit)), ref$par, tolerance = 1e-5)
  rl <- return_levels(fit, 100, interval = "delta")
  cf <- ref$par
  expect_equal(rl$level[[1]], ref_block_level(100, rep(cf[1], 62), exp(cf[2]), cf[3], 62),
               tolerance = 1e-6)

  # a year with a gap does not count: the typical year is still 62 rows
  gap <- d[!(format(d$date, "%Y") == "1995" & format(d$date, "%m") == "08"), ]
  expect_equal(pp_fit(temp, threshold = 96, data = gap, time = date)$npy, 62)
  # a given npy is checked against the dates (10 %), not against the spacing
  expect_warning(pp_fit(temp, threshold = 96, npy = 365.25, data = d, time = date),
                 "`npy` = 365.25 disagrees with `time`: the dates give 62")
  expect_no_warning(pp_fit(temp, threshold = 96, npy = 60, data = d, time = date))
  expect_warning(pp_fit(temp, threshold = 96, npy = 70, data = d, time = date), "give 62")
  # a whole-year record with a missing season is not seasonal: the spacing counts
  set.seed(1)
  day <- seq(as.Date("1991-01-01"), as.Date("2000-12-31"), by = "day")
  keep <- !(format(day, "%Y") %in% c("1994", "1995") & format(day, "%m") %in% c("01", "02"))
  y <- rexp(sum(keep))
  expect_equal(suppressWarnings(pp_fit(y, threshold = 3, time = day[keep]))$npy, 365.25)
  # and a record of ten months over two calendar years is short, not seasonal
  short <- seq(as.Date("2000-06-01"), as.Date("2001-03-31"), by = "day")
  expect_equal(suppressWarnings(pp_fit(rexp(length(short)), threshold = 3, time = short))$npy,
               365.25)
})

test_that("ISO date strings are read with a message, other strings are an error showing as.Date()", {
  d <- summer_record()
  by_date <- pp_fit(temp, threshold = 96, data = d, time = date)
  d$text <- format(d$date)
  expect_message(by_text <- pp_fit(temp, threshold = 96, data = d, time = text),
                 "ISO date strings read with as.Date\\(time\\)")
  expect_equal(coef(by_text), coef(by_date))
  expect_equal(by_text$timeline$year, by_date$timeline$year)
  d$factor <- factor(d$text)
  expect_message(pp_fit(temp, threshold = 96, data = d, time = factor), "ISO")
  # times of day, with a space or a T
  clock <- format(as.POSIXct(paste(d$text, "12:00"), tz = "UTC"), "%Y-%m-%dT%H:%M:%S")
  expect_message(by_clock <- pp_fit(d$temp, threshold = 96, time = clock), "as.POSIXct")
  expect_equal(coef(by_clock), coef(by_date))

  d$us <- format(d$date, "%m/%d/%Y")
  expect_error(pp_fit(temp, threshold = 96, data = d, time = us),
               "row 1 is \"07/01/1991\".*as.Date\\(time, format = ")
  expect_error(extremal_index(d$temp, 96, time = c("1991-07-01", "yesterday", d$text[-(1:2)])),
               "row 2 is \"yesterday\"")
})

test_that("a duplicated time is an error naming the first, in every function that takes `time`", {
  d <- summer_record()
  twice <- d$date
  twice[c(30, 41)] <- twice[c(29, 40)]
  calls <- list(
    pp_fit = quote(pp_fit(d$temp, threshold = 96, time = twice)),
    threshold_stability = quote(threshold_stability(d$temp, c(95, 96), time = twice)),
    extremal_index = quote(extremal_index(d$temp, 96, time = twice)),
    decluster = quote(decluster(d$temp, 96, time = twice)))
  for (name in names(calls)) {
    expect_error(eval(calls[[name]]),
                 "`time` has duplicated times: the first is 1991-07-29 \\(rows 29 and 30\\)",
                 info = name)
  }
  # pp_fit_sites: the same date at two sites is the usual case; twice within
  # one site is an error naming the site
  two <- rbind(cbind(d, station = "a"), cbind(d, station = "b"))
  expect_no_error(suppressWarnings(pp_fit_sites(two, station, temp, 96, time = date)))
  two$date[nrow(d) + 41] <- two$date[nrow(d) + 40]
  expect_error(pp_fit_sites(two, station, temp, 96, time = date),
               "duplicated times within station \"b\": the first is 1991-08-09 \\(rows 660 and 661\\)")
})
