# Speed of profile-likelihood intervals of return levels on the rain data
# (threshold 30, 365 observations per year), with the package installed:
#
#   Rscript bench/speed/profile-speed.R          # writes bench/speed/profile-speed-results.md
#
# Cases: three periods (10, 100, 1000 years) of the stationary fit; the 48
# yearly blocks times the same three periods of the fit with a location
# trend, year = (seq_along(rain) - 1) / 365.25.  Times are medians of
# several runs, each also as a ratio to one pp_fit() of the same model
# timed in the same run (the machine is shared, so seconds drift while
# ratios hold).  A separate, traced run counts the Newton runs of the end-point solver (one
# solve of an end from one start) and the calls of the likelihood kernels and of the path kernel.

suppressPackageStartupMessages(library(qelvorn))
ns <- asNamespace("qelvorn")
data(rain)
year <- (seq_along(rain) - 1) / 365.25
d <- data.frame(year = year)
periods <- c(10, 100, 1000)

fit_stationary <- function() pp_fit(rain, threshold = 30, npy = 365)
fit_trend <- function() pp_fit(rain, threshold = 30, npy = 365, data = d, location = ~ year)
stationary <- fit_stationary()
trend <- fit_trend()

median_time <- function(expr_fn, runs) {
  t <- vapply(seq_len(runs), function(i) {
    gc()
    system.time(expr_fn())[["elapsed"]]
  }, 0)
  stats::median(t)
}

cases <- list(
  list(name = "stationary, 3 periods", fit = stationary, refit = fit_stationary, runs = 11L),
  list(name = "trend, 48 blocks x 3 periods", fit = trend, refit = fit_trend, runs = 3L)
)

# counts, in a traced run
counter <- new.env()
count <- function(what) {
  trace(what, bquote(counter[[.(what)]] <- counter[[.(what)]] + 1L), where = ns,
        print = FALSE)
}
for (what in c("newton_end", "kernel_call", "kernel_block_max")) count(what)

rows <- list()
for (case in cases) {
  for (what in c("newton_end", "kernel_call", "kernel_block_max")) counter[[what]] <- 0L
  rl <- return_levels(case$fit, periods)
  n_bounds <- 2L * nrow(rl)
  counts <- as.list(counter)
  rows[[case$name]] <- list(rl = rl, counts = counts, n_bounds = n_bounds)
}
for (what in c("newton_end", "kernel_call", "kernel_block_max")) {
  untrace(what, where = ns)
}

# times, untraced
for (case in cases) {
  t_profile <- median_time(function() return_levels(case$fit, periods), case$runs)
  t_fit <- median_time(case$refit, 11L)
  rows[[case$name]]$t_profile <- t_profile
  rows[[case$name]]$t_fit <- t_fit
}

table <- do.call(rbind, lapply(names(rows), function(nm) {
  r <- rows[[nm]]
  data.frame(case = nm, bounds = r$n_bounds,
             newton_runs = r$counts$newton_end,
             runs_per_bound = round(r$counts$newton_end / r$n_bounds, 2),
             likelihood_kernel_calls = r$counts$kernel_call,
             path_kernel_calls = r$counts$kernel_block_max,
             seconds = round(r$t_profile, 3), one_fit_seconds = round(r$t_fit, 3),
             ratio_to_one_fit = round(r$t_profile / r$t_fit, 1))
}))
print(table, row.names = FALSE)

rain_100 <- rows[[1]]$rl
print(rain_100)
trend_rl <- rows[[2]]$rl

md <- c(
  "# Profile intervals of return levels: speed",
  "",
  "    Rscript bench/speed/profile-speed.R    # with the package installed; rewrites this file",
  "",
  sprintf("Run of %s on %s (R %s, %d cores, machine shared with other work).",
          format(Sys.Date()), Sys.info()[["nodename"]], getRversion(),
          parallel::detectCores()),
  "",
  "Rain data, threshold 30, 365 observations per year: the stationary fit at 10, 100",
  "and 1000 years, and the 48 yearly blocks of the fit with a location trend",
  "(`location = ~ year`, `year = (seq_along(rain) - 1) / 365.25`) at the same periods.",
  "`seconds`: median elapsed time of `return_levels(fit, c(10, 100, 1000))` (profile",
  "intervals, the default); `ratio_to_one_fit`: that over the median time of one",
  "`pp_fit()` of the same model in the same run. A constrained fit is one minimisation",
  "of the likelihood with the block's level held fixed; the kernel calls are those of",
  "the likelihood (value, or value, gradient and Hessian) and of the path kernel",
  "(G and dG/dz of the block), counted in a separate traced run.",
  "",
  "| case | bounds | Newton runs | per bound | likelihood kernel calls | path kernel calls | seconds | one fit (s) | ratio |",
  "|---|---|---|---|---|---|---|---|---|",
  sprintf("| %s | %d | %d | %.2f | %d | %d | %.3f | %.3f | %.1f |", table$case, table$bounds,
          table$constrained_fits, table$fits_per_bound, table$likelihood_kernel_calls,
          table$path_kernel_calls, table$seconds, table$one_fit_seconds,
          table$ratio_to_one_fit),
  "",
  "The stationary fit with one threshold is profiled on its exceedances alone (the rate",
  "term of the n observations is n t(u) / npy, the same with npy n_exceed / n per year),",
  "so its likelihood calls cost 152 observations instead of 17,531.",
  "",
  "Stationary fit, 95% profile-likelihood intervals:",
  "",
  "| period | level | se (delta) | lower | upper |",
  "|---|---|---|---|---|",
  sprintf("| %g | %.2f | %.2f | %.2f | %.2f |", rain_100$period, rain_100$level, rain_100$se,
          rain_100$lower, rain_100$upper),
  "",
  "Trend fit, first and last block:",
  "",
  "| block | period | level | se (delta) | lower | upper |",
  "|---|---|---|---|---|---|",
  with(trend_rl[trend_rl$block %in% c(1, 48), ],
       sprintf("| %d | %g | %.2f | %.2f | %.2f | %.2f |", block, period, level, se, lower, upper))
)
out <- file.path(local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[[1]]))) else file.path("bench", "speed")
}), "profile-speed-results.md")
writeLines(md, out)
cat("wrote", out, "\n")
