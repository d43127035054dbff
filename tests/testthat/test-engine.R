# The fitting engine reaches the optimum from its own starting values, in
# any units: every case is checked against the plain-R likelihood minimised
# from several starts (helper-model.R).

ones <- function(n) matrix(1, n, 1L)

# standard errors of the fitted location, log-scale and shape of every row
fitted_se <- function(fit) {
  data.frame(lapply(c(mu = "mu", sigma = "sigma", xi = "xi"), function(a) predictor_se(fit, a)))
}

stress_cases <- function() {
  cases <- list()
  # seasonal location with a threshold that follows the season
  for (A in c(10, 20)) {
    set.seed(A)
    n <- 30 * 365
    doy <- rep(1:365, 30)
    d <- data.frame(s = sin(2 * pi * doy / 365), c = cos(2 * pi * doy / 365),
                    month = pmin(12, (doy - 1) %/% 31 + 1))
    d$y <- ref_simulate(n, 20 + A * d$s, 2, -0.2, 365)
    d$u <- stats::ave(d$y, d$month, FUN = function(v) stats::quantile(v, 0.95))
    cases[[paste0("seasonal threshold, A = ", A)]] <- list(
      args = list(y = quote(y), threshold = quote(u), npy = 365, data = d,
                  location = ~ s + c),
      X = list(cbind(1, d$s, d$c), ones(n), ones(n)), y = d$y, u = d$u,
      starts = list(c(20, A, 0, log(2), -0.2)))
  }
  # heavy tails: an outlier, a Cauchy sample, a simulated shape of 1.5
  set.seed(3)
  n <- 3650
  y <- ref_simulate(n, 10, 2, 0.1, 1)
  y[17] <- 1e6
  heavy <- list(outlier = y, cauchy = abs(stats::rcauchy(n)),
                "shape 1.5" = ref_simulate(n, 0, 1, 1.5, 365))
  for (nm in names(heavy)) {
    y <- heavy[[nm]]
    u <- unname(stats::quantile(y, 0.97))
    starts <- if (u > 0) {
      list(c(u, log(u), 1), c(2 * u, log(u), 0.5), c(u, log(2 * u), 1.5))
    } else list(c(0, 0, 1.5), c(0, 0, 1), c(-0.5, 0, 2))
    cases[[nm]] <- list(args = list(y = y, threshold = u, npy = 365),
                        X = list(ones(n), ones(n), ones(n)), y = y, u = u,
                        starts = starts)
  }
  # no location intercept
  set.seed(11)
  n <- 5000
  t <- seq(0.5, 2, length.out = n)
  y <- ref_simulate(n, 10 * t, 2, 0.1, 365)
  u <- unname(stats::quantile(y, 0.95))
  cases[["location ~ 0 + t"]] <- list(
    args = list(y = y, threshold = u, npy = 365, location = ~ 0 + t),
    X = list(cbind(t), ones(n), ones(n)), y = y, u = u,
    starts = list(c(10, log(2), 0.1)))
  # a bounded tail with the shape bound at -0.5: the optimum is on the bound
  set.seed(10)
  n <- 3000
  y <- stats::rbeta(n, 2, 0.5)
  u <- unname(stats::quantile(y, 0.95))
  cases[["bounded tail, xi_min = -0.5"]] <- list(
    args = list(y = y, threshold = u, npy = 365, xi_min = -0.5),
    X = list(ones(n), ones(n), ones(n)), y = y, u = u, xi_min = -0.5,
    starts = list(c(1, log(0.1), -0.4), c(1.1, log(0.2), -0.3)), lower = c(-Inf, -Inf, -0.5),
    bound = TRUE)
  cases
}

test_that("every stress case reaches the reference optimum with code 0", {
  for (nm in names(cases <- stress_cases())) {
    cs <- cases[[nm]]
    fit <- do.call(pp_fit, cs$args)
    xi_min <- if (is.null(cs$xi_min)) -1 else cs$xi_min
    ref <- ref_optimum(function(th) ref_nll(th, cs$X, cs$y, cs$u, 365, xi_min),
                       cs$starts, lower = if (is.null(cs$lower)) -Inf else cs$lower)
    expect_identical(fit$convergence$code, 0L, info = nm)
    expect_lt(abs(fit$value - ref$value), 1e-6, label = nm)
    # the fit's own value is the plain-R likelihood at its coefficients
    expect_equal(fit$value, ref_nll(coef(fit), cs$X, cs$y, cs$u, 365, xi_min),
                 tolerance = 1e-9, info = nm)
    if (isTRUE(cs$bound)) {
      expect_equal(coef(fit)[["xi:(Intercept)"]], xi_min, info = nm)
      expect_true(all(is.na(vcov(fit))), info = nm)
      expect_match(fit$vcov_note, "lower bound", info = nm)
    } else {
      expect_true(all(is.finite(sqrt(diag(vcov(fit))))), info = nm)
    }
  }
})

test_that("a search that ends where the Newton decrement is at rounding level is the plain-R optimum", {
  # trends in location and scale: nlminb would go on with steps of 1e-14
  # after the point where the search now ends
  set.seed(1)
  n <- 10000
  x <- stats::runif(n)
  y <- ref_simulate(n, 10 + 2 * x, exp(0.5 + 0.3 * x), 0.1, 365)
  u <- unname(stats::quantile(y, 0.95))
  fit <- pp_fit(y, u, 365, location = ~ x, scale = ~ x)
  X <- list(cbind(1, x), cbind(1, x), ones(n))
  ref <- ref_optimum(function(th) ref_nll(th, X, y, u, 365),
                     list(c(10, 2, 0.5, 0.3, 0.1), c(10.5, 1.5, 0.6, 0.2, 0.2)))
  expect_identical(fit$convergence$code, 0L)
  expect_lte(fit$value, ref$value + 1e-9)
  expect_equal(unname(coef(fit)), ref$par, tolerance = 1e-5)
  # the decrement in the coefficients, g' V g (V the inverse Hessian), is at
  # rounding level (a looser end, polished by Newton steps, leaves 1e-15)
  g <- fit$convergence$gradient
  expect_lt(drop(crossprod(g, vcov(fit) %*% g)), 1e-18)
})

test_that("with xi_min = -1 a shape on the bound puts the end point at the largest exceedance", {
  # at xi = -1 the exceedances have density 1 / sigma below the end point
  # e = mu + sigma, so the supremum has e = max(y) and, minimising
  # n (e - u) / (npy sigma) + k log sigma, sigma = n (e - u) / (npy k)
  set.seed(12)
  cases <- list(three = c(stats::runif(2000), 1.5, 2, 3.5),
                beta = stats::rbeta(3000, 2, 0.5))
  for (nm in names(cases)) {
    y <- cases[[nm]]
    u <- if (nm == "beta") unname(stats::quantile(y, 0.95)) else 1.2
    k <- sum(y > u)
    sigma <- length(y) * (max(y) - u) / (365 * k)
    sup <- k * (1 + log(sigma))
    fit <- suppressWarnings(pp_fit(y, u, 365), classes = "pp_weak_fit")
    expect_identical(fit$convergence$code, 0L, info = nm)
    expect_lt(abs(fit$value - sup), 1e-6)
    expect_equal(unname(coef(fit)), c(max(y) - sigma, log(sigma), -1), tolerance = 1e-7,
                 info = nm)
    expect_match(fit$convergence$message, "end point meets the largest exceedance")
    expect_true(all(is.na(vcov(fit))))
    # no point inside the support does better
    n <- length(y)
    ref <- ref_optimum(function(th) ref_nll(th, list(ones(n), ones(n), ones(n)), y, u, 365),
                       list(c(max(y) - 0.5, log(0.6), -0.8), c(max(y), 0, -0.5)),
                       lower = c(-Inf, -Inf, -1))
    expect_lte(fit$value, ref$value + 1e-8)
  }
})

test_that("fits do not depend on the units of covariates or data", {
  set.seed(21)
  n <- 20000
  tt <- seq(-1, 1, length.out = n)
  y <- ref_simulate(n, 10 + 2 * tt + tt^2, exp(0.5 + 0.2 * tt), 0.1, 100)
  u <- unname(stats::quantile(y, 0.95))
  year <- 1900 + 100 * tt
  seconds <- as.numeric(as.POSIXct("1990-01-01", tz = "UTC")) + tt * 3e8
  base <- pp_fit(y, u, 100, location = ~ tt + I(tt^2), scale = ~ tt)
  variants <- list(
    "raw years" = pp_fit(y, u, 100, location = ~ year + I(year^2), scale = ~ year),
    "seconds" = pp_fit(y, u, 100, location = ~ seconds + I(seconds^2), scale = ~ seconds),
    "times 1e6" = pp_fit(y, u, 100, location = ~ I(tt * 1e6) + I(tt^2), scale = ~ I(tt * 1e6)),
    "shifted by 1e9" = pp_fit(y, u, 100, location = ~ I(tt + 1e9) + I(tt^2), scale = ~ I(tt + 1e9))
  )
  ref <- pp_parameters(base)
  se_ref <- fitted_se(base)
  for (nm in names(variants)) {
    fit <- variants[[nm]]
    expect_identical(fit$convergence$code, 0L, info = nm)
    # tt + 1e9 keeps only 7 of tt's digits, so that fit sees other data
    tol <- if (nm == "shifted by 1e9") 1e-8 else 1e-10
    expect_equal(fit$value, base$value, tolerance = tol, info = nm)
    expect_equal(pp_parameters(fit), ref, tolerance = 1e-6, info = nm)
    expect_equal(fitted_se(fit), se_ref, tolerance = 1e-6, info = nm)
  }
  # data in other units: the likelihood moves by k log(c), the location and
  # scale and their errors scale by c
  big <- pp_fit(y * 1e6, u * 1e6, 100, location = ~ tt + I(tt^2), scale = ~ tt)
  expect_equal(big$value - base$n_exceed * log(1e6), base$value, tolerance = 1e-10)
  expect_equal(coef(big)[1:3] / 1e6, coef(base)[1:3], tolerance = 1e-8)
  expect_equal(sqrt(diag(vcov(big)))[1:3] / 1e6, sqrt(diag(vcov(base)))[1:3],
               tolerance = 1e-6)
})

test_that("fits that did not converge, or whose Hessian is not positive definite, give NA errors with the reason", {
  set.seed(31)
  y <- ref_simulate(5000, 10, 2, 0.1, 365)
  u <- unname(stats::quantile(y, 0.97))
  expect_warning(fit <- pp_fit(y, u, 365, start = c(u - 5, 1, 0.5),
                               control = list(maxit = 1)),
                 "iteration limit")
  expect_true(all(is.na(vcov(fit))))
  expect_match(fit$vcov_note, "did not converge")
  expect_output(print(summary(fit)), "did not converge")
})

test_that("a likelihood unbounded below xi = -1 is reported as such", {
  set.seed(41)
  y <- stats::runif(3000)
  expect_warning(fit <- pp_fit(y, 0.9, 365, xi_min = -Inf), "likelihood is unbounded")
  expect_false(fit$convergence$code == 0L)
})

test_that("a fit keeps no more than its data: no row names, no copy of its frame", {
  set.seed(51)
  n <- 20000
  d <- data.frame(x = stats::runif(n))
  d$y <- ref_simulate(n, 10 + d$x, 2, 0.1, 365)
  fit <- pp_fit(y, unname(stats::quantile(d$y, 0.95)), 365, data = d, location = ~ x)
  expect_null(rownames(fit$X$mu))
  expect_length(fit$threshold, 1L)
  # y and the design columns (2 + 1 + 1)
  data_bytes <- 8 * n * 5
  expect_lt(as.numeric(object.size(fit)), 1.1 * data_bytes)
  # a default formula belongs to the caller, not to pp_fit's frame (which
  # holds the data and the design and would travel with the fit)
  expect_identical(environment(fit$formulas$scale), environment())
  lean <- pp_fit(y, unname(stats::quantile(d$y, 0.95)), 365, data = d, location = ~ x,
                 keep_data = FALSE)
  expect_lt(as.numeric(object.size(lean)), 0.1 * data_bytes)
  expect_identical(coef(lean), coef(fit))
  expect_identical(vcov(lean), vcov(fit))
  expect_identical(logLik(lean), logLik(fit))
  expect_output(print(summary(lean)), "Negative log-likelihood")
  expect_error(pp_parameters(lean), "keep_data = TRUE")
  expect_error(plot(lean), "keep_data = TRUE")
  expect_error(confint(lean), "keep_data = TRUE")
  expect_equal(confint(lean, method = "wald"), confint(fit, method = "wald"))
  expect_error(return_levels(lean, 100), "keep_data = TRUE")   # a location trend
  # a stationary lean fit gives its return levels, with normal intervals
  flat <- pp_fit(y, unname(stats::quantile(d$y, 0.95)), 365, data = d)
  flat_lean <- update(flat, keep_data = FALSE)
  rl <- suppressWarnings(return_levels(flat_lean, c(10, 100)))
  expect_equal(rl[c("level", "lower", "upper")],
               return_levels(flat, c(10, 100), interval = "delta")[c("level", "lower", "upper")],
               ignore_attr = TRUE)
  expect_match(attr(rl, "notes"), "keep_data = FALSE")
  expect_equal(predict(lean, data.frame(x = 0.5)), predict(fit, data.frame(x = 0.5)))
})
