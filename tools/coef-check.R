# Guard for work on the engine: the coefficients, negative log-likelihood
# and covariance of a set of fits (the rain record stationary, with a trend
# and with a season; simulated trends in location and scale; heavy and
# bounded tails; a shape near zero) are saved from one build and compared
# with another's.  A change that only makes the engine faster should leave
# them equal to 1e-10 (relative to the size of each coefficient, at least 1).
#
#   Rscript tools/coef-check.R save    /tmp/qelvorn-coef.rds
#   Rscript tools/coef-check.R compare /tmp/qelvorn-coef.rds
#
# Run against the installed package (R_LIBS pointing at the build under test).
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2, args[[1]] %in% c("save", "compare"))
suppressPackageStartupMessages(library(qelvorn))

# a point-process sample by its definition: GEV annual maxima thinned to
# npy observations a year
simulate_pp <- function(n, mu, sigma, xi, npy) {
  e <- -npy * log(stats::runif(n))
  mu + sigma * expm1(-xi * log(e)) / xi
}

cases <- function() {
  # (the daily dates are rebuilt: older builds ship the values alone)
  d <- data.frame(rain = qelvorn::rain,
                  date = seq(as.Date("1914-01-01"), by = "day", length.out = length(qelvorn::rain)))
  d$year <- as.numeric(format(d$date, "%Y"))
  doy <- as.numeric(format(d$date, "%j"))
  d$s <- sin(2 * pi * doy / 365.25)
  d$c <- cos(2 * pi * doy / 365.25)
  out <- list(
    rain = function() pp_fit(rain, 40, 365.25, data = d),
    rain_trend = function() pp_fit(rain, 40, 365.25, data = d, location = ~ year),
    rain_trend_scale = function() pp_fit(rain, 30, 365.25, data = d, location = ~ year,
                                          scale = ~ year),
    rain_seasonal = function() pp_fit(rain, 30, 365.25, data = d, location = ~ s + c,
                                       scale = ~ s + c))
  for (n in c(1e4, 1e5)) {
    out[[paste0("trend_", n)]] <- local({
      set.seed(1)
      x <- stats::runif(n)
      sim <- data.frame(y = simulate_pp(n, 10 + 2 * x, exp(0.5 + 0.3 * x), 0.1, 365), x = x)
      u <- unname(stats::quantile(sim$y, 0.95))
      function() pp_fit(y, u, 365, data = sim, location = ~ x, scale = ~ x)
    })
  }
  out$heavy <- local({
    set.seed(3)
    y <- simulate_pp(3650, 0, 1, 1.2, 365)
    function() pp_fit(y, unname(stats::quantile(y, 0.97)), 365)
  })
  out$near_zero_shape <- local({
    set.seed(4)
    y <- simulate_pp(5000, 5, 1, 1e-5, 365)
    function() pp_fit(y, unname(stats::quantile(y, 0.95)), 365)
  })
  out$bounded <- local({
    set.seed(10)
    y <- stats::rbeta(3000, 2, 0.5)
    function() pp_fit(y, unname(stats::quantile(y, 0.95)), 365, xi_min = -0.5)
  })
  out$shape_trend <- local({
    set.seed(5)
    n <- 20000
    t <- seq(-1, 1, length.out = n)
    y <- simulate_pp(n, 3 + t, 1, 0.15 + 0.1 * t, 365)
    function() pp_fit(y, unname(stats::quantile(y, 0.95)), 365, location = ~ t,
                      shape = ~ t)
  })
  out
}

results <- lapply(cases(), function(f) {
  fit <- suppressWarnings(f())
  list(coef = coef(fit), value = fit$value, vcov = vcov(fit),
       code = fit$convergence$code)
})

if (args[[1]] == "save") {
  saveRDS(results, args[[2]])
  cat(sprintf("saved %d fits to %s\n", length(results), args[[2]]))
} else {
  ref <- readRDS(args[[2]])
  stopifnot(identical(names(ref), names(results)))
  rel <- function(a, b) max(abs(a - b) / pmax(1, abs(b)))
  tab <- do.call(rbind, Map(function(nm, new, old) {
    data.frame(fit = nm, coef = rel(new$coef, old$coef), value = rel(new$value, old$value),
               vcov = rel(new$vcov, old$vcov), code = paste(old$code, new$code))
  }, names(results), results, ref))
  print(tab, row.names = FALSE, digits = 3)
  bad <- tab$coef > 1e-10 | tab$value > 1e-10
  if (any(bad)) {
    cat("coefficients or likelihoods moved by more than 1e-10:", tab$fit[bad], "\n")
    quit(status = 1)
  }
  cat("all coefficients and likelihoods within 1e-10\n")
}
