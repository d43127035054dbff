# Case 3 on the samples of the paper's own study: the paper draws sample i
# after set.seed(i), first the 400 uniform values on (0.5, 1), then the 2000
# generalised Pareto values above 1 by inversion at 1 - U (Mersenne-Twister,
# R's default).  Choosing on the same samples tells a difference of method
# apart from the sampling noise of a 500-sample RMSE.  Beyond 500 samples,
# samples 501, 502, ... are drawn the same way with their own seeds: new
# samples of the same design, which pin the method's RMSE down better.
# Run: R_LIBS=<lib> Rscript bench/studies/threshold-select-case3-seeds.R [samples] [cores]
library(qelvorn)
args <- commandArgs(trailingOnly = TRUE)
n_samples <- if (length(args) >= 1) as.integer(args[1]) else 500L
cores <- if (length(args) >= 2) as.integer(args[2]) else 1L
here <- "bench/studies"

source(file.path(here, "threshold-cases.R"))

started <- Sys.time()
one <- function(i) {
  y <- paper_case3_sample(i)
  sel <- threshold_select(y, npy = 1)
  c(sample = i, threshold = sel$threshold, prob = sel$candidates$prob[sel$chosen],
    min_resamples = min(sel$candidates$n_resamples[is.finite(sel$candidates$d)]))
}
res <- do.call(rbind, parallel::mclapply(seq_len(n_samples), one, mc.cores = cores))
elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
load <- trimws(system("uptime", intern = TRUE))
saveRDS(res, file.path(here, "threshold-select-case3-seeds.rds"))

err <- res[, "threshold"] - 1
rmse_of <- function(e) {
  r <- sqrt(mean(e^2))
  c(rmse = r, mc_se = sd(e^2) / sqrt(length(e)) / (2 * r))
}
rmse <- rmse_of(err)[["rmse"]]
se <- rmse_of(err)[["mc_se"]]
paper_rows <- res[, "sample"] <= 500
parts <- if (any(!paper_rows)) {
  rbind(data.frame(samples = "1-500 (the paper's)", n = sum(paper_rows),
                   t(round(rmse_of(err[paper_rows]), 4))),
        data.frame(samples = sprintf("501-%d (new)", n_samples), n = sum(!paper_rows),
                   t(round(rmse_of(err[!paper_rows]), 4))),
        data.frame(samples = "all", n = length(err), t(round(rmse_of(err), 4))))
}
levels_table <- as.data.frame(table(chosen_quantile_level = res[, "prob"]))
far <- res[err > 0.2, c("sample", "threshold", "prob"), drop = FALSE]
title <- "# Case 3 on the paper's own samples"
out <- c(if (n_samples > 500) paste0(title, ", and new ones") else title,
         "",
         sprintf("`R_LIBS=<lib> Rscript bench/studies/threshold-select-case3-seeds.R %d %d`, run %s,",
                 n_samples, cores, format(started, "%Y-%m-%d %H:%M UTC", tz = "UTC")),
         sprintf("%.0f s elapsed; load at the end (`uptime`): %s.", elapsed, load),
         "Sample i is drawn as the paper's study draws it (set.seed(i), 400 uniform values, then",
         "2000 GPD values by inversion at 1 - U); threshold_select() with its defaults (B = 100).",
         "",
         sprintf("RMSE of the chosen threshold: %.4f (Monte Carlo s.e. %.4f) over %d samples;",
                 rmse, se, n_samples),
         sprintf("%d choices more than 0.2 above 1; fewest fitted resamples of a scored candidate: %d of 100.",
                 nrow(far), min(res[, "min_resamples"])),
         "",
         if (!is.null(parts)) c(knitr::kable(parts, format = "pipe", row.names = FALSE), ""),
         knitr::kable(levels_table, format = "pipe"),
         "",
         "Samples chosen more than 0.2 above 1:",
         "",
         knitr::kable(as.data.frame(far), format = "pipe", digits = 3, row.names = FALSE))
writeLines(out, file.path(here, "threshold-select-case3-seeds-results.md"))
cat(out, sep = "\n")
