# Profile searches where they used to give up: on the shape's bound
# xi_min = -1, across the blocks of a trend, and with covariates written in
# other units.  Each result is checked against the plain-R likelihood
# (helper-model.R, helper-profile.R): a closed form on the bound, a vertex
# search, or a brute-force profile from several starts.

crit95 <- stats::qchisq(0.95, 1)
ones <- function(n) matrix(1, n, 1L)

# bounded annual maxima with a downward trend: the shape goes to -1
edge_trend <- local({
  set.seed(1)
  n <- 40
  t <- seq_len(n)
  y <- 100 - 0.5 * t + 10 * stats::rbeta(n, 2, 0.4)
  list(y = y, t = t, u = unname(stats::quantile(y, 0.3)), n = n)
})

# The finite ends of confint() of a location-trend fit on xi = -1 (shape
# coefficient 4) against brute-force profiles of the plain-R likelihood
# from the fit and 30 random starts: no start does better at an end (not
# too far out) and nine tenths of the way there the deviance is below the
# cut-off (not too near).  Returns the number of ends checked.
expect_trend_edge_ends <- function(fit, ci, X, y, u) {
  th <- unname(coef(fit))
  deviance <- function(b, k) {
    nll <- function(par) if (anyNA(par)) Inf else ref_nll(append(par, b, after = k - 1L), X, y, u, 1)
    # (seven random starts missed the optimum nine tenths of the way to
    # the lower end of mu:t)
    set.seed(2)
    starts <- c(list(th[-k]), lapply(1:30, function(i) {
      s <- th[-k] + stats::rnorm(3, 0, c(3, 0.2, 0.3, 0.3)[-k])
      if (k != 4) s[3] <- max(s[3], -0.99)
      s
    }))
    2 * (ref_optimum(nll, starts, lower = c(-Inf, -Inf, if (k == 4) -Inf else -1))$value - fit$value)
  }
  ends <- which(is.finite(ci), arr.ind = TRUE)
  ends <- ends[!(ends[, 1] == 4 & ends[, 2] == 1), , drop = FALSE]
  for (i in seq_len(nrow(ends))) {
    k <- ends[i, 1]; end <- ci[k, ends[i, 2]]
    info <- paste(rownames(ci)[k], colnames(ci)[ends[i, 2]])
    expect_gte(deviance(end, k), crit95 - 1e-6, label = info)
    expect_lt(deviance(th[k] + 0.9 * (end - th[k]), k), crit95, label = info)
  }
  nrow(ends)
}

test_that("a location trend with the shape at xi_min = -1 reaches the supremum on the bound", {
  case <- edge_trend
  expect_warning(fit <- pp_fit(case$y, threshold = case$u, npy = 1,
                               data = data.frame(t = case$t), location = ~ t),
                 "exceedances")
  ref <- ref_edge_supremum(case$t, case$y, case$u, 1)
  expect_identical(fit$convergence$code, 0L)
  expect_match(fit$convergence$message, "lower bound of the shape")
  expect_equal(fit$value, ref$value, tolerance = 1e-7)
  expect_equal(unname(coef(fit)), ref$coefficients, tolerance = 1e-5)
  # inside the support: the plain-R likelihood is finite there and no
  # interior point found from several starts does better
  X <- list(cbind(1, case$t), ones(case$n), ones(case$n))
  expect_equal(ref_nll(unname(coef(fit)), X, case$y, case$u, 1), fit$value, tolerance = 1e-8)
  expect_true(is.finite(logLik(fit)) && is.finite(AIC(fit)))
  interior <- ref_optimum(function(th) ref_nll(th, X, case$y, case$u, 1),
                          list(ref$coefficients + c(1, 0, 0.1, 0.2),
                               c(mean(case$y), 0, log(5), -0.5)),
                          lower = c(-Inf, -Inf, -Inf, -1))
  expect_lte(fit$value, interior$value + 1e-8)
  expect_true(all(is.na(vcov(fit))))
})

test_that("a scale trend with the shape at xi_min = -1 stays inside the support, no worse than any start", {
  case <- edge_trend
  expect_warning(fit <- pp_fit(case$y, threshold = case$u, npy = 1,
                               data = data.frame(t = case$t), scale = ~ t),
                 "exceedances")
  X <- list(ones(case$n), cbind(1, case$t), ones(case$n))
  expect_identical(fit$convergence$code, 0L)
  expect_equal(ref_nll(unname(coef(fit)), X, case$y, case$u, 1), fit$value, tolerance = 1e-8)
  expect_equal(unname(coef(fit))[4], -1, tolerance = 1e-8)
  interior <- ref_optimum(function(th) ref_nll(th, X, case$y, case$u, 1),
                          list(c(max(case$y) - 10, log(10), 0, -0.9),
                               c(mean(case$y), log(5), 0, -0.5)),
                          lower = c(-Inf, -Inf, -Inf, -1))
  expect_lte(fit$value, interior$value + 1e-8)
})

test_that("confint follows the profile onto the shape's bound: ends where the deviance crosses, xi_min with a note", {
  # 20 exceedances of a bounded variable; the shape's estimate is -0.49, and
  # the profiles of the location (downwards) and log-scale (upwards) reach
  # xi = -1, where the supremum has the end point mu + sigma at the largest
  # exceedance M and a closed form
  set.seed(5)
  y <- 80 + 10 * stats::rbeta(60, 2, 1.5)
  u <- sort(y)[41]
  expect_warning(fit <- pp_fit(y, threshold = u, npy = 1), "exceedances")
  ci <- confint(fit)
  n <- length(y); m <- sum(y > u); M <- max(y)
  l0 <- fit$value
  # location b: sigma = max(M - b, n (b - u) / m); log-scale b: mu = M - sigma
  edge_mu <- function(b) {
    s <- max(M - b, n * (b - u) / m)
    2 * (n * (b + s - u) / s + m * log(s) - l0)
  }
  edge_ls <- function(b) 2 * (n * (M - u) / exp(b) + m * b - l0)
  edge_xi <- 2 * (m + m * log(n * (M - u) / m) - l0)
  expect_equal(edge_mu(ci[1, 1]), crit95, tolerance = 1e-6)
  expect_equal(edge_ls(ci[2, 2]), crit95, tolerance = 1e-6)
  expect_lt(edge_xi, crit95)
  expect_equal(ci[3, 1], -1)
  expect_match(attr(ci, "notes"), "xi:\\(Intercept\\), lower bound: .*limit", all = FALSE)
  expect_length(attr(ci, "notes"), 1L)
  # brute force: the others minimised from several starts inside the support
  X <- list(ones(n), ones(n), ones(n))
  th <- unname(coef(fit))
  deviance <- function(b, k, starts) {
    nll <- function(par) {
      if (anyNA(par)) return(Inf)
      ref_nll(append(par, b, after = k - 1L), X, y, u, 1)
    }
    2 * (ref_optimum(nll, starts, lower = c(-Inf, -Inf, -1)[-k])$value - l0)
  }
  grid <- as.matrix(expand.grid(mu = M - c(1, 3, 6, 10), ls = log(c(1, 3, 6, 10)),
                                xi = c(-0.95, -0.7, -0.4)))
  grid_starts <- function(k) lapply(seq_len(nrow(grid)), function(i) grid[i, -k])
  # no interior point does better at the ends on the bound
  expect_gte(deviance(ci[1, 1], 1, grid_starts(1)), crit95 - 1e-6)
  expect_gte(deviance(ci[2, 2], 2, grid_starts(2)), crit95 - 1e-6)
  # the other ends are ordinary: the likelihood-ratio equation in plain R,
  # from starts next to the estimate
  for (end in list(c(1, 2), c(2, 1), c(3, 2))) {
    k <- end[1]
    s <- exp(ci[2, 1])
    starts <- c(list(th[-k], th[-k] + 0.05),
                if (k == 2) list(c(M - 1.5 * s, -0.5), c(M - 1.2 * s, -0.8)))
    expect_equal(deviance(ci[k, end[2]], k, starts), crit95, tolerance = 1e-5,
                 info = rownames(ci)[k])
  }
})

test_that("a tied largest value (a rounded record) puts the fit on xi = -1 and keeps every end", {
  # the sample above with its maximum twice: both lie on the support's edge
  # at xi = -1 without being independent pins, and the fit sits there
  set.seed(5)
  y <- 80 + 10 * stats::rbeta(60, 2, 1.5)
  u <- sort(y)[41]
  y <- c(y, max(y))
  expect_warning(fit <- pp_fit(y, threshold = u, npy = 1), "exceedances")
  ci <- confint(fit)
  expect_equal(ci[3, 1], -1)
  expect_length(attr(ci, "notes"), 1L)
  n <- length(y)
  X <- list(matrix(1, n), matrix(1, n), matrix(1, n))
  grid <- as.matrix(expand.grid(mu = max(y) - c(1, 3, 6, 10), ls = log(c(1, 3, 6, 10)),
                                xi = c(-0.999, -0.95, -0.7, -0.4, 0)))
  deviance <- function(b, k) {
    nll <- function(par) if (anyNA(par)) Inf else ref_nll(append(par, b, after = k - 1L), X, y, u, 1)
    starts <- lapply(seq_len(nrow(grid)), function(i) grid[i, -k])
    2 * (ref_optimum(nll, starts, lower = c(-Inf, -Inf, -1)[-k])$value - fit$value)
  }
  for (end in list(c(1, 1), c(1, 2), c(2, 1), c(2, 2), c(3, 2))) {
    expect_equal(deviance(ci[end[1], end[2]], end[1]), crit95, tolerance = 1e-5,
                 info = paste(rownames(ci)[end[1]], end[2]))
  }
})

test_that("confint of a fit that sits on xi_min = -1 has finite ends, checked by a brute-force profile", {
  # the fit has no usable Hessian there (vcov is NA), so the searches must
  # step out without a standard error to measure by
  case <- edge_trend
  fit <- suppressWarnings(pp_fit(case$y, threshold = case$u, npy = 1,
                                 data = data.frame(t = case$t), location = ~ t))
  expect_true(fit$convergence$at_bound)
  ci <- confint(fit)
  expect_equal(ci[4, 1], -1)
  expect_identical(attr(ci, "notes"),
                   "xi:(Intercept), lower bound: the deviance stays below the cut-off up to the limit of the parameter")
  X <- list(cbind(1, case$t), ones(case$n), ones(case$n))
  expect_equal(expect_trend_edge_ends(fit, ci, X, case$y, case$u), 7L)
})

test_that("a face on which f is flat and stationary does not stop confint, and every end is right", {
  # a 30-year location trend on xi = -1 whose minimum on the bound's face
  # has no gradient and a singular Hessian (solve() stopped confint here)
  set.seed(15)
  n <- 30
  t <- seq_len(n)
  y <- 100 - 0.8 * t + 15 * stats::rbeta(n, 1.5, 0.5)
  u <- unname(stats::quantile(y, 1 / 3))
  fit <- suppressWarnings(pp_fit(y, threshold = u, npy = 1, data = data.frame(t = t),
                                 location = ~ t))
  expect_true(fit$convergence$at_bound)
  ci <- expect_no_error(confint(fit))
  expect_equal(ci[4, 1], -1)
  X <- list(cbind(1, t), ones(n), ones(n))
  # every end, those the solver left to refits with the coefficient held too
  expect_equal(expect_trend_edge_ends(fit, ci, X, y, u), 7L)
  expect_match(attr(ci, "notes"), "found by refits with the coefficient held", all = FALSE)
})

test_that("confint of a scale trend on xi_min = -1: ends where exceedances on the edge fix the log-scale", {
  # two exceedances on the edge pin the constant location and the
  # log-scale's slope at the fit; the ends on the bound against nested
  # plain-R searches there, and inside no start does better
  case <- edge_trend
  fit <- suppressWarnings(pp_fit(case$y, threshold = case$u, npy = 1,
                                 data = data.frame(t = case$t), scale = ~ t))
  th <- unname(coef(fit))
  ci <- confint(fit)
  expect_equal(ci[4, 1], -1)
  expect_identical(attr(ci, "notes"),
                   "xi:(Intercept), lower bound: the deviance stays below the cut-off up to the limit of the parameter")
  X <- list(ones(case$n), cbind(1, case$t), ones(case$n))
  set.seed(3)
  for (k in 1:3) for (side in 1:2) {
    b <- ci[k, side]
    info <- paste(rownames(ci)[k], colnames(ci)[side])
    edge <- ref_scale_edge_held(k, b, case$t, case$y, case$u, 1, th[2] + c(-1.5, 1.5),
                                th[3] + c(-0.06, 0.06))
    expect_equal(2 * (edge - fit$value), crit95, tolerance = 1e-6, info = info)
    nll <- function(par) ref_nll(append(par, b, after = k - 1L), X, case$y, case$u, 1)
    starts <- lapply(1:10, function(i) {
      s <- th[-k] + stats::rnorm(3, 0, c(2, 0.3, 0.01, 0.3)[-k])
      s[3] <- -0.9
      s
    })
    inside <- ref_optimum(nll, starts, lower = c(-Inf, -Inf, -1))
    expect_gte(2 * (inside$value - fit$value), crit95 - 1e-6)
  }
  # the shape's upper end inside, against the plain-R profile there
  nll <- function(par) ref_nll(c(par, ci[4, 2]), X, case$y, case$u, 1)
  expect_equal(2 * (ref_optimum(nll, list(th[1:3], th[1:3] + c(1, 0.1, 0)))$value - fit$value),
               crit95, tolerance = 1e-6)
})

test_that("levels of two blocks predicted together: each block's search starts on its own path", {
  # 40 years of 60 observations with a location trend; the two years are
  # far apart, so one's bound is a poor start for the other
  set.seed(3)
  npy <- 60
  year <- rep(48:87, each = npy)
  n <- length(year)
  y <- ref_simulate(n, 100 + 0.08 * year, 2, -0.2, npy)
  u <- unname(stats::quantile(y, 0.98))
  fit <- pp_fit(y, threshold = u, npy = npy, data = data.frame(year = year), location = ~ year)
  nd <- data.frame(year = rep(c(48, 87), each = npy))
  p <- predict(fit, nd, type = "return_level", periods = 100, interval = "profile",
               blocks = nd$year)
  expect_true(all(is.finite(c(p$lower, p$upper))))
  expect_null(attr(p, "notes"))
  rl <- return_levels(fit, 100)
  expect_equal(c(p$lower, p$upper), c(rl$lower[c(1, 40)], rl$upper[c(1, 40)]), tolerance = 1e-7)
  X <- list(cbind(1, year), ones(n), ones(n))
  nll_max <- ref_nll(unname(coef(fit)), X, y, u, npy)
  th <- unname(coef(fit))
  starts <- list(th[2:4], th[2:4] + c(0.01, 0.1, 0.05))
  for (b in 1:2) {
    rows <- which(year == c(48, 87)[b])
    d <- vapply(c(p$lower[b], p$upper[b]), function(z) {
      ref_block_deviance(z, 100, rows, X, y, u, npy, nll_max, starts)
    }, 0)
    expect_lr_equation(d, info = sprintf("block %d", b))
  }
})

test_that("return levels of a non-stationary fit keep the notes of their infinite or missing ends", {
  case <- edge_trend
  expect_warning(fit <- pp_fit(case$y, threshold = case$u, npy = 1,
                               data = data.frame(t = case$t), location = ~ t),
                 "exceedances")
  rl <- return_levels(fit, 10, level = 0.5)
  open <- !is.finite(c(rl$lower, rl$upper))
  notes <- attr(rl, "notes")
  expect_equal(length(notes) > 0, any(open))
  # print shows them
  if (any(open)) expect_output(print(rl), "Note: block")
})

test_that("intervals do not depend on how the covariate is written: calendar years, seconds, x 1e6", {
  set.seed(8)
  npy <- 50
  years <- 1965:2024
  year <- rep(years, each = npy)
  y <- ref_simulate(length(year), 20 + 0.03 * (year - 1995), 3, 0.05, npy)
  u <- unname(stats::quantile(y, 0.98))
  d <- data.frame(centred = year - 1995, year = year,
                  seconds = (year - 1970) * 365.25 * 86400, big = year * 1e6)
  per_year <- c(centred = 1, year = 1, seconds = 365.25 * 86400, big = 1e6)
  results <- lapply(names(per_year), function(v) {
    fit <- pp_fit(y, threshold = u, npy = npy, data = d,
                  location = stats::as.formula(paste("~", v)))
    ci <- confint(fit)
    rl <- return_levels(fit, c(10, 100))
    list(trend = ci[2, ] * per_year[[v]], others = ci[3:4, ],
         levels = as.matrix(rl[c("level", "lower", "upper")]))
  })
  for (r in results[-1]) {
    expect_equal(r$trend, results[[1]]$trend, tolerance = 1e-4)
    expect_equal(r$others, results[[1]]$others, tolerance = 1e-4)
    expect_equal(r$levels, results[[1]]$levels, tolerance = 1e-4)
  }
  # and the calendar-year trend against a brute-force profile in plain R
  fit <- pp_fit(y, threshold = u, npy = npy, data = d, location = ~ year)
  X <- list(cbind(1, year), ones(length(y)), ones(length(y)))
  th <- unname(coef(fit))
  nll_max <- ref_nll(th, X, y, u, npy)
  deviance <- function(b) {
    nll <- function(par) ref_nll(c(par[1], b, par[2:3]), X, y, u, npy)
    # the intercept that keeps the location at the centre of the years
    start <- c(th[1] - (b - th[2]) * 1995, th[3:4])
    2 * (ref_optimum(nll, list(start, start + c(0, 0.1, 0.1)))$value - nll_max)
  }
  expect_lr_equation(c(deviance(results[[2]]$trend[[1]]), deviance(results[[2]]$trend[[2]])))
})

test_that("a coefficient profile next to the shape's bound keeps the lower of two constrained optima", {
  # 30 rounded annual values with a downward trend: the fit sits on
  # xi_min = -1, and for steeper trends the constrained likelihood has an
  # optimum on the bound and a better one inside (xi about -0.7); a path
  # that follows the first reaches no crossing on the lower side
  set.seed(9)
  n <- 30
  t <- seq_len(n)
  y <- round(115 - 0.8 * t + 12 * stats::rnorm(n))
  u <- unname(stats::quantile(y, 1 / 3))
  fit <- suppressWarnings(pp_fit(y, threshold = u, npy = 1, data = data.frame(t = t),
                                 location = ~ t))
  expect_equal(unname(coef(fit))[4], -1, tolerance = 1e-6)
  ci <- confint(fit, parm = "mu:t")
  expect_null(attr(ci, "notes"))
  X <- list(cbind(1, t), ones(n), ones(n))
  th <- unname(coef(fit))
  # brute force: the other coefficients from a grid of starts on both
  # sides of the bound's optimum
  deviance <- function(b) {
    nll <- function(par) {
      if (anyNA(par)) return(Inf)
      ref_nll(append(par, b, after = 1L), X, y, u, 1)
    }
    grid <- expand.grid(m = c(0, -10, 10, 20), ls = c(0, 0.5, -0.5), xi = c(-0.99, -0.8, -0.5, -0.2))
    starts <- lapply(seq_len(nrow(grid)), function(i) th[-2] + c(grid$m[i], grid$ls[i], grid$xi[i] + 1))
    2 * (ref_optimum(nll, c(list(th[-2]), starts), lower = c(-Inf, -Inf, -1))$value - fit$value)
  }
  # the lower end, where the fault was, solves the equation; at both ends
  # no start does better than the fit (this grid overestimates the upper
  # end's deviance by about 5e-4), and nine tenths of the way there the
  # deviance is below the cut-off
  expect_equal(deviance(ci[1]), crit95, tolerance = 1e-5)
  for (end in ci) {
    expect_gte(deviance(end), crit95 - 1e-6)
    expect_lt(deviance(th[2] + 0.9 * (end - th[2])), crit95)
  }
})

test_that("fits with the shape on its bound converge there, inside the support", {
  # sets whose barrier path stalled on the way to the bound (location trend,
  # seed 19; scale trend, seeds 9 and 11) and sets where it still stalls,
  # so that the supremum is searched for on the bound directly (scale
  # trend, seeds 4 and 12): the coefficients are always inside the support,
  # and the fit is no worse than any plain-R start; a scale trend's value
  # is the supremum on the bound found by nested plain-R searches
  cases <- data.frame(seed = c(19, 9, 11, 4, 12),
                      trend = c("location", "scale", "scale", "scale", "scale"),
                      converges = TRUE)
  for (i in seq_len(nrow(cases))) {
    set.seed(cases$seed[i])
    if (cases$trend[i] == "location") {
      n <- 30
      t <- seq_len(n)
      y <- 100 - 0.8 * t + 15 * stats::rbeta(n, 1.5, 0.5)
      u <- unname(stats::quantile(y, 1 / 3))
      X <- list(cbind(1, t), ones(n), ones(n))
      fit <- suppressWarnings(pp_fit(y, threshold = u, npy = 1, data = data.frame(t = t),
                                     location = ~ t))
    } else {
      n <- 40
      t <- seq_len(n)
      y <- 100 - 0.5 * t + 10 * stats::rbeta(n, 2, 0.4)
      u <- unname(stats::quantile(y, 0.3))
      X <- list(ones(n), cbind(1, t), ones(n))
      fit <- suppressWarnings(pp_fit(y, threshold = u, npy = 1, data = data.frame(t = t),
                                     scale = ~ t))
      th <- unname(coef(fit))
      sup <- ref_scale_edge_supremum(t, y, u, 1, th[2] + c(-1, 1), th[3] + c(-0.05, 0.05))
      expect_equal(fit$value, sup, tolerance = 1e-9, info = paste("scale trend, seed", cases$seed[i]))
      expect_match(fit$convergence$message, "upper end point meets the largest exceedance")
    }
    info <- paste(cases$trend[i], "trend, seed", cases$seed[i])
    th <- unname(coef(fit))
    expect_equal(ref_nll(th, X, y, u, 1), fit$value, tolerance = 1e-8, info = info)
    expect_equal(th[4], -1, tolerance = 1e-6, info = info)
    expect_identical(fit$convergence$code == 0L, cases$converges[i], info = info)
    if (cases$converges[i]) {
      starts <- lapply(c(0, 2, 5), function(d) {
        s <- th
        s[1] <- s[1] + d
        s[4] <- -0.9
        s
      })
      other <- ref_optimum(function(p) ref_nll(p, X, y, u, 1), starts,
                           lower = c(-Inf, -Inf, -Inf, -1))
      expect_lte(fit$value, other$value + 1e-8)
    }
  }
})

test_that("a level profile whose path reaches xi_min continues on the bound to the crossing", {
  # 18 exceedances of a bounded variable with an upward trend, shape -0.62:
  # the upper end of the first year's 10-year level lies where the
  # constrained optimum sits on xi = -1, whose steepest barriers stall in
  # rounding (the search said "no bound up to 12.2905 (the edge of the
  # region where the model can be fitted)")
  set.seed(9)
  n <- 30
  t <- seq_len(n)
  y <- 10 + 0.03 * t + 2 * stats::rbeta(n, 2, 1.2)
  u <- unname(stats::quantile(y, 0.4))
  fit <- suppressWarnings(pp_fit(y, threshold = u, npy = 1, data = data.frame(t = t),
                                 location = ~ t))
  th <- unname(coef(fit))
  p <- predict(fit, data.frame(t = 1), type = "return_level", periods = 10,
               interval = "profile")
  expect_null(attr(p, "notes"))
  # reference: the lower of the supremum on the bound (exact, for given
  # sigma a piecewise linear problem) and a multi-start brute force inside
  X <- list(cbind(1, t), ones(n), ones(n))
  starts <- c(list(th[-1]),
              lapply(c(-0.99, -0.9, -0.6), function(x) c(th[2], th[3] + 0.2, x)),
              lapply(c(-0.5, -0.3, -0.1), function(x) c(th[2], th[3] + 0.3, x)))
  deviance <- function(z) {
    edge <- 2 * (ref_level_edge_supremum(z, 10, 1, t, y, u, th[3] + c(-3, 3)) - fit$value)
    inside <- ref_block_deviance(z, 10, 1L, X, y, u, 1, fit$value, starts)
    c(edge = edge, inside = inside)
  }
  upper <- deviance(p$upper)
  lower <- deviance(p$lower)
  # the upper end's optimum lies on the bound, the lower end's inside
  expect_lt(upper[["edge"]], upper[["inside"]])
  expect_lt(lower[["inside"]], lower[["edge"]])
  expect_lr_equation(c(min(upper), min(lower)))
})

test_that("with xi_min = -0.5 the ends on the bound solve the problem without the shape, and leave it where its multiplier says", {
  # a bounded sample whose fit sits on xi_min = -0.5: some ends keep the
  # shape there (the reduced system), others move it inside (the bound's
  # multiplier turned negative); each against a plain-R profile with the
  # shape bounded, from starts inside the support
  set.seed(1)
  n <- 60
  y <- 80 + 10 * stats::rbeta(n, 2, 0.8)
  u <- sort(y)[31]
  fit <- suppressWarnings(pp_fit(y, threshold = u, npy = 1, xi_min = -0.5))
  th <- unname(coef(fit))
  expect_equal(th[3], -0.5)
  ci <- confint(fit)
  expect_equal(ci[3, 1], -0.5)
  expect_identical(attr(ci, "notes"),
                   "xi:(Intercept), lower bound: the deviance stays below the cut-off up to the limit of the parameter")
  X <- list(ones(n), ones(n), ones(n))
  shapes <- c()
  for (end in list(c(1, 1), c(1, 2), c(2, 1), c(2, 2), c(3, 2))) {
    k <- end[1]
    b <- ci[k, end[2]]
    nll <- function(par) ref_nll(append(par, b, after = k - 1L), X, y, u, 1, xi_min = -0.5)
    # (a small scale needs the location near the largest value)
    starts <- c(list(th[-k], th[-k] + 0.05),
                if (k == 2) list(c(max(y) - 1.5 * exp(b), -0.45), c(max(y) - 1.9 * exp(b), -0.5)))
    best <- ref_optimum(nll, starts, lower = c(-Inf, -Inf, -0.5)[-k])
    info <- paste(rownames(ci)[k], colnames(ci)[end[2]])
    expect_equal(2 * (best$value - fit$value), crit95, tolerance = 1e-6, info = info)
    shapes <- c(shapes, if (k == 3) b else best$par[[2]])
  }
  # both kinds of end are there
  expect_true(any(abs(shapes + 0.5) < 1e-6) && any(shapes > -0.5 + 1e-3))

  # block levels of a location trend on the same bound
  set.seed(1)
  n <- 40
  t <- seq_len(n)
  y <- 100 - 0.3 * t + 10 * stats::rbeta(n, 2, 1)
  u <- unname(stats::quantile(y, 0.3))
  fit <- suppressWarnings(pp_fit(y, threshold = u, npy = 1, data = data.frame(t = t),
                                 location = ~ t, xi_min = -0.5))
  th <- unname(coef(fit))
  expect_equal(th[4], -0.5)
  rl <- return_levels(fit, 20)
  expect_length(attr(rl, "notes"), 0L)
  X <- list(cbind(1, t), ones(n), ones(n))
  for (b in c(1, 40)) {
    d <- vapply(c(rl$lower[b], rl$upper[b]), function(z) {
      ref_block_deviance(z, 20, b, X, y, u, 1, fit$value,
                         list(th[2:4], th[2:4] + c(0.01, 0.1, 0.05), c(th[2:3], -0.3)),
                         xi_min = -0.5)
    }, 0)
    expect_lr_equation(d, info = sprintf("block %d", b))
  }
})
