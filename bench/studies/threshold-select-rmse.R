# Threshold chosen by the expected quantile discrepancy in cases 1-4
# (true threshold 1): root-mean-square error over 500 samples per case,
# candidates at the sample quantiles 0, 0.05, ..., 0.95, B = 100.
# Each sample draws all four cases, so a run stopped by its time budget
# (`minutes`) has the same number of samples in every case, and says so.
# Run: R_LIBS=<lib> Rscript bench/studies/threshold-select-rmse.R [samples] [cores] [minutes]
library(qelvorn)
args <- commandArgs(trailingOnly = TRUE)
n_samples <- if (length(args) >= 1) as.integer(args[1]) else 500L
cores <- if (length(args) >= 2) as.integer(args[2]) else 2L
minutes <- if (length(args) >= 3) as.numeric(args[3]) else Inf
here <- "bench/studies"
source(file.path(here, "threshold-cases.R"))

RNGkind("L'Ecuyer-CMRG")
set.seed(2024)
started <- Sys.time()
one <- function(i, case) {
  y <- threshold_case(case)
  tryCatch(threshold_select(y, npy = 365)$threshold, error = function(e) NA_real_)
}
chosen <- NULL
for (chunk in split(seq_len(n_samples), ceiling(seq_len(n_samples) / cores))) {
  if (difftime(Sys.time(), started, units = "mins") > minutes) break
  # a seed per sample: mclapply() does not advance the parent's stream, so
  # with several workers every chunk would repeat the same samples
  rows <- parallel::mclapply(chunk, function(i) {
    set.seed(2024000 + i)
    vapply(1:4, one, 0, i = i)
  }, mc.cores = cores)
  chosen <- rbind(chosen, do.call(rbind, rows))
}
requested <- n_samples
n_samples <- nrow(chosen)
elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
load <- trimws(system("uptime", intern = TRUE))
saveRDS(chosen, file.path(here, "threshold-select-rmse.rds"))

paper <- c(0.048, 0.060, 0.060, 0.526)
target <- c(0.055, 0.068, 0.068, 0.56)
rmse <- apply(chosen, 2, function(u) sqrt(mean((u - 1)^2, na.rm = TRUE)))
# Monte Carlo standard error of the RMSE by the delta method on the MSE
mc_se <- apply(chosen, 2, function(u) {
  e2 <- (u[!is.na(u)] - 1)^2
  stats::sd(e2) / sqrt(length(e2)) / (2 * sqrt(mean(e2)))
})
none <- colSums(is.na(chosen))
tab <- data.frame(case = 1:4, samples = n_samples, rmse = round(rmse, 4),
                  mc_se = round(mc_se, 4), paper = paper, target_max = target,
                  met = ifelse(rmse <= target & none == 0, "yes", "no"),
                  no_choice = none, median = round(apply(chosen, 2, median, na.rm = TRUE), 3))

png(file.path(here, "threshold-select-rmse.png"), width = 900, height = 600)
op <- par(mfrow = c(2, 2), mar = c(4, 4, 3, 1))
for (case in 1:4) {
  hist(chosen[, case], breaks = 40, main = sprintf("Case %d: RMSE %.3f (paper %.3f)",
                                                   case, rmse[case], paper[case]),
       xlab = "Chosen threshold", col = "grey80", border = "white")
  abline(v = 1, col = "red", lwd = 2)
}
par(op)
dev.off()

out <- c("# Threshold selection by the expected quantile discrepancy: cases 1-4",
         "",
         sprintf("`R_LIBS=<lib> Rscript bench/studies/threshold-select-rmse.R %d %d %g`, run %s,",
                 requested, cores, minutes, format(started, "%Y-%m-%d %H:%M UTC", tz = "UTC")),
         sprintf("%.0f s elapsed on %d worker(s) of a shared 2-core machine;",
                 elapsed, cores),
         sprintf("the load at the end (`uptime`): %s.", load),
         sprintf("%d samples per case were finished (%d asked for, stopping after %g minutes).",
                 n_samples, requested, minutes),
         "Candidates at the sample quantiles 0, 0.05, ..., 0.95 (type 7), B = 100 resamples,",
         "500 quantile levels j / 501; the true threshold is 1 in every case.",
         "Error = chosen threshold - 1; `mc_se` is the Monte Carlo standard error of the RMSE.",
         "",
         knitr::kable(tab, format = "pipe"),
         "",
         "![chosen thresholds](threshold-select-rmse.png)")
writeLines(out, file.path(here, "threshold-select-rmse-results.md"))
cat(out, sep = "\n")
