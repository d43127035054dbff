# Coverage of nominal 95% profile-likelihood intervals for a dependent
# series fitted to all its exceedances, with and without the adjustment for
# yearly clusters, beside the declustered fit.  With the package installed:
#
#   QELVORN_STUDY_N=300 Rscript bench/studies/cluster-coverage.R   # default 1000 data sets
#   Rscript bench/studies/cluster-coverage.R --summarise           # tables from the saved runs
#
# Setting "armax": 30 years of 365 daily values of a max-autoregressive
# process X_t = max(a X_{t-1}, (1 - a) Z_t), Z_t unit Frechet, a = 0.5
# (extremal index 0.5), on the log scale (standard Gumbel margins) plus a
# trend b = 0.3 per decade, constant within each calendar year:
#   y_t = log X_t + b dec_t,  dec_t = floor(year_t) / 10.
# All exceedances of the 98% quantile are fitted with location = ~ dec;
# clusters are the years.  The point-process model of one day is then
# correctly specified (mu = log 365 + b dec, sigma = 1, xi = 0), and the
# maximum of a calendar year is exact: P(M <= v) = exp(-(1 + 364 (1 - a))
# exp(-(v - b dec))), since X_t <= c for every day of a block exactly when
# the block's first value and (1 - a) Z_t of each later day are.  So the
# 100-year level of the last year (dec = 2.9) is
#   v = b 2.9 + log((1 + 364 (1 - a)) / -log(0.99)).
# Beside the 30 years, QELVORN_STUDY_YEARS=100 runs a longer record (setting
# "armax-100y"), to see how the coverage moves with the number of clusters.
# Intervals: the trend coefficient b; the last year's 100-year level with
# extremal_index = 0.5 (the fits to all exceedances) or without (the
# declustered fit, runs declustering with run length 3, which models the
# clusters' maxima).
# Setting "independent": a = 0 (independent days, extremal index 1), one
# row per cluster: the adjusted intervals should be those of the model.
# Runs are saved to cluster-coverage.rds chunk by chunk.

suppressPackageStartupMessages(library(qelvorn))
args <- commandArgs(trailingOnly = TRUE)
summarise_only <- "--summarise" %in% args
n_sets <- as.integer(Sys.getenv("QELVORN_STUDY_N", "1000"))
n_independent <- as.integer(Sys.getenv("QELVORN_STUDY_N_INDEPENDENT", max(20, n_sets %/% 5)))
dir <- if (dir.exists("bench/studies")) "bench/studies" else "."
store <- file.path(dir, "cluster-coverage.rds")

npy <- 365
# (QELVORN_STUDY_YEARS: a longer record, as setting "armax-<years>y", to see
# how the coverage moves with the number of clusters)
n_years <- as.integer(Sys.getenv("QELVORN_STUDY_YEARS", "30"))
suffix <- if (n_years == 30L) "" else sprintf("-%dy", n_years)
# (QELVORN_STUDY_ADJUST: the adjustment, "cholesky" by default; another one
# is stored as setting "armax-<adjustment>")
adjustment <- Sys.getenv("QELVORN_STUDY_ADJUST", "cholesky")
if (adjustment != "cholesky") suffix <- paste0(suffix, "-", adjustment)
b <- 0.3
dec <- rep(seq(0, n_years - 1), each = npy) / 10
last_dec <- (n_years - 1) / 10
last_year <- data.frame(dec = rep(last_dec, npy))
run_length <- 3

armax <- function(n, a) {
  z <- -1 / log(stats::runif(n))
  if (a == 0) return(log(z))
  # X_t = max(a X_{t-1}, (1 - a) Z_t) by a running maximum on the log scale:
  # log X_t = max over s <= t of log((1 - a) Z_s) + (t - s) log a (and the
  # unit Frechet start X_1 = Z_1)
  w <- log(c(z[1], (1 - a) * z[-1]))
  t <- seq_along(w)
  cummax(w - t * log(a)) + t * log(a)
}
true_level <- function(a) b * last_dec + log((1 + 364 * (1 - a)) / -log(0.99))

one_set <- function(i, a, cluster_rows) {
  set.seed(1e5 * (a > 0) + i)
  y <- armax(n_years * npy, a) + b * dec
  u <- unname(stats::quantile(y, 0.98))
  d <- data.frame(y = y, dec = dec, year = dec * 10)
  out <- list()
  fit <- tryCatch(suppressWarnings(pp_fit(y, u, npy, data = d, location = ~ dec)),
                  error = function(e) NULL)
  if (is.null(fit)) return(NULL)
  clusters <- if (cluster_rows) seq_len(nrow(d)) else d$year
  adjusted <- suppressWarnings(update(fit, cluster = clusters, adjust = adjustment))
  theta <- if (a > 0) 1 - a else 1
  truth <- true_level(a)
  interval <- function(f, method, ei = theta) {
    ci <- tryCatch(suppressWarnings(confint(f, "mu:dec")), error = function(e) c(NA, NA))
    rl <- tryCatch(suppressWarnings(predict(f, last_year, type = "return_level", periods = 100,
                                            interval = "profile", extremal_index = ei)),
                   error = function(e) list(lower = NA, upper = NA, level = NA))
    data.frame(method = method, quantity = c("trend", "level"),
               estimate = c(unname(coef(f)[["mu:dec"]]), rl$level),
               lower = c(ci[[1]], rl$lower), upper = c(ci[[2]], rl$upper),
               truth = c(b, truth))
  }
  res <- rbind(interval(fit, "unadjusted"), interval(adjusted, "adjusted"))
  if (a > 0) {
    dc <- tryCatch(suppressWarnings(pp_fit(decluster(y, u, run = run_length), npy = npy,
                                           data = d, location = ~ dec)),
                   error = function(e) NULL)
    if (!is.null(dc)) res <- rbind(res, interval(dc, "declustered", ei = 1))
  }
  res$set <- i
  res
}

run_setting <- function(name, a, n, cluster_rows) {
  done <- if (file.exists(store)) readRDS(store) else list()
  have <- done[[name]]
  start <- if (is.null(have)) 1L else max(have$set) + 1L
  if (start > n) return(invisible())
  t0 <- proc.time()[["elapsed"]]
  for (chunk in split(seq(start, n), ceiling(seq(start, n) / 25))) {
    rows <- do.call(rbind, lapply(chunk, one_set, a = a, cluster_rows = cluster_rows))
    done <- if (file.exists(store)) readRDS(store) else list()
    done[[name]] <- rbind(done[[name]], rows)
    saveRDS(done, store)
    cat(sprintf("%s: %d sets, %.0f s\n", name, max(chunk), proc.time()[["elapsed"]] - t0))
  }
}

summarise <- function() {
  done <- readRDS(store)
  tab <- do.call(rbind, lapply(names(done), function(name) {
    r <- done[[name]]
    r$covered <- r$lower <= r$truth & r$truth <= r$upper
    r$width <- r$upper - r$lower
    agg <- lapply(split(r, list(r$method, r$quantity), drop = TRUE), function(g) {
      ok <- !is.na(g$covered)
      p <- mean(g$covered[ok])
      data.frame(setting = name, quantity = g$quantity[[1]], method = g$method[[1]],
                 sets = length(unique(g$set)), solved = sum(ok), coverage = p,
                 mc_se = sqrt(p * (1 - p) / sum(ok)),
                 median_width = stats::median(g$width[ok & is.finite(g$width)]),
                 infinite = sum(ok & !is.finite(g$width)))
    })
    do.call(rbind, agg)
  }))
  rownames(tab) <- NULL
  tab
}

if (!summarise_only) {
  run_setting(paste0("armax", suffix), 0.5, n_sets, cluster_rows = FALSE)
  if (n_independent > 0L) run_setting(paste0("independent", suffix), 0, n_independent, cluster_rows = TRUE)
}
tab <- summarise()
print(tab, digits = 3)

# the plot: coverage with its Monte Carlo interval, by setting, quantity and method
png(file.path(dir, "cluster-coverage.png"), width = 1000, height = 120 + 22 * nrow(tab), res = 110)
op <- par(mar = c(4, 16, 1, 1))
lab <- sprintf("%s, %s: %s (%d)", tab$setting, tab$quantity, tab$method, tab$solved)
at <- rev(seq_len(nrow(tab)))
plot(tab$coverage, at, xlim = range(c(0.5, 1, tab$coverage - 2 * tab$mc_se)), yaxt = "n",
     type = "n", xlab = "coverage of nominal 95% profile intervals (+- 2 Monte Carlo se)", ylab = "")
rect(0.93, 0, 0.97, nrow(tab) + 1, col = "grey90", border = NA)
points(tab$coverage, at, pch = 19, col = ifelse(tab$method == "adjusted", "black", "grey40"))
segments(tab$coverage - 2 * tab$mc_se, at, pmin(1, tab$coverage + 2 * tab$mc_se), at)
axis(2, at = at, labels = lab, las = 1, cex.axis = 0.8)
abline(v = 0.95, lty = 2)
par(op)
invisible(dev.off())

fmt <- function(x, d) formatC(x, format = "f", digits = d)
md <- c("# Coverage of intervals adjusted for yearly clusters", "",
        sprintf("Written by `bench/studies/cluster-coverage.R` on %s from the runs saved in cluster-coverage.rds (the data sets run per setting are in the column `sets`; the design is in the script's header).",
                format(Sys.Date())), "",
        "| setting | quantity | method | sets | solved | coverage | Monte Carlo se | median width | infinite |",
        "| --- | --- | --- | --- | --- | --- | --- | --- | --- |",
        sprintf("| %s | %s | %s | %d | %d | %s | %s | %s | %d |", tab$setting, tab$quantity,
                tab$method, tab$sets, tab$solved, fmt(tab$coverage, 3), fmt(tab$mc_se, 3),
                fmt(tab$median_width, 3), tab$infinite),
        "", "![coverage](cluster-coverage.png)")
writeLines(md, file.path(dir, "cluster-coverage-results.md"))
