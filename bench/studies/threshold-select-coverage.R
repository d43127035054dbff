# Case 4 with threshold uncertainty: 95% intervals of the quantiles at
# exceedance probabilities 1/n, 1/(10 n), 1/(100 n) (n = 1000), from the
# threshold bootstrap (threshold chosen again on each resample, blocks of one
# observation since the values are independent) and, for comparison, from the
# profile likelihood with the chosen threshold held fixed.
# With npy = n the whole sample is one block, whose level for period
# T = 1 / (1 - (1 - p)^n) is the quantile at exceedance probability p.
# Each sample costs R threshold selections, so the run stops drawing samples
# once `minutes` have passed, and reports how many it finished.
# Run: R_LIBS=<lib> Rscript bench/studies/threshold-select-coverage.R [samples] [R] [B] [cores] [minutes]
library(qelvorn)
args <- commandArgs(trailingOnly = TRUE)
n_samples <- if (length(args) >= 1) as.integer(args[1]) else 100L
R <- if (length(args) >= 2) as.integer(args[2]) else 100L
B <- if (length(args) >= 3) as.integer(args[3]) else 50L
cores <- if (length(args) >= 4) as.integer(args[4]) else 2L
minutes <- if (length(args) >= 5) as.numeric(args[5]) else Inf
here <- "bench/studies"
source(file.path(here, "threshold-cases.R"))

n <- 1000
p <- 1 / (n * c(1, 10, 100))
periods <- 1 / (1 - (1 - p)^n)
truth <- case4_quantile(p)

RNGkind("L'Ecuyer-CMRG")
set.seed(44)
started <- Sys.time()
one <- function(i) {
  y <- threshold_case4()
  tryCatch({
    sel <- threshold_select(y, npy = n)
    boot <- threshold_bootstrap_levels(sel, periods, R = R, block_length = 1, B = B)
    fixed <- return_levels(pp_fit(threshold = sel), periods)
    c(threshold = sel$threshold,
      boot_cover = boot$lower <= truth & truth <= boot$upper,
      fixed_cover = fixed$lower <= truth & truth <= fixed$upper,
      boot_width = boot$upper - boot$lower, fixed_width = fixed$upper - fixed$lower)
  }, error = function(e) rep(NA_real_, 13))
}
res <- NULL
for (chunk in split(seq_len(n_samples), ceiling(seq_len(n_samples) / cores))) {
  if (difftime(Sys.time(), started, units = "mins") > minutes) break
  res <- rbind(res, do.call(rbind, parallel::mclapply(chunk, one, mc.cores = cores)))
}
requested <- n_samples
n_samples <- nrow(res)
elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
load <- trimws(system("uptime", intern = TRUE))
saveRDS(res, file.path(here, "threshold-select-coverage.rds"))

ok <- stats::complete.cases(res)
cover <- function(cols) colMeans(res[ok, cols, drop = FALSE])
tab <- data.frame(exceedance_prob = c("1/n", "1/(10n)", "1/(100n)"), truth = round(truth, 3),
                  coverage_threshold_bootstrap = round(cover(2:4), 3),
                  mc_se_bootstrap = round(sqrt(cover(2:4) * (1 - cover(2:4)) / sum(ok)), 3),
                  coverage_fixed_threshold = round(cover(5:7), 3),
                  median_width_bootstrap = round(apply(res[ok, 8:10], 2, median), 3),
                  median_width_fixed = round(apply(res[ok, 11:13], 2, median), 3))
mc_se <- sqrt(0.95 * 0.05 / sum(ok))

png(file.path(here, "threshold-select-coverage.png"), width = 800, height = 450)
op <- par(mfrow = c(1, 2), mar = c(4, 4, 3, 1))
cov_mat <- rbind(tab$coverage_threshold_bootstrap, tab$coverage_fixed_threshold)
barplot(cov_mat, beside = TRUE, names.arg = tab$exceedance_prob, ylim = c(0, 1),
        col = c("steelblue", "grey70"), ylab = "Coverage of 95% intervals",
        main = sprintf("Case 4, %d samples", sum(ok)))
abline(h = c(0.95, 0.93), lty = c(1, 2), col = c("red", "grey30"))
legend("bottomleft", c("threshold bootstrap", "threshold fixed (profile)"),
       fill = c("steelblue", "grey70"), bg = "white")
hist(res[ok, 1], breaks = 30, col = "grey80", border = "white",
     main = "Chosen thresholds (truth 1)", xlab = "Threshold")
abline(v = 1, col = "red", lwd = 2)
par(op)
dev.off()

out <- c("# Case 4: return-level coverage with threshold uncertainty",
         "",
         sprintf("`R_LIBS=<lib> Rscript bench/studies/threshold-select-coverage.R %d %d %d %d %g`, run %s,",
                 requested, R, B, cores, minutes, format(started, "%Y-%m-%d %H:%M UTC", tz = "UTC")),
         sprintf("%.0f s elapsed on %d worker(s) of a shared 2-core machine, run under nice,",
                 elapsed, cores),
         sprintf("stopping after %g minutes; the load at the end (`uptime`): %s.", minutes, load),
         sprintf(paste("%d samples of case 4 (n = 1000, %d without a result). Selection with B = 100;",
                       "threshold bootstrap with R = %d resamples, each choosing its threshold",
                       "with B = %d. Monte Carlo standard error of a coverage near 0.95: %.3f."),
                 n_samples, sum(!ok), R, B, mc_se),
         "",
         knitr::kable(tab, format = "pipe", row.names = FALSE),
         "",
         "![coverage](threshold-select-coverage.png)")
writeLines(out, file.path(here, "threshold-select-coverage-results.md"))
cat(out, sep = "\n")
