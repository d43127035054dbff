# Speed of one threshold selection (case 1: n = 1200, 20 candidates, B = 100)
# against a plain-R implementation of the same algorithm (optim on the
# generalised Pareto likelihood, quantile() for the empirical quantiles),
# side by side in one run; the ratio is what counts on a shared machine.
# Run: R_LIBS=<lib> Rscript bench/studies/threshold-select-speed.R
library(qelvorn)
here <- "bench/studies"
source(file.path(here, "threshold-cases.R"))
source("tests/testthat/helper-eqd-reference.R")

set.seed(7)
y <- threshold_case(1)
probs <- seq(0, 0.95, by = 0.05)
threshold_select(y, npy = 365, B = 5)  # load and warm up

# CPU seconds (user + system) are what the ratio uses: on a loaded shared
# machine, elapsed time also counts the other developers' jobs.
cpu <- function(t) t[["user.self"]] + t[["sys.self"]]
reps <- 5L
ours <- plain <- ours_elapsed <- plain_elapsed <- agree <- numeric(reps)
for (r in seq_len(reps)) {
  seed <- 100 + r
  set.seed(seed)
  t_ours <- system.time(sel <- threshold_select(y, npy = 365, probs = probs, B = 100))
  set.seed(seed)
  t_plain <- system.time(ref <- eqd_reference(y, probs, B = 100, multi_start = FALSE))
  ours[r] <- cpu(t_ours)
  plain[r] <- cpu(t_plain)
  ours_elapsed[r] <- t_ours[["elapsed"]]
  plain_elapsed[r] <- t_plain[["elapsed"]]
  agree[r] <- max(abs(sel$candidates$d - ref$d) / ref$d, na.rm = TRUE)
}
tab <- data.frame(run = seq_len(reps), threshold_select_cpu_s = ours, plain_optim_cpu_s = plain,
                  ratio = round(plain / ours, 1), threshold_select_elapsed_s = ours_elapsed,
                  plain_optim_elapsed_s = plain_elapsed, max_rel_diff_d = signif(agree, 2))
load <- system("uptime", intern = TRUE)

png(file.path(here, "threshold-select-speed.png"), width = 700, height = 450)
barplot(rbind(ours, plain), beside = TRUE, names.arg = seq_len(reps), log = "y",
        col = c("steelblue", "grey70"), ylab = "CPU seconds (log scale)", xlab = "Run",
        main = sprintf("One selection, n = 1200, 20 candidates, B = 100: median ratio %.0f",
                       median(plain / ours)))
legend("topleft", c("threshold_select()", "plain R with optim"),
       fill = c("steelblue", "grey70"), bty = "n")
dev.off()

out <- c("# Speed of one threshold selection",
         "",
         sprintf("`R_LIBS=<lib> Rscript bench/studies/threshold-select-speed.R`, run %s on a",
                 format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
         sprintf("shared 2-core machine (`uptime` at the end: %s).", trimws(load)),
         "Case 1 sample (n = 1200), candidates at the sample",
         "quantiles 0, 0.05, ..., 0.95, B = 100, 500 quantile levels. Each run draws the",
         "same resamples in both routes (same seed), so their discrepancies must agree:",
         "`max_rel_diff_d` is the largest relative difference of d over the candidates.",
         "The plain-R route is one BFGS + Nelder-Mead optim per resample started at the",
         "fit to all excesses (as warm as ours). The ratio is of CPU seconds",
         "(user + system), which the other jobs on the machine disturb less than",
         "elapsed seconds; both are shown.",
         "",
         knitr::kable(tab, format = "pipe"),
         "",
         sprintf("Median CPU: %.2f s against %.2f s, ratio %.1f (median elapsed %.2f s against %.2f s).",
                 median(ours), median(plain), median(plain / ours), median(ours_elapsed),
                 median(plain_elapsed)),
         "",
         "![timings](threshold-select-speed.png)")
writeLines(out, file.path(here, "threshold-select-speed-results.md"))
cat(out, sep = "\n")
