# Coverage of nominal 95% intervals for the 50-year design-life level at
# prob = 0.05 (the level the maximum over the next 50 years stays below with
# probability 0.95), profile likelihood against the delta method, by
# simulation from known models.  With the package installed:
#
#   Rscript bench/studies/design-life-coverage.R [replicates]   # default 2000 per setting
#   Rscript bench/studies/design-life-coverage.R --summarise    # tables from the saved runs
#
# The design of bench/coverage.R: each data set has 20 years of 100
# observations from the point-process model with mu = 10 + 0.15 year,
# sigma = 2 and shape 0.2 or -0.1, a fixed threshold with about 100
# exceedances, fitted with location = ~ year.  The horizon is the next 50
# years (years 21 to 70, 5000 rows); the truth solves
# sum_j t_j(z) / npy = -log(1 - prob) over its rows with the true parameters.
# Runs are saved in chunks to design-life-coverage.rds as they finish, so an
# interrupted run still gives a table (--summarise).

suppressPackageStartupMessages({
  library(qelvorn)
  library(parallel)
})
args <- commandArgs(trailingOnly = TRUE)
summarise_only <- "--summarise" %in% args
replicates <- if (length(args) && !summarise_only) as.integer(args[[1]]) else 2000L
dir <- if (dir.exists("bench/studies")) "bench/studies" else "."
store <- file.path(dir, "design-life-coverage.rds")

npy <- 100
n_years <- 20
horizon_years <- 50
prob <- 0.05
sigma <- 2
mu0 <- 10
slope <- 0.15
year <- rep(seq_len(n_years), each = npy)
future <- data.frame(year = rep(n_years + seq_len(horizon_years), each = npy))
settings <- data.frame(xi = c(0.2, -0.1))

exceed_prob <- function(u, mu, xi) 1 - exp(-(1 + xi * (u - mu) / sigma)^(-1 / xi) / npy)
threshold_for <- function(mu, xi) {
  bottom <- if (xi > 0) max(mu) - 0.9 * sigma / xi else min(mu) - 5
  top <- if (xi < 0) min(mu) - 0.999 * sigma / xi else max(mu) + 50
  stats::uniroot(function(u) sum(exceed_prob(u, mu, xi)) - 100, c(bottom, top),
                 tol = 1e-10)$root
}
# the true design-life level: sum_j t_j(z) / npy = -log(1 - prob)
true_level <- function(xi) {
  mu <- mu0 + slope * future$year
  hazard <- function(z) {
    w <- pmax(1 + xi * (z - mu) / sigma, 0)
    sum(ifelse(w > 0, w^(-1 / xi), if (xi < 0) 0 else Inf)) / npy + log1p(-prob)
  }
  lo <- if (xi < 0) min(mu) else max(mu)
  hi <- if (xi < 0) max(mu) - sigma / xi - 1e-9 else max(mu) + 1000
  stats::uniroot(hazard, c(lo, hi), tol = 1e-12)$root
}
simulate <- function(mu, xi) {
  e <- -npy * log(stats::runif(length(mu)))
  mu + sigma * expm1(-xi * log(e)) / xi
}

one_replicate <- function(xi, u, truth) {
  y <- simulate(mu0 + slope * year, xi)
  d <- data.frame(y = y, year = year)
  out <- c(n_exceed = sum(y > u), truth = truth, estimate = NA,
           profile_lower = NA, profile_upper = NA, delta_lower = NA, delta_upper = NA,
           failed = 1)
  res <- tryCatch({
    fit <- pp_fit(y, threshold = u, npy = npy, data = d, location = ~ year)
    prof <- design_life_level(fit, future, prob = prob)
    delta <- design_life_level(fit, future, prob = prob, interval = "delta")
    c(prof$level, prof$lower, prof$upper, delta$lower, delta$upper)
  }, warning = function(w) NULL, error = function(e) NULL)
  if (!is.null(res)) {
    out[c("estimate", "profile_lower", "profile_upper", "delta_lower", "delta_upper")] <- res
    out[["failed"]] <- 0
  }
  out
}

if (!summarise_only) {
  RNGkind("L'Ecuyer-CMRG")
  chunk <- 100L
  runs <- NULL
  start <- Sys.time()
  for (k in seq_len(ceiling(replicates / chunk))) {
    size <- min(chunk, replicates - (k - 1L) * chunk)
    for (i in seq_len(nrow(settings))) {
      xi <- settings$xi[[i]]
      u <- threshold_for(mu0 + slope * year, xi)
      truth <- true_level(xi)
      # mclapply does not advance the parent's stream: a seed per chunk and
      # setting, or every chunk would repeat the same data sets
      set.seed(20261217 + 1000L * k + i)
      r <- mclapply(seq_len(size), function(j) one_replicate(xi, u, truth), mc.cores = 2L,
                    mc.set.seed = TRUE)
      runs <- rbind(runs, data.frame(xi = xi, do.call(rbind, r)))
    }
    elapsed <- as.numeric(difftime(Sys.time(), start, units = "mins"))
    saveRDS(list(runs = runs, minutes = elapsed, date = format(Sys.Date())), store)
    cat(sprintf("%d of %d per setting done, %.1f minutes\n", nrow(runs) / nrow(settings),
                replicates, elapsed))
  }
}

saved <- readRDS(store)
all_runs <- saved$runs
summarise <- function(r, method) {
  ok <- r$failed == 0
  lo <- r[[paste0(method, "_lower")]][ok]
  hi <- r[[paste0(method, "_upper")]][ok]
  truth <- r$truth[ok]
  k <- sum(ok)
  cover <- mean(lo <= truth & truth <= hi)
  data.frame(method = method, n = k, coverage = cover, mc_se = sqrt(cover * (1 - cover) / k),
             below_lower = mean(truth < lo), above_upper = mean(truth > hi),
             median_width = stats::median(hi - lo), infinite_upper = sum(!is.finite(hi)))
}
table <- do.call(rbind, lapply(settings$xi, function(xi) {
  r <- all_runs[all_runs$xi == xi, ]
  cbind(xi = xi, truth = r$truth[[1]], mean_exceedances = round(mean(r$n_exceed), 1),
        failed = sum(r$failed), rbind(summarise(r, "profile"), summarise(r, "delta")))
}))
print(table, row.names = FALSE, digits = 4)
per_setting <- nrow(all_runs) / nrow(settings)

grDevices::png(file.path(dir, "design-life-coverage.png"), width = 800, height = 450)
labels <- sprintf("xi = %g", table$xi)
groups <- unique(labels)
x <- match(labels, groups) + ifelse(table$method == "profile", -0.1, 0.1)
graphics::plot(x, table$coverage, pch = ifelse(table$method == "profile", 19, 1),
               ylim = range(c(0.8, 1, table$coverage - 2 * table$mc_se)), xaxt = "n",
               xlim = c(0.5, length(groups) + 0.5), xlab = "",
               ylab = "Coverage of the design-life level",
               main = sprintf(paste("50-year design-life level at prob = 0.05, nominal 95%%",
                                    "intervals\n%d data sets per setting, about 100 exceedances each"),
                              per_setting))
graphics::axis(1, at = seq_along(groups), labels = groups)
graphics::arrows(x, table$coverage - 2 * table$mc_se, x, table$coverage + 2 * table$mc_se,
                 angle = 90, code = 3, length = 0.04)
graphics::abline(h = 0.95, lty = 2, col = "grey40")
graphics::legend("bottomleft", c("profile likelihood", "delta method", "+- 2 Monte Carlo s.e."),
                 pch = c(19, 1, NA), lty = c(NA, NA, 1), bty = "n")
grDevices::dev.off()

fmt <- function(v, d = 3) formatC(v, format = "f", digits = d)
md <- c(
  "# Coverage of 95% intervals for the 50-year design-life level",
  "",
  "    Rscript bench/studies/design-life-coverage.R [replicates]   # with the package installed",
  "    Rscript bench/studies/design-life-coverage.R --summarise    # tables from the saved runs",
  "",
  sprintf("Run of %s: %d data sets per setting (of %d asked), 2 cores, %.1f minutes.",
          saved$date, per_setting, replicates, saved$minutes),
  "",
  "Each data set: 20 years of 100 observations from the point-process model with",
  "mu = 10 + 0.15 year, sigma = 2 and the threshold that gives 100 exceedances in",
  "expectation, fitted with `location = ~ year`. The level is",
  "`design_life_level(fit, next 50 years, prob = 0.05)`: the level that the maximum",
  "over years 21 to 70 (5000 rows of the future covariate) stays below with",
  "probability 0.95; the truth solves the same equation with the true parameters.",
  "A data set whose fit or interval gave a warning or error counts as failed and is",
  "left out. `below_lower` / `above_upper`: how often the truth lies below / above the",
  "interval (2.5% each for an exact interval); `mc_se`: Monte Carlo standard error.",
  "",
  "| xi | true level | mean exceedances | failed | method | coverage | mc_se | below lower | above upper | median width | infinite upper |",
  "|---|---|---|---|---|---|---|---|---|---|---|",
  sprintf("| %g | %s | %s | %d | %s | %s | %s | %s | %s | %s | %d |", table$xi,
          fmt(table$truth, 2), fmt(table$mean_exceedances, 1), table$failed, table$method,
          fmt(table$coverage), fmt(table$mc_se), fmt(table$below_lower),
          fmt(table$above_upper), fmt(table$median_width, 2), table$infinite_upper),
  "",
  "![coverage](design-life-coverage.png)"
)
writeLines(md, file.path(dir, "design-life-coverage-results.md"))
cat("wrote", file.path(dir, "design-life-coverage-results.md"), "\n")
