# Independent routes to risk ratios in plain R, for mu = b0 + b1 x with a
# constant scale and shape and climates of one row a year (npy = 1): the
# risk of covariate x is p = 1 - exp(-t(z)), t the rate term of
# helper-model.R, and a brute-force profile of log RR = log p1 - log p0.

ref_log_risk <- function(z, mu, sigma, xi) log(-expm1(-rate_term(z, mu, sigma, xi)))

# Profile deviance of log RR = c between covariates x1 > x0 at z: for given
# (b0, log sigma, xi) the slope b1 meeting log p1 - log p0 = c is the root
# of an equation that rises with b1 (p1 rises and p0 falls), found by
# uniroot on a bracket stepped out from [-1, 1]; (b0, log sigma, xi) are
# then minimised by nlminb from the best point of a grid around `start`
# (ref_profile_min()).
ref_log_rr_deviance <- function(c, z, x1, x0, X, y, u, npy, nll_max, start) {
  slope <- function(par) {
    f <- function(b1) {
      v <- ref_log_risk(z, par[1] + b1 * x1, exp(par[2]), par[3]) -
        ref_log_risk(z, par[1] + b1 * x0, exp(par[2]), par[3]) - c
      if (is.nan(v)) NA_real_ else max(min(v, 1e300), -1e300)
    }
    lo <- -1
    hi <- 1
    for (k in 1:30) {
      if (isTRUE(f(lo) < 0)) break
      lo <- 2 * lo
    }
    for (k in 1:30) {
      if (isTRUE(f(hi) > 0)) break
      hi <- 2 * hi
    }
    if (!isTRUE(f(lo) < 0 && f(hi) > 0)) return(NA_real_)
    stats::uniroot(f, c(lo, hi), tol = 1e-13)$root
  }
  nll <- function(par) {
    b1 <- slope(par)
    if (is.na(b1)) return(Inf)
    ref_nll(c(par[1], b1, par[2], par[3]), X, y, u, npy)
  }
  grid <- as.matrix(expand.grid(start[1] + c(-1, -0.5, 0, 0.5), start[2] + c(-0.4, 0, 0.4),
                                start[3] + c(-0.2, 0, 0.2)))
  2 * (ref_profile_min(nll, grid)$value - nll_max)
}

# The least deviance with p0 = 0: the counterfactual row's upper end point
# at z (mu0 = z + sigma / xi, xi < 0), so b0 = z + sigma / xi - b1 x0, and
# (b1, log sigma, xi) minimised from the best point of a grid around `start`.
ref_zero_risk_deviance <- function(z, x0, X, y, u, npy, nll_max, start) {
  nll <- function(par) {
    if (par[3] >= 0) return(Inf)
    b0 <- z + exp(par[2]) / par[3] - par[1] * x0
    ref_nll(c(b0, par), X, y, u, npy)
  }
  grid <- as.matrix(expand.grid(start[1] + c(-0.2, 0, 0.2), start[2] + c(-0.4, 0, 0.4),
                                pmin(start[3] + c(-0.2, -0.1, 0), -0.01)))
  2 * (ref_profile_min(nll, grid)$value - nll_max)
}

# A dated record of 15 years of daily values from 1950 with a location
# trend in the decimal year (made when first used: helper-model.R, which
# simulates it, loads after this file).
delayedAssign("attribution_dated", local({
  set.seed(32)
  date <- seq(as.Date("1950-01-01"), by = "day", length.out = 15 * 365)
  year <- 1950 + as.numeric(date - as.Date("1950-01-01")) / 365.25
  y <- ref_simulate(length(date), 20 + 0.3 * (year - 1950), 4, 0.05, 365.25)
  d <- data.frame(date = date, year = year, y = y)
  u <- unname(stats::quantile(y, 0.98))
  fit <- pp_fit(y, threshold = u, data = d, time = date, location = ~ year)
  list(fit = fit, top = max(y))
}))
