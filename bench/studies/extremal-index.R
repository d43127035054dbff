# Calibration of extremal_index() on max-autoregressive series
#   X_t = max(a X_{t-1}, (1 - a) Z_t),  Z_t unit Frechet,
# whose extremal index is 1 - a: bias and spread of the intervals and runs
# estimators, and coverage of the 95% bootstrap interval, at the 0.98
# quantile of n = 20000 values (about 400 exceedances).
# With the package installed:  Rscript bench/studies/extremal-index.R [replicates]
# Rewrites bench/studies/extremal-index-results.md and bench/studies/extremal-index.png.
library(qelvorn)

args <- commandArgs(trailingOnly = TRUE)
n_sim <- if (length(args)) as.integer(args[[1]]) else 200L
n <- 20000L
prob <- 0.98
R <- 199L
out_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[[1]]))) else file.path("bench", "studies")
})

max_ar <- function(n, a) {
  z <- -1 / log(stats::runif(n))
  x <- numeric(n)
  x[1] <- z[1]
  for (t in 2:n) x[t] <- max(a * x[t - 1], (1 - a) * z[t])
  x
}

set.seed(20030545)
a_values <- c(0, 0.25, 0.5, 0.75)
sims <- lapply(a_values, function(a) {
  t(replicate(n_sim, {
    x <- max_ar(n, a)
    u <- stats::quantile(x, prob, names = FALSE)
    e <- extremal_index(x, u, R = R)
    r <- extremal_index(x, u, method = "runs", run = e$run)
    c(intervals = e$theta, runs = r$theta, lower = e$interval[["lower"]],
      upper = e$interval[["upper"]], n_exceed = e$n_exceed)
  }))
})

theta_true <- 1 - a_values
table <- do.call(rbind, Map(function(s, th) {
  covered <- s[, "lower"] <= th & th <= s[, "upper"]
  data.frame(theta = th,
             intervals_mean = mean(s[, "intervals"]), intervals_sd = stats::sd(s[, "intervals"]),
             runs_mean = mean(s[, "runs"]), runs_sd = stats::sd(s[, "runs"]),
             coverage = mean(covered), coverage_se = sqrt(mean(covered) * (1 - mean(covered)) / nrow(s)),
             mean_width = mean(s[, "upper"] - s[, "lower"]))
}, sims, theta_true))
print(table, digits = 3, row.names = FALSE)

grDevices::png(file.path(out_dir, "extremal-index.png"), width = 900, height = 450)
op <- graphics::par(mfrow = c(1, 2))
graphics::boxplot(lapply(sims, function(s) s[, "intervals"]), names = theta_true,
                  xlab = "True extremal index", ylab = "Intervals estimate",
                  main = sprintf("%d series of n = %d", n_sim, n))
graphics::points(seq_along(theta_true), theta_true, pch = 4, col = "red", cex = 2)
graphics::plot(theta_true, table$coverage, ylim = c(0.7, 1), pch = 19,
               xlab = "True extremal index", ylab = "Coverage",
               main = sprintf("95%% bootstrap intervals (R = %d)", R))
graphics::arrows(theta_true, table$coverage - 2 * table$coverage_se,
                 theta_true, table$coverage + 2 * table$coverage_se,
                 angle = 90, code = 3, length = 0.05)
graphics::abline(h = 0.95, lty = 2)
graphics::par(op)
grDevices::dev.off()

fmt <- function(x) formatC(x, format = "f", digits = 3)
lines <- c(
  "# Extremal index: calibration on max-autoregressive series",
  "",
  sprintf(paste("`Rscript bench/studies/extremal-index.R %d`: %d series of n = %d per value of a,",
                "threshold at the %g quantile, bootstrap with R = %d (R %s)."),
          n_sim, n_sim, n, prob, R, getRversion()),
  "The true extremal index is 1 - a (a limit as the threshold grows).",
  "",
  "| theta | intervals mean | intervals sd | runs mean | runs sd | coverage (se) | mean width |",
  "|---|---|---|---|---|---|---|",
  sprintf("| %s | %s | %s | %s | %s | %s (%s) | %s |", fmt(table$theta),
          fmt(table$intervals_mean), fmt(table$intervals_sd), fmt(table$runs_mean),
          fmt(table$runs_sd), fmt(table$coverage), fmt(table$coverage_se),
          fmt(table$mean_width)),
  "",
  "Runs: the runs estimator with the run length the intervals estimator suggests.",
  "Coverage: share of 95% percentile bootstrap intervals holding 1 - a.",
  "",
  "![estimates and coverage](extremal-index.png)"
)
writeLines(lines, file.path(out_dir, "extremal-index-results.md"))
