# Memory and time of one fit as n grows: object size of the fit against the
# size of y and the design columns, the growth of R's memory during the fit
# (gc()'s "max used"), and the time ratio between n = 1e7 and n = 1e6, all in
# one run.  Model: location = ~ x, scale = ~ x, 5 % exceedances.
# Usage: Rscript bench/speed/fit-scaling.R [n ...]   (package installed on R_LIBS)
suppressPackageStartupMessages(library(qelvorn))
args <- commandArgs(trailingOnly = TRUE)
ns <- if (length(args)) as.numeric(args) else c(1e6, 1e7)

simulate <- function(n) {
  set.seed(1)
  x <- stats::runif(n)
  mu <- 10 + 2 * x
  sigma <- exp(0.5 + 0.3 * x)
  e <- -365 * log(stats::runif(n))
  data.frame(y = mu + sigma * expm1(-0.1 * log(e)) / 0.1, x = x)
}

mb <- function(bytes) bytes / 2^20
rows <- list()
for (n in ns) {
  d <- simulate(n)
  u <- unname(stats::quantile(d$y, 0.95))
  # y, and the design columns: intercept and x for location and scale, intercept for shape
  data_bytes <- 8 * n * (1 + 2 + 2 + 1)
  invisible(gc(reset = TRUE))
  base <- sum(gc()[, 2])
  t <- system.time(fit <- pp_fit(d$y, u, 365, location = ~ x, scale = ~ x, data = d))[["elapsed"]]
  peak <- sum(gc()[, 6]) - base
  lean <- pp_fit(d$y, u, 365, location = ~ x, scale = ~ x, data = d, keep_data = FALSE)
  rows[[length(rows) + 1L]] <- data.frame(
    n = n, seconds = t, iterations = fit$convergence$iterations,
    data_MB = mb(data_bytes), fit_MB = mb(as.numeric(object.size(fit))),
    size_ratio = as.numeric(object.size(fit)) / data_bytes,
    lean_KB = as.numeric(object.size(lean)) / 1024,
    peak_growth_MB = peak, peak_ratio = peak / mb(data_bytes))
  rm(d, fit, lean)
  invisible(gc())
}
res <- do.call(rbind, rows)
print(res, digits = 4)
if (length(ns) > 1L) {
  cat(sprintf("time ratio n = %g / n = %g: %.2f (for %gx the data)\n", ns[length(ns)], ns[1],
              res$seconds[nrow(res)] / res$seconds[1], ns[length(ns)] / ns[1]))
}
status <- readLines("/proc/self/status")
cat(grep("^VmHWM", status, value = TRUE), "(peak RSS of this process)\n")
