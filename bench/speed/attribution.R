# The cost of risk ratios and changes in intensity, as ratios to one fit
# within one run, and of attribution layers on a grid against the same grid
# with return levels; and, where climextRemes (a peer, with extRemes) is
# found in a scratch library, risk ratios against it.  With qelvorn on R_LIBS:
#
#   QELVORN_PEERS=/tmp/peers-att:/tmp/peers R_LIBS=LIB Rscript bench/speed/attribution.R
#       # rewrites bench/speed/attribution-results.md
#
# A. One station: 50 years of daily values (npy 365) with a location trend
#    in the decimal year, dated (time = date), threshold at the 98%
#    quantile.  Timed (elapsed, best of 5): the fit; risk_ratio() of the
#    record's largest day in its own year against the first year, profile
#    and delta; intensity_change() at period 100, profile.
# B. A grid of SIDE x SIDE cells (default 20; the issue's grid bench is
#    100 x 100 on 2 workers, bench/speed/grid.R) of 30 years of daily
#    values, fitted one cell after another in this process: with the 2019
#    100-year level and its profile interval, and the same with attribution
#    layers (z = 45, 2019 against 1990).
# C. Against climextRemes (never a dependency):
#    1. Two data sets (30 years of 365 days each, mu 10.6 and 10, sigma 2,
#       shape -0.1 and 0.05): calc_riskRatio_pot() fits one model to each;
#       ours is one fit in which location, log scale and shape each depend
#       on the period, which equals the two separate fits.  RR, its delta
#       and likelihood-ratio intervals (95%) with their optimiser at a
#       tight tolerance (both at the same optimum), and the time of each
#       route (their defaults).
#    2. One trend fit (50 years of 100 observations, mu = 10 + 0.03 year):
#       log RR of year 49 against year 0 and its delta standard error, from
#       calc_logReturnProbDiff_fevd() on an extRemes fevd() fit, against ours.

peers <- strsplit(Sys.getenv("QELVORN_PEERS", "/tmp/peers-att:/tmp/peers"), ":")[[1]]
suppressPackageStartupMessages(library(qelvorn))
dir <- if (dir.exists("bench/speed")) "bench/speed" else "."
side <- as.integer(Sys.getenv("SIDE", "20"))
best_of <- function(expr, n = 5) {
  expr <- substitute(expr)
  env <- parent.frame()
  times <- numeric(n)
  for (i in seq_len(n)) {
    t0 <- proc.time()[["elapsed"]]
    value <- eval(expr, env)
    times[i] <- proc.time()[["elapsed"]] - t0
  }
  list(value = value, seconds = min(times))
}
md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
simulate_y <- function(mu, sigma, xi, npy) {
  e <- -npy * log(runif(length(mu)))
  mu + sigma * expm1(-xi * log(e)) / xi
}

# ---- A. one station ------------------------------------------------------------
set.seed(3202)
date <- seq(as.Date("1970-01-01"), as.Date("2019-12-31"), by = "day")
d <- data.frame(date = date, year = 1970 + as.numeric(date - as.Date("1970-01-01")) / 365.25)
d$y <- simulate_y(20 + 0.04 * (d$year - 1970), 4, 0.05, 365.25)
u <- unname(quantile(d$y, 0.98))
fit <- pp_fit(y, threshold = u, data = d, time = date, location = ~ year)
top <- d[which.max(d$y), ]
event <- list(value = top$y, time = top$date)
runs <- list(
  fit = best_of(pp_fit(y, threshold = u, data = d, time = date, location = ~ year)),
  rr_profile = best_of(risk_ratio(fit, event = event, counterfactual = 1970)),
  rr_delta = best_of(risk_ratio(fit, event = event, counterfactual = 1970, interval = "delta")),
  rr_plain_rows = best_of(risk_ratio(fit, top$y, data.frame(year = 2019.5), data.frame(year = 1970.5))),
  intensity = best_of(intensity_change(fit, period = 100, factual = data.frame(year = 2019.5),
                                       counterfactual = data.frame(year = 1970.5))))
station <- data.frame(run = names(runs), seconds = vapply(runs, `[[`, 0, "seconds"))
station$ratio_to_fit <- round(station$seconds / station$seconds[1], 2)
print(station, row.names = FALSE)
print(runs$rr_profile$value)

# ---- B. grid -------------------------------------------------------------------
grid_rows <- NULL
if (requireNamespace("terra", quietly = TRUE)) {
  set.seed(3203)
  days <- seq(as.Date("1990-01-01"), as.Date("2019-12-31"), by = "day")
  n_cells <- side * side
  year <- as.numeric(format(days, "%Y")) - 1990
  mu <- outer(seq(20, 30, length.out = n_cells), rep(1, length(days))) +
    outer(seq(0, 0.1, length.out = n_cells), year)
  y <- mu + 5 * expm1(-0.1 * log(-365 * log(matrix(runif(length(mu)), n_cells)))) / 0.1
  r <- terra::rast(nrows = side, ncols = side, nlyrs = length(days), xmin = 0, xmax = side,
                   ymin = 0, ymax = side)
  terra::values(r) <- y
  terra::time(r) <- days
  q98 <- function(v) stats::quantile(v, 0.98, na.rm = TRUE, names = FALSE)
  att <- list(z = 45, factual = data.frame(year = 2019.5), counterfactual = data.frame(year = 1990.5))
  grid_runs <- list(
    fit = best_of(pp_fit_grid(r, q98, location = ~ year), n = 1),
    levels = best_of(pp_fit_grid(r, q98, location = ~ year, periods = 100), n = 1),
    levels_attribution = best_of(pp_fit_grid(r, q98, location = ~ year, periods = 100,
                                             attribution = att), n = 1))
  grid_rows <- data.frame(run = names(grid_runs), seconds = vapply(grid_runs, `[[`, 0, "seconds"))
  grid_rows$ratio_to_levels <- round(grid_rows$seconds / grid_rows$seconds[2], 2)
  status <- terra::values(grid_runs$levels_attribution$value[["status"]])
  rr_upper_cells <- terra::values(grid_runs$levels_attribution$value[["rr_upper"]])
  print(grid_rows, row.names = FALSE)
}

# ---- C. against climextRemes ---------------------------------------------------
peer_lines <- character(0)
.libPaths(c(.libPaths(), peers))
if (requireNamespace("climextRemes", quietly = TRUE) && requireNamespace("extRemes", quietly = TRUE)) {
  # 1. two data sets: two fits of theirs, one of ours with every parameter by period
  set.seed(3201)
  npy <- 365
  n_years <- 30
  y1 <- simulate_y(rep(10.6, npy * n_years), 2, -0.1, npy)
  y0 <- simulate_y(rep(10, npy * n_years), 2, 0.05, npy)
  u <- unname(quantile(c(y1, y0), 0.98))
  z <- 17
  peer <- best_of(climextRemes::calc_riskRatio_pot(
    returnValue = z, y1 = y1[y1 > u], y2 = y0[y0 > u], threshold1 = u, threshold2 = u,
    nBlocks1 = n_years, nBlocks2 = n_years, ciLevel = 0.95, ciType = c("delta", "lrt")), n = 3)
  # the numbers at optim's tight tolerance, where both reach the same optimum
  # (at its default, optim stops where the nllh is 3e-6 above ours, and RR
  # moves by 1e-3 along the flat likelihood)
  p <- climextRemes::calc_riskRatio_pot(
    returnValue = z, y1 = y1[y1 > u], y2 = y0[y0 > u], threshold1 = u, threshold2 = u,
    nBlocks1 = n_years, nBlocks2 = n_years, ciLevel = 0.95, ciType = c("delta", "lrt"),
    getParams = TRUE, optimControl = list(reltol = 1e-14, maxit = 5000))
  peer_fits <- p
  block_risk <- function(par) {
    par <- unname(par)
    -expm1(-(1 + par[3] * (z - par[1]) / par[2])^(-1 / par[3]))
  }
  peer_par <- lapply(peer_fits[c("fit1", "fit2")], `[[`, "mle")
  peer_nllh <- sum(vapply(peer_fits[c("fit1", "fit2")], `[[`, 0, "nllh"))
  d2 <- data.frame(period = factor(rep(c("factual", "counterfactual"), each = npy * n_years)))
  f1 <- data.frame(period = "factual")
  f0 <- data.frame(period = "counterfactual")
  ours <- best_of({
    two <- pp_fit(c(y1, y0), threshold = u, npy = npy, data = d2, location = ~ period,
                  scale = ~ period, shape = ~ period)
    list(profile = risk_ratio(two, z, f1, f0), delta = risk_ratio(two, z, f1, f0, interval = "delta"))
  }, n = 3)
  two_fit <- best_of(pp_fit(c(y1, y0), threshold = u, npy = npy, data = d2, location = ~ period,
                            scale = ~ period, shape = ~ period), n = 3)
  o <- ours$value
  versus <- data.frame(
    quantity = c("negative log-likelihood (both optima)", "RR", "se of log RR",
                 "delta lower", "delta upper", "LR lower", "LR upper"),
    climextRemes = c(peer_nllh, p$riskRatio, p$se_logRiskRatio, p$ci_riskRatio_delta, p$ci_riskRatio_lrt),
    qelvorn = c(-as.numeric(logLik(two_fit$value)), o$profile$table$rr,
                o$profile$table$se_log_rr, o$delta$table$lower, o$delta$table$upper,
                o$profile$table$lower, o$profile$table$upper))
  plain_rr <- block_risk(peer_par$fit1) / block_risk(peer_par$fit2)
  versus$relative_difference <- signif(versus$qelvorn / versus$climextRemes - 1, 3)
  versus$climextRemes <- signif(versus$climextRemes, 8)
  versus$qelvorn <- signif(versus$qelvorn, 8)
  print(versus, row.names = FALSE)
  times <- data.frame(route = c("climextRemes calc_riskRatio_pot (2 fits, delta + LR intervals)",
                                "qelvorn pp_fit + risk_ratio (profile and delta)",
                                "qelvorn pp_fit alone"),
                      seconds = c(peer$seconds, ours$seconds, two_fit$seconds))
  times$peer_over_ours <- round(peer$seconds / times$seconds, 1)
  print(times, row.names = FALSE)

  # 2. one trend fit: log RR and its delta standard error
  set.seed(3204)
  npy <- 100
  year <- rep(0:49, each = npy)
  y <- simulate_y(10 + 0.03 * year, 2, -0.1, npy)
  u <- unname(quantile(y, 0.95))
  ex <- y > u
  trend_peer <- climextRemes::fit_pot(y[ex], x = data.frame(year = 0:49), threshold = u,
                                      locationFun = ~ year, nBlocks = 50, blockIndex = year[ex],
                                      firstBlock = 0, returnValue = 18, getParams = TRUE,
                                      xNew = data.frame(year = 49), xContrast = data.frame(year = 0),
                                      optimControl = list(reltol = 1e-14, maxit = 5000))
  trend <- pp_fit(y, threshold = u, npy = npy, data = data.frame(year = year), location = ~ year)
  rr <- risk_ratio(trend, 18, data.frame(year = 49), data.frame(year = 0), interval = "delta")$table
  within <- data.frame(
    quantity = c("negative log-likelihood", "log RR", "se of log RR"),
    climextRemes = signif(c(trend_peer$nllh, trend_peer$logReturnProbDiff, trend_peer$se_logReturnProbDiff), 8),
    qelvorn = signif(c(-as.numeric(logLik(trend)), log(rr$rr), rr$se_log_rr), 8))
  within$relative_difference <- signif(within$qelvorn / within$climextRemes - 1, 3)
  print(within, row.names = FALSE)
  peer_lines <- c(
    "## C. Against climextRemes (scratch library, never a dependency)",
    "",
    sprintf("climextRemes %s, extRemes %s.", utils::packageVersion("climextRemes"),
            utils::packageVersion("extRemes")),
    "",
    "### 1. Two data sets: their two fits against our one fit with every parameter by period (z = 17)",
    "",
    "Their numbers with `optimControl = list(reltol = 1e-14)`; the timing below uses their defaults.",
    "",
    md_table(versus),
    "",
    sprintf(paste("At climextRemes' own optima, p = 1 - exp(-t(z)) per year gives RR = %.8g against its",
                  "reported %.8g (relative difference %.2g): the same formula; differences in the table",
                  "come from where the optimisers stop."), plain_rr, p$riskRatio, plain_rr / p$riskRatio - 1),
    "",
    md_table(times),
    "",
    "### 2. One trend fit: log RR of year 49 against year 0 at z = 18, with its delta standard error",
    "",
    md_table(within),
    "")
}

lines <- c(
  "# Speed of risk ratios and changes in intensity",
  "",
  sprintf("Run on %s by `Rscript bench/speed/attribution.R` (design in its header);", format(Sys.time(), "%Y-%m-%d %H:%M")),
  sprintf("load average before the write: %s. Elapsed seconds, best of 5 (the grid runs: once).",
          paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")),
  "",
  "## A. One station (50 years of daily values, location trend)",
  "",
  md_table(station),
  "",
  "`rr_profile`: risk_ratio() of the largest day in its own year (365 rows an average year) against 1970, with its profile interval;",
  "`rr_plain_rows`: the same with one row a year (data frames of the covariate).",
  "")
if (!is.null(grid_rows)) {
  lines <- c(lines,
    sprintf("## B. Grid of %d x %d cells, 30 years of daily values, one process", side, side),
    "",
    md_table(grid_rows),
    "",
    sprintf("Cells ok: %d of %d; cells whose RR upper end is infinite: %d; NA: %d.",
            sum(status == 0, na.rm = TRUE), length(status), sum(is.infinite(rr_upper_cells)),
            sum(is.na(rr_upper_cells))),
    "")
}
writeLines(c(lines, peer_lines), file.path(dir, "attribution-results.md"))
