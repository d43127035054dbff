# Coverage of nominal 95% intervals for the 100-year return level, profile
# likelihood against the delta method, by simulation from known models.
# With the package installed:
#
#   Rscript bench/studies/coverage.R [replicates]   # default 2000 per setting, 2 cores;
#                                           # rewrites bench/studies/coverage-results.md
#                                           # and bench/studies/coverage.png
#
# Each data set has 20 years of 100 observations drawn from the point-process
# model (an observation has distribution F^(1/100), F the GEV of a year) and a
# fixed threshold with about 100 exceedances.  Settings: shape 0.2 (a heavy
# tail, as the rain data's) and -0.1 (a light tail); a stationary model, and
# a location trend mu = 10 + 0.15 year, fitted with location = ~ year, where the
# interval is that of the level of year 20 (the last, a block of 100 rows
# passed to predict()).  The truth is the GEV level of the year.

suppressPackageStartupMessages({
  library(qelvorn)
  library(parallel)
})
args <- commandArgs(trailingOnly = TRUE)
replicates <- if (length(args)) as.integer(args[[1]]) else 2000L
npy <- 100
n_years <- 20
period <- 100
sigma <- 2
year <- rep(seq_len(n_years), each = npy)

gev_level <- function(T, mu, sigma, xi) mu + sigma * ((-log(1 - 1 / T))^(-xi) - 1) / xi
# per-observation exceedance probability 1 - F(u)^(1/npy)
exceed_prob <- function(u, mu, sigma, xi) {
  1 - exp(-(1 + xi * (u - mu) / sigma)^(-1 / xi) / npy)
}
# threshold with about 100 expected exceedances among the 2000 observations
threshold_for <- function(mu, xi) {
  # inside every observation's support: above max(mu) - sigma / xi for a
  # positive shape, below min(mu) - sigma / xi for a negative one
  bottom <- if (xi > 0) max(mu) - 0.9 * sigma / xi else min(mu) - 5
  top <- if (xi < 0) min(mu) - 0.999 * sigma / xi else max(mu) + 50
  stats::uniroot(function(u) sum(exceed_prob(u, mu, sigma, xi)) - 100,
                 c(bottom, top), tol = 1e-10)$root
}
simulate <- function(mu, xi) {
  e <- -npy * log(stats::runif(length(mu)))
  mu + sigma * expm1(-xi * log(e)) / xi
}

settings <- expand.grid(xi = c(0.2, -0.1), model = c("stationary", "trend"),
                        stringsAsFactors = FALSE)
settings$mu_slope <- ifelse(settings$model == "trend", 0.15, 0)

one_replicate <- function(s, u) {
  mu <- 10 + s$mu_slope * year
  truth <- gev_level(period, 10 + s$mu_slope * n_years, sigma, s$xi)
  y <- simulate(mu, s$xi)
  d <- data.frame(y = y, year = year)
  out <- c(n_exceed = sum(y > u), truth = truth,
           profile_lower = NA, profile_upper = NA, delta_lower = NA, delta_upper = NA,
           failed = 1)
  res <- tryCatch({
    if (s$model == "stationary") {
      fit <- pp_fit(y, threshold = u, npy = npy, data = d)
      prof <- return_levels(fit, period)
      delta <- return_levels(fit, period, interval = "delta")
    } else {
      fit <- pp_fit(y, threshold = u, npy = npy, data = d, location = ~ year)
      last <- d[year == n_years, "year", drop = FALSE]
      prof <- predict(fit, last, type = "return_level", periods = period, interval = "profile")
      delta <- predict(fit, last, type = "return_level", periods = period, interval = "delta")
    }
    c(prof$lower, prof$upper, delta$lower, delta$upper)
  }, warning = function(w) NULL, error = function(e) NULL)
  if (!is.null(res)) {
    out[c("profile_lower", "profile_upper", "delta_lower", "delta_upper")] <- res
    out[["failed"]] <- 0
  }
  out
}

RNGkind("L'Ecuyer-CMRG")
set.seed(20240611)
start <- Sys.time()
results <- lapply(seq_len(nrow(settings)), function(i) {
  s <- settings[i, ]
  u <- threshold_for(10 + s$mu_slope * year, s$xi)
  r <- mclapply(seq_len(replicates), function(k) one_replicate(s, u), mc.cores = 2L,
                mc.set.seed = TRUE)
  data.frame(setting = i, do.call(rbind, r))
})
elapsed <- as.numeric(difftime(Sys.time(), start, units = "mins"))
all_runs <- do.call(rbind, results)

summarise <- function(r, method) {
  ok <- r$failed == 0
  lo <- r[[paste0(method, "_lower")]][ok]
  hi <- r[[paste0(method, "_upper")]][ok]
  truth <- r$truth[ok]
  k <- sum(ok)
  cover <- mean(lo <= truth & truth <= hi)
  data.frame(method = method, n = k, coverage = cover,
             mc_se = sqrt(cover * (1 - cover) / k),
             below_lower = mean(truth < lo), above_upper = mean(truth > hi),
             median_width = stats::median(hi - lo),
             infinite_upper = sum(!is.finite(hi)))
}
table <- do.call(rbind, lapply(seq_len(nrow(settings)), function(i) {
  r <- all_runs[all_runs$setting == i, ]
  cbind(model = settings$model[i], xi = settings$xi[i],
        mean_exceedances = round(mean(r$n_exceed), 1), failed = sum(r$failed),
        rbind(summarise(r, "profile"), summarise(r, "delta")))
}))
print(table, row.names = FALSE, digits = 4)
cat(sprintf("%.1f minutes\n", elapsed))

dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[[1]]))) else file.path("bench", "studies")
})
grDevices::png(file.path(dir, "coverage.png"), width = 900, height = 450)
labels <- sprintf("%s\nxi = %g", table$model, table$xi)
groups <- unique(labels)
x <- match(labels, groups) + ifelse(table$method == "profile", -0.12, 0.12)
graphics::plot(x, table$coverage, pch = ifelse(table$method == "profile", 19, 1),
               ylim = range(c(0.85, 1, table$coverage - 2 * table$mc_se)), xaxt = "n",
               xlim = c(0.5, length(groups) + 0.5), xlab = "",
               ylab = "Coverage of the 100-year level",
               main = sprintf("Nominal 95%% intervals, %d data sets per setting, about 100 exceedances each",
                              replicates))
graphics::axis(1, at = seq_along(groups), labels = groups, padj = 0.5)
graphics::arrows(x, table$coverage - 2 * table$mc_se, x, table$coverage + 2 * table$mc_se,
                 angle = 90, code = 3, length = 0.04)
graphics::abline(h = 0.95, lty = 2, col = "grey40")
graphics::legend("bottomleft", c("profile likelihood", "delta method", "+- 2 Monte Carlo s.e."),
                 pch = c(19, 1, NA), lty = c(NA, NA, 1), bty = "n")
grDevices::dev.off()

fmt <- function(v, d = 3) formatC(v, format = "f", digits = d)
md <- c(
  "# Coverage of 95% intervals for the 100-year return level",
  "",
  "    Rscript bench/studies/coverage.R [replicates]    # with the package installed; rewrites this file and coverage.png",
  "",
  sprintf("Run of %s: %d data sets per setting, 2 cores, %.1f minutes.", format(Sys.Date()),
          replicates, elapsed),
  "",
  "Each data set: 20 years of 100 observations from the point-process model with",
  "sigma = 2 and the threshold that gives 100 exceedances in expectation. Stationary:",
  "mu = 10; trend: mu = 10 + 0.15 year, fitted with `location = ~ year`, and the level",
  "is that of year 20 (`predict(fit, rows of year 20, type = \"return_level\")`). A data",
  "set whose fit or interval gave a warning or error counts as failed and is left out.",
  "`below_lower` / `above_upper`: how often the truth lies below / above the interval",
  "(2.5% each for an exact interval); `mc_se`: Monte Carlo standard error of the coverage.",
  "",
  "| model | xi | mean exceedances | failed | method | coverage | mc_se | below lower | above upper | median width | infinite upper |",
  "|---|---|---|---|---|---|---|---|---|---|---|",
  sprintf("| %s | %g | %s | %d | %s | %s | %s | %s | %s | %s | %d |", table$model, table$xi,
          fmt(table$mean_exceedances, 1), table$failed, table$method, fmt(table$coverage),
          fmt(table$mc_se), fmt(table$below_lower), fmt(table$above_upper),
          fmt(table$median_width, 2), table$infinite_upper),
  "",
  "![coverage](coverage.png)"
)
writeLines(md, file.path(dir, "coverage-results.md"))
cat("wrote", file.path(dir, "coverage-results.md"), "\n")
