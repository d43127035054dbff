# pp_fit_sites() on a network: 2000 sites x 30 years of daily data, a linear
# trend in the location at every site, the threshold at each site's 98 %
# quantile.  With qelvorn installed (e.g. by tools/dev-install.sh LIB):
#
#   R_LIBS=LIB Rscript bench/speed/sites.R           full run, rewrites bench/speed/sites-results.md
#   R_LIBS=LIB Rscript bench/speed/sites.R --quick   200 sites only, writes nothing
#
# Every run is a fresh R process (this script with --child), so that its peak
# memory is its own: the whole network sequentially and on 2 multisession
# workers; then 200 sites sequentially, on the 2 workers with the default
# chunks and with one site per future (the cost of a future), and as a plain
# loop of pp_fit() calls (the cost of pp_fit_sites() itself).  Measured: wall
# time, fits per second, CPU time of the main process and of the workers, the
# peak resident size (VmHWM) of each, R's gc() "max used" in the main process,
# and how busy the whole machine was, since it is shared.
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                 value = TRUE)[[1]]))
bench_dir <- dirname(script)
npy <- 365
n_years <- 30L
workers <- 2L

# ---------------------------------------------------------------- the data
# Site s, day j of year t: mu = mu0_s + b_s t, sigma_s, xi_s.  By inversion,
# y = mu + sigma ((-npy log U)^(-xi) - 1) / xi has distribution G^(1/npy),
# G the GEV distribution, as the model's daily observations do.
make_network <- function(n_sites, seed = 20261216) {
  set.seed(seed)
  n <- n_years * npy
  pars <- data.frame(mu0 = stats::runif(n_sites, 20, 40),
                     trend = stats::rnorm(n_sites, 0, 0.05),
                     sigma = stats::runif(n_sites, 4, 8),
                     xi = stats::runif(n_sites, -0.1, 0.25))
  site <- rep(seq_len(n_sites), each = n)
  year <- rep(rep(seq_len(n_years) - 1L, each = npy), n_sites)
  xi <- pars$xi[site]
  rain <- pars$mu0[site] + pars$trend[site] * year +
    pars$sigma[site] * expm1(-xi * log(-npy * log(stats::runif(length(site))))) / xi
  data.frame(station = site, year = year, rain = rain)
}

threshold_98 <- function(y) stats::quantile(y, 0.98, na.rm = TRUE, names = FALSE)

# ---------------------------------------------------------- /proc readings
status_mb <- function(pid, field) {
  line <- grep(paste0("^", field), readLines(sprintf("/proc/%s/status", pid)), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
# user + system CPU seconds of a process (fields 14 and 15 of /proc/PID/stat,
# in clock ticks of 1/100 s)
cpu_seconds <- function(pid) {
  stat <- readLines(sprintf("/proc/%s/stat", pid))
  fields <- strsplit(sub(".*\\) ", "", stat), " ")[[1]]
  sum(as.numeric(fields[12:13])) / 100
}
# busy and total jiffies of all the machine's CPUs (idle and iowait are not busy)
cpu_jiffies <- function() {
  x <- as.numeric(strsplit(readLines("/proc/stat", n = 1L), " +")[[1]][-1])
  c(busy = sum(x[-(4:5)]), total = sum(x))
}

# ------------------------------------------------------------- one run
run_child <- function(spec_id, out) {
  suppressPackageStartupMessages({
    library(qelvorn)
    library(future)
  })
  spec <- specs[[spec_id]]
  network <- make_network(spec$sites)
  pids <- integer()
  if (spec$workers > 0L) {
    plan(multisession, workers = spec$workers)
    # one sleeping future per worker gives every worker's process id, and
    # loads qelvorn in each outside the timing
    fs <- lapply(seq_len(spec$workers), function(i) future({
      requireNamespace("qelvorn", quietly = TRUE)
      Sys.sleep(1)
      Sys.getpid()
    }))
    pids <- unique(unlist(value(fs)))
  } else {
    plan(sequential)
  }
  invisible(gc(reset = TRUE))
  # "5" resets the peak resident size to the current one (Linux)
  writeLines("5", "/proc/self/clear_refs")
  rss_start <- status_mb("self", "VmHWM")
  workers_cpu <- vapply(pids, cpu_seconds, 1)
  jiffies <- cpu_jiffies()
  t <- system.time({
    if (spec$loop) {
      result <- do.call(rbind, lapply(split(network, network$station), function(s) {
        fit <- pp_fit(rain, threshold = threshold_98(s$rain), npy = npy, data = s,
                      location = ~ year)
        coef(fit)
      }))
    } else {
      result <- pp_fit_sites(network, site = "station", y = "rain",
                             threshold = threshold_98, npy = npy, location = ~ year,
                             chunk_size = spec$chunk_size)
    }
  })
  jiffies <- cpu_jiffies() - jiffies
  workers_cpu <- sum(vapply(pids, cpu_seconds, 1) - workers_cpu)
  g <- gc()
  wall <- t[["elapsed"]]
  row <- data.frame(
    run = spec$label, sites = spec$sites, seconds = round(wall, 1),
    fits_per_s = round(spec$sites / wall, 2),
    main_cpu_s = round(t[["user.self"]] + t[["sys.self"]], 1),
    workers_cpu_s = if (length(pids)) round(workers_cpu, 1) else NA,
    machine_busy_pct = round(100 * jiffies[["busy"]] / jiffies[["total"]]),
    main_peak_mb = round(status_mb("self", "VmHWM")),
    main_start_mb = round(rss_start),
    gc_max_used_mb = round(sum(g[, 6])),
    worker_peak_mb = if (length(pids)) round(max(vapply(pids, status_mb, 1, "VmHWM"))) else NA,
    check.names = FALSE)
  saveRDS(list(row = row, result = result, rows = nrow(network),
               data_mb = as.numeric(utils::object.size(network)) / 2^20), out)
}

n_sites <- if (quick) 200L else 2000L
spec <- function(label, sites, workers = 0L, chunk_size = NULL, loop = FALSE) {
  list(label = label, sites = sites, workers = workers, chunk_size = chunk_size, loop = loop)
}
specs <- list(
  seq = spec("sequential", n_sites),
  multi = spec(sprintf("multisession, %d workers", workers), n_sites, workers),
  seq200 = spec("200 sites, sequential", 200L),
  multi200 = spec("200 sites, 2 workers, default chunks", 200L, workers),
  single200 = spec("200 sites, 2 workers, 1 site per future", 200L, workers, chunk_size = 1),
  loop200 = spec("200 sites, plain loop of pp_fit()", 200L, loop = TRUE))
if (quick) specs <- specs[c("seq", "multi", "single200", "loop200")]

if (length(args) >= 3L && args[[1]] == "--child") {
  run_child(args[[2]], args[[3]])
  quit(save = "no")
}

# ------------------------------------------------------------- all runs
out_dir <- tempfile("sites-bench")
dir.create(out_dir)
runs <- list()
for (id in names(specs)) {
  out <- file.path(out_dir, paste0(id, ".rds"))
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script), "--child", id, shQuote(out), if (quick) "--quick"))
  if (status != 0L || !file.exists(out)) stop("run ", id, " failed")
  runs[[id]] <- readRDS(out)
  r <- runs[[id]]$row
  cat(sprintf("%-42s %7.1f s  %6.2f fits/s  main peak %5.0f MB\n", r$run, r$seconds,
              r$fits_per_s, r$main_peak_mb))
}
table_of <- function(id) runs[[id]]$result
coef_cols <- c("mu:(Intercept)", "mu:year", "sigma:(Intercept)", "xi:(Intercept)")
same_backend <- identical(table_of("seq"), table_of("multi"))
cat("sequential and multisession tables identical:", same_backend, "\n")
if (quick) quit(save = "no")

same_200 <- identical(table_of("seq200"), table_of("multi200")) &&
  identical(table_of("seq200"), table_of("single200"))
same_loop <- identical(unname(table_of("loop200")),
                       unname(as.matrix(table_of("seq200")[coef_cols])))
big <- table_of("seq")
fmt <- function(df) {
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1, function(r) paste("|", paste(trimws(r), collapse = " | "), "|")))
}
commit <- tryCatch(system2("git", c("-C", bench_dir, "rev-parse", "--short", "HEAD"),
                           stdout = TRUE), error = function(e) "unknown")
cpu <- sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
status <- table(big$status)
lines <- c(
  "# pp_fit_sites() on a network",
  "",
  sprintf("Run on %s by `Rscript bench/speed/sites.R` (commit %s).",
          format(Sys.time(), "%Y-%m-%d %H:%M"), commit),
  "",
  sprintf("- CPU: %s, %d logical cores, shared with other users' work", cpu,
          parallel::detectCores()),
  sprintf("- %s, future %s, future.apply %s", R.version.string,
          utils::packageVersion("future"), utils::packageVersion("future.apply")),
  sprintf("- %d sites x %d years x %d days = %d rows (%.0f MB as a data frame: integer",
          n_sites, n_years, npy, runs$seq$rows, runs$seq$data_mb),
  "  site and year, double rain); location = ~ year; threshold: each site's 98 % quantile,",
  "  a function of the site's data; no return levels",
  sprintf("- status of the %d fits: %s", nrow(big),
          paste(names(status), status, sep = " ", collapse = ", ")),
  "",
  "## Runs, each in a fresh R process",
  "",
  "seconds: wall time of the call.  main_cpu_s, workers_cpu_s: CPU time (user + system) of",
  "the main process and of all workers during the call.  machine_busy_pct: busy share of",
  "all the machine's CPUs during the call, other users' work included.  main_peak_mb: peak",
  "resident size (VmHWM) of the main process, reset before the call to main_start_mb, its",
  "size then (the network's data and R).  gc_max_used_mb: R's \"max used\" (Ncells +",
  "Vcells) after gc(reset = TRUE) before the call.  worker_peak_mb: the larger peak",
  "resident size of the workers over their life.",
  "",
  fmt(do.call(rbind, lapply(runs, `[[`, "row"))),
  "",
  sprintf("- the table: %d rows x %d columns, %.0f KB (%.0f bytes per site)", nrow(big),
          ncol(big), as.numeric(utils::object.size(big)) / 1024,
          as.numeric(utils::object.size(big)) / nrow(big)),
  sprintf("- tables identical: sequential and multisession, %s; the three 200-site runs, %s;",
          same_backend, same_200),
  sprintf("  coefficients of the plain loop and of pp_fit_sites(), %s", same_loop)
)
writeLines(lines, file.path(bench_dir, "sites-results.md"))
cat("written:", file.path(bench_dir, "sites-results.md"), "\n")
