# The parametric step of the threshold bootstrap: new excesses drawn from the
# fit at a resample's threshold, and the refits to them, against plain R
# (the generalised Pareto written from its formula, and optim on its
# likelihood) under the same random numbers.

rgpd_draws <- function(n, scale, shape) scale * expm1(-shape * log(runif(n))) / shape

test_that("new excesses follow the fitted generalised Pareto of each exceedance", {
  set.seed(31)
  n <- 3000
  x <- runif(n)
  # scale and threshold vary with x, so each exceedance has its own GPD
  u <- 1 + 0.5 * x
  y <- ifelse(runif(n) < 0.2, u + rgpd_draws(n, exp(-0.7 + 0.6 * x), 0.1), u * runif(n))
  d <- data.frame(y = y, x = x)
  formulas <- list(location = ~ 1, scale = ~ x, shape = ~ 1)
  inputs <- qelvorn:::prepare_inputs(y, u, 100, d, formulas, -1, NULL)
  theta <- c(2, -0.4, 0.5, 0.12)

  set.seed(5)
  drawn <- qelvorn:::draw_excesses(inputs, theta)
  above <- y > u
  expect_equal(drawn$y[!above], y[!above])
  expect_true(all(drawn$y[above] > u[above]))
  # plain R: excess e over u_i is GPD(sigma_i + xi (u_i - mu), xi), so its
  # survival (1 + xi e / sigma_u)^(-1/xi) must give back the uniforms drawn
  sigma_u <- exp(theta[2] + theta[3] * x[above]) + theta[4] * (u[above] - theta[1])
  e <- drawn$y[above] - u[above]
  set.seed(5)
  expect_equal((1 + theta[4] * e / sigma_u)^(-1 / theta[4]), runif(sum(above)),
               tolerance = 1e-10)

  # negative shape: the draws stay below the upper end point
  theta_neg <- c(2, -0.4, 0.5, -0.2)
  drawn <- qelvorn:::draw_excesses(inputs, theta_neg)
  end <- theta_neg[1] - exp(theta_neg[2] + theta_neg[3] * x[above]) / theta_neg[4]
  expect_true(all(drawn$y[above] <= end))
  # a threshold above the end point of the model: nothing can be drawn
  expect_null(qelvorn:::draw_excesses(inputs, c(0, -3, 0, -0.5)))
})

test_that("refits to new excesses match a plain-R GPD fit and its levels", {
  set.seed(32)
  npy <- 50
  y <- c(runif(600, 0, 1), 1 + rgpd_draws(400, 0.5, 0.1))
  u <- 1
  fit <- pp_fit(y, threshold = u, npy = npy)
  inputs <- qelvorn:::prepare_inputs(y, u, npy, NULL,
                                     list(location = ~ 1, scale = ~ 1, shape = ~ 1), -1, NULL)
  draws <- 4
  set.seed(8)
  thetas <- qelvorn:::parametric_refits(inputs, fit, draws)
  expect_equal(dim(thetas), c(3, draws))
  expect_false(anyNA(thetas))

  # plain R: the same uniforms make the same excesses from the fit's GPD;
  # the point-process fit of a constant model keeps the k exceedances, so
  # N t(u) = k over N = n / npy years, and its GPD part is the GPD fit
  k <- sum(y > u)
  years <- length(y) / npy
  th <- unname(coef(fit))
  sigma_u <- exp(th[2]) + th[3] * (u - th[1])
  periods <- c(10, 100)
  set.seed(8)
  for (j in seq_len(draws)) {
    e <- sigma_u * expm1(-th[3] * log(runif(k))) / th[3]
    g <- ref_gpd_fit(e, list(c(log(mean(e)), 0.1), c(log(sigma_u), th[3])))
    # annual level: t(z) = -log(1 - 1/T) with t(z) = (k / N) (1 + xi (z - u) / sigma_u)^(-1/xi)
    plain <- u + g[["sigma"]] / g[["xi"]] *
      ((-log1p(-1 / periods) * years / k)^(-g[["xi"]]) - 1)
    at <- fit
    at$coefficients[] <- thetas[, j]
    ours <- return_levels(at, periods, interval = "delta")$level
    expect_equal(ours, plain, tolerance = 1e-4, info = paste("draw", j))
    expect_equal(thetas[3, j], g[["xi"]], tolerance = 1e-4)
  }
})

test_that("the threshold bootstrap pools the draws of every resample", {
  set.seed(33)
  y <- c(runif(200, 0.5, 1), 1 + rgpd_draws(800, 0.5, 0.1))
  sel <- select_quietly(y, npy = 100, probs = seq(0, 0.8, by = 0.2), B = 10)
  set.seed(3)
  pooled <- threshold_bootstrap_levels(sel, c(10, 100), R = 6, draws = 5)
  levels <- attr(pooled, "resample_levels")
  expect_equal(dim(levels), c(2, 30))
  expect_equal(pooled$lower, apply(levels, 1, quantile, 0.025, names = FALSE))
  expect_equal(pooled$se, apply(levels, 1, sd))
  expect_length(attr(pooled, "resample_thresholds"), 6)
  expect_match(attr(pooled, "notes")[1], "5 draws of new excesses")
  # draws = 0: the resamples' own refits only
  set.seed(3)
  plain <- return_levels(sel, c(10, 100), interval = "threshold-bootstrap", R = 6, draws = 0)
  expect_equal(dim(attr(plain, "resample_levels")), c(2, 6))
  expect_equal(attr(plain, "resample_thresholds"), attr(pooled, "resample_thresholds"))
  expect_false(grepl("draws", attr(plain, "notes")[1]))

  for (bad in list(-1, 2.5, NA, "5", c(1, 2))) {
    expect_error(threshold_bootstrap_levels(sel, 10, R = 2, draws = bad), "`draws`",
                 info = deparse(bad))
  }
})
