# return_levels() and plot.pp_fit() on fitted objects built by hand: the
# maximum-likelihood estimate from optim() over the objective kernel, the
# Hessian assembled from the second-derivative kernel.

# The Hessian in theta assembled by hand from the kernel's six
# per-observation second derivatives.
hessian_by_hand <- function(theta, X, y, u, npy) {
  h <- .Call("_qelvorn_nhpp_hess_cpp", theta, X$mu, X$sigma, X$xi, y, u, npy, -1,
             PACKAGE = "qelvorn")
  stopifnot(h$status == 0L)
  pair <- matrix(c("hmm", "hms", "hmx", "hms", "hss", "hsx", "hmx", "hsx", "hxx"), 3, 3)
  blocks <- c("mu", "sigma", "xi")
  do.call(rbind, lapply(1:3, function(a) {
    do.call(cbind, lapply(1:3, function(b) {
      crossprod(X[[blocks[a]]], h[[pair[a, b]]] * X[[blocks[b]]])
    }))
  }))
}

# A "pp_fit" made by the package's constructor from the data y of `data`
# with the formulas, its estimate fitted by optim() from `start`.
fit_by_hand <- function(data, formulas, start, u, npy) {
  n <- nrow(data)
  inputs <- prepare_inputs(data$y, rep(u, n), npy, data, formulas, -1, quote(fit_by_hand()))
  X <- inputs$X
  y <- inputs$y
  objective <- function(th) {
    r <- .Call("_qelvorn_nhpp_eval_cpp", th, X$mu, X$sigma, X$xi, y, u, npy, TRUE, -1,
               PACKAGE = "qelvorn")
    if (r$status != 0L) return(1e10)
    r$value
  }
  gradient <- function(th) {
    .Call("_qelvorn_nhpp_eval_cpp", th, X$mu, X$sigma, X$xi, y, u, npy, TRUE, -1,
          PACKAGE = "qelvorn")$grad
  }
  opt <- stats::optim(start, objective, gradient, method = "BFGS",
                      control = list(maxit = 500, reltol = 1e-14))
  stopifnot(opt$convergence == 0L)
  theta <- opt$par
  H <- hessian_by_hand(theta, X, y, u, npy)
  new_pp_fit(inputs, list(coefficients = theta, value = opt$value, hessian = H,
                          vcov = solve(H),
                          convergence = list(code = 0L, iterations = opt$counts[[1]],
                                             message = "", gradient = gradient(theta))))
}

# The fit with its estimate on the rows `keep` of its data alone.
cut_fit <- function(fit, keep) {
  inputs <- c(list(X = lapply(fit$X, function(M) M[keep, , drop = FALSE]), y = fit$y[keep],
                   threshold = fit$threshold[keep], n_all = length(keep), dropped = integer(0)),
              fit[c("npy", "xi_min", "call", "formulas", "terms", "xlevels", "contrasts")])
  new_pp_fit(inputs, fit[c("coefficients", "value", "hessian", "vcov", "convergence")])
}

npy <- 365
n_years <- 25
day <- rep(seq_len(npy), n_years)
year <- rep(seq_len(n_years), each = npy)
n <- npy * n_years

set.seed(2024)
stationary_fit <- fit_by_hand(data.frame(y = ref_simulate(n, 20, 4, 0.1, npy)),
                              list(location = ~ 1, scale = ~ 1, shape = ~ 1),
                              c(20, log(4), 0.1), u = 12, npy = npy)

# location with a yearly trend, constant within each year
trend_fit <- fit_by_hand(data.frame(year = year, y = ref_simulate(n, 20 + 0.4 * year, 4, 0.1, npy)),
                         list(location = ~ year, scale = ~ 1, shape = ~ 1),
                         c(20, 0.4, log(4), 0.1), u = 20, npy = npy)

# trend in location and shape, season in log-scale: parameters vary within years
seasonal_fit <- local({
  season <- cos(2 * pi * day / npy)
  y <- ref_simulate(n, 20 + 0.3 * year, exp(1.2 + 0.3 * season), 0.05 + 0.004 * year, npy)
  fit_by_hand(data.frame(year = year, season = season, y = y),
              list(location = ~ year, scale = ~ season, shape = ~ year),
              c(20, 0.3, 1.2, 0.3, 0.05, 0.004), u = 20, npy = npy)
})

# numerical standard errors: the level as a function of theta, differentiated by numDeriv
numeric_se <- function(fit, periods, blocks = NULL) {
  level_of <- function(theta) {
    fit$coefficients[] <- theta
    return_levels(fit, periods, interval = "delta", blocks = blocks)$level
  }
  J <- numDeriv::jacobian(level_of, unname(fit$coefficients))
  sqrt(rowSums((J %*% fit$vcov) * J))
}

test_that("a stationary fit has the closed-form GEV level, with the default and with explicit yearly blocks", {
  periods <- c(1.5, 10, 50, 100, 1000)
  th <- stationary_fit$coefficients
  closed <- vapply(periods, ref_gev_level, 0, mu = th[[1]], sigma = exp(th[[2]]), xi = th[[3]])
  by_default <- return_levels(stationary_fit, periods)
  by_years <- return_levels(stationary_fit, periods, blocks = year)
  for (rl in list(by_default, by_years)) {
    expect_s3_class(rl, "pp_return_levels")
    expect_named(rl, c("period", "level", "se", "lower", "upper", "interval"))
    expect_equal(rl$period, periods)
    expect_equal(rl$level, closed, tolerance = 1e-8)
  }
  expect_equal(by_years$se, by_default$se, tolerance = 1e-8)
  expect_equal(by_years[c("lower", "upper")], by_default[c("lower", "upper")], tolerance = 1e-6)
})

test_that("normal intervals are level -/+ z_(1+level)/2 times the standard error", {
  rl <- return_levels(stationary_fit, c(10, 100), level = 0.9, interval = "delta")
  expect_true(all(rl$se > 0))
  expect_equal(rl$lower, rl$level - stats::qnorm(0.95) * rl$se)
  expect_equal(rl$upper, rl$level + stats::qnorm(0.95) * rl$se)
})

test_that("a non-stationary fit gives one level per block and period, the GEV level of each year", {
  periods <- c(10, 100)
  rl <- return_levels(trend_fit, periods, interval = "delta")
  expect_named(rl, c("block", "period", "level", "se", "lower", "upper", "interval"))
  expect_equal(nrow(rl), n_years * length(periods))
  expect_equal(rl$block, rep(seq_len(n_years), each = 2))
  th <- trend_fit$coefficients
  closed <- mapply(function(b, T) ref_gev_level(T, th[[1]] + th[[2]] * b, exp(th[[3]]), th[[4]]),
                   rl$block, rl$period)
  expect_equal(rl$level, closed, tolerance = 1e-8)
  # levels rise by the fitted trend from year to year
  expect_equal(diff(rl$level[rl$period == 100]), rep(th[[2]], n_years - 1), tolerance = 1e-6)
})

test_that("delta-method standard errors agree with numerical derivatives of the level", {
  periods <- c(2, 20, 200)
  cases <- list(
    stationary = list(fit = stationary_fit, blocks = NULL),
    stationary_years = list(fit = stationary_fit, blocks = year),
    trend = list(fit = trend_fit, blocks = NULL),
    seasonal_with_shape_trend = list(fit = seasonal_fit, blocks = NULL)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    rl <- return_levels(case$fit, periods, interval = "delta", blocks = case$blocks)
    expect_equal(rl$se, numeric_se(case$fit, periods, case$blocks), tolerance = 1e-6,
                 info = name)
  }
})

test_that("the Gumbel limit of the shape derivative matches numerical derivatives", {
  gumbel <- stationary_fit
  gumbel$coefficients[3] <- 0
  rl <- return_levels(gumbel, c(10, 100), interval = "delta")
  th <- gumbel$coefficients
  expect_equal(rl$level, vapply(c(10, 100), ref_gev_level, 0, mu = th[[1]], sigma = exp(th[[2]]),
                                xi = 0), tolerance = 1e-8)
  expect_equal(rl$se, numeric_se(gumbel, c(10, 100)), tolerance = 1e-6)
})

test_that("blocks may be given explicitly, also when npy is not a whole number", {
  fit <- seasonal_fit
  fit$npy <- 365.25
  # by default the years are floor((i - 1) / npy), of 365 or 366 rows
  calendar <- floor((seq_along(fit$y) - 1) / 365.25)
  pars <- pp_parameters(fit)
  by_hand <- vapply(seq_len(24) - 1, function(b) {
    r <- calendar == b
    ref_block_level(50, pars$mu[r], pars$sigma[r], pars$xi[r], 365.25)
  }, 0)
  by_default <- return_levels(fit, 50)
  expect_equal(by_default$block, seq_len(24))
  expect_equal(by_default$level, by_hand, tolerance = 1e-8)
  labels <- 1990 + year
  rl <- return_levels(fit, 50, interval = "delta", blocks = labels)
  expect_equal(rl$block, 1990 + seq_len(n_years))
  expect_true(all(diff(rl$level) > 0))
  expect_equal(rl$se, numeric_se(fit, 50, labels), tolerance = 1e-6)
})

test_that("a trailing partial year is left out of the default blocks", {
  fit <- cut_fit(trend_fit, seq_len(npy * 3 + 100))
  expect_equal(unique(return_levels(fit, 10, interval = "delta")$block), 1:3)
})

test_that("return_levels rejects bad arguments", {
  short <- cut_fit(trend_fit, 300:400) # spans two years, so the design still has a trend
  expect_error(return_levels(unclass(stationary_fit)), "must be a \"pp_fit\"", fixed = TRUE)
  expect_error(return_levels(stationary_fit, periods = 1), "greater than 1")
  expect_error(return_levels(stationary_fit, level = 1), "`level` must be")
  expect_error(return_levels(trend_fit, blocks = year[-1]), "`blocks` must give the block")
  expect_error(return_levels(short), "do not fill one block")
})

test_that("the print method shows the kind of model, the interval level and the table", {
  out <- capture.output(print(return_levels(stationary_fit, c(10, 100), interval = "delta")))
  expect_match(out[1], "(stationary model), 95% normal intervals", fixed = TRUE)
  expect_match(out[2], "period +level +se +lower +upper")
  expect_length(out, 4)
  out <- capture.output(print(return_levels(trend_fit, 10, level = 0.9, interval = "delta")))
  expect_match(out[1], "(one level per block), 90% normal intervals", fixed = TRUE)
  expect_match(out[2], "block +period +level")
})

draw_to_png <- function(fit, ...) {
  file <- tempfile(fileext = ".png", tmpdir = tempdir())
  grDevices::png(file, width = 900, height = 300)
  on.exit(if (file.exists(file)) unlink(file))
  drawn <- tryCatch(plot(fit, ...), finally = grDevices::dev.off())
  list(drawn = drawn, size = file.size(file))
}

test_that("plot draws the three panels to a png file for stationary and non-stationary fits", {
  for (fit in list(stationary_fit, seasonal_fit)) {
    res <- draw_to_png(fit)
    expect_gt(res$size, 1000)
    expect_named(res$drawn, c("probability", "quantile", "return_level"))
  }
  res <- draw_to_png(trend_fit, which = 3)
  expect_named(res$drawn, "return_level")
  expect_gt(res$size, 1000)
})

test_that("the probability plot uses the model's conditional probability of each exceedance", {
  # P(Y <= y | Y > u) = 1 - t_y / t_u with t_z = (1 + xi (z - mu) / sigma)^(-1/xi)
  drawn <- draw_to_png(seasonal_fit, which = 1:2)$drawn
  pars <- pp_parameters(seasonal_fit)
  above <- seasonal_fit$y > seasonal_fit$threshold
  t_of <- function(z) with(pars[above, ], (1 + xi * (z - mu) / sigma)^(-1 / xi))
  expected <- sort(1 - t_of(seasonal_fit$y[above]) / t_of(seasonal_fit$threshold[above]))
  expect_equal(drawn$probability$model, expected, tolerance = 1e-10)
  expect_equal(drawn$quantile$empirical, -log1p(-expected), tolerance = 1e-8)
})

test_that("the return-level plot of a stationary fit shows its levels and the annual maxima", {
  drawn <- draw_to_png(stationary_fit, which = 3)$drawn$return_level
  th <- stationary_fit$coefficients
  closed <- vapply(drawn$levels$period, ref_gev_level, 0, mu = th[[1]],
                   sigma = exp(th[[2]]), xi = th[[3]])
  expect_equal(drawn$levels$level, closed, tolerance = 1e-8)
  expect_equal(range(drawn$levels$period), c(1.1, 1000))
  maxima <- sort(apply(matrix(stationary_fit$y, npy), 2, max))
  expect_equal(drawn$maxima$maximum, maxima)
  expect_equal(drawn$maxima$period, 1 / (1 - seq_len(n_years) / (n_years + 1)))
})

test_that("plot rejects a bad `which`", {
  for (which in list(0, 7, c(1, NA), "1", "gumbel", integer(0))) {
    expect_error(plot(stationary_fit, which = which), "`which` must select")
  }
})

test_that("end to end on the rain data: a stationary pp_fit gives the GEV levels of its estimate", {
  rain <- get(utils::data("rain", package = "qelvorn", envir = environment()))
  fit <- pp_fit(rain, threshold = 30, npy = 365)
  periods <- c(10, 50, 100)
  rl <- return_levels(fit, periods)
  th <- coef(fit)
  closed <- vapply(periods, ref_gev_level, 0, mu = th[[1]], sigma = exp(th[[2]]), xi = th[[3]])
  expect_equal(rl$level, closed, tolerance = 1e-8)
  expect_equal(rl$se, numeric_se(fit, periods), tolerance = 1e-6)
  expect_gt(draw_to_png(fit)$size, 1000)
})

test_that("end to end on the rain data: a location trend over the years gives each year its GEV level", {
  rain <- get(utils::data("rain", package = "qelvorn", envir = environment()))
  year <- (seq_along(rain) - 1) %/% 365
  fit <- pp_fit(rain, threshold = 30, npy = 365, data = data.frame(year = year),
                location = ~ year)
  rl <- return_levels(fit, 100, interval = "delta")
  n_blocks <- length(rain) %/% 365
  expect_equal(rl$block, seq_len(n_blocks))
  th <- coef(fit)
  closed <- vapply(rl$block - 1, function(yr) {
    ref_gev_level(100, th[[1]] + th[[2]] * yr, exp(th[[3]]), th[[4]])
  }, 0)
  expect_equal(rl$level, closed, tolerance = 1e-8)
  expect_equal(rl$se, numeric_se(fit, 100), tolerance = 1e-6)
  expect_gt(draw_to_png(fit)$size, 1000)
})
