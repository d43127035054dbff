# Likelihoods adjusted for clusters, against the plain-R references of
# helper-adjust.R: numerical per-cluster scores of the plain-R likelihood,
# Chandler & Bate's formulas, and profiles minimised by brute force.

adjust_fits <- local({
  cache <- NULL
  function() {
    if (!is.null(cache)) return(cache)
    fx <- adjust_fixture()
    d <- fx$d
    trend <- pp_fit(y, fx$u, fx$npy, data = d, location = ~ t, cluster = year)
    stationary <- pp_fit(y, fx$u, fx$npy, data = d, cluster = year)
    ref <- ref_sandwich(unname(coef(trend)), trend$X, d$y, fx$u, fx$npy, d$year)
    ref_st <- ref_sandwich(unname(coef(stationary)), stationary$X, d$y, fx$u, fx$npy, d$year)
    cache <<- list(fx = fx, trend = trend, stationary = stationary, ref = ref, ref_st = ref_st)
    cache
  }
})

test_that("the scores and the sandwich equal those of numerical gradients of the plain-R likelihood", {
  a <- adjust_fits()
  fx <- a$fx
  fit <- a$trend
  U <- ref_cluster_scores(unname(coef(fit)), fit$X, fx$d$y, fx$u, fx$npy, fx$d$year)
  expect_equal(unname(fit$cluster$scores), unname(U), tolerance = 1e-6)
  expect_equal(fit$cluster$n, 30L)
  expect_equal(fit$cluster$size, rep(fx$npy, 30))
  S <- vcov(fit)
  expect_equal(unname(S), a$ref$S, tolerance = 1e-6)
  expect_identical(vcov(fit, type = "sandwich"), S)
  expect_identical(vcov(fit, type = "model"), fit$vcov)
  # a dependent series: the sandwich is wider than the model's covariance
  expect_true(all(diag(S) > diag(fit$vcov)))
  expect_error(vcov(update(fit, cluster = NULL), type = "sandwich"), "needs clusters")
})

test_that("the adjusted likelihood equals Chandler and Bate's formula for each adjustment", {
  a <- adjust_fits()
  fx <- a$fx
  fit <- a$trend
  nll <- function(th) ref_nll(th, fit$X, fx$d$y, fx$u, fx$npy)
  theta_hat <- unname(coef(fit))
  se <- sqrt(diag(vcov(fit)))
  set.seed(3)
  thetas <- lapply(1:4, function(i) theta_hat + stats::rnorm(4) * se)
  for (type in c("cholesky", "vertical", "spectral")) {
    f <- update(fit, adjust = type)
    expect_identical(coef(f), coef(fit))
    for (th in thetas) {
      ours <- qelvorn:::adjusted_nll(f, th, 2L)
      ref <- ref_adjusted_nll(th, theta_hat, a$ref, type, nll)
      expect_equal(ours$value - fit$value, ref - nll(theta_hat), tolerance = 1e-5,
                   info = type)
      # the derivatives the solver uses, against numerical ones of the value
      g <- numDeriv::grad(function(t) qelvorn:::adjusted_nll(f, t)$value, th)
      h <- numDeriv::jacobian(function(t) qelvorn:::adjusted_nll(f, t, 1L)$grad, th)
      expect_equal(ours$grad, g, tolerance = 1e-5, info = type)
      expect_equal(ours$hess, h, tolerance = 1e-4, info = type)
    }
    # the adjusted likelihood's curvature at the estimate is the sandwich's inverse
    h0 <- qelvorn:::adjusted_nll(f, theta_hat, 2L)$hess
    expect_equal(solve(h0), unname(vcov(fit)), tolerance = 1e-6, info = type)
  }
})

# The adjusted profile deviance of coefficient k at b, by brute force:
# the plain-R adjusted likelihood minimised over the other coefficients.
ref_adjusted_coef_deviance <- function(b, k, fit, ref, type, fx) {
  nll <- function(th) ref_nll(th, fit$X, fx$d$y, fx$u, fx$npy)
  theta_hat <- unname(coef(fit))
  f_hat <- nll(theta_hat)
  fa <- function(par) ref_adjusted_nll(append(par, b, after = k - 1L), theta_hat, ref, type, nll)
  starts <- list(theta_hat[-k], theta_hat[-k] + 0.05)
  2 * (ref_optimum(fa, starts)$value - f_hat)
}

test_that("adjusted profile ends of a coefficient solve the adjusted likelihood-ratio equation", {
  a <- adjust_fits()
  crit <- qchisq(0.95, 1)
  for (type in c("cholesky", "vertical")) {
    f <- update(a$trend, adjust = type)
    ci <- confint(f, "mu:t")
    plain <- confint(update(f, cluster = NULL), "mu:t")
    expect_gt(ci[[2]] - ci[[1]], 1.3 * (plain[[2]] - plain[[1]]))
    for (end in ci) {
      D <- ref_adjusted_coef_deviance(end, 2L, f, a$ref, type, a$fx)
      expect_equal(D, crit, tolerance = 2e-4, info = type)
    }
  }
})

test_that("adjusted profile paths and ends agree, and the paths are adjusted deviances", {
  a <- adjust_fits()
  pr <- profile(a$trend, "mu:t", n_points = 3)
  p <- pr[["mu:t"]]
  crit <- qchisq(0.95, 1)
  expect_equal(confint(pr), confint(a$trend, "mu:t"))
  inner <- p[p$value > attr(p, "lower") & p$value < attr(p, "upper"), ]
  expect_true(all(inner$deviance < crit + 1e-8))
  b <- p$value[which.max(p$deviance)]
  expect_equal(max(p$deviance),
               ref_adjusted_coef_deviance(b, 2L, a$trend, a$ref, "cholesky", a$fx),
               tolerance = 1e-4)
})

test_that("adjusted return-level and risk ends solve the adjusted likelihood-ratio equation", {
  a <- adjust_fits()
  fx <- a$fx
  fit <- update(a$stationary, adjust = "spectral")
  theta_hat <- unname(coef(fit))
  nll <- function(th) ref_nll(th, fit$X, fx$d$y, fx$u, fx$npy)
  f_hat <- nll(theta_hat)
  crit <- qchisq(0.95, 1)
  fa <- function(th) ref_adjusted_nll(th, theta_hat, a$ref_st, "spectral", nll)
  starts <- list(theta_hat[-1], theta_hat[-1] + 0.05)
  # the 50-year level z: mu from z for each (log sigma, xi)
  rl <- return_levels(fit, 50)
  for (z in c(rl$lower, rl$upper)) {
    D <- 2 * (ref_optimum(function(par) {
      fa(c(z - ref_gev_level(50, 0, exp(par[1]), par[2]), par))
    }, starts)$value - f_hat)
    expect_equal(D, crit, tolerance = 2e-4)
  }
  plain <- return_levels(update(fit, cluster = NULL), 50)
  expect_gt(rl$upper - rl$lower, plain$upper - plain$lower)
  # the risk that z0 is exceeded in 10 years: H = 10 t(z0) fixed, mu from it
  z0 <- rl$level
  horizon <- data.frame(row.names = seq_len(10 * fx$npy))
  risk <- exceedance_risk(fit, z0, horizon)
  for (r in c(risk$lower, risk$upper)) {
    H <- -log1p(-r)
    D <- 2 * (ref_optimum(function(par) {
      sigma <- exp(par[1])
      xi <- par[2]
      mu <- z0 - sigma * ((H / 10)^(-xi) - 1) / xi
      fa(c(mu, par))
    }, starts)$value - f_hat)
    expect_equal(D, crit, tolerance = 2e-4)
  }
})

test_that("cluster takes a column, a formula or a vector, and update() changes it without refitting", {
  a <- adjust_fits()
  fx <- a$fx
  d <- fx$d
  by_formula <- pp_fit(y, fx$u, fx$npy, data = d, cluster = ~ year %/% 1)
  by_vector <- pp_fit(d$y, fx$u, fx$npy, cluster = d$year)
  by_name <- pp_fit(y, fx$u, fx$npy, data = d, cluster = "year")
  for (f in list(by_formula, by_vector, by_name)) {
    expect_equal(vcov(f), vcov(a$stationary))
  }
  plain <- pp_fit(y, fx$u, fx$npy, data = d)
  updated <- update(plain, cluster = year)
  expect_identical(coef(updated), coef(plain))
  expect_equal(vcov(updated), vcov(a$stationary))
  expect_equal(confint(updated), confint(a$stationary))
  expect_null(update(updated, cluster = NULL)$cluster)
  # rows dropped for missing values leave their clusters
  dn <- d
  dn$y[c(5, 250)] <- NA
  fn <- pp_fit(y, fx$u, fx$npy, data = dn, cluster = year)
  expect_equal(sum(fn$cluster$size), nrow(d) - 2L)
  expect_equal(fn$cluster$n, 30L)
})

test_that("bad clusters give errors that name `cluster`, and few clusters a warning", {
  fx <- adjust_fixture()
  d <- fx$d
  n <- nrow(d)
  bad <- list(
    "contiguous" = rep(1:2, length.out = n),
    "missing values" = replace(d$year, 17, NA),
    "single cluster" = rep(1, n),
    "one value per row" = d$year[-1],
    "one value per row" = matrix(d$year, ncol = 2))
  for (k in seq_along(bad)) {
    expect_error(pp_fit(d$y, fx$u, fx$npy, cluster = bad[[k]]), "`cluster`.*" , info = names(bad)[k])
    expect_error(pp_fit(d$y, fx$u, fx$npy, cluster = bad[[k]]), names(bad)[k], info = names(bad)[k])
  }
  expect_warning(fit <- pp_fit(d$y, fx$u, fx$npy, cluster = d$year %/% 6), class = "pp_few_clusters")
  expect_true(qelvorn:::is_adjusted(fit))
  expect_warning(fit <- pp_fit(d$y, fx$u, fx$npy, cluster = d$year %/% 10), "3 clusters.*singular")
  expect_false(qelvorn:::is_adjusted(fit))
  expect_error(pp_fit(y, fx$u, fx$npy, data = d, cluster = years), "`cluster`: `years`")
})

test_that("anova gives the adjusted likelihood-ratio statistic of the larger fit's adjusted likelihood", {
  a <- adjust_fits()
  for (type in c("cholesky", "vertical")) {
    big <- update(a$trend, adjust = type)
    tab <- anova(a$stationary, big)
    ref <- ref_adjusted_coef_deviance(0, 2L, big, a$ref, type, a$fx)
    expect_equal(tab$Chisq[[2]], ref, tolerance = 1e-5, info = type)
    expect_equal(tab[["Pr(>Chisq)"]][[2]], pchisq(tab$Chisq[[2]], 1, lower.tail = FALSE))
  }
  plain <- anova(update(a$stationary, cluster = NULL), update(a$trend, cluster = NULL))
  expect_lt(tab$Chisq[[2]], plain$Chisq[[2]])
  expect_match(attr(tab, "heading")[[3]], "adjusted for 30 clusters")
  expect_error(anova(a$stationary, update(a$trend, cluster = NULL)), "no adjustment for clusters")
  fx <- a$fx
  expect_warning(other <- pp_fit(y, fx$u, fx$npy, data = fx$d, cluster = year %/% 2),
                 class = "pp_few_clusters")
  expect_error(anova(other, a$trend), "different `cluster`s")
})

test_that("sites and grid cells with yearly clusters equal separate fits with clusters", {
  fx <- adjust_fixture()
  d <- fx$d
  two <- rbind(transform(d, station = "a"), transform(d, station = "b", y = rev(y)))
  sites <- pp_fit_sites(two, site = station, y = y, threshold = fx$u, npy = fx$npy,
                        periods = 50, cluster = year)
  for (s in c("a", "b")) {
    one <- pp_fit(y, fx$u, fx$npy, data = two[two$station == s, ], cluster = year)
    row <- sites[sites$station == s, ]
    expect_equal(unname(unlist(row[paste0("se:", names(coef(one)))])),
                 unname(sqrt(diag(vcov(one)))))
    rl <- return_levels(one, 50)
    expect_equal(c(row[["lower:rl:50"]], row[["upper:rl:50"]]), c(rl$lower, rl$upper),
                 tolerance = 1e-6)
  }
  skip_if_not_installed("terra")
  days <- seq(as.Date("1990-01-01"), as.Date("2019-12-31"), by = "day")
  set.seed(5)
  y <- rbind(ref_armax(length(days), 0.5), ref_armax(length(days), 0.3))
  r <- terra::rast(nrows = 1, ncols = 2, nlyrs = length(days), xmin = 0, xmax = 2, ymin = 0, ymax = 1)
  terra::values(r) <- y
  terra::time(r) <- days
  g <- pp_fit_grid(r, threshold = 3, cluster = "year")
  for (cell in 1:2) {
    one <- pp_fit(y[cell, ], 3, npy = 365, cluster = format(days, "%Y"))
    values <- unlist(terra::values(g)[cell, ])
    expect_equal(unname(values[c("se_mu_intercept", "se_sigma_intercept", "se_xi_intercept")]),
                 unname(sqrt(diag(vcov(one)))), tolerance = 1e-6)
  }
  expect_error(pp_fit_grid(r, threshold = 3, cluster = 1:3), "`cluster` must be \"year\"")
})

test_that("predictions and design-life levels use the adjusted likelihood, and the methods say so", {
  a <- adjust_fits()
  fit <- a$trend
  plain <- update(fit, cluster = NULL)
  # the location at t = 0 is the intercept: its interval is the intercept's
  p <- predict(fit, data.frame(t = 0), interval = "profile")
  expect_equal(unname(unlist(p[1, c("mu_lower", "mu_upper")])),
               unname(confint(fit, "mu:(Intercept)")[1, ]), tolerance = 1e-6)
  horizon <- data.frame(t = 3 + seq(0, 10 - 1e-9, length.out = 10 * a$fx$npy) / 10)
  dl <- design_life_level(fit, horizon, prob = 0.1)
  dl0 <- design_life_level(plain, horizon, prob = 0.1)
  expect_equal(dl$level, dl0$level)
  expect_gt(dl$upper - dl$lower, 1.2 * (dl0$upper - dl0$lower))
  rl <- predict(fit, horizon[seq_len(a$fx$npy), , drop = FALSE], type = "return_level",
                periods = 20, interval = "profile")
  rl0 <- predict(plain, horizon[seq_len(a$fx$npy), , drop = FALSE], type = "return_level",
                 periods = 20, interval = "profile")
  expect_gt(rl$upper - rl$lower, rl0$upper - rl0$lower)

  expect_output(print(fit), "30 clusters: standard errors from the sandwich")
  expect_output(print(summary(fit)), "cholesky-adjusted likelihood")
  expect_equal(unname(summary(fit)$coefficients[, "Std. Error"]), unname(sqrt(diag(vcov(fit)))))
  td <- tidy(fit, conf.int = TRUE)
  expect_equal(td$std.error, unname(sqrt(diag(vcov(fit)))))
  expect_equal(td$conf.low, unname(confint(fit)[, 1]))
  expect_identical(unique(td$conf.method), "profile, 30 clusters")
  expect_identical(glance(fit)$clusters, 30L)
  expect_true(is.na(glance(plain)$clusters))
})

test_that("delta-method standard errors of levels use the sandwich", {
  a <- adjust_fits()
  fit <- a$stationary
  rl <- return_levels(fit, 50, interval = "delta")
  level <- function(th) ref_gev_level(50, th[1], exp(th[2]), th[3])
  g <- numDeriv::grad(level, unname(coef(fit)))
  expect_equal(rl$se, sqrt(drop(t(g) %*% a$ref_st$S %*% g)), tolerance = 1e-5)
  expect_equal(rl$level, level(unname(coef(fit))), tolerance = 1e-8)
})
