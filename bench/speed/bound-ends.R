# Profile intervals whose ends lie on or next to the shape's bound: CPU time
# as a ratio to one fit of the same model in the same run, and what it took
# (refits by the engine, direct searches for the supremum on the bound,
# likelihood-kernel calls).  With the package installed:
#
#   R_LIBS=LIB Rscript bench/speed/bound-ends.R   # rewrites bound-ends-results.md
#
# QELVORN_BENCH_LABEL names the run's rows (default "after"); the rows of
# other labels in the results file are kept, so that a run on an older
# build ("before") stands beside one on this one.  QELVORN_BENCH_COMMIT
# names the build's commit (default: this tree's HEAD).
#
# Cases:
#   a  confint() of the 40-year location trend on xi_min = -1 (setups.R)
#   b  confint() of the same data with a scale trend, also on xi = -1
#   c  return_levels(fit, 10, level = 0.5) of the location trend dated by
#      year: 40 blocks, each interval's ends on the bound
#   d  confint() of a bounded stationary sample fitted with xi_min = -0.5,
#      on that bound
#   e  return_levels(fit, 20) of a 40-year location trend on xi_min = -0.5
#   f  the 10-year level of year 1 of a trend fit inside (shape -0.62)
#      whose upper end lies on xi = -1 (predict(), profile interval)
# A case's time is the median of 5 runs, each repeating the call until it
# has taken 0.2 s; "one fit" is timed the same way.
suppressPackageStartupMessages(library(qelvorn))
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                 value = TRUE)[[1]]))
here <- dirname(script)
source(file.path(here, "setups.R"))
results_file <- file.path(here, "bound-ends-results.md")
label <- Sys.getenv("QELVORN_BENCH_LABEL", "after")
commit <- Sys.getenv("QELVORN_BENCH_COMMIT",
                     system2("git", c("-C", here, "rev-parse", "--short", "HEAD"), stdout = TRUE))
ns <- asNamespace("qelvorn")

cases <- list(
  a = list(what = "location trend on xi_min = -1, confint()", make = function() {
    edge <- edge_trend_setup()
    fit <- edge$refit()
    list(run = function() confint(fit), base = edge$refit)
  }),
  b = list(what = "scale trend on xi_min = -1, confint()", make = function() {
    edge <- edge_trend_setup()
    d <- edge$data
    u <- edge$u
    refit <- function() suppressWarnings(pp_fit(y, threshold = u, npy = 1, data = d, scale = ~ t))
    fit <- refit()
    list(run = function() confint(fit), base = refit)
  }),
  c = list(what = "dated location trend on xi_min = -1, 40 blocks' 10-year levels", make = function() {
    edge <- edge_trend_setup()
    d <- edge$data
    d$date <- as.Date(sprintf("%d-07-01", 1980 + d$t))
    u <- edge$u
    refit <- function() suppressWarnings(pp_fit(y, threshold = u, data = d, time = date, location = ~ t))
    fit <- refit()
    list(run = function() return_levels(fit, 10, level = 0.5), base = refit)
  }),
  d = list(what = "stationary on xi_min = -0.5, confint()", make = function() {
    set.seed(1)
    y <- 80 + 10 * stats::rbeta(60, 2, 0.8)
    refit <- function() suppressWarnings(pp_fit(y, threshold = sort(y)[31], npy = 1, xi_min = -0.5))
    fit <- refit()
    list(run = function() confint(fit), base = refit)
  }),
  e = list(what = "location trend on xi_min = -0.5, 40 blocks' 20-year levels", make = function() {
    set.seed(1)
    t <- seq_len(40)
    y <- 100 - 0.3 * t + 10 * stats::rbeta(40, 2, 1)
    d <- data.frame(t = t)
    u <- unname(stats::quantile(y, 0.3))
    refit <- function() {
      suppressWarnings(pp_fit(y, threshold = u, npy = 1, data = d, location = ~ t, xi_min = -0.5))
    }
    fit <- refit()
    list(run = function() return_levels(fit, 20), base = refit)
  }),
  f = list(what = "trend inside (shape -0.62), year 1's 10-year level ending on xi = -1", make = function() {
    set.seed(9)
    t <- seq_len(30)
    y <- 10 + 0.03 * t + 2 * stats::rbeta(30, 2, 1.2)
    d <- data.frame(t = t)
    u <- unname(stats::quantile(y, 0.4))
    refit <- function() suppressWarnings(pp_fit(y, threshold = u, npy = 1, data = d, location = ~ t))
    fit <- refit()
    list(run = function() predict(fit, data.frame(t = 1), type = "return_level", periods = 10,
                                  interval = "profile"),
         base = refit)
  })
)

cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
# CPU seconds of one call of f: the median of 5 runs, each repeating f
# until it has taken 0.2 s
repeated_time <- function(f) {
  t0 <- cpu()
  f()
  first <- cpu() - t0
  reps <- max(1L, ceiling(0.2 / max(first, 1e-3)))
  stats::median(vapply(1:5, function(r) {
    gc()
    t0 <- cpu()
    for (i in seq_len(reps)) f()
    (cpu() - t0) / reps
  }, 0))
}
# what one call of f takes, counted by tracing the package's functions
# (the tracer finds `counter` in the global environment)
counted <- c("engine_fit", "edge_supremum_search", "kernel_call")
counter <- new.env()
counts_of <- function(f) {
  for (what in counted) {
    counter[[what]] <- 0L
    suppressMessages(trace(what, bquote(counter[[.(what)]] <- counter[[.(what)]] + 1L),
                           where = ns, print = FALSE))
  }
  on.exit(for (what in counted) suppressMessages(untrace(what, where = ns)))
  value <- f()
  c(list(value = value), mget(counted, envir = counter))
}

rows <- list()
for (id in names(cases)) {
  case <- cases[[id]]$make()
  n <- counts_of(case$run)
  seconds <- repeated_time(case$run)
  fit_seconds <- repeated_time(case$base)
  value <- n$value
  ends <- if (is.matrix(value)) c(value) else c(value$lower, value$upper)
  rows[[id]] <- data.frame(label = label, commit = commit, case = id, what = cases[[id]]$what, cpu_s = seconds,
                           fit_cpu_s = fit_seconds, ratio = seconds / fit_seconds,
                           engine_fits = n$engine_fit, edge_searches = n$edge_supremum_search,
                           kernel_calls = n$kernel_call,
                           ends = sprintf("%d of %d finite", sum(is.finite(ends)), length(ends)))
  cat(sprintf("%s  %-70s %.3f s, ratio %.1f, %d engine fits, %d edge searches, %d kernel calls, %s\n",
              id, cases[[id]]$what, seconds, seconds / fit_seconds, n$engine_fit,
              n$edge_supremum_search, n$kernel_call, rows[[id]]$ends))
}
table <- do.call(rbind, rows)

# ---- the results file: this run's rows beside the other labels' ------------------
kept <- NULL
if (file.exists(results_file)) {
  lines <- readLines(results_file)
  at <- grep("^```csv$", lines)
  if (length(at)) {
    block <- lines[(at + 1L):(which(lines == "```" & seq_along(lines) > at)[[1L]] - 1L)]
    kept <- utils::read.csv(text = block)
    kept <- kept[kept$label != label, , drop = FALSE]
  }
}
all_rows <- rbind(kept, table)
shown <- all_rows
shown$cpu_s <- signif(shown$cpu_s, 3)
shown$fit_cpu_s <- signif(shown$fit_cpu_s, 3)
shown$ratio <- signif(shown$ratio, 3)
md <- c("# Profile intervals on the shape's bound",
        "",
        "    R_LIBS=LIB Rscript bench/speed/bound-ends.R    # rewrites this file, keeping other labels' rows",
        "",
        "CPU seconds of each case (the median of 5 runs, a run repeating the call until it has",
        "taken 0.2 s), its ratio to one fit of the same model timed the same way in the same",
        "run, and the engine refits, direct searches for the supremum on the bound and",
        "likelihood-kernel calls of one call. The header of `bound-ends.R` describes the cases.",
        "",
        sprintf("Last run: %s, label %s, load average %s.", format(Sys.time(), "%Y-%m-%d %H:%M"),
                label, paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")),
        "",
        "| label (commit) | case | CPU s | one fit CPU s | ratio | engine fits | edge searches | kernel calls | ends |",
        "| --- | --- | --- | --- | --- | --- | --- | --- | --- |",
        sprintf("| %s (%s) | %s: %s | %s | %s | %s | %d | %d | %d | %s |", shown$label, shown$commit, shown$case,
                shown$what, shown$cpu_s, shown$fit_cpu_s, shown$ratio, shown$engine_fits,
                shown$edge_searches, shown$kernel_calls, shown$ends),
        "",
        "## Data (read back by the script)",
        "",
        "```csv",
        utils::capture.output(utils::write.csv(all_rows, row.names = FALSE)),
        "```")
writeLines(md, results_file)
cat("wrote", results_file, "\n")
