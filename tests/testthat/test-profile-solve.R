# The end-point solver (profile-solve.R) on each kind of constraint, checked
# against brute-force profiles of the plain-R likelihood (helper-profile.R,
# helper-risk.R): the ends do not depend on where the solver starts, a start
# on the wrong side cannot end there, and a heavy tail's far end is finite.

crit95 <- stats::qchisq(0.95, 1)

# The solver's view of a fit: its problem and optimum in internal coordinates.
solver_base <- function(fit) {
  prob <- qelvorn:::fit_problem(fit)
  theta <- qelvorn:::profile_optimum(prob, qelvorn:::to_internal(unname(coef(fit)), prob))
  qelvorn:::end_base(prob, theta)
}

# a location trend over ten years of 100 observations (helper-risk.R)
trend <- risk_trend
trend_base <- solver_base(trend$fit)
trend_block <- function(period) {
  rows <- 901:1000
  X <- lapply(trend$X, function(A) A[rows, , drop = FALSE])
  qelvorn:::level_block(setNames(X, c("mu", "sigma", "xi")), 100, period)
}

test_that("each kind of constraint meets its brute-force profile at both ends", {
  th <- unname(coef(trend$fit))
  se <- sqrt(diag(vcov(trend$fit)))
  prob <- trend_base$prob
  # the trend's slope
  slope <- qelvorn:::coefficient_constraint(prob, 2L)
  deviance <- function(b) {
    ref_coef_deviance(b, 2L, th, trend$X, trend$y, trend$u, 100, trend$nll_max, 4 * se)
  }
  ends <- vapply(c("lower", "upper"), function(s) {
    qelvorn:::solve_end(trend_base, slope, s, crit95)$end
  }, 0)
  expect_equal(unname(ends), c(ref_bound(deviance, th[2], -1, se[2]),
                               ref_bound(deviance, th[2], 1, se[2])), tolerance = 1e-7)
  # the last year's 50-year level: the intercept from the level, the rest minimised
  level <- qelvorn:::level_constraint(prob, trend_block(50))
  ends <- vapply(c("lower", "upper"), function(s) {
    qelvorn:::solve_end(trend_base, level, s, crit95)$end
  }, 0)
  starts <- list(th[-1], th[-1] + c(0.01, 0.05, 0.02))
  expect_lr_equation(vapply(ends, function(z) {
    ref_block_deviance(z, 50, 901:1000, trend$X, trend$y, trend$u, 100, trend$nll_max, starts)
  }, 0))
  # log H of the next five years at z, which the risk of exceeding z follows
  X_new <- list(mu = cbind(1, trend$future$x), sigma = matrix(1, 500, 1L),
                xi = matrix(1, 500, 1L))
  z <- design_life_level(trend$fit, trend$future, prob = 0.5, interval = "delta")$level
  risk <- qelvorn:::risk_constraint(prob, X_new, 100, z)
  ends <- vapply(c("lower", "upper"), function(s) {
    qelvorn:::solve_end(trend_base, risk, s, crit95)$end
  }, 0)
  prob_ends <- -expm1(-exp(ends))
  expect_lr_equation(vapply(prob_ends, function(p) {
    ref_horizon_deviance(z, p, trend$future$x, trend$X, trend$y, trend$u, 100, trend$nll_max,
                         starts)
  }, 0))
})

test_that("the ends do not depend on the start: Wald point, a neighbour's end, continuation", {
  prob <- trend_base$prob
  level <- function(T) qelvorn:::level_constraint(prob, trend_block(T))
  cold <- lapply(c("lower", "upper"), function(s) qelvorn:::solve_end(trend_base, level(100), s, crit95))
  # from the 50-year ends (a neighbour) and from the secant through the
  # 20- and 50-year ones
  trail <- list()
  for (T in c(20, 50)) trail <- qelvorn:::solve_ends(trend_base, level(T), crit95, trail)$trail
  warm <- qelvorn:::solve_ends(trend_base, level(100), crit95, trail)
  expect_equal(c(warm$lower, warm$upper), c(cold[[1]]$end, cold[[2]]$end), tolerance = 1e-9)
  # a start on the wrong side (the lower end's point for the upper side) is
  # rejected by the side check and the upper end is still found
  wrong <- qelvorn:::solve_end(trend_base, level(100), "upper", crit95,
                               starts = list(cold[[1]][c("theta", "lambda")]))
  expect_equal(wrong$end, cold[[2]]$end, tolerance = 1e-9)
  # continuation in the signed root alone reaches the same ends
  for (k in 1:2) {
    s <- c(-1, 1)[k]
    g <- level(100)
    at_hat <- g(trend_base$theta, 1L)
    se <- sqrt(drop(crossprod(at_hat$grad, trend_base$vcov %*% at_hat$grad)))
    scaled <- function(theta, deriv) {
      at <- g(theta, deriv)
      at$value <- (at$value - at_hat$value) / se
      if (deriv >= 1L) at$grad <- at$grad / se
      if (deriv >= 2L) at$hess <- at$hess / se
      at
    }
    wald <- function(r) {
      list(theta = trend_base$theta + s * r * drop(trend_base$vcov %*% at_hat$grad) / se,
           lambda = s * r)
    }
    solve_at <- function(start, r, tol, ...) {
      qelvorn:::newton_end(trend_base, scaled, start, r^2 / 2, s, tol, 12L, 1 / 1024)
    }
    path <- qelvorn:::solve_by_continuation(solve_at, wald, sqrt(crit95), s, s * Inf)
    expect_identical(path$status, "converged")
    expect_equal(at_hat$value + se * path$res$g, cold[[k]]$end, tolerance = 1e-9)
  }
  # a few Hessian passes per end
  expect_lte(max(cold[[1]]$passes, cold[[2]]$passes), 10L)
})

test_that("far out in a heavy tail the 5000-year upper end is finite and meets the brute force", {
  # 10 exceedances with a shape near 0.9: the end lies several decades above
  # the estimate, where the profile rises slowly
  set.seed(3)
  npy <- 2
  y <- ref_simulate(140, 10, 2, 0.9, npy)
  u <- sort(y)[131]
  expect_warning(fit <- pp_fit(y, threshold = u, npy = npy), "exceedances")
  rl <- return_levels(fit, 5000)
  expect_length(attr(rl, "notes"), 0L)
  expect_true(is.finite(rl$upper))
  expect_gt(rl$upper, 100 * rl$level)
  d <- vapply(c(rl$lower, rl$upper, 1.01 * rl$upper), nested_level_deviance, 0, period = 5000,
              y = y, u = u, npy = npy, nll_max = fit$value, xi_grid = seq(0.2, 8, by = 0.2),
              mu_grid = seq(u - 20, u, length.out = 81))
  expect_equal(d[1:2], rep(crit95, 2), tolerance = 1e-5)
  expect_gt(d[[3]], crit95)
})

test_that("a coefficient's end at its limit is the limit, with a note", {
  # the shape's lower limit xi_min = -0.3 lies inside the 95% interval
  # (-0.38, 0.20) of this sample: the lower end is the limit
  set.seed(2)
  y <- ref_simulate(1000, 10, 2, -0.1, 100)
  u <- unname(stats::quantile(y, 0.95))
  fit <- pp_fit(y, threshold = u, npy = 100, xi_min = -0.3)
  ci <- confint(fit, "xi:(Intercept)")
  expect_equal(ci[1, 1], -0.3)
  expect_match(attr(ci, "notes"), "lower bound: the deviance stays below the cut-off up to the limit")
  X <- list(matrix(1, 1000, 1L), matrix(1, 1000, 1L), matrix(1, 1000, 1L))
  th <- unname(coef(fit))
  d <- ref_coef_deviance(-0.3, 3L, th, X, y, u, 100, ref_nll(th, X, y, u, 100), c(1, 0.5, 0.3))
  expect_lt(d, crit95)
})
