# tidy(), glance() and augment() of fits, and tidy() of the result tables,
# against the fit's own accessors and hand computations.

# A dated daily record with a few missing days and a trend in the location.
dated_record <- function() {
  set.seed(1901)
  n_years <- 30
  date <- seq(as.Date("1950-01-01"), by = "day", length.out = 365 * n_years)
  year <- (seq_along(date) - 1) / 365
  d <- data.frame(date = date, year = year,
                  rain = ref_simulate(length(year), 30 + 0.2 * year, 6, 0.1, 365))
  d$rain[c(100, 5000, 9000)] <- NA
  d
}
record <- dated_record()
trend <- pp_fit(rain, threshold = 22, npy = 365, data = record, location = ~ year,
                units = "mm")
flat <- pp_fit(rain, threshold = 22, npy = 365, data = record)

test_that("tidy() of a fit gives the coefficients, their errors, z tests and confint() intervals", {
  for (fit in list(flat, trend)) {
    td <- tidy(fit)
    est <- coef(fit)
    se <- sqrt(diag(vcov(fit)))
    expect_identical(names(td), c("term", "parameter", "estimate", "std.error",
                                  "statistic", "p.value"))
    expect_equal(td$estimate, unname(est))
    expect_equal(td$std.error, unname(se))
    expect_equal(td$p.value, unname(2 * pnorm(-abs(est / se))))
    expect_identical(paste0(c(location = "mu", log_scale = "sigma", shape = "xi")[td$parameter],
                            ":", td$term), names(est))
  }
  expect_identical(tidy(trend)$term, c("(Intercept)", "year", "(Intercept)", "(Intercept)"))
  for (method in c("wald", "profile")) {
    td <- tidy(trend, conf.int = TRUE, conf.level = 0.9, conf.method = method)
    ci <- confint(trend, level = 0.9, method = method)
    expect_equal(td$conf.low, unname(ci[, 1]))
    expect_equal(td$conf.high, unname(ci[, 2]))
    expect_true(all(td$conf.method == method))
  }
  # the Wald interval by hand
  td <- tidy(flat, conf.int = TRUE, conf.method = "wald")
  expect_equal(td$conf.high, td$estimate + qnorm(0.975) * td$std.error)
  expect_error(tidy(flat, conf.int = "yes"), "`conf.int`")
  expect_error(tidy(flat, conf.int = TRUE, conf.level = 2), "`level`")
})

test_that("glance() gives the fit in one row", {
  g <- glance(trend)
  expect_identical(nrow(g), 1L)
  expect_identical(g$nobs, nobs(trend))
  expect_identical(g$exceedances, sum(record$rain > 22, na.rm = TRUE))
  expect_equal(g$logLik, as.numeric(logLik(trend)))
  expect_equal(g$AIC, 2 * trend$value + 2 * 4)
  expect_equal(g$BIC, 2 * trend$value + log(nobs(trend)) * 4)
  expect_identical(c(g$npy, g$threshold, g$convergence), c(365, 22, 0))
  # a threshold per observation has no single value
  varying <- pp_fit(rain, threshold = 22 + year / 10, npy = 365, data = record)
  expect_true(is.na(glance(varying)$threshold))
  expect_identical(glance(pp_fit(rain, 22, 365, data = record, keep_data = FALSE))$nobs,
                   nobs(flat))
})

test_that("augment() adds each row's parameters, exceedance and residual, NA on dropped rows", {
  a <- augment(trend)
  expect_identical(nrow(a), nrow(record))
  expect_identical(a$date, record$date)
  b <- unname(coef(trend))
  kept <- !is.na(record$rain)
  expect_equal(a$.location[kept], b[1] + b[2] * record$year[kept])
  expect_equal(a$.scale[kept], rep(exp(b[3]), sum(kept)))
  expect_equal(a$.shape[kept], rep(b[4], sum(kept)))
  expect_true(all(is.na(a[!kept, c(".location", ".scale", ".shape", ".exceedance", ".resid")])))
  above <- kept & record$rain > 22
  expect_identical(a$.exceedance[kept], above[kept])
  expect_true(all(is.na(a$.resid[kept & !above])))
  expect_equal(a$.resid[above],
               exceedance_exponential(record$rain[above], 22, a$.location[above],
                                      a$.scale[above], a$.shape[above]))
  # without data in the call: the observations alone
  y <- record$rain
  plain <- augment(pp_fit(y, 22, 365))
  expect_identical(names(plain)[1], "y")
  expect_identical(plain$y, y)
  expect_error(augment(trend, data = record[-1, ]), "`data`")
  expect_error(augment(pp_fit(rain, 22, 365, data = record, keep_data = FALSE)),
               "augment\\(\\) needs the data")
})

test_that("tidy() of return levels, threshold stability, mean residual life and profiles is long and syntactic", {
  rl <- return_levels(trend, c(10, 100), interval = "delta")
  td <- tidy(rl)
  expect_identical(names(td), c("block", "period", "estimate", "std.error", "conf.low",
                                "conf.high", "conf.level", "conf.method", "units"))
  expect_equal(td[c("block", "period", "estimate", "std.error", "conf.low", "conf.high")],
               setNames(as.data.frame(unclass(rl))[c("block", "period", "level", "se",
                                                     "lower", "upper")], names(td)[1:6]),
               ignore_attr = TRUE)
  expect_false("block" %in% names(tidy(return_levels(flat, 50))))

  stab <- threshold_stability(rain, c(20, 22, 24), npy = 365, data = record,
                              location = ~ year)
  ts <- tidy(stab)
  expect_identical(nrow(ts), 12L)
  expect_equal(ts$estimate, stab$estimate)
  expect_identical(ts$parameter[1:4], c("location", "location", "log_scale", "shape"))
  expect_identical(ts$term[1:2], c("(Intercept)", "year"))

  mrl <- mean_residual_life(record$rain, thresholds = c(20, 22))
  expect_equal(tidy(mrl)$estimate, mrl$mean_excess)

  prof <- profile(flat, parm = c(1, 3), n_points = 3)
  tp <- tidy(prof)
  expect_identical(nrow(tp), nrow(prof[[1]]) + nrow(prof[[2]]))
  expect_identical(unique(tp$parameter), c("location", "shape"))
  expect_equal(tp$deviance, c(prof[[1]]$deviance, prof[[2]]$deviance))

  for (table in list(td, ts, tidy(mrl), tp, tidy(trend, conf.int = TRUE), glance(trend),
                     augment(trend))) {
    expect_identical(names(table), make.names(names(table)))
  }
})

test_that("tidy() of the sites table gives one row per site and term, and per site, year and period", {
  skip_if_not_installed("future.apply")
  two <- data.frame(station = rep(c("north", "south"), each = nrow(record) / 2),
                    rain = record$rain, year = record$year %% 15)
  sites <- suppressWarnings(pp_fit_sites(two, site = "station", y = "rain", threshold = 22,
                                         npy = 365, location = ~ year, periods = c(10, 100)))
  td <- tidy(sites)
  expect_identical(names(td), c("station", "term", "parameter", "estimate", "std.error",
                                "statistic", "p.value"))
  expect_identical(nrow(td), 2L * 4L)
  for (s in c("north", "south")) {
    fit <- pp_fit(rain, 22, 365, data = two[two$station == s, ], location = ~ year)
    expect_equal(td$estimate[td$station == s], unname(coef(fit)), tolerance = 1e-6)
    expect_equal(td$std.error[td$station == s], unname(sqrt(diag(vcov(fit)))),
                 tolerance = 1e-5)
  }
  rl <- tidy(sites, component = "return_levels")
  expect_identical(names(rl), c("station", "year", "period", "estimate", "std.error",
                                "conf.low", "conf.high"))
  expect_identical(rl$period, c(10, 100, 10, 100))
  expect_equal(rl$estimate[rl$station == "south"],
               c(sites[["rl:10"]][2], sites[["rl:100"]][2]))
  expect_equal(rl$conf.high[rl$station == "north"],
               c(sites[["upper:rl:10"]][1], sites[["upper:rl:100"]][1]))
  expect_identical(rl$year, rep(sites$rl_block, each = 2))
  g <- glance(sites)
  expect_identical(g$station, c("north", "south"))
  expect_equal(g$logLik, sites$loglik)
  expect_error(tidy(sites[, c("station", "status")]), "lost the layout")
  no_levels <- pp_fit_sites(two, site = "station", y = "rain", threshold = 22, npy = 365)
  expect_error(tidy(no_levels, component = "return_levels"), "without `periods`")
})

test_that("summary() prints the coefficient table with p-values and sigma beside its log", {
  s <- summary(flat)
  z <- coef(flat) / sqrt(diag(vcov(flat)))
  expect_equal(unname(s$coefficients[, "Pr(>|z|)"]), unname(2 * pnorm(-abs(z))))
  out <- capture.output(print(s))
  sigma_row <- grep("^sigma:\\(Intercept\\)", out, value = TRUE)
  expect_match(sigma_row, sprintf("sigma = %s", format(exp(coef(flat)[[2]]), digits = 4)),
               fixed = TRUE)
  expect_true(any(grepl("Pr(>|z|)", out, fixed = TRUE)))
  expect_true(any(grepl("units: mm", capture.output(print(summary(trend))))))
  expect_output(print(trend), "Units of the data: mm")
  expect_error(pp_fit(rain, 22, 365, data = record, units = 3), "`units`")
})
