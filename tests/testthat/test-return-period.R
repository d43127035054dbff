# return_period() and exceedance_probability(): the plain-R formula
# p = 1 - exp(-theta sum_j t_j(z) / npy) over a year's rows, T = 1 / p, the
# inverse of return_levels(), and profile ends against a brute-force profile.

test_that("the probability and period of a year are the plain-R formula, and invert return_levels()", {
  fit <- risk_trend$fit
  cf <- unname(coef(fit))
  mu6 <- cf[1] + cf[2] * 5                  # block 6 holds x = 5
  for (theta in c(1, 0.5)) {
    z <- c(11, 12.5, 14)
    p <- exceedance_probability(fit, z, when = 6, interval = "delta", extremal_index = theta)
    ref <- vapply(z, function(zi) 1 - ref_block_prob(zi, rep(mu6, 100), exp(cf[3]), cf[4], 100)^theta, 0)
    expect_equal(p$table$probability, ref, tolerance = 1e-12, info = theta)
    expect_equal(p$table$block, rep(6, 3))
    rp <- return_period(fit, z, when = 6, interval = "delta", extremal_index = theta)
    expect_equal(rp$table$period, 1 / ref, tolerance = 1e-12)
    expect_equal(rp$table[c("lower", "upper")], 1 / p$table[c("upper", "lower")],
                 ignore_attr = TRUE)
    # the level of a 50-year period has a period of 50 years, every block
    rl <- return_levels(fit, 50, interval = "delta", extremal_index = theta)
    back <- return_period(fit, rl$level, when = rl$block, interval = "delta",
                          extremal_index = theta)$table
    expect_equal(back$period[back$z == rl$level & back$block == rl$block], rep(50, 10),
                 tolerance = 1e-8)
  }
  # a data frame of a year's rows is that year
  by_rows <- exceedance_probability(fit, 12.5, when = data.frame(x = rep(5, 100)),
                                    interval = "delta")
  expect_equal(by_rows$table$probability,
               exceedance_probability(fit, 12.5, when = 6, interval = "delta")$table$probability)
  # a stationary fit: the GEV of one observation, 1 - F(z)
  flat <- pp_fit(risk_trend$y, risk_trend$u, npy = 100)
  fc <- unname(coef(flat))
  p <- exceedance_probability(flat, c(12, 13), interval = "delta")
  expect_null(p$table$block)
  expect_equal(p$table$probability,
               1 - vapply(c(12, 13), ref_gev_cdf, 0, fc[1], exp(fc[2]), fc[3]), tolerance = 1e-12)
  expect_error(return_period(fit, 12, when = 30), "`when` = 30 is not a block of the fit")
})

test_that("profile ends of the probability and period meet the brute-force profile", {
  case <- risk_trend
  fit <- case$fit
  th <- unname(coef(fit))
  starts <- list(th[2:4], th[2:4] + c(0.05, 0.1, 0.1))
  deviance <- function(z, p) {
    ref_horizon_deviance(z, p, rep(5, 100), case$X, case$y, case$u, 100, case$nll_max, starts)
  }
  p <- exceedance_probability(fit, c(11, 13), when = 6)
  rp <- return_period(fit, c(11, 13), when = 6)
  for (i in 1:2) {
    row <- p$table[i, ]
    expect_true(row$lower < row$probability && row$probability < row$upper)
    expect_lr_equation(c(deviance(row$z, row$lower), deviance(row$z, row$upper)),
                       info = row$z)
    expect_equal(unlist(rp$table[i, c("lower", "upper")]), 1 / c(row$upper, row$lower),
                 ignore_attr = TRUE)
  }
  # with an extremal index the ends are those of theta = 1 moved by
  # p = 1 - (1 - p1)^theta, a monotone map of the same profile
  clustered <- exceedance_probability(fit, 13, when = 6, extremal_index = 0.5)$table
  expect_equal(c(clustered$lower, clustered$upper),
               1 - (1 - c(p$table$lower[2], p$table$upper[2]))^0.5, tolerance = 1e-6)
  expect_output(print(rp), "Return period T = 1 / \\(1 - G\\(z\\)\\).*profile-likelihood")
})

test_that("a dated fit takes calendar years, inside the record or built from the dates", {
  set.seed(3)
  date <- seq(as.Date("1991-01-01"), as.Date("2010-12-31"), by = "day")
  year <- as.numeric(format(date, "%Y"))
  d <- data.frame(date = date, year = year,
                  rain = ref_simulate(length(date), 30 + 0.2 * (year - 2000), 4, 0.05, 365.25))
  fit <- pp_fit(rain, threshold = 25, data = d, location = ~ year, time = date, units = "mm")
  cf <- unname(coef(fit))
  # 2030: an average year of the fit (its rows are one mu, any number of them)
  for (Y in c(1997, 2030)) {
    p <- exceedance_probability(fit, 45, when = Y, interval = "delta")
    # a calendar year is one year of its own rows
    rows <- if (Y <= 2010) sum(year == Y) else 1
    ref <- 1 - ref_block_prob(45, rep(cf[1] + cf[2] * Y, rows), exp(cf[3]), cf[4], rows)
    expect_equal(p$table$probability, ref, tolerance = 1e-10, info = Y)
  }
  expect_output(print(return_period(fit, 45, when = c(1997, 2030), interval = "delta")),
                "z in mm")
})
