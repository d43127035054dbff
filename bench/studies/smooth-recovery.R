# Recovery of a seasonal cycle and trend in the location by a smooth fit
# with its smoothness chosen by LAML, against the best fixed-knot ns() fit
# chosen by AIC, by simulation.  With the package installed:
#
#   SMOOTH_RECOVERY_N=200 Rscript bench/studies/smooth-recovery.R
#     (number of data sets, default 200; rewrites
#      bench/studies/smooth-recovery-results.md and smooth-recovery.png)
#
# Each data set is a 30-year daily record (365 rows a year) from the
# point-process model with location
#   mu(doy, year) = 20 + 4 sin(2 pi doy / 365) + 2 cos(4 pi doy / 365) + 0.1 (year - 15),
# scale 4 and shape 0.1 (a year's maximum of a constant-location year would
# be GEV(mu, 4, 0.1)), threshold at the record's 97.5th percentile.
# Fits: location = ~ s(doy, bs = "cc", k = 12) + s(year, k = 6) (LAML), and
# location = ~ ns(doy, a) + ns(year, b) for a in 3, 4, 5, 6, 8 and b in 1, 2, 3,
# the one of least AIC kept.  RMS error of the location over the record's
# rows; coverage of the smooth fit's 95% pointwise bands (predict(se.fit),
# Bayesian covariance) at 20 days of the cycle in year 15.
suppressPackageStartupMessages({
  library(qelvorn)
  library(splines)
})
n_sets <- as.integer(Sys.getenv("SMOOTH_RECOVERY_N", "200"))
npy <- 365
n_years <- 30
doy <- rep(seq_len(npy), n_years)
year <- rep(seq_len(n_years), each = npy) - 1 + doy / npy
mu_of <- function(doy, year) {
  20 + 4 * sin(2 * pi * doy / npy) + 2 * cos(4 * pi * doy / npy) + 0.1 * (year - 15)
}
mu_true <- mu_of(doy, year)
sigma <- 4
xi <- 0.1
points <- round(seq(1, 365, length.out = 21))[-21]
grid <- data.frame(doy = points, year = 15)
simulate_record <- function() {
  e <- -npy * log(stats::runif(length(mu_true)))
  mu_true + sigma * expm1(-xi * log(e)) / xi
}
ns_grid <- expand.grid(a = c(3, 4, 5, 6, 8), b = 1:3)

set.seed(3307)
started <- proc.time()
rmse <- matrix(NA_real_, n_sets, 2, dimnames = list(NULL, c("smooth", "ns_aic")))
covered <- matrix(NA, n_sets, length(points))
chosen <- character(n_sets)
edf <- numeric(n_sets)
for (r in seq_len(n_sets)) {
  d <- data.frame(y = simulate_record(), doy = doy, year = year)
  u <- unname(stats::quantile(d$y, 0.975))
  sm <- tryCatch(suppressWarnings(pp_fit(y, u, npy, data = d,
                                         location = ~ s(doy, bs = "cc", k = 12) + s(year, k = 6))),
                 error = function(e) NULL)
  if (!is.null(sm) && sm$convergence$code == 0L) {
    rmse[r, "smooth"] <- sqrt(mean((pp_parameters(sm)$mu - mu_true)^2))
    p <- predict(sm, grid, se.fit = TRUE)
    covered[r, ] <- abs(p$mu - mu_of(grid$doy, grid$year)) <= stats::qnorm(0.975) * p$se_mu
    edf[r] <- sum(sm$edf_terms)
  }
  best <- NULL
  for (k in seq_len(nrow(ns_grid))) {
    f <- stats::as.formula(sprintf("~ ns(doy, %d) + ns(year, %d)", ns_grid$a[k], ns_grid$b[k]))
    fit <- tryCatch(suppressWarnings(pp_fit(y, u, npy, data = d, location = f)),
                    error = function(e) NULL)
    if (is.null(fit) || fit$convergence$code != 0L) next
    if (is.null(best) || AIC(fit) < AIC(best)) {
      best <- fit
      chosen[r] <- sprintf("ns(doy, %d) + ns(year, %d)", ns_grid$a[k], ns_grid$b[k])
    }
  }
  if (!is.null(best)) rmse[r, "ns_aic"] <- sqrt(mean((pp_parameters(best)$mu - mu_true)^2))
}
elapsed <- (proc.time() - started)[["elapsed"]]
ok <- stats::complete.cases(rmse)
coverage <- colMeans(covered[ok, , drop = FALSE], na.rm = TRUE)
summary_rmse <- colMeans(rmse[ok, , drop = FALSE])
print(summary_rmse)
print(round(coverage, 3))

here <- if (length(f <- grep("^--file=", commandArgs(FALSE), value = TRUE))) {
  dirname(sub("^--file=", "", f))
} else "bench/studies"
grDevices::png(file.path(here, "smooth-recovery.png"), 900, 400)
graphics::par(mfrow = c(1, 2))
lim <- range(rmse[ok, ])
graphics::plot(rmse[ok, "ns_aic"], rmse[ok, "smooth"], xlim = lim, ylim = lim,
               xlab = "RMS error of the location, best ns() by AIC",
               ylab = "RMS error, smooth (LAML)", main = "Location recovery per data set")
graphics::abline(0, 1, lty = 2)
graphics::plot(points, coverage, ylim = c(0.5, 1), type = "b", pch = 19, xlab = "day of year",
               ylab = "coverage", main = "Coverage of the 95% bands (year 15)")
graphics::abline(h = 0.95, lty = 2)
grDevices::dev.off()

fmt <- function(x) formatC(x, digits = 4, format = "fg")
top <- sort(table(chosen[ok]), decreasing = TRUE)
lines <- c(
  "# Recovery of a seasonal cycle and trend: smooth (LAML) against the best ns() by AIC",
  "",
  sprintf("Command: `SMOOTH_RECOVERY_N=%d Rscript bench/studies/smooth-recovery.R`", n_sets),
  "",
  sprintf(paste("%d data sets were run (the issue's figure is 200); %d gave both fits.",
                "Each is a 30-year daily record with a known seasonal location and trend",
                "(see the script). Elapsed %.0f s on the shared machine."),
          n_sets, sum(ok), elapsed),
  "",
  "| fit | mean RMS error of the location | median |",
  "|:----|------:|------:|",
  sprintf("| smooth: s(doy, cc, k = 12) + s(year, k = 6), LAML | %s | %s |",
          fmt(summary_rmse[["smooth"]]), fmt(stats::median(rmse[ok, "smooth"]))),
  sprintf("| best of 15 ns() fits by AIC | %s | %s |",
          fmt(summary_rmse[["ns_aic"]]), fmt(stats::median(rmse[ok, "ns_aic"]))),
  "",
  sprintf("Data sets where the smooth's RMS error is at most the ns() fit's: %d of %d.",
          sum(rmse[ok, "smooth"] <= rmse[ok, "ns_aic"]), sum(ok)),
  sprintf("Mean total edf of the two smooths: %s.", fmt(mean(edf[ok]))),
  sprintf("ns() fits chosen: %s.", paste(sprintf("%s (%d)", names(top), as.integer(top)), collapse = ", ")),
  "",
  "Coverage of the 95% pointwise bands of the location (Bayesian covariance) at 20 days of the cycle, year 15:",
  "",
  paste("| day |", paste(points, collapse = " | "), "|"),
  paste("|", paste(rep("---:", length(points) + 1), collapse = "|"), "|"),
  paste("| coverage |", paste(formatC(coverage, digits = 2, format = "f"), collapse = " | "), "|"),
  "",
  sprintf("Mean coverage over the 20 days: %s.", fmt(mean(coverage))),
  "",
  "Plot: smooth-recovery.png.")
writeLines(lines, file.path(here, "smooth-recovery-results.md"))
