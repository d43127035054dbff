# Design-life levels and exceedance risks over a horizon, checked against
# closed forms, plain-R sums and a brute-force profile of the plain-R
# likelihood (helper-risk.R, helper-profile.R, helper-model.R).

# a fit whose coefficients are replaced, for the point estimates
with_coefficients <- function(fit, theta) {
  fit$coefficients[] <- theta
  fit
}

test_that("the design-life level of a Gumbel location trend solves sum_t exp(-(z - mu_t) / sigma) = -log(1 - prob), also as the shape tends to 0", {
  fit <- risk_trend$fit
  x_new <- risk_trend$future$x
  for (xi in c(0, 1e-9, -1e-7)) {
    f <- with_coefficients(fit, c(9, 0.4, log(2), xi))
    mu <- 9 + 0.4 * x_new
    for (prob in c(0.01, 0.3)) {
      # sum_j exp(-(z - mu_j) / sigma) / npy = -log(1 - prob)
      closed <- 2 * log(sum(exp(mu / 2)) / (100 * -log1p(-prob)))
      dl <- design_life_level(f, risk_trend$future, prob = prob, interval = "delta")
      expect_equal(dl$level, closed, tolerance = 1e-9, info = sprintf("xi %g, prob %g", xi, prob))
      risk <- exceedance_risk(f, closed, risk_trend$future, interval = "delta")
      expect_equal(risk$table$risk, prob, tolerance = 1e-9)
    }
  }
  # a small shape is close to, but not at, its limit
  f <- with_coefficients(fit, c(9, 0.4, log(2), 1e-3))
  closed <- 2 * log(sum(exp((9 + 0.4 * x_new) / 2)) / (100 * -log1p(-0.01)))
  dl <- design_life_level(f, risk_trend$future, prob = 0.01, interval = "delta")
  expect_equal(dl$level, ref_design_life_level(0.01, 9 + 0.4 * x_new, 2, 1e-3, 100),
               tolerance = 1e-9)
  expect_gt(abs(dl$level - closed), 1e-4)
})

test_that("design-life levels over several lengths agree with plain-R roots, and a stationary horizon with the GEV level", {
  fit <- risk_trend$fit
  th <- unname(coef(fit))
  dl <- design_life_level(fit, risk_trend$future, prob = c(0.05, 0.5), interval = "delta",
                          lengths = c(1, 5))
  expect_equal(dl$years, c(1, 1, 5, 5))
  for (i in seq_len(nrow(dl))) {
    x_new <- 10:(9 + dl$years[i])
    ref <- ref_design_life_level(dl$prob[i], rep(th[1] + th[2] * x_new, each = 100),
                                 exp(th[3]), th[4], 100)
    expect_equal(dl$level[i], ref, tolerance = 1e-9)
  }
  # n identical years: (1 - 1/T)^n = 1 - prob gives the GEV level of one year
  same <- data.frame(x = rep(12, 700))
  one <- design_life_level(fit, same, prob = 0.1, interval = "delta")
  period <- 1 / (1 - (1 - 0.1)^(1 / 7))
  expect_equal(one$level, ref_gev_level(period, th[1] + 12 * th[2], exp(th[3]), th[4]),
               tolerance = 1e-9)
})

test_that("each year's risk, the expected events and the waiting time match plain-R sums", {
  fit <- risk_trend$fit
  th <- unname(coef(fit))
  # the fitted shape is negative: the last z lies above every year's upper end point
  z <- c(14, 15, 16, 20)
  risk <- exceedance_risk(fit, z, risk_trend$future, interval = "delta")
  G_year <- sapply(z, function(zz) sapply(10:14, function(x) {
    ref_block_prob(zz, rep(th[1] + th[2] * x, 100), exp(th[3]), th[4], 100)
  }))
  expect_equal(risk$by_year$risk, c(1 - G_year), tolerance = 1e-10)
  expect_equal(risk$by_year$year, rep(1:5, 4))
  expect_equal(risk$table$risk, 1 - apply(G_year, 2, prod), tolerance = 1e-10)
  expect_equal(risk$table$expected_events, colSums(1 - G_year), tolerance = 1e-10)
  # waiting time summed year by year, the last year repeating, far past the horizon
  waiting <- apply(G_year, 2, function(G) {
    G_long <- c(G, rep(G[5], 2e6))
    1 + sum(cumprod(G_long))
  })
  expect_equal(risk$table$waiting_time[1:3], waiting[1:3], tolerance = 1e-8)
  expect_equal(risk$table$risk[4], 0)
  expect_equal(risk$table$waiting_time[4], Inf)
  # the level with one expected exceeding year
  one <- risk$one_event_level
  expect_equal(sum(1 - sapply(10:14, function(x) {
    ref_block_prob(one, rep(th[1] + th[2] * x, 100), exp(th[3]), th[4], 100)
  })), 1, tolerance = 1e-8)
  # years given by a column, in any order of rows
  shuffled <- risk_trend$future[sample(500), , drop = FALSE]
  by_column <- exceedance_risk(fit, z, shuffled, interval = "delta", blocks = "x")
  expect_equal(by_column$table$risk, risk$table$risk, tolerance = 1e-12)
  expect_setequal(by_column$by_year$year, 10:14)
})

test_that("the design-life level's profile bounds solve the likelihood-ratio equation of a brute-force profile", {
  case <- risk_trend
  dl <- design_life_level(case$fit, case$future, prob = 0.1)
  expect_identical(attr(dl, "interval"), "profile")
  expect_lt(dl$lower, dl$level)
  expect_gt(dl$upper, dl$level)
  th <- unname(coef(case$fit))
  starts <- list(th[2:4], th[2:4] + c(0.05, 0.1, 0.1))
  d <- vapply(c(dl$lower, dl$upper), function(z) {
    ref_horizon_deviance(z, 0.1, case$future$x, case$X, case$y, case$u, 100, case$nll_max,
                         starts)
  }, 0)
  expect_lr_equation(d)
  # the profile interval is not the delta one
  delta <- design_life_level(case$fit, case$future, prob = 0.1, interval = "delta")
  expect_equal(delta$level, dl$level)
  expect_gt(abs(delta$upper - dl$upper), 0.01 * dl$se)
})

test_that("the risk's profile interval is the set of risks whose design-life interval holds z", {
  case <- risk_trend
  th <- unname(coef(case$fit))
  starts <- list(th[2:4], th[2:4] + c(0.05, 0.1, 0.1))
  deviance <- function(z, r) {
    ref_horizon_deviance(z, r, case$future$x, case$X, case$y, case$u, 100, case$nll_max, starts)
  }
  # 15 inside the fitted support, 22 above its upper end point (risk 0 at
  # the estimate, and an interval from 0)
  risk <- exceedance_risk(case$fit, c(15, 22), case$future)
  row <- risk$table
  expect_true(row$lower[1] < row$risk[1] && row$risk[1] < row$upper[1])
  expect_lr_equation(c(deviance(15, row$lower[1]), deviance(15, row$upper[1])))
  expect_equal(c(row$risk[2], row$lower[2]), c(0, 0))
  expect_gt(row$upper[2], 1e-4)
  expect_lr_equation(deviance(22, row$upper[2]))
  # at the upper bound of the design-life level at prob, the risk's upper bound is prob
  dl <- design_life_level(case$fit, case$future, prob = 0.1)
  at_bound <- exceedance_risk(case$fit, dl$upper, case$future)
  expect_equal(at_bound$table$upper, 0.1, tolerance = 1e-5)
})

test_that("bad input gets an error naming the argument", {
  fit <- risk_trend$fit
  future <- risk_trend$future
  cases <- list(
    list(quote(design_life_level(fit, future, prob = 0)), "`prob`"),
    list(quote(design_life_level(fit, future, prob = 1)), "`prob`"),
    list(quote(design_life_level(fit, future, prob = NA)), "`prob`"),
    list(quote(design_life_level(fit, future, prob = "0.1")), "`prob`"),
    list(quote(design_life_level(fit, future, level = 2)), "`level`"),
    list(quote(design_life_level(fit, future, lengths = 6)), "`lengths`"),
    list(quote(design_life_level(fit, data.frame(year = 1:10))), "`newdata` lacks the location covariate"),
    list(quote(design_life_level(fit, future[0, , drop = FALSE])), "`newdata` has no rows"),
    list(quote(design_life_level(fit)), "`newdata`"),
    list(quote(design_life_level(list(), future)), "`fit`"),
    list(quote(exceedance_risk(fit, Inf, future)), "`z`"),
    list(quote(exceedance_risk(fit, c(1, NA), future)), "`z`"),
    list(quote(exceedance_risk(fit, 20, future, blocks = 1:3)), "`blocks`"),
    list(quote(exceedance_risk(fit, 20, future, blocks = "yr")), "`blocks`"),
    list(quote(exceedance_risk(fit, 20, future, interval = "wald")), "should be one of"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("an unbounded interval says so in a note, in the print method too", {
  # the fitted shape is negative: z = 17 lies near the fitted upper end point,
  # and risks down to 0 stay inside the interval
  risk <- exceedance_risk(risk_trend$fit, c(15, 17), risk_trend$future)
  expect_equal(risk$table$lower[2], 0)
  expect_match(risk$notes, "^z = 17, no lower bound of the risk")
  expect_output(print(risk), "Note: z = 17, no lower bound of the risk")
  expect_true(is.finite(risk$table$lower[1]) && risk$table$lower[1] > 0)
})

test_that("print shows the horizon, the table and the waiting-time assumption; plots draw", {
  fit <- risk_trend$fit
  dl <- design_life_level(fit, risk_trend$future, prob = 0.05, lengths = 1:5)
  expect_output(print(dl), "Horizon: 500 rows in 5 years \\(npy = 100\\)")
  expect_output(print(dl), "95% profile-likelihood intervals")
  risk <- exceedance_risk(fit, c(15, 20, 25), risk_trend$future, interval = "delta")
  out <- capture.output(print(risk))
  expect_true(any(grepl("assuming the last year of the horizon repeats", out)))
  expect_true(any(grepl("95% normal intervals", out)))
  expect_true(any(grepl("expected_events", out)))
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  expect_silent(plot(dl))
  expect_silent(plot(risk))
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  expect_error(plot(design_life_level(fit, risk_trend$future, interval = "delta")),
               "give several `lengths`")
})
