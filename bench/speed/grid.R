# pp_fit_grid() on a synthetic NetCDF grid: 100 x 100 cells x 30 years of
# daily values (1990 to 2019) with a location trend at every cell, the
# threshold at each cell's 98 % quantile, fits with location = ~ year and the
# 2019 100-year level with its profile interval, on 2 multisession workers.
# With qelvorn installed (e.g. by tools/dev-install.sh LIB):
#
#   R_LIBS=LIB Rscript bench/speed/grid.R           full run, rewrites grid-results.md and grid.png
#   R_LIBS=LIB Rscript bench/speed/grid.R --quick   10 x 10 cells, writes nothing
#   ... --runs=read,fit,levels   only these runs; the others' results of an
#                                earlier invocation are kept and marked as such
#
# The peer comparison (50 cells through extRemes' fevd + return.level) runs
# when extRemes is found in QELVORN_PEERS (default /work/peerlib), a scratch
# library: it is never a dependency.
# Every run is a fresh R process (this script with --child): reading every
# chunk alone, fits without levels, fits with levels, so that reading,
# fitting and intervals come apart by difference; each reports wall and CPU
# time and the peak resident size (VmHWM) of the main process and of each
# worker, reset before the call.  The NetCDF file is written once, a row of
# cells at a time, into QELVORN_BENCH_DIR (default /tmp/qelvorn-grid-bench).
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                 value = TRUE)[[1]]))
bench_dir <- Sys.getenv("QELVORN_BENCH_OUT", dirname(script))
side <- if (quick) 10L else 100L
workers <- 2L
days <- seq(as.Date("1990-01-01"), as.Date("2019-12-31"), by = "day")
data_dir <- Sys.getenv("QELVORN_BENCH_DIR", "/tmp/qelvorn-grid-bench")
nc_file <- file.path(data_dir, sprintf("grid-%d.nc", side))
peers <- Sys.getenv("QELVORN_PEERS", "/work/peerlib")
q98 <- function(y) stats::quantile(y, 0.98, na.rm = TRUE, names = FALSE)

# ---------------------------------------------------------------- the data
# Cell (i, j), day t: mu = mu0 + b (year - 1990), sigma, xi varying smoothly
# over the grid.  By inversion, y = mu + sigma ((-npy log U)^(-xi) - 1) / xi
# has distribution G^(1/365), G the GEV distribution.
write_grid <- function() {
  dir.create(data_dir, showWarnings = FALSE, recursive = TRUE)
  set.seed(20261217)
  lon <- seq(5.05, by = 0.1, length.out = side)
  lat <- seq(45.05, by = 0.1, length.out = side)
  dims <- list(ncdf4::ncdim_def("lon", "degrees_east", lon),
               ncdf4::ncdim_def("lat", "degrees_north", lat),
               ncdf4::ncdim_def("time", "days since 1990-01-01", as.numeric(days - days[1]),
                                calendar = "standard"))
  var <- ncdf4::ncvar_def("pr", "mm", dims, missval = -9999, prec = "float")
  tmp <- paste0(nc_file, ".part")
  nc <- ncdf4::nc_create(tmp, var)
  year <- as.numeric(format(days, "%Y")) - 1990
  for (j in seq_along(lat)) {
    s <- (seq_along(lon) - 1) / (side - 1)
    t <- (j - 1) / (side - 1)
    mu0 <- 20 + 10 * s
    trend <- 0.1 * (t - 0.5)
    sigma <- 4 + 3 * t
    xi <- 0.2 * s - 0.05
    u <- matrix(stats::runif(side * length(days)), side)
    y <- outer(mu0, rep(1, length(days))) +
      matrix(trend * year, side, length(days), byrow = TRUE) +
      sigma * expm1(-xi * log(-365 * log(u))) / xi
    ncdf4::ncvar_put(nc, var, y, start = c(1, j, 1), count = c(side, 1, length(days)))
  }
  ncdf4::nc_close(nc)
  file.rename(tmp, nc_file)
}

# ---------------------------------------------------------- /proc readings
status_mb <- function(pid, field) {
  line <- grep(paste0("^", field), readLines(sprintf("/proc/%s/status", pid)), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
cpu_seconds <- function(pid) {
  fields <- strsplit(sub(".*\\) ", "", readLines(sprintf("/proc/%s/stat", pid))), " ")[[1]]
  sum(as.numeric(fields[12:13])) / 100
}
load_average <- function() as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])

# ------------------------------------------------------------- one run
run_child <- function(what, out) {
  suppressPackageStartupMessages({
    library(qelvorn)
    library(future)
  })
  # loading qelvorn in a worker touches .Random.seed (see ?pp_fit_sites)
  options(future.rng.onMisuse = "ignore")
  pids <- integer()
  if (what %in% c("fit", "levels")) {
    plan(multisession, workers = workers)
    fs <- lapply(seq_len(workers), function(i) future({
      requireNamespace("qelvorn", quietly = TRUE)
      requireNamespace("terra", quietly = TRUE)
      Sys.sleep(1)
      Sys.getpid()
    }))
    pids <- unique(unlist(value(fs)))
  }
  for (p in c("self", pids)) writeLines("5", sprintf("/proc/%s/clear_refs", p))
  cpu0 <- vapply(pids, cpu_seconds, 1)
  load0 <- load_average()
  result <- NULL
  t <- system.time({
    if (what == "read") {
      r <- terra::rast(nc_file)
      step <- qelvorn:::chunk_rows(NULL, r)
      terra::readStart(r)
      n_values <- 0
      for (row in seq(1L, terra::nrow(r), by = step)) {
        v <- terra::readValues(r, row, min(step, terra::nrow(r) - row + 1L), 1,
                               terra::ncol(r), mat = TRUE)
        n_values <- n_values + sum(!is.na(v))
      }
      terra::readStop(r)
      result <- n_values
    } else if (what %in% c("fit", "levels")) {
      g <- pp_fit_grid(nc_file, q98, location = ~ year,
                       periods = if (what == "levels") 100)
      result <- terra::values(g)
    } else if (what == "cells50") {
      result <- fifty_cells_ours()
    } else if (what == "peer50") {
      result <- fifty_cells_peer()
    }
  })
  row <- data.frame(
    run = what, seconds = round(t[["elapsed"]], 1),
    main_cpu_s = round(t[["user.self"]] + t[["sys.self"]], 1),
    workers_cpu_s = if (length(pids)) round(sum(vapply(pids, cpu_seconds, 1) - cpu0), 1) else NA,
    load_before = load0, load_after = load_average(),
    main_peak_mb = round(status_mb("self", "VmHWM")),
    workers_peak_mb = if (length(pids)) paste(round(vapply(pids, status_mb, 1, "VmHWM")),
                                              collapse = " + ") else "",
    all_peak_mb = round(status_mb("self", "VmHWM") +
                          sum(vapply(pids, status_mb, 1, "VmHWM"))))
  saveRDS(list(row = row, result = result), out)
}

# CPU seconds (user + system) of expr: on a shared machine steadier than wall time.
cpu_time <- function(expr) {
  t <- system.time(expr)
  t[["user.self"]] + t[["sys.self"]]
}

# The first 50 cells of the grid's middle row, read once.
fifty_series <- function() {
  r <- terra::rast(nc_file)
  row <- ceiling(terra::nrow(r) / 2)
  v <- terra::values(r, row = row, nrows = 1, col = 1, ncols = min(50, terra::ncol(r)),
                     mat = TRUE)
  lapply(seq_len(nrow(v)), function(i) v[i, ])
}

year_of <- function() {
  lt <- as.POSIXlt(days)
  year <- lt$year + 1900
  year + lt$yday / ifelse(year %% 4 == 0, 366, 365)
}

# Ours on the 50 cells one by one: the fit, then the 2019 level with profile
# and with delta intervals.
fifty_cells_ours <- function() {
  d <- data.frame(year = year_of())
  last <- d[format(days, "%Y") == "2019", , drop = FALSE]
  series <- fifty_series()
  times <- c(fit = 0, profile = 0, delta = 0)
  levels <- matrix(NA, length(series), 3)
  for (i in seq_along(series)) {
    y <- series[[i]]
    t1 <- cpu_time(fit <- pp_fit(y, q98(y), npy = 365, data = d, location = ~ year))
    t2 <- cpu_time(p <- predict(fit, last, type = "return_level", periods = 100,
                                interval = "profile"))
    t3 <- cpu_time(dl <- predict(fit, last, type = "return_level", periods = 100,
                                 interval = "delta"))
    times <- times + c(t1, t2, t3)
    levels[i, ] <- c(p$level, p$upper - p$lower, dl$upper - dl$lower)
  }
  list(times = times, levels = levels)
}

# extRemes on the same cells: fevd() of the point-process model with the
# same threshold and trend, and return.level() with its normal interval at
# the covariate of mid-2019 (extRemes gives effective levels at a covariate
# value, not the level of a year of varying days; profile intervals it gives
# only for stationary models).
fifty_cells_peer <- function() {
  suppressPackageStartupMessages(library(extRemes, lib.loc = peers))
  d <- data.frame(year = year_of())
  series <- fifty_series()
  times <- c(fit = 0, levels = 0)
  levels <- matrix(NA, length(series), 2)
  for (i in seq_along(series)) {
    d$y <- series[[i]]
    t1 <- cpu_time(fit <- extRemes::fevd(y, data = d, threshold = q98(d$y),
                                            location.fun = ~ year, type = "PP",
                                            time.units = "365/year"))
    t2 <- cpu_time({
      q <- extRemes::make.qcov(fit, vals = list(mu1 = 2019.5))
      rl <- tryCatch(extRemes::return.level(fit, return.period = 100, qcov = q, do.ci = TRUE),
                     error = function(e) NULL)
    })
    times <- times + c(t1, t2)
    if (!is.null(rl)) {
      levels[i, ] <- c(rl[1, "Estimate"], rl[1, "95% upper CI"] - rl[1, "95% lower CI"])
    }
  }
  list(times = times, levels = levels)
}

if (length(args) >= 3L && args[[1]] == "--child") {
  run_child(args[[2]], args[[3]])
  quit(save = "no")
}

# ------------------------------------------------------------- all runs
if (!file.exists(nc_file)) {
  cat("writing", nc_file, "\n")
  write_grid()
}
if ("--data" %in% args) quit(save = "no")
# Each run's result is kept in out_dir, so that `--report` can write the
# results of the runs that finished.
out_dir <- file.path(data_dir, sprintf("runs-%d", side))
dir.create(out_dir, showWarnings = FALSE)
has_peer <- dir.exists(file.path(peers, "extRemes"))
whats <- c("cells50", if (has_peer) "peer50", "read", "fit", "levels")
chosen_runs <- sub("^--runs=", "", grep("^--runs=", args, value = TRUE))
to_run <- if (length(chosen_runs)) intersect(whats, strsplit(chosen_runs, ",")[[1]]) else whats
for (what in if (!"--report" %in% args) to_run) {
  out <- file.path(out_dir, paste0(what, ".rds"))
  unlink(out)
  env <- if (what == "peer50") paste0("R_LIBS=", Sys.getenv("R_LIBS"), ":", peers)
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script), "--child", what, shQuote(out), if (quick) "--quick"),
                    env = env)
  if (status != 0L || !file.exists(out)) stop("run ", what, " failed")
  r <- readRDS(out)$row
  saveRDS(c(readRDS(out), list(when = format(Sys.time(), "%Y-%m-%d %H:%M"),
                               uptime = system2("uptime", stdout = TRUE))), out)
  cat(sprintf("%-8s %7.1f s  main peak %5.0f MB  all processes %5.0f MB  load %.1f -> %.1f\n",
              r$run, r$seconds, r$main_peak_mb, r$all_peak_mb, r$load_before, r$load_after))
}
runs <- list()
for (what in whats) {
  out <- file.path(out_dir, paste0(what, ".rds"))
  if (file.exists(out)) runs[[what]] <- readRDS(out)
}
n_cells <- side * side
seconds <- vapply(runs, function(r) r$row$seconds, 1)
per_cell_ms <- NULL
if (all(c("read", "fit") %in% names(runs))) {
  split <- c(reading = seconds[["read"]], fitting = seconds[["fit"]] - seconds[["read"]],
             intervals = if ("levels" %in% names(runs)) seconds[["levels"]] - seconds[["fit"]])
  per_cell_ms <- round(1000 * split / n_cells, 1)
  print(per_cell_ms)
}
# the same split by CPU time (main process and workers), steadier than wall
# time on a loaded machine
cpu_of <- function(r) r$row$main_cpu_s + if (is.na(r$row$workers_cpu_s)) 0 else r$row$workers_cpu_s
per_cell_cpu_ms <- NULL
if (all(c("read", "fit") %in% names(runs))) {
  split <- c(reading = cpu_of(runs$read), fitting = cpu_of(runs$fit) - cpu_of(runs$read),
             intervals = if ("levels" %in% names(runs)) cpu_of(runs$levels) - cpu_of(runs$fit))
  per_cell_cpu_ms <- round(1000 * split / n_cells, 1)
  print(per_cell_cpu_ms)
}
level_values <- runs$levels$result
coef_cols <- c("mu_intercept", "mu_year", "sigma_intercept", "xi_intercept")
same_fits <- if (!is.null(level_values) && !is.null(runs$fit)) {
  identical(runs$fit$result[, coef_cols], level_values[, coef_cols])
}
ours <- runs$cells50$result
if (quick) quit(save = "no")

# ------------------------------------------------------------- results
png_file <- file.path(bench_dir, "grid.png")
if (!is.null(per_cell_ms)) {
grDevices::png(png_file, width = 1500, height = 520, res = 110)
graphics::par(mfrow = c(1, 3), mar = c(4, 4, 3, 5))
g <- terra::rast(nc_file)[[1]]
map <- function(v, main) {
  m <- terra::rast(g)
  terra::values(m) <- v
  terra::plot(m, main = main)
}
if (!is.null(level_values)) {
  map(level_values[, "rl_100_2019"], "100-year level of 2019 (mm)")
  map(level_values[, "rl_100_2019_upper"] - level_values[, "rl_100_2019_lower"],
      "width of its 95 % profile interval (mm)")
} else {
  # the levels run did not finish: the fit run's trend and its standard error
  map(runs$fit$result[, "mu_year"], "location trend mu_year (mm per year)")
  map(runs$fit$result[, "se_mu_year"], "its standard error")
}
# wall time and CPU time side by side: on a loaded machine they differ widely
bars <- rbind(wall = per_cell_ms,
              cpu = if (!is.null(per_cell_cpu_ms)) per_cell_cpu_ms[names(per_cell_ms)])
graphics::par(mar = c(4, 5, 3, 1))
graphics::barplot(bars, beside = TRUE, ylim = c(0, 1.1 * max(bars, na.rm = TRUE)),
                  ylab = "ms per cell", main = "time per cell (2 workers)",
                  col = c("grey40", "grey80")[seq_len(nrow(bars))],
                  legend.text = c("wall time", "CPU time, all processes")[seq_len(nrow(bars))],
                  args.legend = list(x = "topleft", bty = "n"))
grDevices::dev.off()
}

fmt <- function(df) {
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1, function(r) paste("|", paste(trimws(r), collapse = " | "), "|")))
}
commit <- tryCatch(system2("git", c("-C", bench_dir, "rev-parse", "--short", "HEAD"),
                           stdout = TRUE), error = function(e) "unknown")
cpu <- sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
status <- if (!is.null(level_values)) table(factor(level_values[, "status"], 0:3,
                       c("ok", "not converged", "error", "no data")))
table_rows <- do.call(rbind, lapply(runs, function(r) {
  cbind(r$row, finished = if (is.null(r$when)) "(earlier, time not kept)" else r$when)
}))
uptimes <- unlist(lapply(runs, function(r) r$uptime))
peer <- runs$peer50$result
lines <- c(
  "# pp_fit_grid() on a NetCDF grid",
  "",
  sprintf("Run on %s by `Rscript bench/speed/grid.R` (commit %s).",
          format(Sys.time(), "%Y-%m-%d %H:%M"), commit),
  "",
  sprintf("- CPU: %s, %d logical cores, shared with other developers' work (load averages",
          cpu, parallel::detectCores()),
  "  before and after each run are in the table)",
  sprintf("- %d x %d cells x %d days (1990 to 2019), float NetCDF of %.0f MB; location trend;",
          side, side, length(days), file.size(nc_file) / 2^20),
  "  threshold: each cell's 98 % quantile (a function); location = ~ year (decimal years)",
  if (!is.null(status)) sprintf("- status of the cells: %s",
          paste(names(status), status, sep = " ", collapse = ", ")),
  if (!is.null(same_fits)) sprintf("- fits identical with and without levels: %s", same_fits),
  sprintf("- runs that finished: %s; missing: %s", paste(names(runs), collapse = ", "),
          if (length(setdiff(whats, names(runs)))) paste(setdiff(whats, names(runs)), collapse = ", ") else "none"),
  "",
  "## Runs, each in a fresh R process",
  "",
  "read: every chunk of rows read as pp_fit_grid() reads it, nothing fitted.  fit: pp_fit_grid()",
  "on 2 multisession workers without levels.  levels: the same with `periods = 100` (the 2019",
  "level with its profile interval).  seconds: wall time; main_cpu_s, workers_cpu_s: CPU time",
  "of the main process and of both workers; *_peak_mb: peak resident size (VmHWM), reset",
  "before the call; all_peak_mb: main + workers.  cells50 / peer50: 50 cells one by one in",
  "one process (below).",
  "",
  fmt(table_rows),
  "",
  if (length(uptimes)) c("`uptime` after each run:", "", paste0("    ", names(uptimes), ": ", uptimes)),
  "",
  "## Time per cell (the 2-worker runs / cells)",
  "",
  if (!is.null(per_cell_ms)) c(
    sprintf("By wall time: reading %.1f ms, fitting %.1f ms, intervals %s ms; total %.1f ms per cell.",
            per_cell_ms[["reading"]], per_cell_ms[["fitting"]],
            if ("intervals" %in% names(per_cell_ms)) sprintf("%.1f", per_cell_ms[["intervals"]])
            else "(not measured: the levels run did not finish)", sum(per_cell_ms)),
    "Fitting is the fit run less reading; intervals the levels run less the fit run.",
    if (!is.null(per_cell_cpu_ms)) c("",
      sprintf(paste("By CPU time (main process + workers, user + system): reading %.1f ms,",
                    "fitting %.1f ms, intervals %s ms; total %.1f ms of CPU per cell."),
              per_cell_cpu_ms[["reading"]], per_cell_cpu_ms[["fitting"]],
              if ("intervals" %in% names(per_cell_cpu_ms)) sprintf("%.1f", per_cell_cpu_ms[["intervals"]])
              else "(not measured)", sum(per_cell_cpu_ms))))
  else "Not measured: the read and fit runs did not both finish.",
  "",
  "## 50 cells one by one, against extRemes",
  "",
  "CPU seconds (user + system) in one process, the cells read once beforehand.",
  "",
  if (!is.null(ours)) sprintf("ours, seconds for 50 cells: fits %.2f, 2019 level with profile interval %.2f, with delta interval %.2f",
          ours$times[["fit"]], ours$times[["profile"]], ours$times[["delta"]]),
  if (!is.null(peer) && !is.null(ours)) c(
    sprintf("extRemes %s (scratch library), seconds: fevd %.2f, return.level with normal interval %.2f",
            utils::packageDescription("extRemes", lib.loc = peers)$Version,
            peer$times[["fit"]], peer$times[["levels"]]),
    sprintf("ratio extRemes / ours: fits %.1f; fit + level with interval %.1f (ours with delta), %.1f (ours with profile)",
            peer$times[["fit"]] / ours$times[["fit"]],
            sum(peer$times) / (ours$times[["fit"]] + ours$times[["delta"]]),
            sum(peer$times) / (ours$times[["fit"]] + ours$times[["profile"]])),
    sprintf(paste("return.level() gave its interval for %d of the 50 cells (\"unable to calculate",
                  "the parameter covariance matrix\" for the others); on those, the median",
                  "100-year level: ours %.2f, extRemes %.2f (its level at the covariate of mid-2019)"),
            sum(!is.na(peer$levels[, 1])), stats::median(ours$levels[!is.na(peer$levels[, 1]), 1]),
            stats::median(peer$levels[, 1], na.rm = TRUE)))
  else "extRemes not found in QELVORN_PEERS: no comparison.",
  "",
  if (!is.null(per_cell_ms)) "![maps (100-year level and interval width, or the trend without the levels run) and time per cell](grid.png)")
writeLines(lines, file.path(bench_dir, "grid-results.md"))
cat("wrote", file.path(bench_dir, "grid-results.md"), "and", png_file, "\n")
