# Shape priors: the prior's density, the penalised optimum against plain R,
# the cap at the prior's support, errors and what print() reports.

test_that("the beta shape prior is Beta(9, 6) on xi + 1/2, with its derivatives", {
  lp <- qelvorn:::beta_shape_prior
  expect_equal(lp(0.1)[[1]], dbeta(0.6, 9, 6, log = TRUE))
  for (xi in c(-0.4, 0, 0.1, 0.45)) {
    expect_equal(lp(xi)[[2]], numDeriv::grad(function(x) lp(x)[[1]], xi), tolerance = 1e-8)
    expect_equal(lp(xi)[[3]], numDeriv::grad(function(x) lp(x)[[2]], xi), tolerance = 1e-8)
  }
  expect_identical(lp(0.5)[[1]], -Inf)
  expect_identical(lp(-0.7)[[1]], -Inf)
})

test_that("a shape-prior fit is the plain-R penalised optimum", {
  set.seed(3302)
  npy <- 365
  y <- ref_simulate(15 * npy, 20, 4, 0.3, npy)
  u <- unname(quantile(y, 0.985))
  # a user's prior: xi ~ N(0, 0.2^2), log density and derivatives
  normal_prior <- function(xi) c(dnorm(xi, 0, 0.2, log = TRUE), -xi / 0.04, -1 / 0.04)
  priors <- list(beta = list(arg = "beta", log_prior = ref_beta_log_prior),
                 normal = list(arg = normal_prior,
                               log_prior = function(xi) dnorm(xi, 0, 0.2, log = TRUE)))
  X <- list(matrix(1, length(y), 1), matrix(1, length(y), 1), matrix(1, length(y), 1))
  plain <- pp_fit(y, u, npy)
  for (name in names(priors)) {
    pr <- priors[[name]]
    fit <- pp_fit(y, u, npy, shape_prior = pr$arg)
    f <- function(th) ref_penalised_nll(th, X, y, u, npy, log_prior = pr$log_prior)
    theta <- unname(coef(fit))
    expect_lt(max(abs(numDeriv::grad(f, theta))), 1e-6)
    ref <- ref_optimum(f, list(theta, unname(coef(plain)), c(theta[1:2], 0)))
    expect_gt(ref$value, f(theta) - 1e-8)
    # the reported likelihood is without the penalty
    expect_equal(fit$value, ref_nll(theta, X, y, u, npy), tolerance = 1e-10)
    expect_equal(fit$penalised_value, f(theta), tolerance = 1e-10)
    # the prior pulls the shape towards its mode
    expect_lt(coef(fit)[["xi:(Intercept)"]], coef(plain)[["xi:(Intercept)"]], label = name)
    expect_equal(fit$shape_prior$xi_unpenalised, coef(plain)[["xi:(Intercept)"]],
                 tolerance = 1e-6)
  }
})

test_that("return levels of a shape-prior fit are profile intervals of the penalised likelihood", {
  set.seed(3303)
  npy <- 365
  y <- ref_simulate(20 * npy, 20, 4, 0.1, npy)
  u <- unname(quantile(y, 0.985))
  fit <- pp_fit(y, u, npy, shape_prior = "beta")
  rl <- return_levels(fit, 100)
  X <- list(matrix(1, length(y), 1), matrix(1, length(y), 1), matrix(1, length(y), 1))
  f <- function(th) ref_penalised_nll(th, X, y, u, npy, log_prior = ref_beta_log_prior)
  theta <- unname(coef(fit))
  # at each end: the level is reached by a point whose penalised deviance is
  # the cut-off, and no point with a smaller deviance reaches past it
  level_of <- function(th) ref_gev_level(100, th[[1]], exp(th[[2]]), th[[3]])
  crit <- qchisq(0.95, 1)
  for (end in c(rl$lower, rl$upper)) {
    # the profile at the end by a plain-R constrained minimum (the location
    # solved from the level)
    prof <- function(par) {
      s <- exp(par[[1]]); xi <- par[[2]]
      yp <- -log(1 - 1 / 100)
      mu <- end - s * (yp^(-xi) - 1) / xi
      f(c(mu, par[[1]], xi))
    }
    best <- optim(theta[2:3], prof, control = list(reltol = 1e-14, maxit = 2000))
    best <- optim(best$par, prof, method = "BFGS", control = list(reltol = 1e-14))
    expect_equal(2 * (best$value - f(theta)), crit, tolerance = 1e-3)
  }
})

test_that("a shape estimate at the prior's upper end warns; covariates on the shape are refused", {
  set.seed(3304)
  npy <- 365
  y <- ref_simulate(10 * npy, 20, 4, 0.9, npy)
  u <- unname(quantile(y, 0.98))
  expect_warning(fit <- pp_fit(y, u, npy, shape_prior = "beta"), "at or above 0.5")
  expect_lt(coef(fit)[["xi:(Intercept)"]], 0.5)
  d <- data.frame(x = seq_along(y) / length(y))
  expect_error(pp_fit(y, u, npy, data = d, shape = ~ x, shape_prior = "beta"),
               "one constant shape")
  expect_error(pp_fit(y, u, npy, shape_prior = "gamma"), "shape_prior")
  expect_error(pp_fit(y, u, npy, shape_prior = function(xi) 1), "three numbers")
})

test_that("print and summary report the prior, the unpenalised shape and both likelihoods", {
  set.seed(3305)
  y <- ref_simulate(10 * 365, 20, 4, 0.2, 365)
  fit <- pp_fit(y, unname(quantile(y, 0.98)), 365, shape_prior = "beta")
  for (out in list(capture.output(print(fit)), capture.output(print(summary(fit))))) {
    expect_true(any(grepl("Shape prior: beta: xi \\+ 0.5 ~ Beta\\(9, 6\\)", out)))
    expect_true(any(grepl("unpenalised shape estimate", out)))
    expect_true(any(grepl("Penalised negative log-likelihood", out)))
  }
})
