# Profile-likelihood intervals of coefficients and return levels, checked
# against a brute-force profile of the plain-R likelihood
# (helper-profile.R) and against the likelihood-ratio equation
# 2 (l_max - l_p(b)) = qchisq(level, 1) evaluated in plain R.

crit95 <- stats::qchisq(0.95, 1)
ones <- function(n) matrix(1, n, 1L)

stationary_case <- function(seed, xi, n = 1000, npy = 100, q = 0.95) {
  set.seed(seed)
  y <- ref_simulate(n, 10, 2, xi, npy)
  u <- unname(stats::quantile(y, q))
  fit <- pp_fit(y, threshold = u, npy = npy)
  X <- list(ones(n), ones(n), ones(n))
  list(y = y, u = u, npy = npy, fit = fit, X = X,
       nll_max = ref_nll(unname(coef(fit)), X, y, u, npy))
}
moderate <- stationary_case(1, 0.1)           # 50 exceedances, xi-hat 0.22
heavy <- stationary_case(2, 0.5, q = 0.96)    # 40 exceedances, xi-hat 0.44

# a location trend over ten years of 100 observations (helper-risk.R)
trend <- risk_trend

test_that("profile intervals of the coefficients match a brute-force profile of the plain-R likelihood", {
  case <- moderate
  ci <- confint(case$fit)
  expect_equal(dim(ci), c(3L, 2L))
  expect_equal(colnames(ci), c("2.5 %", "97.5 %"))
  th <- unname(coef(case$fit))
  se <- sqrt(diag(vcov(case$fit)))
  for (k in 1:3) {
    deviance <- function(b) {
      ref_coef_deviance(b, k, th, case$X, case$y, case$u, case$npy, case$nll_max, 4 * se)
    }
    ref <- c(ref_bound(deviance, th[k], -1, se[k]), ref_bound(deviance, th[k], 1, se[k]))
    expect_equal(unname(ci[k, ]), ref, tolerance = 1e-6, info = rownames(ci)[k])
    # the likelihood-ratio equation at both ends, in plain R
    expect_lr_equation(vapply(ci[k, ], deviance, 0), info = rownames(ci)[k])
  }
})

test_that("profile intervals of a return level match a brute-force profile, far above the delta bound for a heavy tail", {
  case <- heavy
  rl <- return_levels(case$fit, 100)
  delta <- return_levels(case$fit, 100, interval = "delta")
  expect_equal(rl$interval, "profile")
  expect_equal(rl[c("period", "level", "se")], delta[c("period", "level", "se")])
  th <- unname(coef(case$fit))
  deviance <- function(z) {
    ref_level_deviance(z, 100, case$X, case$y, case$u, case$npy, case$nll_max, th[2:3])
  }
  ref <- c(ref_bound(deviance, rl$level, -1, rl$se), ref_bound(deviance, rl$level, 1, rl$se))
  expect_equal(c(rl$lower, rl$upper), ref, tolerance = 1e-6)
  expect_lr_equation(c(deviance(rl$lower), deviance(rl$upper)))
  # the normal interval reaches below zero; the profile's upper end lies
  # several delta half-widths above the delta one
  expect_lt(delta$lower, 0)
  expect_gt(rl$lower, case$u)
  expect_gt(rl$upper, delta$upper + 5 * rl$se)
})

test_that("level bounds solve the likelihood-ratio equation: several periods, a lower level, an extremal index", {
  case <- moderate
  th <- unname(coef(case$fit))
  settings <- list(list(periods = c(5, 1000), level = 0.95, theta = 1),
                   list(periods = 50, level = 0.8, theta = 1),
                   list(periods = 200, level = 0.95, theta = 0.4))
  for (s in settings) {
    rl <- return_levels(case$fit, s$periods, level = s$level, extremal_index = s$theta)
    for (i in seq_along(s$periods)) {
      deviance <- function(z) {
        ref_level_deviance(z, s$periods[i], case$X, case$y, case$u, case$npy, case$nll_max,
                           th[2:3], theta = s$theta)
      }
      expect_lr_equation(c(deviance(rl$lower[i]), deviance(rl$upper[i])), s$level,
                         info = sprintf("T = %g, level %g, theta %g", s$periods[i], s$level, s$theta))
    }
  }
})

test_that("a block's level bounds in a trend model solve the likelihood-ratio equation", {
  rl <- return_levels(trend$fit, 50)
  expect_equal(rl$block, 1:10)
  row <- rl[rl$block == 3, ]
  expect_lt(row$lower, row$level)
  expect_gt(row$upper, row$level)
  th <- unname(coef(trend$fit))
  starts <- list(th[2:4], th[2:4] + c(0.05, 0.1, 0.1))
  for (z in c(row$lower, row$upper)) {
    d <- ref_block_deviance(z, 50, 201:300, trend$X, trend$y, trend$u, 100, trend$nll_max,
                            starts)
    expect_lr_equation(d)
  }
  # a block's interval holds its own level: the bounds move with the trend
  expect_true(all(diff(rl$lower) > 0) && all(diff(rl$upper) > 0))
})

test_that("Wald and profile intervals agree on a large light-tailed sample", {
  # 2000 exceedances: the intervals have the same widths; the profile's sit
  # a little to the right (the likelihood's skewness, which shrinks as
  # 1 / sqrt(n): a fifth of a standard error here, a sixteenth at 20000)
  set.seed(7)
  n <- 40000
  y <- ref_simulate(n, 10, 2, -0.1, 100)
  fit <- pp_fit(y, threshold = unname(stats::quantile(y, 0.95)), npy = 100)
  se <- sqrt(diag(vcov(fit)))
  profile_ci <- confint(fit)
  wald <- confint(fit, method = "wald")
  expect_equal(profile_ci[, 2] - profile_ci[, 1], wald[, 2] - wald[, 1], tolerance = 0.01)
  expect_true(all(abs(profile_ci - wald) < 0.2 * se))
  rl <- return_levels(fit, c(10, 50))
  delta <- return_levels(fit, c(10, 50), interval = "delta")
  expect_equal(rl$upper - rl$lower, delta$upper - delta$lower, tolerance = 0.03)
  expect_true(all(abs(c(rl$lower - delta$lower, rl$upper - delta$upper)) < 0.35 * rl$se))
})

test_that("the extremal index lowers the level to that of G^theta, in closed form for a stationary fit", {
  th <- unname(coef(moderate$fit))
  for (theta in c(1, 0.5, 0.2)) {
    rl <- return_levels(moderate$fit, c(10, 100), interval = "delta", extremal_index = theta)
    expect_equal(rl$level, vapply(c(10, 100), ref_gev_level, 0, mu = th[1], sigma = exp(th[2]),
                                  xi = th[3], theta = theta), tolerance = 1e-9)
    level_of <- function(b) {
      vapply(c(10, 100), ref_gev_level, 0, mu = b[1], sigma = exp(b[2]), xi = b[3], theta = theta)
    }
    J <- numDeriv::jacobian(level_of, th)
    expect_equal(rl$se, sqrt(rowSums((J %*% vcov(moderate$fit)) * J)), tolerance = 1e-6)
  }
  expect_error(return_levels(moderate$fit, extremal_index = 0), "`extremal_index` must be")
  expect_error(return_levels(moderate$fit, extremal_index = 1.5), "`extremal_index` must be")
})

test_that("a fit on the shape's lower bound: the profile stops at the bound and says so, Wald gives NA", {
  set.seed(10)
  y <- ref_simulate(3000, 10, 2, -0.5, 100)
  fit <- pp_fit(y, threshold = unname(stats::quantile(y, 0.95)), npy = 100, xi_min = -0.3)
  expect_true(fit$convergence$at_bound)
  ci <- confint(fit, "xi:(Intercept)")
  expect_equal(ci[1, 1], -0.3)
  expect_gt(ci[1, 2], -0.3)
  expect_match(attr(ci, "notes"), "lower bound: .*limit of the parameter")
  # the notes of the profile's search, named by coefficient, are confint's
  expect_match(attr(ci, "notes"), "^xi:\\(Intercept\\), lower bound: ")
  expect_identical(ci, confint(profile(fit, "xi:(Intercept)", n_points = 2)))
  wald <- confint(fit, method = "wald")
  expect_true(all(is.na(wald)))
  expect_match(attr(wald, "notes"), "lower bound xi_min")
  # the other coefficients profile with the shape held on its bound
  ci_mu <- confint(fit, 1)
  expect_true(all(is.finite(ci_mu)) && ci_mu[1] < coef(fit)[1] && ci_mu[2] > coef(fit)[1])
  rl <- return_levels(fit, 100)
  expect_true(is.na(rl$se) && rl$lower < rl$level && rl$upper > rl$level)
})

test_that("a location without an intercept falls back to delta intervals with a warning", {
  set.seed(11)
  n <- 2000
  t <- seq(0.5, 2, length.out = n)
  y <- ref_simulate(n, 10 * t, 2, 0.1, 100)
  fit <- pp_fit(y, threshold = unname(stats::quantile(y, 0.95)), npy = 100,
                data = data.frame(t = t), location = ~ 0 + t)
  expect_warning(rl <- return_levels(fit, 10), "need an intercept in the location")
  expect_equal(rl, return_levels(fit, 10, interval = "delta"))
})

test_that("profile() gives the path through both bounds, with print and plot methods", {
  pr <- profile(trend$fit, "mu:x", n_points = 4)
  expect_s3_class(pr, "pp_profile")
  path <- pr[["mu:x"]]
  ci <- confint(trend$fit, "mu:x")
  expect_equal(c(attr(path, "lower"), attr(path, "upper")), unname(ci[1, ]))
  expect_true(all(diff(path$value) > 0))
  expect_equal(sign(path$signed_root), sign(path$value - coef(trend$fit)[["mu:x"]]))
  expect_true(any(path$deviance > crit95) && min(path$deviance) == 0)
  expect_output(print(pr), "mu:x: estimate .*interval")
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  expect_silent(plot(pr, type = "signed_root"))
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  unlink(file)
})

test_that("confint() of a fit is confint() of its profile, with one search and its notes", {
  fit <- trend$fit
  pr <- profile(fit, n_points = 2)
  expect_identical(confint(pr), confint(fit))
  expect_identical(confint(pr, "mu:x"), confint(fit, "mu:x"))
  # the profile's search is the only one: its points hold both bounds
  path <- pr[["mu:x"]]
  expect_true(all(c(attr(path, "lower"), attr(path, "upper")) %in% path$value))
  expect_error(confint(pr, level = 0.9), "`level` must be the level of the profile")
})

test_that("confint and profile reject bad arguments", {
  fit <- moderate$fit
  expect_error(confint(fit, "nope"), "`parm` must name or number")
  expect_error(confint(fit, 4), "`parm` must name or number")
  expect_error(confint(fit, level = 1.2), "`level` must be")
  expect_error(confint(fit, method = "bootstrap"), "should be one of")
  expect_error(profile(fit, n_points = 1), "`n_points`")
  bad <- fit
  bad$convergence$code <- 1L
  expect_error(confint(bad), "did not converge")
  expect_error(plot(profile(fit, 3, n_points = 2), parm = "mu"), "`parm` must name")
})

test_that("the print method names profile intervals and lists the notes", {
  rl <- return_levels(heavy$fit, c(10, 100), level = 0.9)
  out <- capture.output(print(rl))
  expect_match(out[1], "(stationary model), 90% profile-likelihood intervals", fixed = TRUE)
  expect_match(out[2], "period +level +se +lower +upper$")
  attr(rl, "notes") <- "period 100, upper bound: a note"
  expect_match(utils::tail(capture.output(print(rl)), 1), "Note: period 100, upper bound: a note")
})
