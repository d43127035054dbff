# The ends of level profiles take shortcuts: each set of ends starts from
# its neighbours' (a secant through the last two), a Newton step below the
# tolerance is taken without its confirming pass, a block's level is
# found by Newton's method from the last level moved along its gradient,
# and the fit's optimum is polished by Newton steps.  Each would show as an
# end off the likelihood-ratio equation of the plain-R likelihood, or as an
# end that moves with the other periods asked.

crit95 <- stats::qchisq(0.95, 1)

test_that("levels of a block of distinct rows meet a brute-force profile at both ends, for each period", {
  # 20 years of 50 observations with a trend in the decimal time, so that
  # each block's rows all differ (no merging into one row, Newton's method
  # for the block's level); a light and a heavy tail
  npy <- 50
  for (case in list(list(seed = 5, xi = -0.1), list(seed = 6, xi = 0.25))) {
    set.seed(case$seed)
    time <- (seq_len(20 * npy) - 1) / npy
    n <- length(time)
    y <- ref_simulate(n, 20 + 0.1 * time, 3, case$xi, npy)
    u <- unname(stats::quantile(y, 0.95))
    fit <- pp_fit(y, threshold = u, npy = npy, data = data.frame(time = time),
                  location = ~ time)
    rows <- n - npy + seq_len(npy)
    nd <- data.frame(time = time[rows])
    p <- predict(fit, nd, type = "return_level", periods = c(10, 100), interval = "profile")
    expect_true(all(is.finite(c(p$lower, p$upper))))
    # one period alone: the same ends, wherever the search starts
    alone <- predict(fit, nd, type = "return_level", periods = 100, interval = "profile")
    expect_equal(c(alone$lower, alone$upper), c(p$lower[2], p$upper[2]), tolerance = 1e-9)
    X <- list(cbind(1, time), matrix(1, n, 1L), matrix(1, n, 1L))
    nll_max <- ref_nll(unname(coef(fit)), X, y, u, npy)
    th <- unname(coef(fit))
    # far up a heavy tail the fit's own start puts exceedances below the
    # lower end point: starts with a larger scale and shape as well
    starts <- lapply(list(c(0, 0, 0), c(0.01, 0.1, 0.05), c(0, 0.5, 0.3), c(0, 1, 0.6)),
                     function(d) th[2:4] + d)
    for (i in 1:2) {
      # ref_block_deviance() with the intercept searched below z: above
      # it, z falls under the lower end point of a heavy tail's rows
      d <- vapply(c(p$lower[i], p$upper[i]), function(z) {
        ref_intercept_deviance(function(b0, par) {
          ref_block_prob(z, b0 + par[1] * time[rows], exp(par[2]), par[3], npy) -
            (1 - 1 / p$period[i])
        }, c(z - 200, z), X, y, u, npy, nll_max, starts)
      }, 0)
      expect_lr_equation(d, info = sprintf("xi %g, period %g", case$xi, p$period[i]))
    }
  }
})
