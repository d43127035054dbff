# Horizons given as calendar years, the merging of equal rows, and
# unbounded interval ends: against plain-R roots and a brute-force profile
# of the plain-R likelihood (helper-risk.R, helper-profile.R, helper-model.R).

# a dated record: an observation every 5 days over 20 years (npy 73.05),
# with a location trend; `cal` is the calendar year, `dec` the decimal year
dated_trend <- local({
  set.seed(11)
  date <- seq(as.Date("1990-01-03"), as.Date("2009-12-31"), by = 5)
  cal <- as.integer(format(date, "%Y"))
  dec <- 1990 + as.numeric(date - as.Date("1990-01-01")) / 365.25
  y <- ref_simulate(length(date), 10 + 0.05 * (cal - 1990), 2, 0.1, 73.05)
  d <- data.frame(date = date, y = y, cal = cal, dec = dec, noise = stats::rnorm(length(y)))
  list(d = d, u = unname(stats::quantile(y, 0.95)))
})

test_that("a horizon of calendar years is the mean over evenly spaced times of each year, by plain-R roots", {
  d <- dated_trend$d
  u <- dated_trend$u
  years <- 2011:2030
  # a calendar-year covariate: one row a year, the annual maximum's GEV
  fit <- pp_fit(y, threshold = u, data = d, time = date, location = ~ cal)
  th <- unname(coef(fit))
  dl <- design_life_level(fit, prob = c(0.05, 0.3), years = years, interval = "delta")
  ref <- vapply(c(0.05, 0.3), ref_design_life_level, 0, mu = th[1] + th[2] * years,
                sigma = exp(th[3]), xi = th[4], npy = 1)
  expect_equal(dl$level, ref, tolerance = 1e-9)
  # the same years given as newdata of one row a year
  by_rows <- design_life_level(fit, data.frame(cal = years), prob = c(0.05, 0.3), years = years,
                               interval = "delta")
  expect_equal(by_rows$level, ref, tolerance = 1e-9)
  risk <- exceedance_risk(fit, ref[1], years = years, interval = "delta")
  expect_equal(risk$table$risk, 0.05, tolerance = 1e-9)
  expect_identical(risk$by_year$year[1:2], 2011:2012)
  # a decimal-year covariate: round(npy) = 73 times a year at (k - 1/2) / 73 of it
  fit <- pp_fit(y, threshold = u, data = d, time = date, location = ~ dec)
  th <- unname(coef(fit))
  first <- as.numeric(as.Date(sprintf("%d-01-01", years)))
  len <- as.numeric(as.Date(sprintf("%d-01-01", years + 1L))) - first
  days <- rep(first, each = 73) + rep(len, each = 73) * ((1:73) - 0.5) / 73
  dec_new <- 1990 + (days - as.numeric(as.Date("1990-01-01"))) / 365.25
  dl <- design_life_level(fit, prob = 0.05, years = years, interval = "delta")
  expect_equal(dl$level, ref_design_life_level(0.05, th[1] + th[2] * dec_new, exp(th[3]), th[4],
                                               73), tolerance = 1e-9)
  expect_output(print(dl), "the 20 years 2011 to 2030, each an average year of the fit \\(73 rows a year\\)")
})

test_that("daily rows with yearly covariates give the profile bounds of one row a year, which solve a brute-force profile", {
  case <- risk_trend
  years <- data.frame(x = 10:14)
  dl_rows <- design_life_level(case$fit, case$future, prob = 0.1)
  dl_years <- design_life_level(case$fit, years, prob = 0.1, years = 2020:2024)
  # 100 equal rows a year, counted 100 times each, are one row a year
  expect_equal(unlist(dl_years[c("level", "lower", "upper")]),
               unlist(dl_rows[c("level", "lower", "upper")]), tolerance = 1e-7)
  th <- unname(coef(case$fit))
  starts <- list(th[2:4], th[2:4] + c(0.05, 0.1, 0.1))
  d <- vapply(c(dl_years$lower, dl_years$upper), function(z) {
    ref_horizon_deviance(z, 0.1, case$future$x, case$X, case$y, case$u, 100, case$nll_max, starts)
  }, 0)
  expect_lr_equation(d)
  risk_rows <- exceedance_risk(case$fit, 18, case$future)
  risk_years <- exceedance_risk(case$fit, 18, years, years = 2020:2024)
  expect_equal(risk_years$table[c("risk", "lower", "upper")],
               risk_rows$table[c("risk", "lower", "upper")], tolerance = 1e-6)
})

test_that("`year` and `doy` made from `time =` give horizons of any covariate of the time", {
  # daily 1991-2010 with a trend and a seasonal cycle in the location
  set.seed(21)
  date <- seq(as.Date("1991-01-01"), as.Date("2010-12-31"), by = "day")
  cal <- as.numeric(format(date, "%Y"))
  yday <- as.numeric(format(date, "%j"))
  mu <- 20 + 0.1 * (cal - 2000) + 3 * cos(2 * pi * yday / 365.25)
  d <- data.frame(date = date, rain = ref_simulate(length(date), mu, 2, 0.05, 365.25))
  fit <- pp_fit(rain, threshold = 16, data = d, time = date,
                location = ~ year + cos(2 * pi * doy / 365.25))
  # the same fit as with the columns made in plain R
  d$year <- cal
  d$doy <- yday
  by_columns <- pp_fit(rain, threshold = 16, data = d, time = date,
                       location = ~ year + cos(2 * pi * doy / 365.25))
  expect_equal(coef(fit), coef(by_columns))
  expect_identical(fit$timeline$helpers, c("year", "doy"))
  # a horizon of calendar years: 365 times a year at (k - 1/2) / 365 of it,
  # the risk 1 - exp(-sum over the rows of t_j(z) / 365)
  th <- unname(coef(fit))
  years <- 2031:2032
  first <- as.numeric(as.Date(sprintf("%d-01-01", years)))
  len <- as.numeric(as.Date(sprintf("%d-01-01", years + 1L))) - first
  days <- rep(first, each = 365) + rep(len, each = 365) * ((1:365) - 0.5) / 365
  doy <- as.POSIXlt(as.Date(floor(days), origin = "1970-01-01"))$yday + 1 + days %% 1
  mu_new <- th[1] + th[2] * rep(years, each = 365) + th[3] * cos(2 * pi * doy / 365.25)
  risk <- exceedance_risk(fit, 40, years = years, interval = "delta")
  expect_equal(risk$table$risk, 1 - ref_block_prob(40, mu_new, exp(th[4]), th[5], 365),
               tolerance = 1e-9)
  # new rows that have the time column alone get the helpers too
  new <- data.frame(date = as.Date("2031-07-01") + 0:9)
  mu_july <- th[1] + th[2] * 2031 + th[3] * cos(2 * pi * (182:191) / 365.25)
  expect_equal(predict(fit, new, type = "parameters")$mu, mu_july, tolerance = 1e-12)

  # a seasonal record's horizon holds its season's rows: July-August values
  summer <- d[format(d$date, "%m") %in% c("07", "08"), c("date", "rain")]
  fit_s <- pp_fit(rain, threshold = 12.5, data = summer, time = date, location = ~ doy)
  expect_equal(fit_s$npy, 62)
  ts <- unname(coef(fit_s))
  p <- exceedance_probability(fit_s, 18, when = 2031, interval = "delta")$table$probability
  # against the 62 days of July-August 2031 (the rows sit within a day of them)
  ref <- 1 - ref_block_prob(18, ts[1] + ts[2] * (182:243), exp(ts[3]), ts[4], 62)
  expect_equal(p, ref, tolerance = 0.02)
})

test_that("bad calendar horizons get errors naming the argument", {
  d <- dated_trend$d
  fit_cal <- pp_fit(y, threshold = dated_trend$u, data = d, time = date, location = ~ cal)
  fit_noise <- pp_fit(y, threshold = dated_trend$u, data = d, time = date, location = ~ noise)
  undated <- risk_trend$fit
  cases <- list(
    list(quote(design_life_level(fit_cal, years = c(2030, 2032))), "`years` must be consecutive"),
    list(quote(design_life_level(fit_cal, years = 2030.5)), "`years` must be consecutive"),
    list(quote(design_life_level(fit_cal, years = NA)), "`years` must be consecutive"),
    list(quote(exceedance_risk(fit_cal, 20, years = "2030")), "`years` must be consecutive"),
    list(quote(design_life_level(fit_cal, data.frame(cal = 1:3), years = 2030:2039)),
         "`newdata` must be a data frame of one row per year (10 rows)"),
    list(quote(design_life_level(fit_cal, years = 2030:2039, blocks = "cal")),
         "give `blocks` or `years`, not both"),
    list(quote(design_life_level(undated, years = 2030:2039)), "needs a fit made with `time =`"),
    list(quote(design_life_level(fit_noise, years = 2030:2039)),
         "`noise` is not. Otherwise give `newdata` with a row for every day of the horizon"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
  expect_warning(design_life_level(fit_cal, years = 1950:1960, interval = "delta"),
                 "`years` (1950 to 1960) end before the record begins (1990)", fixed = TRUE)
  # years inside the record are a hindcast: no warning
  expect_silent(design_life_level(fit_cal, years = 2000:2009, interval = "delta"))
})

# A trend fit with a heavy tail (15 exceedances, xi near 1) and a horizon of
# 50 distinct rows after the record.
heavy_tail_trend <- function() {
  set.seed(3)
  n <- 2000
  x <- (seq_len(n) - 1) / 100
  y <- rep(0, n)
  ex <- sample(n, 15)
  y[ex] <- 2 + (stats::runif(15)^(-0.9) - 1) / 0.9
  fit <- suppressWarnings(pp_fit(y, threshold = 2, npy = 100, data = data.frame(x = x),
                                 location = ~ x))
  list(n = n, x = x, y = y, fit = fit, future = data.frame(x = rep(20:69, each = 100)))
}

test_that("a heavy tail's design-life level has the finite upper end where the plain-R profile crosses", {
  # the profile deviance keeps rising with the level (about 1.2 per decade
  # far out, as the shape needed grows with log z), so the end is finite;
  # the reference profiles in coordinates that stay well scaled that far
  # out (ref_heavy_tail_deviance())
  skip_on_cran()   # the search out to 1.5e7 takes about 40 s of CPU
  h <- heavy_tail_trend()
  dl <- design_life_level(h$fit, h$future, prob = 0.05)
  expect_true(is.finite(dl$lower) && is.finite(dl$upper))
  expect_length(attr(dl, "notes"), 0L)
  X <- list(cbind(1, h$x), matrix(1, h$n, 1), matrix(1, h$n, 1))
  nll_max <- ref_nll(unname(coef(h$fit)), X, h$y, 2, 100)
  d <- vapply(c(dl$upper, 100 * dl$upper), ref_heavy_tail_deviance, 0, prob = 0.05,
              x = h$x, y = h$y, u = 2, npy = 100, x_new = h$future$x, nll_max = nll_max)
  expect_lt(abs(d[1] - stats::qchisq(0.95, 1)), 1e-3)
  expect_gt(d[2], stats::qchisq(0.95, 1) + 1)
})

test_that("a heavy tail's tiny risk far out has the lower end where the plain-R risk profile crosses", {
  # the risk at z = 5000 of the heavy-tailed trend fit is bounded below by a
  # small positive number, not 0: the profile over the models with that
  # risk, the location intercept from the constraint
  # sum_rows (1 + xi (z - mu_i) / sigma)^(-1/xi) / npy = -log(1 - r)
  h <- heavy_tail_trend()
  n <- h$n
  x <- h$x
  y <- h$y
  fit <- h$fit
  future <- h$future
  r <- exceedance_risk(fit, 5000, future)$table
  expect_gt(r$lower, 0)
  X <- list(cbind(1, x), matrix(1, n, 1), matrix(1, n, 1))
  th <- unname(coef(fit))
  deviance <- function(risk) {
    nll <- function(p) {
      if (anyNA(p) || p[3] <= 0) return(Inf)
      excess <- function(b0) {
        w <- 1 + p[3] * pmax(5000 - b0 - p[1] * future$x, 0) / exp(p[2])
        log(sum(w^(-1 / p[3])) / 100) - log(-log1p(-risk))
      }
      b0 <- tryCatch(stats::uniroot(excess, c(-1e6, 4999 - max(p[1] * future$x)), tol = 1e-12)$root,
                     error = function(e) NA)
      if (is.na(b0)) return(Inf)
      ref_nll(c(b0, p), X, y, 2, 100)
    }
    grid <- expand.grid(ls = th[3] + c(-1, -0.5, 0, 0.5), xi = c(0.15, 0.25, 0.35))
    starts <- lapply(seq_len(nrow(grid)), function(i) c(th[2], grid$ls[i], grid$xi[i]))
    2 * (ref_optimum(nll, starts)$value - fit$value)
  }
  expect_equal(deviance(r$lower), stats::qchisq(0.95, 1), tolerance = 1e-4)
  expect_gt(deviance(r$lower / 2), stats::qchisq(0.95, 1))
})
