# Point-process fits of daily rainfall (package data `rain`): the threshold
# choice (mean residual life, parameter stability), the extremal index and a
# declustered fit, a stationary model and one with a linear trend in the
# location, return levels with intervals, fits of the two halves of the
# record as two sites, and the plots as PNG files in the directory named by
# the environment variable QELVORN_DEMO_OUTPUT (default ./qelvorn-demo-output).
library(qelvorn)

out_dir <- Sys.getenv("QELVORN_DEMO_OUTPUT", "qelvorn-demo-output")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

threshold <- 30    # mm
npy <- 365         # daily observations
year <- (seq_along(rain) - 1) / 365.25   # years since the first day

cat("Daily rainfall: ", length(rain), " days, ", sum(rain > threshold),
    " totals above ", threshold, " mm\n\n", sep = "")

## Choosing the threshold: mean residual life and parameter stability
mrl <- mean_residual_life(rain)
stability <- threshold_stability(rain, seq(15, 45, by = 1), npy = npy)
files_threshold <- c(mrl = file.path(out_dir, "rain-mean-residual-life.png"),
                     stability = file.path(out_dir, "rain-threshold-stability.png"))
grDevices::png(files_threshold[["mrl"]], width = 700, height = 500, res = 110)
plot(mrl)
grDevices::dev.off()
grDevices::png(files_threshold[["stability"]], width = 1500, height = 520, res = 110)
plot(stability)
grDevices::dev.off()
cat("Shape estimates over the thresholds (the model holds where they settle):\n")
xi_rows <- stability[stability$parameter == "xi:(Intercept)" &
                       stability$threshold %in% c(20, 25, 30, 35, 40), ]
print(xi_rows[, c("threshold", "n_exceed", "estimate", "lower", "upper")], row.names = FALSE)

## Clusters: rainy days above the threshold come in storms
ei <- extremal_index(rain, threshold)
cat("\n")
print(ei)
declustered <- decluster(rain, threshold, run = ei$run)
print(declustered)

## Stationary model
fit <- pp_fit(rain, threshold = threshold, npy = npy, units = "mm")
print(summary(fit))

## Linear trend in the location (per year)
trend <- pp_fit(rain, threshold = threshold, npy = npy, location = ~ year, units = "mm")
cat("\n")
print(summary(trend))

## The cluster maxima alone (the rate term still counts every day)
fit_clusters <- pp_fit(declustered, npy = npy)
cat("\nAll exceedances and cluster maxima:\n")
print(rbind(all = coef(fit), clusters = coef(fit_clusters)))

## Does the trend improve the fit?
lr <- 2 * (as.numeric(logLik(trend)) - as.numeric(logLik(fit)))
df <- attr(logLik(trend), "df") - attr(logLik(fit), "df")
cat(sprintf("\nLikelihood-ratio test of the trend: statistic %.3f on %d df, p = %.3f\n",
            lr, df, pchisq(lr, df, lower.tail = FALSE)))
print(AIC(fit, trend))

## Return levels (10, 50 and 100 years) with 95% intervals
cat("\nStationary model:\n")
print(return_levels(fit, c(10, 50, 100)))
cat("\nStationary model, annual maxima of the clustered series (extremal index):\n")
print(return_levels(fit, c(10, 50, 100), extremal_index = ei$theta))
cat("\nTrend model, first and last complete year of the record:\n")
rl_trend <- return_levels(trend, c(10, 50, 100))
print(rl_trend[rl_trend$block %in% range(rl_trend$block), ])

## One fit per site: the two halves of the record stand in for two stations
## (future::plan() chooses where the fits run; sequential here)
halves <- data.frame(station = rep(c("first half", "second half"),
                                   c(8766, length(rain) - 8766)),
                     rain = rain)
by_site <- pp_fit_sites(halves, site = "station", y = "rain", threshold = threshold,
                        npy = npy, periods = 100)
cat("\nStationary fits of each half of the record, 100-year levels:\n")
print(tidy(by_site, component = "return_levels"), digits = 4, row.names = FALSE)

## A small grid: one fit per cell of a raster of daily values (terra)
## A 6 x 8 grid of 20 years, simulated from the stationary fit with the
## location, scale and shape varying smoothly across the grid: by inversion,
## y = mu + sigma ((-npy log U)^(-xi) - 1) / xi has the model's distribution.
files_grid <- character()
if (requireNamespace("terra", quietly = TRUE)) {
  set.seed(1)
  days <- seq(as.Date("2000-01-01"), as.Date("2019-12-31"), by = "day")
  cells <- expand.grid(col = 1:8, row = 1:6)    # terra's cell order: by rows
  est <- coef(fit)
  mu <- est[["mu:(Intercept)"]] * (0.8 + 0.05 * cells$col)
  sigma <- exp(est[["sigma:(Intercept)"]]) * (0.8 + 0.07 * cells$row)
  xi <- est[["xi:(Intercept)"]] * (cells$col + cells$row) / 8
  u <- matrix(stats::runif(nrow(cells) * length(days)), nrow(cells))
  field <- terra::rast(nrows = 6, ncols = 8, nlyrs = length(days), xmin = 10, xmax = 12,
                       ymin = 45, ymax = 46.5, crs = "EPSG:4326")
  terra::values(field) <- mu + sigma * expm1(-xi * log(-npy * log(u))) / xi
  terra::time(field) <- days
  grid_fits <- pp_fit_grid(field, threshold = function(y) stats::quantile(y, 0.98),
                           periods = 100)
  width <- grid_fits$rl_100_2019_upper - grid_fits$rl_100_2019_lower
  cat(sprintf("\nGrid of %d cells: 100-year levels from %.0f to %.0f mm, profile intervals %.0f to %.0f mm wide\n",
              terra::ncell(grid_fits), min(terra::values(grid_fits$rl_100_2019)),
              max(terra::values(grid_fits$rl_100_2019)), min(terra::values(width)),
              max(terra::values(width))))
  files_grid <- c(grid = file.path(out_dir, "grid-100-year-level.png"))
  grDevices::png(files_grid[["grid"]], width = 1300, height = 520, res = 110)
  graphics::par(mfrow = c(1, 2))
  terra::plot(grid_fits$rl_100_2019, main = "100-year level (mm)")
  terra::plot(width, main = "width of its 95% profile interval (mm)")
  grDevices::dev.off()
}

## Diagnostic plots: probability, quantile and return-level plots, and the
## levels over time, the occurrence (Z) plot and the series with its threshold
files <- c(stationary = file.path(out_dir, "rain-stationary.png"),
           trend = file.path(out_dir, "rain-trend.png"))
models <- list(stationary = fit, trend = trend)
for (m in names(files)) {
  grDevices::png(files[[m]], width = 1500, height = 1000, res = 110)
  plot(models[[m]], which = c("probability", "quantile", "return_level",
                              "levels_over_time", "occurrence", "series"))
  grDevices::dev.off()
}
cat("\nPlots written:\n", paste0("  ", c(files_threshold, files, files_grid), collapse = "\n"), "\n",
    sep = "")
