# return_levels(interval = "threshold-bootstrap") on the rain record (17531
# daily totals, 0.1 mm), as the README calls it: the threshold chosen among
# the 0.9 to 0.995 quantiles, R resamples of whole years, each choosing the
# threshold again (B = 100 resamples per candidate) and refitting with 20
# draws of new excesses.  Timed in one process and with two worker
# processes (future's multisession plan), as ratios to one fit of the
# chosen model in the same run.
#
#   R_LIBS=LIB Rscript bench/speed/threshold-bootstrap.R   (R = 200 by default,
#   QELVORN_BENCH_R to change it); about 3 minutes on 2 shared cores;
#   rewrites threshold-bootstrap-results.md
suppressPackageStartupMessages(library(qelvorn))
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                 value = TRUE)[[1]]))
R <- as.integer(Sys.getenv("QELVORN_BENCH_R", "200"))
rain <- qelvorn::rain
elapsed <- function(f) {
  t0 <- proc.time()
  value <- f()
  t <- proc.time() - t0
  list(value = value, elapsed = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
}
set.seed(1)
selection <- elapsed(function() {
  threshold_select(rain, npy = 365, probs = seq(0.9, 0.995, by = 0.005))
})
sel <- selection$value
one_fit <- elapsed(function() for (i in 1:20) pp_fit(threshold = sel))
one_fit$elapsed <- one_fit$elapsed / 20
bootstrap <- function() {
  return_levels(sel, c(10, 100), interval = "threshold-bootstrap", R = R)
}
future::plan("sequential")
set.seed(2)
sequential <- elapsed(bootstrap)
future::plan("multisession", workers = 2)
set.seed(2)
two <- elapsed(bootstrap)
future::plan("sequential")

load <- tryCatch(readLines("/proc/loadavg")[[1]], error = function(e) "unknown")
commit <- tryCatch(system2("git", c("-C", dirname(script), "rev-parse", "--short", "HEAD"),
                           stdout = TRUE), error = function(e) "unknown")
row <- function(name, t) {
  sprintf("| %s | %.1f | %.1f | %.0f |", name, t$elapsed, t$cpu, t$elapsed / one_fit$elapsed)
}
rl <- two$value
lines <- c("# The threshold bootstrap on the rain record", "",
           sprintf("Run on %s by `Rscript bench/speed/threshold-bootstrap.R` (commit %s), R = %d.",
                   format(Sys.time(), "%Y-%m-%d %H:%M"), commit, R),
           sprintf("Load average at the end: %s (2 shared cores).", load), "",
           sprintf("Chosen threshold %.4g (%d exceedances); one fit of the chosen model %.4f s.",
                   sel$threshold, sel$candidates$n_exceed[sel$chosen], one_fit$elapsed), "",
           "| call | elapsed (s) | CPU of the main process (s) | ratio to one fit (elapsed) |",
           "|---|---|---|---|",
           row("threshold_select()", selection),
           row(sprintf("bootstrap, R = %d, one process", R), sequential),
           row(sprintf("bootstrap, R = %d, two workers", R), two), "",
           "With two workers the CPU of the main process leaves out the workers'.", "",
           "100-year level and its threshold-bootstrap interval (two workers):",
           sprintf("%.1f (%.1f, %.1f) mm.", rl$level[rl$period == 100], rl$lower[rl$period == 100],
                   rl$upper[rl$period == 100]))
writeLines(lines, file.path(dirname(script), "threshold-bootstrap-results.md"))
cat(lines, sep = "\n")
