# offset() terms in the location, scale and shape formulas, against the
# plain-R likelihood of helper-model.R: an offset o_i joins the linear
# predictor as a design column whose coefficient is held at 1.

# A record with a location covariate x, a known location offset m (in the
# units of y) and a known log-scale offset s.
offset_record <- function(seed = 11, n = 3000, npy = 100) {
  set.seed(seed)
  d <- data.frame(x = rnorm(n), m = rep(seq(-1, 1, length.out = n / npy), each = npy),
                  s = 0.3 * sin(seq_len(n) / 97))
  d$y <- ref_simulate(n, 10 + 0.5 * d$x + d$m, exp(0.2 + d$s), 0.1, npy)
  d
}

# The plain-R negative log-likelihood of free coefficients theta with the
# offsets as design columns held at 1.
offset_nll <- function(X, offsets, y, u, npy) {
  p <- vapply(X, ncol, 1L)
  Xo <- Map(function(M, o) if (is.null(o)) M else cbind(M, o), X, offsets[c("mu", "sigma", "xi")])
  blocks <- split(seq_len(sum(p)), factor(rep(1:3, p), levels = 1:3))
  function(theta) {
    full <- unlist(Map(function(b, o) c(theta[b], if (!is.null(o)) 1), blocks,
                       offsets[c("mu", "sigma", "xi")]))
    ref_nll(full, Xo, y, u, npy)
  }
}

test_that("offsets in each formula give the plain-R maximum likelihood with the offset", {
  d <- offset_record()
  u <- quantile(d$y, 0.95)
  one <- matrix(1, nrow(d), 1)
  cases <- list(
    list(args = list(location = ~ x + offset(m), scale = ~ offset(s)),
         X = list(cbind(1, d$x), one, one), offsets = list(mu = d$m, sigma = d$s)),
    # several offset() terms add up
    list(args = list(location = ~ offset(m) + offset(0.5 * x)),
         X = list(one, one, one), offsets = list(mu = d$m + 0.5 * d$x)),
    list(args = list(location = ~ x, shape = ~ offset(0.05 * m)),
         X = list(cbind(1, d$x), one, one), offsets = list(xi = 0.05 * d$m)),
    # an offset alone: the parameter has no coefficient, as in glm()
    list(args = list(location = ~ x, shape = ~ offset(0.1 + 0.05 * m) - 1),
         X = list(cbind(1, d$x), one, one[, 0]), offsets = list(xi = 0.1 + 0.05 * d$m)),
    list(args = list(location = ~ offset(10 + 0.5 * x + m) - 1),
         X = list(one[, 0], one, one), offsets = list(mu = 10 + 0.5 * d$x + d$m)),
    list(args = list(location = ~ x, scale = ~ offset(0.2 + s) - 1),
         X = list(cbind(1, d$x), one[, 0], one), offsets = list(sigma = 0.2 + d$s)))
  for (cs in cases) {
    fit <- do.call(pp_fit, c(list(y = d$y, threshold = u, npy = 100, data = d), cs$args))
    nll <- offset_nll(cs$X, cs$offsets, d$y, u, 100)
    th <- unname(coef(fit))
    ref <- ref_optimum(nll, list(th + 0.05, th - 0.05, c(10, rep(0.01, length(th) - 1L))))
    info <- deparse1(cs$args)
    expect_equal(fit$value, ref$value, tolerance = 1e-7, info = info)
    expect_equal(th, ref$par, tolerance = 1e-4, info = info)
    # the fit's own value is the plain-R likelihood at its coefficients
    expect_equal(fit$value, nll(th), tolerance = 1e-10, info = info)
  }
})

test_that("an offset fit equals the fit with that coefficient known, and its profile is right", {
  d <- offset_record(12)
  u <- quantile(d$y, 0.95)
  full <- pp_fit(d$y, u, 100, data = d, location = ~ x + m)
  held <- pp_fit(d$y, u, 100, data = d, location = ~ x + offset(0.8 * m))
  # the brute-force profile of the m coefficient at 0.8
  X <- list(cbind(1, d$x, d$m), matrix(1, nrow(d), 1), matrix(1, nrow(d), 1))
  dev <- ref_coef_deviance(0.8, 3, unname(coef(full)), X, d$y, u, 100, full$value,
                           width = c(0.3, 0.2, 0.5, 0.3, 0.2))
  expect_equal(2 * (held$value - full$value), dev, tolerance = 1e-6)
  # a constant offset moves the intercept alone
  shifted <- pp_fit(d$y, u, 100, data = d, location = ~ x + m + offset(rep(2, nrow(d))))
  expect_equal(coef(shifted), coef(full) - c(2, 0, 0, 0, 0), tolerance = 1e-7)
  expect_equal(shifted$value, full$value, tolerance = 1e-9)

  # profile bounds of a coefficient next to an offset: the plain-R profile
  # deviance with the offset reaches the cut-off there
  ci <- confint(held, "mu:x")
  nll_max <- held$value
  Xh <- list(cbind(1, d$x, 0.8 * d$m), X[[2]], X[[3]])
  deviance_at <- function(b) {
    nll <- function(par) ref_nll(c(par[1], b, 1, par[2:3]), Xh, d$y, u, 100)
    th <- unname(coef(held))[-2]
    2 * (ref_optimum(nll, list(th, th + c(0.05, 0.05, -0.05)))$value - nll_max)
  }
  expect_lr_equation(c(deviance_at(ci[1, 1]), deviance_at(ci[1, 2])), info = "confint mu:x")
})

test_that("predict(), return levels and design-life levels add the offsets of their rows", {
  d <- offset_record(13)
  u <- quantile(d$y, 0.95)
  fit <- pp_fit(d$y, u, 100, data = d, location = ~ x + offset(m), scale = ~ offset(s))
  b <- unname(coef(fit))
  new <- data.frame(x = c(-1, 0, 2), m = c(0.5, 1.5, -2), s = c(0, 0.2, -0.3))
  p <- predict(fit, new)
  expect_equal(p$mu, b[1] + b[2] * new$x + new$m, tolerance = 1e-12)
  expect_equal(p$sigma, exp(b[3] + new$s), tolerance = 1e-12)

  # the rows of the fit: parameters, residuals and the augmented table
  mu <- b[1] + b[2] * d$x + d$m
  sigma <- exp(b[3] + d$s)
  expect_equal(pp_parameters(fit)$mu, mu, tolerance = 1e-12)
  expect_equal(augment(fit)$.scale, sigma, tolerance = 1e-12)
  ex <- d$y > u
  expect_equal(unname(residuals(fit)), exceedance_exponential(d$y[ex], u, mu[ex], sigma[ex], b[4]),
               tolerance = 1e-10)

  # a block of new rows, and the blocks of the fit (years of 100 rows)
  rows <- data.frame(x = rnorm(100), m = 1, s = 0.1)
  rl <- predict(fit, rows, type = "return_level", periods = c(10, 100))
  expect_equal(rl$level, vapply(c(10, 100), ref_block_level, 0, mu = b[1] + b[2] * rows$x + 1,
                                sigma = exp(b[3] + 0.1), xi = b[4], npy = 100), tolerance = 1e-8)
  levels <- return_levels(fit, periods = 50, interval = "delta")
  year3 <- 201:300
  expect_equal(levels$level[3], ref_block_level(50, mu[year3], sigma[year3], b[4], 100),
               tolerance = 1e-8)
  life <- design_life_level(fit, newdata = rbind(rows, rows), prob = 0.1, interval = "delta")
  all_rows <- rbind(rows, rows)
  expect_equal(life$level, ref_block_level(10, b[1] + b[2] * all_rows$x + 1,
                                           exp(b[3] + 0.1), b[4], 100), tolerance = 1e-8)
})

test_that("profile intervals of predictions with offsets solve the plain-R likelihood-ratio equation", {
  d <- offset_record(14)
  u <- quantile(d$y, 0.95)
  fit <- pp_fit(d$y, u, 100, data = d, location = ~ x + offset(m), scale = ~ offset(s))
  b <- unname(coef(fit))
  X <- list(cbind(1, d$x, d$m), cbind(1, d$s), matrix(1, nrow(d), 1))
  nll <- function(b0, par) ref_nll(c(b0, par[1], 1, par[2], 1, par[3]), X, d$y, u, 100)
  starts <- list(b[2:4], b[2:4] + c(0.02, 0.05, -0.03))
  # the profile of the location at a new row: b0 = mu - b1 x - m
  new <- data.frame(x = 1.5, m = 2, s = 0.25)
  p <- predict(fit, new, interval = "profile")
  mu_deviance <- function(mu0) {
    f <- function(par) nll(mu0 - par[1] * new$x - new$m, par)
    2 * (ref_optimum(f, starts)$value - fit$value)
  }
  expect_lr_equation(c(mu_deviance(p$mu_lower), mu_deviance(p$mu_upper)), info = "mu of a new row")

  # the 100-year level of a block of new rows
  rows <- data.frame(x = seq(-2, 2, length.out = 100), m = 0.5, s = -0.2)
  rl <- predict(fit, rows, type = "return_level", periods = 100, interval = "profile")
  level_deviance <- function(z) {
    f <- function(par) {
      g <- function(b0) {
        ref_block_prob(z, b0 + par[1] * rows$x + rows$m, exp(par[2] + rows$s), par[3], 100) - 0.99
      }
      if (!isTRUE(g(z - 100) > 0 && g(z + 100) < 0)) return(Inf)
      nll(stats::uniroot(g, z + c(-100, 100), tol = 1e-13)$root, par)
    }
    2 * (ref_optimum(f, starts)$value - fit$value)
  }
  expect_lr_equation(c(level_deviance(rl$lower), level_deviance(rl$upper)), info = "block level")
})

test_that("newdata without the offset's variable, or with a Date for it, is refused by name", {
  d <- offset_record(15, n = 1000)
  fit <- suppressWarnings(pp_fit(d$y, quantile(d$y, 0.97), 100, data = d,
                                 location = ~ x + offset(2 * m), scale = ~ offset(s)),
                          classes = "pp_weak_fit")
  new <- data.frame(x = 1, m = 0, s = 0)
  expect_error(predict(fit, new[c("x", "s")]), "lacks the location covariate\\(s\\) m")
  expect_error(predict(fit, transform(new, m = as.Date("2020-01-01"))),
               "`newdata`: variable 'm' was fitted with type \"numeric\" but type \"other\"")
  expect_error(predict(fit, transform(new, s = "0")), "variable 's' was fitted with type \"numeric\"")
  expect_error(predict(fit, transform(new, s = NA_real_)), "`newdata` has missing scale covariates")
  # and in the fit: a typo, a Date, an infinite value
  d$date <- as.Date("2000-01-01") + seq_len(nrow(d))
  cases <- list(
    list(location = ~ x + offset(mm), msg = "`location`: `mm` is neither a column of `data` nor an object; did you mean `m`?"),
    list(scale = ~ offset(date), msg = "the offset of the scale formula must be numeric: `offset\\(date\\)` is of class Date"),
    list(location = ~ offset(ifelse(x > 3, Inf, 0)), msg = "the offset of the location formula has infinite values"))
  for (cs in cases) {
    expect_error(do.call(pp_fit, c(list(y = d$y, threshold = 30, npy = 100, data = d), cs[names(cs) != "msg"])),
                 cs$msg, info = cs$msg)
  }
})

test_that("anova, update, lean fits and sites take the offsets into account", {
  d <- offset_record(16)
  u <- quantile(d$y, 0.95)
  full <- pp_fit(d$y, u, 100, data = d, location = ~ x + m)
  held <- pp_fit(d$y, u, 100, data = d, location = ~ x + offset(0.8 * m))
  a <- anova(held, full)
  expect_equal(a$Chisq[2], 2 * (held$value - full$value), tolerance = 1e-10)
  expect_equal(a$Df[2], 1)
  # an offset outside the span of the larger design is not nested in it
  expect_error(anova(held, pp_fit(d$y, u, 100, data = d, location = ~ x)), "not nested")

  updated <- update(pp_fit(d$y, u, 100, data = d, location = ~ x), location = ~ . + offset(0.8 * m))
  expect_equal(coef(updated), coef(held))

  # a lean fit with an offset is not stationary: its levels need the data
  lean <- pp_fit(d$y, u, 100, data = d, location = ~ offset(m), keep_data = FALSE)
  expect_error(return_levels(lean), "keep_data")

  two <- rbind(cbind(d, site = "a"), cbind(d[1:3000, ], site = "b"))
  two$y[two$site == "b"] <- two$y[two$site == "b"] + two$m[two$site == "b"]
  sites <- pp_fit_sites(two, site = "site", y = "y", threshold = u, npy = 100,
                        location = ~ offset(m))
  b_fit <- pp_fit(y, u, 100, data = two[two$site == "b", ], location = ~ offset(m))
  expect_equal(unlist(sites[sites$site == "b", names(coef(b_fit))]), coef(b_fit),
               tolerance = 1e-6, ignore_attr = TRUE)
})

test_that("the calendar-year levels of a dated record use the offsets of rows without y", {
  set.seed(17)
  date <- seq(as.Date("2001-01-01"), as.Date("2010-12-31"), by = "day")
  n <- length(date)
  d <- data.frame(date = date, m = 2 * sin(2 * pi * seq_len(n) / 365.25))
  d$y <- ref_simulate(n, 10 + d$m, 1, 0.05, 365.25)
  # a year's days without y still count, with their offsets
  d$y[date >= as.Date("2003-06-01") & date < as.Date("2003-07-01")] <- NA
  fit <- pp_fit(y, threshold = quantile(d$y, 0.97, na.rm = TRUE), data = d, time = date,
                location = ~ offset(m))
  b <- unname(coef(fit))
  levels <- return_levels(fit, periods = 20, interval = "delta")
  in_2003 <- format(date, "%Y") == "2003"
  # the year is one year of its own rows
  expect_equal(levels$level[levels$block == 2003],
               ref_block_level(20, b[1] + d$m[in_2003], exp(b[2]), b[3], sum(in_2003)),
               tolerance = 1e-8)
})

test_that("pp_fit_grid honours an offset of a covariate, cell by cell as pp_fit", {
  skip_if_not_installed("terra")
  skip_if_not_installed("future.apply")
  set.seed(18)
  days <- seq(as.Date("2000-01-01"), as.Date("2004-12-31"), by = "day")
  shift <- data.frame(time = days, w = sin(2 * pi * seq_along(days) / 365.25))
  y <- t(vapply(c(30, 31), function(m) ref_simulate(length(days), m + 3 * shift$w, 2, 0.1, 365.25),
                numeric(length(days))))
  r <- terra::rast(nrows = 1, ncols = 2, nlyrs = length(days), xmin = 0, xmax = 2, ymin = 0, ymax = 1)
  terra::values(r) <- y
  terra::time(r) <- days
  g <- suppressWarnings(pp_fit_grid(r, 26, npy = 365.25, location = ~ offset(3 * w), covariates = shift,
                                    periods = 50, interval = "delta"))
  for (cell in 1:2) {
    fit <- suppressWarnings(pp_fit(y[cell, ], 26, npy = 365.25, data = shift, time = time,
                                   location = ~ offset(3 * w)), classes = "pp_weak_fit")
    values <- unlist(terra::values(g)[cell, ])
    expect_equal(values[c("mu_intercept", "sigma_intercept", "xi_intercept")], coef(fit),
                 tolerance = 1e-8, ignore_attr = TRUE)
    # the grid's fits are undated: its year is a block of the year's layers
    # at npy = 365.25 a year, as predict() gives a block of labelled rows
    last <- shift[format(days, "%Y") == "2004", "w", drop = FALSE]
    expect_equal(values[["rl_50_2004"]],
                 predict(fit, last, type = "return_level", periods = 50,
                         blocks = rep(2004, nrow(last)))$level,
                 tolerance = 1e-8)
  }
})

test_that("a block of an offset alone is the offset in predictions and profiles; a formula of nothing is refused", {
  d <- offset_record(13)
  u <- quantile(d$y, 0.95)
  one <- matrix(1, nrow(d), 1)
  fit <- pp_fit(d$y, u, 100, data = d, location = ~ x, shape = ~ offset(0.1 + 0.05 * m) - 1)
  expect_identical(names(coef(fit)), c("mu:(Intercept)", "mu:x", "sigma:(Intercept)"))
  # the shape has no row among the coefficients, so the printed fit names it
  expect_output(print(fit), "Offsets: xi = offset(0.1 + 0.05 * m) (no coefficient)", fixed = TRUE)
  expect_output(print(summary(fit)), "xi = offset(0.1 + 0.05 * m) (no coefficient)", fixed = TRUE)
  p <- predict(fit, newdata = d[c(1, 3000), ], type = "parameters")
  expect_equal(p$xi, 0.1 + 0.05 * d$m[c(1, 3000)], tolerance = 1e-12)
  # the log-scale's profile bounds solve the plain-R likelihood-ratio equation
  nll <- offset_nll(list(cbind(1, d$x), one, one[, 0]), list(xi = 0.1 + 0.05 * d$m), d$y, u, 100)
  th <- unname(coef(fit))
  ci <- confint(fit, "sigma:(Intercept)")
  deviance <- function(b) {
    g <- function(par) nll(c(par, b))
    2 * (ref_optimum(g, list(th[1:2], th[1:2] + c(0.3, 0.05)))$value - fit$value)
  }
  expect_lr_equation(vapply(ci, deviance, 0))
  # with the location an offset alone there is no intercept to eliminate:
  # level intervals fall back to the delta method, and say so
  fit_mu <- pp_fit(d$y, u, 100, data = d, location = ~ offset(10 + 0.5 * x + m) - 1)
  expect_warning(rl <- return_levels(fit_mu, 100), "need an intercept in the location formula")
  expect_true(all(is.finite(rl$lower)))
  expect_error(pp_fit(d$y, u, 100, data = d, shape = ~ 0),
               "the shape formula has no terms: give it a coefficient \\(~ 1\\) or an offset")
})
