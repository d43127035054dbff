# Coverage of nominal 95% intervals for the log risk ratio, profile
# likelihood against the delta method, by simulation from a known model, in
# the design of Paciorek, Stone & Wehner (2018): 50 years, a location trend,
# events of 20- and 100-year rarity in the factual climate.  With the
# package installed:
#
#   N_DATASETS=200 Rscript bench/studies/attribution-coverage.R
#       # default N_DATASETS = 1000 per setting; rewrites
#       # bench/studies/attribution-coverage-results.md and attribution-coverage.png
#
# Each data set: 50 years of 100 observations from the point-process model
# with mu = 10 + 0.03 year (year 0..49), sigma = 2, shape -0.1 or 0.1, the
# threshold at the 95% quantile of the data, fitted with location = ~ year.
# The factual climate is year 49, the counterfactual year 0 (one row a
# year); z is the true level that year 49 exceeds with probability 1/20 or
# 1/100.  The truth is p1 / p0 at the true parameters.  An interval covers
# when it holds the true RR (infinite ends included).

suppressPackageStartupMessages(library(qelvorn))
n_datasets <- as.integer(Sys.getenv("N_DATASETS", "1000"))
dir <- if (dir.exists("bench/studies")) "bench/studies" else "."
npy <- 100
n_years <- 50
year <- rep(0:(n_years - 1), each = npy)
b0 <- 10
b1 <- 0.03
sigma <- 2
rarities <- c(20, 100)

gev_level <- function(T, mu, sigma, xi) mu + sigma * ((-log(1 - 1 / T))^(-xi) - 1) / xi
risk <- function(z, mu, sigma, xi) -expm1(-pmax(1 + xi * (z - mu) / sigma, 0)^(-1 / xi))
simulate_y <- function(mu, sigma, xi) {
  e <- -npy * log(runif(length(mu)))
  mu + sigma * expm1(-xi * log(e)) / xi
}

one_setting <- function(xi, seed) {
  set.seed(seed)
  mu1 <- b0 + b1 * (n_years - 1)
  z <- gev_level(rarities, mu1, sigma, xi)
  truth <- risk(z, mu1, sigma, xi) / risk(z, b0, sigma, xi)
  rows <- vector("list", n_datasets)
  t0 <- proc.time()[["elapsed"]]
  for (k in seq_len(n_datasets)) {
    y <- simulate_y(b0 + b1 * year, sigma, xi)
    u <- unname(quantile(y, 0.95))
    fit <- tryCatch(pp_fit(y, threshold = u, npy = npy, data = data.frame(year = year),
                           location = ~ year), error = function(e) NULL)
    if (is.null(fit) || fit$convergence$code != 0L) next
    f1 <- data.frame(year = n_years - 1)
    f0 <- data.frame(year = 0)
    prof <- suppressWarnings(risk_ratio(fit, z, f1, f0)$table)
    delta <- risk_ratio(fit, z, f1, f0, interval = "delta")$table
    rows[[k]] <- data.frame(xi = xi, rarity = rarities, truth = truth, rr = prof$rr,
                            p_lower = prof$lower, p_upper = prof$upper,
                            d_lower = delta$lower, d_upper = delta$upper)
  }
  out <- do.call(rbind, rows)
  attr(out, "seconds") <- proc.time()[["elapsed"]] - t0
  out
}

runs <- list(one_setting(-0.1, 1), one_setting(0.1, 2))
res <- do.call(rbind, runs)
seconds <- sum(vapply(runs, attr, 0, "seconds"))
covers <- function(lo, hi, truth) !is.na(lo) & !is.na(hi) & lo <= truth & truth <= hi
res$profile <- covers(res$p_lower, res$p_upper, res$truth)
res$delta <- covers(res$d_lower, res$d_upper, res$truth)
res$open <- is.na(res$p_lower) | is.na(res$p_upper)
res$infinite <- is.infinite(res$p_upper)
summary_table <- do.call(rbind, lapply(split(res, list(res$xi, res$rarity)), function(s) {
  n <- nrow(s)
  se <- function(p) sqrt(p * (1 - p) / n)
  data.frame(shape = s$xi[1], rarity = s$rarity[1], true_rr = signif(s$truth[1], 4), n = n,
             profile = round(mean(s$profile), 3), profile_se = round(se(mean(s$profile)), 3),
             profile_found = round(mean(s$profile[!s$open]), 3),
             delta = round(mean(s$delta), 3), delta_se = round(se(mean(s$delta)), 3),
             infinite_upper = sum(s$infinite), undefined = sum(is.nan(s$rr)),
             no_end = sum(s$open))
}))
print(summary_table, row.names = FALSE)

png(file.path(dir, "attribution-coverage.png"), width = 800, height = 450)
m <- rbind(profile = summary_table$profile, delta = summary_table$delta)
colnames(m) <- sprintf("xi %g, %d-yr", summary_table$shape, summary_table$rarity)
bp <- barplot(m, beside = TRUE, ylim = c(0.8, 1), xpd = FALSE, legend.text = TRUE,
              args.legend = list(x = "topright", bty = "n"),
              main = sprintf("Coverage of 95%% intervals for log RR (%d data sets per setting)", n_datasets),
              ylab = "coverage")
abline(h = c(0.93, 0.95, 0.97), lty = c(3, 2, 3))
dev.off()

lines <- c(
  "# Coverage of 95% intervals for the log risk ratio",
  "",
  "Written by `bench/studies/attribution-coverage.R` (design in its header):",
  "50 years of 100 observations, mu = 10 + 0.03 year, sigma = 2, factual year 49 against",
  "counterfactual year 0, z the true 20- and 100-year level of year 49.",
  "",
  sprintf("Run: `N_DATASETS=%d Rscript bench/studies/attribution-coverage.R` on %s,", n_datasets,
          format(Sys.Date())),
  sprintf("%.0f s elapsed for both shapes. %s", seconds,
          if (n_datasets >= 1000) sprintf("%d data sets per setting, the issue's size.", n_datasets) else
            sprintf("**%d data sets per setting were run, not the 1000 of the issue.**", n_datasets)),
  "The coverage's Monte Carlo standard error is given.",
  "",
  "| shape | rarity | true RR | data sets | profile | (se) | profile, both ends found | delta | (se) | infinite upper | undefined | no end |",
  "|---|---|---|---|---|---|---|---|---|---|---|---|",
  apply(summary_table, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")),
  "",
  "`infinite upper`: profile intervals whose upper end is infinite (p0 can reach 0 within the",
  "cut-off, or z lies above the counterfactual's upper end point at the estimate); `undefined`:",
  "data sets whose fitted shape puts z above both climates' upper end points (p1 = p0 = 0, RR",
  "undefined, no interval); `no end`: intervals with an end not computed, those included",
  "(counted as not covering in `profile`, left out of `profile, both ends found`). The delta",
  "interval is NA wherever p0 = 0 at the estimate.")
writeLines(lines, file.path(dir, "attribution-coverage-results.md"))
