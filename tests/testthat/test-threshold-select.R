# Threshold selection by the expected quantile discrepancy, checked against
# plain-R routes (helper-eqd-reference.R, helper-fit-reference.R).

rgpd_test <- function(n, scale, shape) scale * expm1(-shape * log(runif(n))) / shape

test_that("the Newton fit of the generalised Pareto distribution matches a multi-start optim", {
  cases <- list(list(n = 1000, xi = 0.1), list(n = 400, xi = -0.3), list(n = 50, xi = 0.4),
                list(n = 200, xi = 1e-9), list(n = 15, xi = 0.2))
  set.seed(31)
  for (case in cases) {
    x <- rgpd_test(case$n, 2, case$xi)
    fit <- qelvorn:::gpd_newton(x)
    ref <- ref_gpd_fit(x, list(c(log(mean(x)), 0.1), c(log(mean(x)), -0.2), c(log(mean(x)) + 1, 0.5)))
    expect_true(fit$converged)
    expect_equal(c(fit$sigma, fit$xi), unname(ref), tolerance = 1e-5, info = paste(case))
    # a maximum at least as high as the reference's
    expect_gte(-ref_gpd_nll(c(log(fit$sigma), fit$xi), x), -ref_gpd_nll(c(log(ref[1]), ref[2]), x) - 1e-8)
  }
  # warm start from a neighbouring fit lands on the same maximum
  x <- rgpd_test(300, 1, 0.2)
  far <- qelvorn:::gpd_newton(x, start = 2 / max(x))
  expect_equal(far$xi, qelvorn:::gpd_newton(x)$xi, tolerance = 1e-7)
})

test_that("the Newton fits of many resamples at once match multi-start optim column by column", {
  set.seed(41)
  p <- seq_len(500) / 501
  for (case in list(list(n = 300, xi = 0.2), list(n = 60, xi = -0.3), list(n = 12, xi = 0.1))) {
    x <- rgpd_test(case$n, 0.5, case$xi)
    S <- apply(matrix(x[sample.int(case$n, 4 * case$n, replace = TRUE)], case$n), 2, sort)
    # started far from every column's maximum, and beside a near-exponential one
    S <- cbind(S, sort(rexp(case$n)))
    fit <- qelvorn:::gpd_newton_columns(S, start = 1 / max(x))
    expect_true(all(fit$converged))
    for (b in seq_len(ncol(S))) {
      ref <- ref_gpd_fit(S[, b], list(c(log(mean(S[, b])), 0.1), c(log(mean(S[, b])), -0.2)))
      expect_equal(c(fit$sigma[b], fit$xi[b]), unname(ref), tolerance = 1e-5,
                   info = sprintf("n = %d, column %d", case$n, b))
    }
    expect_equal(qelvorn:::gpd_quantile_matrix(log1p(-p), fit$sigma, fit$xi)[, 2],
                 ref_gpd_quantile(p, fit$sigma[2], fit$xi[2]), tolerance = 1e-10)
    expect_equal(qelvorn:::type7_quantile_matrix(S, qelvorn:::type7_plan(p, case$n))[, 3],
                 unname(quantile(S[, 3], p)), tolerance = 1e-14)
  }
  # xi = 0 exactly: the exponential quantiles
  expect_equal(qelvorn:::gpd_quantile_matrix(log1p(-p), c(2, 1), c(0, 0.1))[, 1], qexp(p, 1 / 2))
})

test_that("type 7 quantiles are those of stats::quantile", {
  set.seed(2)
  p <- seq_len(500) / 501
  for (k in c(1, 2, 11, 999)) {
    x <- sort(rexp(k))
    expect_equal(qelvorn:::type7_quantiles(x, qelvorn:::type7_plan(p, k)),
                 unname(quantile(x, p)), tolerance = 1e-14)
  }
})

test_that("the discrepancies of a constant threshold agree with a plain-R optim route", {
  set.seed(5)
  y <- c(runif(100, 0.5, 1), 1 + rgpd_test(500, 0.5, 0.1))
  probs <- c(0, 0.1, 0.2, 0.5, 0.9, 0.99)
  set.seed(6)
  sel <- select_quietly(y, npy = 365, probs = probs, B = 6)
  set.seed(6)
  ref <- eqd_reference(y, probs, B = 6)
  expect_equal(sel$candidates$threshold, ref$threshold)
  expect_equal(sel$candidates$d, ref$d, tolerance = 1e-5)
  # the 0.99 candidate has 6 excesses: no discrepancy, not chosen
  expect_true(is.na(tail(sel$candidates$d, 1)))
  expect_equal(sel$threshold, ref$threshold[which.min(ref$d)])
  expect_equal(sel$candidates$n_exceed, vapply(ref$threshold, function(u) sum(y > u), 1L))
  # units do not matter: the choice scales with the data
  set.seed(6)
  in_mm <- select_quietly(1000 * y, npy = 365, probs = probs, B = 6)
  expect_equal(in_mm$threshold, 1000 * sel$threshold)
  expect_equal(in_mm$candidates$d, 1000 * sel$candidates$d, tolerance = 1e-6)
})

test_that("resamples without an interior maximum count, with the fit on the edge xi = -1", {
  # Resamples of few excesses have many ties, and the likelihood of many of
  # them rises all the way to xi < -1.  Bounded at xi = -1, their maximum is
  # the uniform distribution on (0, max).  Leaving them out instead (here
  # only 28 and 22 of 30 resamples were used at the top two candidates)
  # made d a mean over the resamples that happened to fit.
  set.seed(2)
  y <- c(runif(80, 0.5, 1), 1 + rgpd_test(400, 0.5, 0.1))
  probs <- c(0.2, 0.9, 0.95)
  set.seed(3)
  sel <- select_quietly(y, npy = 1, probs = probs, B = 30)
  set.seed(3)
  ref <- eqd_reference(y, probs, B = 30)
  expect_equal(sel$candidates$n_resamples, rep(30L, 3))
  expect_equal(sel$candidates$d, ref$d, tolerance = 1e-5)

  # the fits themselves, each a column of 24 excesses: the excesses of the
  # top candidate (a maximum inside), two tied values repeated (the
  # likelihood rises all the way to the bound) and four tied values
  # repeated (a local maximum inside, but lower than the edge)
  u <- unname(quantile(y, 0.95))
  x <- sort(y[y > u] - u)
  S <- cbind(inside = x, to_bound = sort(c(x[1:4], rep(tail(x, 2), 10))),
             below_edge = sort(c(x[1:4], rep(tail(x, 4), 5))))
  fit <- qelvorn:::gpd_newton_columns(S, start = qelvorn:::gpd_newton(x)$theta)
  expect_equal(unname(fit$edge), c(FALSE, TRUE, TRUE))
  for (b in 1:3) {
    ref <- ref_gpd_fit(S[, b], list(c(log(mean(S[, b])), 0.1), c(log(mean(S[, b])), -0.5),
                                    c(log(max(S[, b])), -0.9)), edge = TRUE)
    expect_equal(unname(c(fit$sigma[b], fit$xi[b])), unname(ref), tolerance = 1e-5,
                 info = colnames(S)[b])
  }
  # the single fit does not claim a maximum where its path ran to the bound
  expect_false(qelvorn:::gpd_newton(S[, "to_bound"])$converged)

  # another bound on the shape is the point-process engine's, and the
  # constant candidates still show their thresholds
  set.seed(3)
  bounded <- select_quietly(y, npy = 1, probs = c(0.2, 0.5), B = 3, xi_min = -0.5)
  expect_identical(bounded$route, "point process")
  expect_equal(bounded$candidates$threshold, unname(quantile(y, c(0.2, 0.5))))
})

test_that("a covariate threshold's discrepancy agrees with a plain-R point-process route", {
  skip_if_not_installed("quantreg")
  set.seed(8)
  n <- 300
  x <- runif(n)
  u <- 1 + x
  y <- ifelse(runif(n) < 0.3, runif(n, u / 2, u), u + rgpd_test(n, 0.5, 0.1))
  d <- data.frame(y = y, x = x)
  probs <- c(0.4, 0.7)
  set.seed(9)
  sel <- select_quietly(y, npy = 100, data = d, location = ~ x, threshold_formula = ~ x,
                          probs = probs, B = 3)
  p <- seq_len(500) / 501
  X <- list(cbind(1, x), matrix(1, n, 1), matrix(1, n, 1))
  set.seed(9)
  ref_d <- vapply(probs, function(tau) {
    b <- coef(quantreg::rq(y ~ x, tau = tau, data = d))
    th <- drop(cbind(1, x) %*% b)
    whole <- ref_optimum(function(t) ref_nll(t, X, y, th, 100),
                         list(c(3, 1, log(0.5), 0.1), c(2, 1, 0, 0)))$par
    mean(vapply(1:3, function(r) {
      i <- sample.int(n, n, replace = TRUE)
      Xi <- lapply(X, function(M) M[i, , drop = FALSE])
      fit <- ref_optimum(function(t) ref_nll(t, Xi, y[i], th[i], 100), list(whole))$par
      pr <- ref_parameters(fit, Xi)
      above <- y[i] > th[i]
      s <- pr$sigma[above] + pr$xi[above] * (th[i][above] - pr$mu[above])
      e <- log1p(pr$xi[above] * (y[i][above] - th[i][above]) / s) / pr$xi[above]
      mean(abs(quantile(e, p) - qexp(p)))
    }, 0))
  }, 0)
  expect_equal(sel$candidates$d, ref_d, tolerance = 1e-4)
  expect_length(sel$threshold, n)
  # the threshold formula may be written in other units of the covariate
  d$x_pct <- 100 * d$x
  set.seed(9)
  pct <- select_quietly(y, npy = 100, data = d, location = ~ x_pct,
                          threshold_formula = ~ x_pct, probs = probs, B = 3)
  expect_equal(pct$threshold, sel$threshold, tolerance = 1e-8)
  expect_equal(pct$candidates$d, sel$candidates$d, tolerance = 1e-5)

  # pp_fit() takes the selection, its data and formulas
  fit <- pp_fit(threshold = sel)
  direct <- pp_fit(y, threshold = sel$threshold, npy = 100, data = d, location = ~ x)
  expect_equal(coef(fit), coef(direct))
  expect_output(print(sel), "quantile regression on x")
})

test_that("bad input gives errors that name the argument", {
  set.seed(3)
  y <- c(runif(50, 0.5, 1), 1 + rgpd_test(200, 0.5, 0.1))
  d <- data.frame(y = y, x = seq_along(y))
  cases <- list(
    list(quote(threshold_select(y, npy = 365, probs = c(0.5, 1))), "`probs`"),
    list(quote(threshold_select(y, npy = 365, probs = -0.1)), "`probs`"),
    list(quote(threshold_select(y, npy = 365, B = 0)), "`B`"),
    list(quote(threshold_select(y, npy = 365, B = 2.5)), "`B`"),
    list(quote(threshold_select(y, npy = 365, probs = c(0.97, 0.98))), "fewer than two usable candidates"),
    list(quote(threshold_select(y, npy = 365, thresholds = 1)), "fewer than two usable candidates"),
    list(quote(threshold_select(y, npy = 100, data = d, threshold_formula = ~ yeer)),
         "`threshold_formula`.*yeer"),
    list(quote(threshold_select(y, npy = 100, data = d, threshold_formula = y ~ x)),
         "`threshold_formula` must be a one-sided formula"),
    list(quote(threshold_select(y, thresholds = 1:2, npy = 100, data = d, threshold_formula = ~ x)),
         "not both"),
    list(quote(threshold_select(y)), "`npy`"),
    list(quote(threshold_select(y, npy = 365, location = "x")), "`location`"),
    list(quote(return_levels(pp_fit(y, 1, npy = 365), interval = "threshold-bootstrap")),
         "threshold selection")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("the threshold bootstrap resamples whole blocks and gives percentile intervals", {
  # rows 1:4, 5:8 and 9:10 form the blocks; a resample is made of whole blocks
  set.seed(4)
  for (r in 1:20) {
    rows <- qelvorn:::block_resample(10, 4)
    expect_length(rows, 10)
    at <- 1
    while (at <= 10) {
      expect_true(rows[at] %in% c(1, 5, 9))
      block <- rows[at]:min(10, rows[at] + 3)
      block <- block[seq_len(min(length(block), 11 - at))]
      expect_equal(rows[at - 1 + seq_along(block)], block)
      at <- at + length(block)
    }
  }

  y <- c(runif(200, 0.5, 1), 1 + rgpd_test(800, 0.5, 0.1))
  sel <- select_quietly(y, npy = 100, probs = seq(0, 0.8, by = 0.2), B = 10)
  set.seed(12)
  a <- return_levels(sel, c(10, 100), interval = "threshold-bootstrap", R = 8)
  set.seed(12)
  b <- threshold_bootstrap_levels(sel, c(10, 100), R = 8)
  expect_equal(a, b)
  fixed <- return_levels(pp_fit(threshold = sel), c(10, 100), interval = "delta")
  expect_equal(a$level, fixed$level)
  boot <- attr(a, "resample_levels")
  expect_equal(dim(boot), c(2, 8 * 20))  # R resamples times the default 20 draws
  expect_equal(a$lower, apply(boot, 1, quantile, 0.025, names = FALSE))
  expect_equal(a$upper, apply(boot, 1, quantile, 0.975, names = FALSE))
  expect_true(all(attr(a, "resample_thresholds") %in% sel$candidates$threshold |
                  attr(a, "resample_thresholds") > 0))
  expect_output(print(a), "threshold-bootstrap percentile")
})

test_that("print and plot show the candidates and the choice", {
  set.seed(13)
  y <- c(runif(100, 0.5, 1), 1 + rgpd_test(400, 0.5, 0.1))
  sel <- select_quietly(y, npy = 365, probs = seq(0, 0.9, by = 0.1), B = 5)
  expect_output(print(sel), "Chosen threshold")
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(sel))
})

test_that("a record of dry days: candidates above the point mass, warnings on few or end candidates", {
  set.seed(8)
  date <- seq(as.Date("1981-01-01"), as.Date("1990-12-31"), by = "day")
  wet <- runif(length(date)) > 0.78
  prec <- ifelse(wet, round(1 + rgpd_test(length(date), 0.4, 0.1), 2), 0)
  d <- data.frame(date = date, prec = prec)
  sel <- select_quietly(prec, data = d, time = date, units = "in", B = 5)
  # the candidates are the distinct type-7 quantiles of the wet days, in plain R
  ref <- unname(quantile(prec[prec > 0], seq(0, 0.95, by = 0.05)))
  expect_equal(sel$candidates$threshold, unique(ref))
  expect_gt(min(sel$candidates$threshold), 0)
  expect_output(print(sel), "above the point mass at 0 \\(78% of the data\\)")
  expect_output(print(sel), sprintf("Chosen threshold: %s in", format(sel$threshold, digits = 4)))

  # the fit made from the choice keeps the dates, npy from them and the units
  fit <- pp_fit(threshold = sel)
  expect_identical(fit$npy, 365.25)
  expect_identical(fit$units, "in")
  expect_identical(fit$timeline$year, as.integer(format(date, "%Y")))
  expect_equal(coef(fit), coef(pp_fit(prec, sel$threshold, 365.25)))
  expect_identical(unique(return_levels(fit, 10, blocks = NULL, interval = "delta")$period), 10)

  # coarse values: the quantiles collapse onto few values
  said <- character(0)
  withCallingHandlers(threshold_select(round(prec), npy = 365, B = 3),
                      pp_threshold_candidates = function(w) {
                        said <<- c(said, conditionMessage(w))
                        invokeRestart("muffleWarning")
                      })
  expect_match(said, "only [0-9] distinct candidate thresholds", all = FALSE)
  # a choice at an end of the candidates is said: of two usable candidates
  # (the third has too few exceedances) either is an end
  set.seed(2)
  expect_warning(threshold_select(1 + rgpd_test(2000, 1, 0.2), thresholds = c(1.5, 2, 100),
                                  npy = 365, B = 3),
                 "the choice is the (lowest|highest) candidate", class = "pp_threshold_candidates")
  # given thresholds: no warning that they are few
  said <- character(0)
  withCallingHandlers(threshold_select(1 + rgpd_test(2000, 1, 0.2), thresholds = c(1.5, 2, 2.5, 3),
                                       npy = 365, B = 3),
                      pp_threshold_candidates = function(w) {
                        said <<- c(said, conditionMessage(w))
                        invokeRestart("muffleWarning")
                      })
  expect_false(any(grepl("distinct", said)))
  expect_error(threshold_select(prec, data = d, B = 3), "`npy` is missing")
})
