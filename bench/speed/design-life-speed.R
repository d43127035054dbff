# Speed of design-life levels and exceedance risks with profile-likelihood
# intervals on the rain data with a location trend (threshold 30, 365
# observations per year, year = (seq_along(rain) - 1) / 365.25), over a
# 50-year horizon of daily rows (18,250) after the record.  With the
# package installed:
#
#   Rscript bench/speed/design-life-speed.R   # writes bench/speed/design-life-results.md
#
# Cases: the design-life level at prob = 0.05 with its profile interval;
# the risk with its profile interval at 20 levels from 80 to 300 mm.  Both
# for the trend in the decimal year (18,250 distinct rows), and for a dated
# fit (time = date) with a trend in the calendar year over
# years = 2030:2079 (365 equal rows a year, merged to one row a year).  Times
# are medians of several runs, each also as a ratio to one pp_fit() of the
# same model timed in the same run (the machine is shared, so seconds drift
# while ratios hold).  A traced run counts the Newton runs of the end-point solver.

suppressPackageStartupMessages(library(qelvorn))
ns <- asNamespace("qelvorn")
data(rain)
d <- data.frame(year = (seq_along(rain) - 1) / 365.25)
horizon <- data.frame(year = 60 + (seq_len(50 * 365) - 1) / 365)
refit <- function() pp_fit(rain, threshold = 30, npy = 365, data = d, location = ~ year)
fit <- refit()
z <- seq(80, 300, length.out = 20)
dated <- rain_daily
dated$cal <- as.integer(format(dated$date, "%Y"))
fit_cal <- pp_fit(rain, threshold = 30, data = dated, time = date, location = ~ cal)

# medians of elapsed and of CPU (user + system) seconds: on a loaded
# machine the elapsed time mostly measures the wait for a core
median_time <- function(f, runs) {
  t <- vapply(seq_len(runs), function(i) {
    gc()
    s <- system.time(f())
    c(s[["elapsed"]], s[["user.self"]] + s[["sys.self"]])
  }, c(0, 0))
  apply(t, 1L, stats::median)
}
cases <- list(
  list(name = "design-life level, prob 0.05, profile interval", targets = 0.5, runs = 7L,
       run = function() design_life_level(fit, horizon, prob = 0.05)),
  list(name = "exceedance risk at 20 levels, profile intervals", targets = 5, runs = 3L,
       run = function() exceedance_risk(fit, z, horizon)),
  list(name = "calendar-year trend, years = 2030:2079: design-life level, profile interval",
       targets = 0.5, runs = 7L,
       run = function() design_life_level(fit_cal, prob = 0.05, years = 2030:2079)),
  list(name = "calendar-year trend, years = 2030:2079: risk at 20 levels, profile intervals",
       targets = 5, runs = 3L,
       run = function() exceedance_risk(fit_cal, z, years = 2030:2079))
)

counter <- new.env()
trace("newton_end", quote(counter$n <- counter$n + 1L), where = ns, print = FALSE)
fits <- vapply(cases, function(case) {
  counter$n <- 0L
  case$run()
  counter$n
}, 0L)
untrace("newton_end", where = ns)

t_fit <- median_time(refit, 11L)
table <- do.call(rbind, lapply(seq_along(cases), function(i) {
  case <- cases[[i]]
  t <- median_time(case$run, case$runs)
  data.frame(case = case$name, newton_runs = fits[[i]], seconds = round(t[[1]], 3),
             cpu_seconds = round(t[[2]], 3), target_seconds = case$targets,
             one_fit_seconds = round(t_fit[[1]], 3), one_fit_cpu = round(t_fit[[2]], 3),
             ratio_to_one_fit = round(t[[1]] / t_fit[[1]], 1),
             cpu_ratio = round(t[[2]] / t_fit[[2]], 1))
}))
print(table, row.names = FALSE)
dl <- design_life_level(fit, horizon, prob = 0.05)
print(dl)

dir <- if (dir.exists("bench/speed")) "bench/speed" else "."
md <- c(
  "# Speed of design-life levels and exceedance risks",
  "",
  "    Rscript bench/speed/design-life-speed.R    # with the package installed; rewrites this file",
  "",
  sprintf("Run of %s on %s (%d cores, shared; load average %s at the end).",
          format(Sys.Date()), Sys.info()[["nodename"]], parallel::detectCores(),
          paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")),
  "",
  "The rain fit with a location trend in the decimal year; the horizon is 50 years of",
  "daily rows (18,250, all distinct) after the record. The last two cases: a dated fit",
  "(`time = date`) with a trend in the calendar year, horizon `years = 2030:2079`",
  "(365 equal rows a year, merged to one row a year for the profiles). Seconds (elapsed) and CPU seconds (user + system) are medians of",
  "several runs; the ratios divide them by those of one `pp_fit()` of the same model in",
  "the same run. On a loaded machine the elapsed times mostly measure the wait for a core.",
  "",
  "| case | constrained fits | seconds | CPU seconds | target seconds | one fit seconds | one fit CPU | ratio to one fit | CPU ratio |",
  "|---|---|---|---|---|---|---|---|---|",
  sprintf("| %s | %d | %.3f | %.3f | %g | %.3f | %.3f | %.1f | %.1f |", table$case,
          table$constrained_fits, table$seconds, table$cpu_seconds, table$target_seconds,
          table$one_fit_seconds, table$one_fit_cpu, table$ratio_to_one_fit, table$cpu_ratio),
  "",
  sprintf("The design-life level: %.1f mm, 95%% profile interval (%.1f, %.1f).",
          dl$level, dl$lower, dl$upper)
)
writeLines(md, file.path(dir, "design-life-results.md"))
cat("wrote", file.path(dir, "design-life-results.md"), "\n")
