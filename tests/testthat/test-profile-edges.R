# Profile searches at the edges of what a fit can say: far out in a heavy
# tail, and on the shape's bound xi_min = -1.  Each end is checked against
# the plain-R likelihood (helper-model.R) by a brute-force profile of our
# own here or in helper-profile.R.

crit95 <- stats::qchisq(0.95, 1)

test_that("far out in a heavy tail the upper end is found whichever periods are asked", {
  # 12 exceedances with a shape of 0.97: the 1000-year upper end lies near
  # 5e6, where the eliminated intercept is huge beside the scale and rounding
  # stops Newton steps short of 1e-10; it was NA or Inf depending on the
  # other periods asked
  set.seed(11)
  npy <- 2
  y <- ref_simulate(140, 10, 2, 0.9, npy)
  u <- sort(y)[129]
  expect_warning(fit <- pp_fit(y, threshold = u, npy = npy), "exceedances")
  asked <- list(1000, c(100, 1000), c(10, 100, 1000))
  upper <- vapply(asked, function(p) {
    rl <- return_levels(fit, p)
    expect_length(attr(rl, "notes"), 0L)
    rl$upper[rl$period == 1000]
  }, 0)
  expect_true(all(is.finite(upper)))
  expect_equal(upper, rep(upper[[1]], 3), tolerance = 1e-6)
  d <- vapply(upper[[1]] * c(1, 1.01), nested_level_deviance, 0, period = 1000, y = y,
              u = u, npy = npy, nll_max = fit$value, xi_grid = seq(0.2, 8, by = 0.1),
              mu_grid = seq(u - 20, u, length.out = 201))
  expect_equal(d[[1]], crit95, tolerance = 1e-5)
  # the deviance goes on rising: a crossing, not a plateau
  expect_gt(d[[2]], crit95)
})

test_that("a dated fit on the shape's bound has every level's ends, its blocks named by year", {
  # bounded annual maxima with a downward trend, dated 1981-2020: the shape
  # goes to -1.  Some 50% ends were open or missing (blocks 1981, 1982, 2000
  # and 2001) before the level profile followed its path on the bound
  set.seed(1)
  n <- 40
  t <- seq_len(n)
  y <- 100 - 0.5 * t + 10 * stats::rbeta(n, 2, 0.4)
  d <- data.frame(y = y, t = t, date = as.Date(sprintf("%d-07-01", 1980 + t)))
  expect_warning(fit <- pp_fit(y, threshold = unname(stats::quantile(y, 0.3)), data = d,
                               time = date, location = ~ t), "exceedances")
  rl <- return_levels(fit, 10, level = 0.5)
  expect_identical(as.integer(rl$block), 1980L + t)
  expect_true(all(is.finite(rl$lower) & is.finite(rl$upper)))
  expect_length(attr(rl, "notes"), 0L)
  expect_true(all(rl$lower < rl$level & rl$level < rl$upper))
})
