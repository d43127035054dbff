# Smooth terms at given smoothing parameters: the fit against a plain-R
# penalised optimum on mgcv's basis, the unpenalised limit, predictions on
# new data, effective degrees of freedom and bad input.

# mgcv's basis and penalty of a smooth on the record, built in the test
smooth_basis <- function(spec, data) {
  sm <- mgcv::smoothCon(spec, data = data, absorb.cons = TRUE, scale.penalty = TRUE)[[1]]
  list(sm = sm, X = sm$X, S = sm$S)
}

test_that("with sp fixed the fit is the plain-R penalised optimum, with its edf", {
  rec <- seasonal_record
  d <- rec$data
  sp <- 3
  fit <- pp_fit(y, rec$threshold, rec$npy, data = d,
                location = ~ s(doy, bs = "cc", k = 8), sp = sp)
  b <- smooth_basis(mgcv::s(doy, bs = "cc", k = 8), d)
  n <- nrow(d)
  X <- list(cbind(1, b$X), matrix(1, n, 1), matrix(1, n, 1))
  p <- ncol(X[[1]]) + 2
  S <- matrix(0, p, p)
  S[2:ncol(X[[1]]), 2:ncol(X[[1]])] <- sp * b$S[[1]]
  f <- function(th) ref_penalised_nll(th, X, d$y, rec$threshold, rec$npy, S = S)
  theta <- unname(coef(fit))
  expect_lt(max(abs(numDeriv::grad(f, theta))), 1e-6)
  set.seed(1)
  starts <- list(theta, theta + rnorm(p, sd = 0.1), c(mean(rec$mu), rep(0, p - 3), log(2), 0.1))
  ref <- ref_optimum(f, starts)
  expect_gt(ref$value, f(theta) - 1e-8)
  # edf = diag((H + S)^-1 H), H the plain-R Hessian of the likelihood alone
  H <- numDeriv::hessian(function(th) ref_nll(th, X, d$y, rec$threshold, rec$npy), theta)
  edf <- diag(solve(H + S, H))
  expect_equal(unname(fit$edf), edf, tolerance = 1e-5)
  expect_equal(unname(fit$edf_terms[["mu:s(doy)"]]), sum(edf[2:ncol(X[[1]])]), tolerance = 1e-5)
  expect_equal(attr(logLik(fit), "df"), sum(edf), tolerance = 1e-5)
  # the Bayesian covariance (H + S)^-1
  expect_equal(unname(vcov(fit)), solve(H + S), tolerance = 1e-4)
  # new data through mgcv's PredictMat
  nd <- data.frame(doy = c(1, 50.5, 200, 365))
  Xp <- cbind(1, mgcv::PredictMat(b$sm, nd))
  expect_equal(predict(fit, nd)$mu, drop(Xp %*% theta[1:ncol(Xp)]), tolerance = 1e-10)
})

test_that("with sp = 0 a smooth fit is pp_fit on the same basis given as covariates", {
  rec <- seasonal_record
  d <- rec$data
  fit <- pp_fit(y, rec$threshold, rec$npy, data = d,
                location = ~ s(doy, bs = "cc", k = 6), scale = ~ s(year, bs = "cr", k = 4),
                sp = c(0, 0))
  d$B <- smooth_basis(mgcv::s(doy, bs = "cc", k = 6), d)$X
  d$C <- smooth_basis(mgcv::s(year, bs = "cr", k = 4), d)$X
  plain <- pp_fit(y, rec$threshold, rec$npy, data = d, location = ~ B, scale = ~ C)
  expect_equal(unname(coef(fit)), unname(coef(plain)), tolerance = 1e-6)
  expect_equal(as.numeric(logLik(fit)), as.numeric(logLik(plain)), tolerance = 1e-10)
  expect_equal(attr(logLik(fit), "df"), length(coef(plain)), tolerance = 1e-8)
  expect_equal(fit$penalised_value, fit$value)
})

test_that("te() terms and factor-by smooths are built as mgcv builds them", {
  rec <- seasonal_record
  d <- rec$data
  d$half <- factor(ifelse(d$year <= 10, "early", "late"))
  fit <- pp_fit(y, rec$threshold, rec$npy, data = d,
                location = ~ half + s(doy, bs = "cc", k = 5, by = half) + te(doy, year, k = c(4, 3)),
                sp = rep(2, 4))
  expect_identical(fit$convergence$code, 0L)
  expect_named(fit$edf_terms, c("mu:s(doy):halfearly", "mu:s(doy):halflate", "mu:te(doy,year)"))
  expect_length(fit$smooths$sp, 4L)
  nd <- d[c(5, 4000, 7000), ]
  expect_equal(predict(fit, nd)$mu, predict(fit)$mu[c(5, 4000, 7000)], tolerance = 1e-10)
})

test_that("bad smooth input gives errors that name the term or the argument", {
  rec <- seasonal_record
  d <- rec$data
  d$few <- rep(1:3, length.out = nrow(d))
  cases <- list(
    list(args = list(location = ~ s(few), sp = 1), msg = "location term s\\(few\\)"),
    list(args = list(scale = ~ s(doy, k = 500), sp = 1), msg = "scale term s\\(doy\\)"),
    list(args = list(location = ~ s(doy), sp = c(1, 2)), msg = "`sp` must have one .*s\\(doy\\)"),
    list(args = list(location = ~ s(doy), sp = -1), msg = "`sp` must be finite and non-negative"),
    list(args = list(location = ~ doy, sp = 1), msg = "`sp` is given but no formula"),
    list(args = list(location = ~ s(nowhere), sp = 1), msg = "`nowhere`"))
  for (cs in cases) {
    expect_error(do.call(pp_fit, c(list(y = d$y, threshold = rec$threshold, npy = rec$npy,
                                        data = d), cs$args)), cs$msg)
  }
})

test_that("a smooth fit's level intervals are profile intervals of the penalised likelihood", {
  rec <- seasonal_record
  d <- rec$data[rec$data$year <= 8, ]
  sp <- 5
  fit <- suppressWarnings(pp_fit(y, rec$threshold, rec$npy, data = d,
                                 location = ~ s(doy, bs = "cc", k = 6), sp = sp))
  rl <- return_levels(fit, 50)
  first <- rl[rl$block == rl$block[[1]], ]
  b <- smooth_basis(mgcv::s(doy, bs = "cc", k = 6), d)
  n <- nrow(d)
  X <- list(cbind(1, b$X), matrix(1, n, 1), matrix(1, n, 1))
  p <- ncol(X[[1]]) + 2
  S <- matrix(0, p, p)
  S[2:ncol(X[[1]]), 2:ncol(X[[1]])] <- sp * b$S[[1]]
  f <- function(th) ref_penalised_nll(th, X, d$y, rec$threshold, rec$npy, S = S)
  theta <- unname(coef(fit))
  rows <- which(d$year == 1)
  # the block's level moves with the location intercept one for one, so the
  # intercept meeting level z is z minus the level at intercept 0
  deviance_at <- function(z) {
    nll <- function(rest) {
      pr <- ref_parameters(c(0, rest), X)
      z0 <- ref_block_level(50, pr$mu[rows], pr$sigma[rows], pr$xi[rows], rec$npy)
      f(c(z - z0, rest))
    }
    # starts with larger scales and shapes, where a far level is reached
    # with the threshold inside the support
    js <- length(theta) - 2:1
    starts <- lapply(c(0, 0.3, 0.6), function(dx) {
      st <- theta[-1]
      st[js] <- st[js] + c(dx, dx)
      st
    })
    2 * (ref_optimum(nll, starts)$value - f(theta))
  }
  for (z in c(first$lower, first$upper)) {
    expect_lt(abs(deviance_at(z) - qchisq(0.95, 1)), 1e-5)
  }
})

test_that("sites with smooth terms equal separate smooth fits", {
  rec <- seasonal_record
  d <- rec$data[rec$data$year <= 12, ]
  d$site <- rep(c("a", "b"), each = nrow(d) / 2)
  res <- suppressWarnings(pp_fit_sites(d, y = y, site = site, threshold = rec$threshold,
                                       npy = rec$npy, location = ~ s(doy, bs = "cc", k = 5),
                                       sp = 2, interval = "delta"))
  one <- suppressWarnings(pp_fit(y, rec$threshold, rec$npy, data = d[d$site == "b", ],
                                 location = ~ s(doy, bs = "cc", k = 5), sp = 2))
  row <- res[res$site == "b", ]
  expect_equal(unname(unlist(row[names(coef(one))])), unname(coef(one)), tolerance = 1e-6)
})

test_that("plot(which = \"smooths\") draws each term on its parameter's scale with a band", {
  rec <- seasonal_record
  d <- rec$data[rec$data$year <= 8, ]
  fit <- suppressWarnings(pp_fit(y, rec$threshold, rec$npy, data = d,
                                 location = ~ s(doy, bs = "cc", k = 6), sp = 5))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- plot(fit, which = "smooths")
  expect_named(drawn, "smooths")
  s1 <- drawn[[1]]
  # a location smooth alone: the intercept plus the term is the location
  expect_equal(s1$estimate, predict(fit, data.frame(doy = s1$x))$mu, tolerance = 1e-10)
  expect_true(all(s1$lower < s1$estimate & s1$estimate < s1$upper))
  expect_error(plot(pp_fit(d$y, rec$threshold, rec$npy), which = "smooths"), "no smooth terms")
  skip_if_not_installed("ggplot2")
  expect_s3_class(ggplot2::autoplot(fit, which = "smooths"), "ggplot")
})
