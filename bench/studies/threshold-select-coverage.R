# Case 4 with threshold uncertainty: 95% intervals of the quantiles at
# exceedance probabilities 1/n, 1/(10 n), 1/(100 n) (n = 1000), from the
# threshold bootstrap (threshold chosen again on each resample, blocks of one
# observation since the values are independent, and `draws` draws of new
# excesses from the fit at each resample's threshold) and, for comparison,
# from the profile likelihood with the chosen threshold held fixed.
# With npy = n the whole sample is one block, whose level for period
# T = 1 / (1 - (1 - p)^n) is the quantile at exceedance probability p.
# Each sample costs R threshold selections, so the run stops drawing samples
# once `minutes` have passed, and reports how many it finished.
# `samples_from`: "paper" takes sample i of the paper's own study (so the
# coverage can be set beside the paper's on the same data), "simulated" draws
# new samples.
# Run: R_LIBS=<lib> Rscript bench/studies/threshold-select-coverage.R [samples] [R] [B] [cores] [minutes] [draws] [samples_from]
library(qelvorn)
args <- commandArgs(trailingOnly = TRUE)
n_samples <- if (length(args) >= 1) as.integer(args[1]) else 100L
R <- if (length(args) >= 2) as.integer(args[2]) else 100L
B <- if (length(args) >= 3) as.integer(args[3]) else 50L
cores <- if (length(args) >= 4) as.integer(args[4]) else 2L
minutes <- if (length(args) >= 5) as.numeric(args[5]) else Inf
draws <- if (length(args) >= 6) as.integer(args[6]) else 20L
samples_from <- if (length(args) >= 7) args[7] else "simulated"
stopifnot(samples_from %in% c("paper", "simulated"))
here <- "bench/studies"
source(file.path(here, "threshold-cases.R"))

n <- 1000
p <- 1 / (n * c(1, 10, 100))
periods <- 1 / (1 - (1 - p)^n)
truth <- case4_quantile(p)

RNGkind("L'Ecuyer-CMRG")
set.seed(44)
started <- Sys.time()
# Per sample, for each of the three levels: the estimate; the threshold-
# bootstrap interval and the median of its resampled levels; the profile
# interval with the chosen threshold fixed; the percentile interval of the
# same block bootstrap with the chosen threshold fixed (no reselection), which
# tells the reselection apart from the percentile bootstrap itself; and the
# profile interval at the true threshold 1 (where the model holds).
columns <- c("threshold", "resample_threshold_median",
             outer(c("est", "boot_lower", "boot_upper", "boot_median", "fixed_lower",
                     "fixed_upper", "fixedboot_lower", "fixedboot_upper", "true_u_lower",
                     "true_u_upper"), 1:3, paste, sep = "_"))
alpha <- c(0.025, 0.975)
one <- function(i) {
  # a seed per sample: mclapply() does not advance the parent's stream, so
  # chunks drawn from it would repeat the same samples
  if (samples_from == "paper") {
    y <- paper_case4_sample(i)
    set.seed(44000 + i, kind = "L'Ecuyer-CMRG")
  } else {
    set.seed(44000 + i)
    y <- threshold_case4()
  }
  tryCatch({
    sel <- threshold_select(y, npy = n)
    boot <- threshold_bootstrap_levels(sel, periods, R = R, block_length = 1, B = B,
                                       draws = draws)
    fixed <- return_levels(pp_fit(threshold = sel), periods)
    fixed_boot <- vapply(seq_len(R), function(r) {
      rows <- sample.int(n, n, replace = TRUE)
      fit <- suppressWarnings(pp_fit(y[rows], threshold = sel$threshold, npy = n))
      return_levels(fit, periods, interval = "delta")$level
    }, numeric(3))
    fixed_boot <- apply(fixed_boot, 1, stats::quantile, probs = alpha, names = FALSE)
    true_u <- return_levels(pp_fit(y, threshold = 1, npy = n), periods)
    out <- c(sel$threshold, stats::median(attr(boot, "resample_thresholds")),
             rbind(fixed$level, boot$lower, boot$upper,
                   apply(attr(boot, "resample_levels"), 1, stats::median),
                   fixed$lower, fixed$upper, fixed_boot[1, ], fixed_boot[2, ],
                   true_u$lower, true_u$upper))
    stats::setNames(out, columns)
  }, error = function(e) stats::setNames(rep(NA_real_, length(columns)), columns))
}
res <- NULL
for (chunk in split(seq_len(n_samples), ceiling(seq_len(n_samples) / cores))) {
  if (difftime(Sys.time(), started, units = "mins") > minutes) break
  res <- rbind(res, do.call(rbind, parallel::mclapply(chunk, one, mc.cores = cores)))
  saveRDS(res, file.path(here, "threshold-select-coverage.rds"))  # kept if the run is cut
}
requested <- n_samples
n_samples <- nrow(res)
elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
load <- trimws(system("uptime", intern = TRUE))

ok <- stats::complete.cases(res)
col <- function(what) res[ok, paste(what, 1:3, sep = "_"), drop = FALSE]
truth_rows <- matrix(truth, sum(ok), 3, byrow = TRUE)
cover <- function(what) {
  colMeans(col(paste0(what, "_lower")) <= truth_rows & truth_rows <= col(paste0(what, "_upper")))
}
below <- function(what) colMeans(truth_rows < col(paste0(what, "_lower")))
widths <- function(what) col(paste0(what, "_upper")) - col(paste0(what, "_lower"))
width <- function(what) apply(widths(what), 2, median)
tab <- data.frame(exceedance_prob = c("1/n", "1/(10n)", "1/(100n)"), truth = round(truth, 3),
                  coverage_threshold_bootstrap = round(cover("boot"), 3),
                  mc_se_bootstrap = round(sqrt(cover("boot") * (1 - cover("boot")) / sum(ok)), 3),
                  truth_below_bootstrap = round(below("boot"), 3),
                  coverage_fixed_threshold = round(cover("fixed"), 3),
                  coverage_fixed_bootstrap = round(cover("fixedboot"), 3),
                  coverage_true_threshold = round(cover("true_u"), 3),
                  median_width_bootstrap = round(width("boot"), 3),
                  median_width_fixed = round(width("fixed"), 3),
                  mean_width_ratio = round(colMeans(widths("boot") / widths("fixed")), 3))
bias <- data.frame(exceedance_prob = tab$exceedance_prob, truth = round(truth, 3),
                   median_estimate = round(apply(col("est"), 2, median), 3),
                   median_bootstrap_median = round(apply(col("boot_median"), 2, median), 3),
                   median_bootstrap_shift = round(apply(col("boot_median") - col("est"), 2,
                                                        median), 3))
mc_se <- sqrt(0.95 * 0.05 / sum(ok))

png(file.path(here, "threshold-select-coverage.png"), width = 1100, height = 450)
op <- par(mfrow = c(1, 3), mar = c(4, 4, 3, 1))
routes <- c("coverage_threshold_bootstrap", "coverage_fixed_threshold",
            "coverage_fixed_bootstrap", "coverage_true_threshold")
barplot(t(as.matrix(tab[routes])), beside = TRUE, names.arg = tab$exceedance_prob,
        ylim = c(0, 1.05), col = c("steelblue", "grey70", "grey40", "darkseagreen"),
        ylab = "Coverage of 95% intervals", main = sprintf("Case 4, %d samples", sum(ok)))
abline(h = c(0.95, 0.93), lty = c(1, 2), col = c("red", "grey30"))
legend("bottomleft", c("threshold bootstrap", "chosen threshold fixed (profile)",
                       "chosen threshold fixed (bootstrap)", "true threshold 1 (profile)"),
       fill = c("steelblue", "grey70", "grey40", "darkseagreen"), bg = "white", cex = 0.9)
hist(res[ok, "threshold"], breaks = 30, col = "grey80", border = "white",
     main = "Chosen thresholds (truth 1)", xlab = "Threshold")
abline(v = 1, col = "red", lwd = 2)
# the 1/(10 n) level: each sample's threshold-bootstrap interval, sorted by estimate
o <- order(col("est")[, 2])
lo <- col("boot_lower")[o, 2]
hi <- col("boot_upper")[o, 2]
missed <- lo > truth[2] | hi < truth[2]
plot(NA, xlim = c(1, sum(ok)), ylim = range(lo, hi), log = "y", xlab = "Sample (by estimate)",
     ylab = "Level", main = "Threshold-bootstrap intervals, 1/(10n)")
segments(seq_along(o), lo, seq_along(o), hi, col = ifelse(missed, "red", "grey50"))
points(seq_along(o), col("est")[o, 2], pch = 20, cex = 0.6)
abline(h = truth[2], col = "blue", lwd = 2)
par(op)
dev.off()

out <- c("# Case 4: return-level coverage with threshold uncertainty",
         "",
         sprintf("`R_LIBS=<lib> Rscript bench/studies/threshold-select-coverage.R %d %d %d %d %g %d %s`, run %s,",
                 requested, R, B, cores, minutes, draws, samples_from,
                 format(started, "%Y-%m-%d %H:%M UTC", tz = "UTC")),
         sprintf("%.0f s elapsed on %d worker(s) of a shared 2-core machine,",
                 elapsed, cores),
         sprintf("stopping after %g minutes; the load at the end (`uptime`): %s.", minutes, load),
         sprintf(paste("%d samples of case 4 (n = 1000, %d without a result), %s. Selection with B = 100;",
                       "threshold bootstrap with R = %d resamples, each choosing its threshold",
                       "with B = %d, and %d draws of new excesses at each resample's threshold",
                       "(%d pooled levels per sample). Monte Carlo standard error of a coverage",
                       "near 0.95: %.3f."),
                 n_samples, sum(!ok),
                 if (samples_from == "paper") "the first of the paper's own samples" else "new samples",
                 R, B, draws, R * max(1L, draws), mc_se),
         "",
         "Coverage: `threshold_bootstrap` is the method; `fixed_threshold` the profile interval",
         "with the chosen threshold held fixed; `fixed_bootstrap` the percentile interval of the",
         "same resampling (R resamples) with the chosen threshold held fixed, no reselection;",
         "`true_threshold` the profile interval at the true threshold 1. `truth_below_bootstrap`:",
         "share of samples whose bootstrap interval lies wholly above the truth.",
         "`mean_width_ratio`: mean over the samples of the bootstrap interval's width over the",
         "width of the profile interval with the chosen threshold fixed.",
         "",
         knitr::kable(tab, format = "pipe", row.names = FALSE),
         "",
         "Bias: medians over the samples of the estimate, of the median of the resampled",
         "levels, and of their difference (the shift of the bootstrap distribution).",
         "",
         knitr::kable(bias, format = "pipe", row.names = FALSE),
         "",
         "![coverage](threshold-select-coverage.png)")
writeLines(out, file.path(here, "threshold-select-coverage-results.md"))
cat(out, sep = "\n")
