# predict(): parameters and return levels at new covariate values.

# eight years of 100 observations, a trend and a two-level factor in the
# location, a trend in the log-scale
pred <- local({
  set.seed(21)
  n <- 800
  d <- data.frame(year = (seq_len(n) - 1) %/% 100,
                  zone = factor(rep(c("a", "b"), length.out = n)))
  mu <- 10 + 0.3 * d$year + 2 * (d$zone == "b")
  d$y <- ref_simulate(n, mu, exp(0.7 + 0.02 * d$year), 0.1, 100)
  d$u <- unname(stats::quantile(d$y, 0.93))
  # 56 exceedances for 6 coefficients: a weak fit, which is beside the point here
  fit <- suppressWarnings(pp_fit(y, threshold = u, npy = 100, data = d,
                                 location = ~ year + zone, scale = ~ year),
                          classes = "pp_weak_fit")
  list(d = d, fit = fit)
})

test_that("parameters at new rows are X %*% beta of hand-built designs, with delta errors and intervals", {
  fit <- pred$fit
  b <- coef(fit)
  new <- data.frame(year = c(0, 3.5, 12), zone = factor(c("b", "a", "b"), levels = c("a", "b")))
  X_mu <- cbind(1, new$year, new$zone == "b")
  X_sigma <- cbind(1, new$year)
  p <- predict(fit, new, se.fit = TRUE, interval = "delta", level = 0.9)
  expect_equal(p$mu, drop(X_mu %*% b[1:3]))
  expect_equal(p$sigma, exp(drop(X_sigma %*% b[4:5])))
  expect_equal(p$xi, rep(b[[6]], 3))
  V <- vcov(fit)
  se_of <- function(X, idx) sqrt(rowSums((X %*% V[idx, idx]) * X))
  expect_equal(p$se_mu, se_of(X_mu, 1:3), tolerance = 1e-8)
  expect_equal(p$se_sigma, p$sigma * se_of(X_sigma, 4:5), tolerance = 1e-8)
  expect_equal(p$se_xi, rep(sqrt(V[6, 6]), 3), tolerance = 1e-8)
  zq <- stats::qnorm(0.95)
  expect_equal(p$mu_lower, p$mu - zq * p$se_mu)
  expect_equal(p$sigma_upper, exp(log(p$sigma) + zq * se_of(X_sigma, 4:5)), tolerance = 1e-8)
  # without newdata: the fit's own rows
  expect_equal(predict(fit), pp_parameters(fit))
  expect_named(predict(fit, new), c("mu", "sigma", "xi"))
})

test_that("profile intervals of a predictor solve the likelihood-ratio equation in plain R", {
  fit <- pred$fit
  d <- pred$d
  new <- data.frame(year = 9, zone = factor("b", levels = c("a", "b")))
  p <- predict(fit, new, interval = "profile")
  expect_lt(p$mu_lower, p$mu)
  expect_gt(p$mu_upper, p$mu)
  X <- list(cbind(1, d$year, d$zone == "b"), cbind(1, d$year), matrix(1, nrow(d), 1L))
  b <- unname(coef(fit))
  nll_max <- ref_nll(b, X, d$y, d$u, 100)
  x <- c(1, 9, 1)
  # the location at x held at m: the intercept is m - x[-1] b[2:3]
  deviance <- function(m) {
    nll <- function(par) ref_nll(c(m - sum(x[-1] * par[1:2]), par), X, d$y, d$u, 100)
    2 * (ref_optimum(nll, list(b[-1]))$value - nll_max)
  }
  expect_lr_equation(c(deviance(p$mu_lower), deviance(p$mu_upper)))
  # the shape has no covariates: its interval is confint's
  expect_equal(c(p$xi_lower, p$xi_upper), unname(confint(fit, "xi:(Intercept)")[1, ]),
               tolerance = 1e-8)
})

test_that("a block of the fit's own rows has the level and intervals that return_levels gives it", {
  fit <- pred$fit
  year3 <- pred$d[301:400, c("year", "zone")]
  for (interval in c("delta", "profile")) {
    rl <- return_levels(fit, c(10, 100), interval = interval)
    p <- predict(fit, year3, type = "return_level", periods = c(10, 100), se.fit = TRUE,
                 interval = interval)
    expect_equal(p, as.data.frame(unclass(rl[rl$block == 4, -1]), row.names = NULL),
                 tolerance = 1e-6, ignore_attr = TRUE, info = interval)
  }
  # two blocks at once, labelled
  two <- pred$d[c(1:100, 701:800), c("year", "zone")]
  p <- predict(fit, two, type = "return_level", periods = 50, blocks = rep(c("first", "last"), each = 100))
  expect_equal(p$block, c("first", "last"))
  expect_named(p, c("block", "period", "level"))
  rl <- return_levels(fit, 50, interval = "delta")
  expect_equal(p$level, rl$level[c(1, 8)])
  # a future year: the level rises with the trend
  future <- data.frame(year = 20, zone = factor(rep(c("a", "b"), 50)))
  expect_gt(predict(fit, future, type = "return_level", periods = 50)$level, max(rl$level))
})

test_that("predict explains missing covariates, unseen levels and short blocks", {
  fit <- pred$fit
  expect_error(predict(fit, data.frame(year = 1)), "lacks the location covariate\\(s\\) zone")
  expect_error(predict(fit, data.frame(zone = "a")), "lacks the location covariate\\(s\\) year")
  expect_error(predict(fit, data.frame(year = 1, zone = "c")), "level\\(s\\) not seen in the fit: c")
  expect_error(predict(fit, list(year = 1)), "`newdata` must be a data frame")
  expect_error(predict(fit, data.frame(year = 1, zone = "a"), type = "quantile"), "should be one of")
  expect_error(predict(fit, data.frame(year = 1:2, zone = "a"), type = "return_level",
                       blocks = 1), "`blocks` must give the block")
  expect_warning(predict(fit, data.frame(year = 1, zone = "a"), type = "return_level"),
                 "stands for 0.01 of a year")
  # a per-observation threshold is not needed at new rows
  expect_silent(predict(fit, data.frame(year = 1, zone = "a")))
})

test_that("newdata is checked as predict.lm checks it, naming the variable", {
  fit <- pred$fit
  new <- data.frame(year = as.Date("2030-01-01"), zone = "a")
  expect_error(predict(fit, new), "`newdata`: variable 'year' was fitted with type \"numeric\"")
  expect_error(predict(fit, data.frame(year = 3, zone = "c")), "`zone`.*c")
  expect_error(predict(fit, data.frame(year = 3)), "zone")
})
