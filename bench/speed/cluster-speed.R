# The cost of clusters: a fit with yearly clusters against the same fit
# without, at n = 1e6 daily observations (2740 clusters), and adjusted
# profile intervals (a coefficient, a return level, a design-life level)
# against unadjusted ones, as CPU ratios within one run (median of `reps`).
# With the package installed:
#
#   Rscript bench/speed/cluster-speed.R [reps]     # default 5; writes cluster-speed-results.md

suppressPackageStartupMessages(library(qelvorn))
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[[1]]) else 5L
dir <- if (dir.exists("bench/speed")) "bench/speed" else "."

cpu <- function(expr) {
  t <- proc.time()
  force(expr)
  d <- proc.time() - t
  d[["user.self"]] + d[["sys.self"]]
}
timed <- function(f) {
  f()                                  # a warm-up run
  stats::median(vapply(seq_len(reps), function(i) cpu(f()), 0))
}

set.seed(7)
n <- 1e6
npy <- 365
a <- 0.5
z <- -1 / log(runif(n))
w <- log(c(z[1], (1 - a) * z[-1]))
t <- seq_len(n)
year <- (t - 1) %/% npy
d <- data.frame(y = cummax(w - t * log(a)) + t * log(a), dec = year / 100, year = year)
u <- unname(quantile(d$y, 0.99))

plain_fit <- function() pp_fit(y, u, npy, data = d, location = ~ dec)
cluster_fit <- function() pp_fit(y, u, npy, data = d, location = ~ dec, cluster = year)
t_plain <- timed(plain_fit)
t_cluster <- timed(cluster_fit)
fit <- plain_fit()
adj <- update(fit, cluster = year)
t_update <- timed(function() update(fit, cluster = year))

horizon <- data.frame(dec = rep(27.4 / 10, npy))
next10 <- data.frame(dec = rep(seq(27.4, 28.3, by = 0.1) / 10, each = npy))
cases <- list(
  "confint of the trend" = function(f) confint(f, "mu:dec"),
  "100-year level of one year (predict, profile)" = function(f) {
    predict(f, horizon, type = "return_level", periods = 100, interval = "profile")
  },
  "design-life level of 10 years" = function(f) design_life_level(f, next10, prob = 0.1))
rows <- vapply(names(cases), function(k) {
  tp <- timed(function() cases[[k]](fit))
  ta <- timed(function() cases[[k]](adj))
  sprintf("| %s | %.3f | %.3f | %.2f |", k, tp, ta, ta / tp)
}, "")

lines <- c("# The cost of clusters", "",
           sprintf("Run on %s, `Rscript bench/speed/cluster-speed.R %d` (median CPU seconds of %d runs after a warm-up; the machine is shared, so read the ratios).",
                   format(Sys.Date()), reps, reps), "",
           sprintf("n = %g daily observations of a max-autoregressive series, %d exceedances of the 99%% quantile, location ~ dec, %d yearly clusters.",
                   n, fit$n_exceed, adj$cluster$n), "",
           "| fit | CPU s | ratio to the fit without clusters |", "| --- | --- | --- |",
           sprintf("| without clusters | %.3f | 1 |", t_plain),
           sprintf("| with `cluster = year` | %.3f | %.2f |", t_cluster, t_cluster / t_plain),
           sprintf("| `update(fit, cluster = year)` (no refit) | %.3f | %.2f |", t_update, t_update / t_plain),
           "", "| interval | unadjusted CPU s | adjusted (Cholesky) CPU s | ratio |", "| --- | --- | --- | --- |",
           rows)
writeLines(lines, file.path(dir, "cluster-speed-results.md"))
cat(lines, sep = "\n")
