# Risk ratios and changes in intensity between two climates, checked
# against plain-R formulas, closed forms and brute-force profiles of the
# plain-R likelihood (helper-attribution.R, helper-profile.R,
# helper-model.R).  The fit is helper-risk.R's location trend over ten
# years (x = 0..9, a negative fitted shape).

test_that("p1, p0, RR and the delta standard error of log RR match plain-R formulas, for one year and a horizon", {
  fit <- risk_trend$fit
  th <- unname(coef(fit))
  V <- unname(vcov(fit))
  log_rr <- function(theta, z, x1, x0) {
    p <- function(x) -expm1(-sum(rate_term(z, theta[1] + theta[2] * x, exp(theta[3]), theta[4])))
    log(p(x1)) - log(p(x0))
  }
  cases <- list(list(x1 = 9, x0 = 0), list(x1 = 5:9, x0 = 0:4))
  for (case in cases) {
    rr <- risk_ratio(fit, c(11, 13), data.frame(x = case$x1), data.frame(x = case$x0),
                     interval = "delta")
    for (i in 1:2) {
      z <- rr$table$z[i]
      p1 <- -expm1(-sum(rate_term(z, th[1] + th[2] * case$x1, exp(th[3]), th[4])))
      p0 <- -expm1(-sum(rate_term(z, th[1] + th[2] * case$x0, exp(th[3]), th[4])))
      expect_equal(rr$table$p1[i], p1, tolerance = 1e-12)
      expect_equal(rr$table$p0[i], p0, tolerance = 1e-12)
      expect_equal(rr$table$rr[i], p1 / p0, tolerance = 1e-12)
      J <- numDeriv::grad(log_rr, th, z = z, x1 = case$x1, x0 = case$x0)
      se <- sqrt(drop(J %*% V %*% J))
      expect_equal(rr$table$se_log_rr[i], se, tolerance = 1e-6)
      expect_equal(rr$table$lower[i], exp(log(p1 / p0) - qnorm(0.975) * se), tolerance = 1e-6)
    }
  }
  # rows of every observation (100 a year) give the same risks as one row a year
  rows <- risk_ratio(fit, 13, list(newdata = data.frame(x = rep(5:9, each = 100))),
                     list(newdata = data.frame(x = rep(0:4, each = 100))), interval = "delta")
  one <- risk_ratio(fit, 13, data.frame(x = 5:9), data.frame(x = 0:4), interval = "delta")
  expect_equal(rows$table[c("p1", "p0", "rr", "se_log_rr")], one$table[c("p1", "p0", "rr", "se_log_rr")],
               tolerance = 1e-12)
})

test_that("with the covariate effect known, RR and the change in intensity have their closed forms (Gumbel)", {
  f <- risk_trend$fit
  f$coefficients[] <- c(9, 0.4, log(2), 0)
  z <- c(12, 16)
  # p = 1 - exp(-exp(-(z - mu) / sigma)), mu = 9 + 0.4 x
  p <- function(x) -expm1(-exp(-(z - 9 - 0.4 * x) / 2))
  rr <- risk_ratio(f, z, data.frame(x = 9), data.frame(x = 0), interval = "delta")
  expect_equal(rr$table$rr, p(9) / p(0), tolerance = 1e-12)
  # the same rarity is 0.4 * 9 higher, whatever the period; z_T = mu - sigma log(-log(1 - 1/T))
  ic <- intensity_change(f, period = c(10, 100), factual = data.frame(x = 9),
                         counterfactual = data.frame(x = 0), interval = "delta")
  expect_equal(ic$table$change, c(3.6, 3.6), tolerance = 1e-10)
  z0 <- 9 - 2 * log(-log1p(-1 / c(10, 100)))
  expect_equal(ic$table$z0, z0, tolerance = 1e-10)
  ratio <- intensity_change(f, prob = c(0.1, 0.01), factual = data.frame(x = 9),
                            counterfactual = data.frame(x = 0), type = "ratio", interval = "delta")
  expect_equal(ratio$table$change, (z0 + 3.6) / z0, tolerance = 1e-10)
})

test_that("the profile ends of log RR solve the likelihood-ratio equation of a brute-force profile, one z or several", {
  fit <- risk_trend$fit
  th <- unname(coef(fit))
  rr <- risk_ratio(fit, c(11, 12), data.frame(x = 9), data.frame(x = 0))
  expect_true(all(is.finite(c(rr$table$lower, rr$table$upper))))
  dev <- c(outer(1:2, c("lower", "upper"), Vectorize(function(i, side) {
    ref_log_rr_deviance(log(rr$table[[side]][i]), rr$table$z[i], 9, 0, risk_trend$X, risk_trend$y,
                        risk_trend$u, 100, risk_trend$nll_max, th[-2])
  })))
  expect_lr_equation(dev)
  # each z alone gives the same ends as the set, whose solves start from each other's
  alone <- risk_ratio(fit, 12, data.frame(x = 9), data.frame(x = 0))
  expect_equal(alone$table[c("lower", "upper")], rr$table[2, c("lower", "upper")],
               tolerance = 1e-6, ignore_attr = TRUE)
})

test_that("the upper end is infinite, with a note, where the deviance stays below the cut-off as p0 falls to 0", {
  fit <- risk_trend$fit
  th <- unname(coef(fit))
  args <- list(risk_trend$X, risk_trend$y, risk_trend$u, 100, risk_trend$nll_max)
  # z = 14: p0 = 0 (z at the counterfactual's end point) is within the cut-off
  rr <- risk_ratio(fit, 14, data.frame(x = 9), data.frame(x = 0))
  expect_equal(rr$table$upper, Inf)
  expect_true(is.finite(rr$table$lower))
  expect_match(rr$notes, "upper bound: infinite.*counterfactual")
  expect_lt(do.call(ref_zero_risk_deviance, c(list(14, 0), args, list(th[-1]))), qchisq(0.95, 1))
  expect_lr_equation(do.call(ref_log_rr_deviance, c(list(log(rr$table$lower), 14, 9, 0), args,
                                                   list(th[-2]))))
  # z = 12: p0 = 0 lies beyond the cut-off, and the deviance crosses: a finite end
  expect_gt(do.call(ref_zero_risk_deviance, c(list(12, 0), args, list(th[-1]))), qchisq(0.95, 1))
  # at the estimate p0 = 0: RR infinite, its upper end too, and the lower end
  # where the region reaches into p0 > 0; p1 = p0 = 0: no ratio
  above <- risk_ratio(fit, c(16, 18), data.frame(x = 9), data.frame(x = 0))
  expect_equal(above$table$rr[1], Inf)
  expect_equal(above$table$upper[1], Inf)
  expect_lr_equation(do.call(ref_log_rr_deviance, c(list(log(above$table$lower[1]), 16, 9, 0), args,
                                                   list(th[-2]))))
  expect_true(is.na(above$table$lower[2]) && is.nan(above$table$rr[2]))
  expect_match(above$notes[1], "z = 16: at the estimate z lies above the counterfactual.*where p0 > 0")
})

test_that("two climates with the same rows (a stationary fit) give RR = 1 on [1, 1] and no change, with a note", {
  st <- pp_fit(risk_trend$y, threshold = risk_trend$u, npy = 100)
  rr <- risk_ratio(st, 14)
  expect_equal(unlist(rr$table[c("rr", "lower", "upper")]), c(rr = 1, lower = 1, upper = 1))
  expect_equal(rr$table$p1, rr$table$p0)
  expect_match(rr$notes, "same rows, so RR = 1")
  ic <- intensity_change(st, period = 50, factual = data.frame(x = 9), counterfactual = data.frame(x = 0))
  expect_equal(unlist(ic$table[c("change", "lower", "upper")]), c(change = 0, lower = 0, upper = 0))
  expect_match(ic$notes, "same rows")
  # a trend fit with the same covariate in both climates
  same <- risk_ratio(risk_trend$fit, 14, data.frame(x = 3), data.frame(x = 3))
  expect_equal(same$table$lower, 1)
})

test_that("the profile interval of a change in level is that of the trend's coefficient scaled (brute force)", {
  fit <- risk_trend$fit
  th <- unname(coef(fit))
  # z1 - z0 = 9 b1 for a constant scale and shape, at every period
  ic <- intensity_change(fit, period = c(5, 50), factual = data.frame(x = 9),
                         counterfactual = data.frame(x = 0))
  expect_equal(ic$table$change, rep(9 * th[2], 2), tolerance = 1e-10)
  expect_equal(ic$table$lower[1], ic$table$lower[2], tolerance = 1e-6)
  dev <- vapply(c(ic$table$lower[1], ic$table$upper[1]) / 9, function(b) {
    ref_coef_deviance(b, 2, th, risk_trend$X, risk_trend$y, risk_trend$u, 100, risk_trend$nll_max,
                      width = c(0.5, 0.1, 0.3, 0.2))
  }, 0)
  expect_lr_equation(dev)
  ratio <- intensity_change(fit, period = 50, factual = data.frame(x = 9),
                            counterfactual = data.frame(x = 0), type = "ratio")
  expect_true(ratio$table$lower < ratio$table$change && ratio$table$change < ratio$table$upper)
})

test_that("an observed event is attributed in its own year of a dated fit", {
  fit <- attribution_dated$fit
  th <- unname(coef(fit))
  ev <- list(value = c(attribution_dated$top, attribution_dated$top - 1),
             time = as.Date(c("1962-07-28", "1958-02-01")))
  rr <- risk_ratio(fit, event = ev, counterfactual = 1950, interval = "delta")
  expect_equal(rr$table$factual, c("1962", "1958"))
  # a calendar year: 365 rows at the days (k - 1/2) / 365 of the year
  p_year <- function(z, year) {
    first <- as.numeric(as.Date(sprintf("%d-01-01", year)))
    days <- first + (as.numeric(as.Date(sprintf("%d-01-01", year + 1))) - first) * ((1:365) - 0.5) / 365
    x <- 1950 + (days - as.numeric(as.Date("1950-01-01"))) / 365.25
    -expm1(-sum(rate_term(z, th[1] + th[2] * x, exp(th[3]), th[4])) / 365)
  }
  expect_equal(rr$table$p1, mapply(p_year, ev$value, c(1962, 1958)), tolerance = 1e-10)
  expect_equal(rr$table$p0, vapply(ev$value, p_year, 0, year = 1950), tolerance = 1e-10)
  expect_equal(rr$table$time, ev$time)
})

test_that("bad input gets an error naming the argument", {
  fit <- risk_trend$fit
  f1 <- data.frame(x = 9)
  f0 <- data.frame(x = 0)
  expect_error(risk_ratio(fit, risk_trend$u - 1, f1, f0), "`z`.*threshold")
  expect_error(risk_ratio(fit, 14, data.frame(x = 5:9), f0), "`factual` and `counterfactual`.*same number of years")
  expect_error(intensity_change(fit, period = 10, factual = data.frame(x = 8:9), counterfactual = f0),
               "`factual` and `counterfactual`")
  expect_error(risk_ratio(fit, 14), "`factual` must be given")
  expect_error(risk_ratio(fit, 14, f1), "`counterfactual` must be given")
  expect_error(risk_ratio(fit, 14, 1990, f0), "`factual` as calendar years needs a fit made with `time =`")
  expect_error(risk_ratio(fit, 14, "x", f0), "`factual` must be a data frame")
  expect_error(risk_ratio(fit, 14, data.frame(y = 1), f0), "`factual`.*lacks")
  expect_error(risk_ratio(fit, event = list(value = 14, time = as.Date("1990-01-01")),
                          counterfactual = f0), "`event` needs a fit made with `time =`")
  expect_error(intensity_change(fit, factual = f1, counterfactual = f0), "`prob`.*`period`")
  expect_error(risk_ratio(attribution_dated$fit, 14, event = list(value = 14, time = 1960),
                          counterfactual = 1950), "`z` or `event`")
})

test_that("print shows the table and notes, tidy gives estimate and interval, autoplot a log axis", {
  fit <- risk_trend$fit
  rr <- risk_ratio(fit, c(11, 14), data.frame(x = 9), data.frame(x = 0))
  out <- capture.output(print(rr))
  expect_true(any(grepl("Risk ratio RR = p1 / p0", out)))
  expect_true(any(grepl("Note: row 2, upper bound: infinite", out)))
  td <- tidy(rr)
  expect_equal(td$estimate, rr$table$rr)
  expect_equal(td$conf.high, rr$table$upper)
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(rr)
  expect_s3_class(p, "ggplot")
  built <- ggplot2::ggplot_build(p)
  expect_equal(built$layout$panel_scales_x[[1]]$trans$name, "log-10")
  ic <- intensity_change(fit, period = 50, factual = data.frame(x = 9), counterfactual = data.frame(x = 0))
  expect_true(any(grepl("Change in intensity z1 - z0", capture.output(print(ic)))))
  expect_equal(tidy(ic)$estimate, ic$table$change)
})
