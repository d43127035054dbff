# Data set-ups shared by the speed scripts of bench/speed (sourced; the
# package must be attached for the rain data).

# The rain record with a location trend in the decimal year, as in README:
# its data frame and the 50 years of distinct daily rows after the record
# (README's `next50`).
rain_trend_setup <- function() {
  d <- data.frame(year = (seq_along(qelvorn::rain) - 1) / 365.25)
  list(data = d, next50 = data.frame(year = 48 + (seq_len(50 * 365) - 1) / 365),
       refit = function() pp_fit(qelvorn::rain, threshold = 30, npy = 365, data = d,
                                 location = ~ year))
}

# 20 simulated sites x 60 years of daily data with a location trend
# (bench/speed/sites-levels.R); the series of the model's observations by
# inversion, y = mu + sigma ((-npy log U)^(-xi) - 1) / xi.
sites_levels_data <- function(n_sites = 20L, n_years = 60L, npy = 365) {
  set.seed(20261217)
  n <- n_years * npy
  pars <- data.frame(mu0 = runif(n_sites, 20, 40), trend = rnorm(n_sites, 0, 0.05),
                     sigma = runif(n_sites, 4, 8), xi = runif(n_sites, -0.1, 0.25))
  site <- rep(seq_len(n_sites), each = n)
  year <- rep(rep(seq_len(n_years) - 1L, each = npy), n_sites)
  xi <- pars$xi[site]
  data.frame(site = site, year = year,
             rain = pars$mu0[site] + pars$trend[site] * year +
               pars$sigma[site] * expm1(-xi * log(-npy * log(runif(length(site))))) / xi)
}

# Bounded annual maxima with a downward trend, 40 years (the fixture of
# tests/testthat/test-profile-bounds.R): a location-trend fit whose shape
# ends on xi_min = -1.
edge_trend_setup <- function() {
  set.seed(1)
  n <- 40
  t <- seq_len(n)
  y <- 100 - 0.5 * t + 10 * stats::rbeta(n, 2, 0.4)
  d <- data.frame(y = y, t = t)
  u <- unname(stats::quantile(y, 0.3))
  list(data = d, u = u,
       refit = function() suppressWarnings(pp_fit(y, threshold = u, npy = 1, data = d,
                                                  location = ~ t)))
}
