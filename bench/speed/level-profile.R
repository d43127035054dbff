# CPU time of one return level's profile interval per grid-like cell, for
# the estimate of pp_fit_grid()'s time per cell: 20 cells of 30 years of
# daily values (1990-2019) with a trend in the decimal year, threshold at
# each cell's 98 % quantile, `location = ~ year`; the level is the 2019
# 100-year level (365 distinct rows) with its profile interval, through
# predict(..., interval = "profile").
#
#   Rscript bench/speed/level-profile.R LIB [LIB2 ...]
#
# Each library (an installed qelvorn, e.g. before and after a change) runs
# in its own child process, three rounds in turn, so that the libraries
# share the machine's load; CPU times are the medians over the rounds of
# each cell's user + system time.  A last child per library counts the
# constrained fits (newton_end()) and the Hessian passes
# (pp_objective(deriv = 2)) per cell, and gives the ends, which must agree
# between libraries.  Rewrites level-profile-results.md beside this script.
args <- commandArgs(TRUE)
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                 value = TRUE)[[1]]))

cells <- function() {
  set.seed(3)
  npy <- 365.25
  dates <- seq(as.Date("1990-01-01"), as.Date("2019-12-31"), by = "day")
  year <- as.numeric(format(dates, "%Y")) + (as.numeric(format(dates, "%j")) - 1) / npy
  lapply(1:20, function(s) {
    xi <- stats::runif(1, -0.1, 0.2)
    y <- 20 + 0.05 * (year - 2000) + 5 * expm1(-xi * log(-npy * log(stats::runif(length(year))))) / xi
    list(xi = xi, data = data.frame(y = y, year = year))
  })
}

# ---- child: one library --------------------------------------------------------
if (length(args) >= 2L && args[[1]] == "--child") {
  suppressPackageStartupMessages(library(qelvorn))
  count <- args[[2]] == "count"
  ns <- asNamespace("qelvorn")
  counter <- new.env()
  counter$passes <- 0L
  counter$points <- 0L
  if (count) {
    trace("pp_objective", quote(if (deriv == 2L) counter$passes <- counter$passes + 1L),
          where = ns, print = FALSE)
    trace("newton_end", quote(counter$points <- counter$points + 1L), where = ns,
          print = FALSE)
  }
  newdata <- data.frame(year = 2019 + (0:364) / 365.25)
  cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
  out <- do.call(rbind, lapply(cells(), function(cell) {
    t0 <- cpu()
    fit <- suppressWarnings(pp_fit(y, data = cell$data, threshold = stats::quantile(cell$data$y, 0.98),
                                   npy = 365.25, location = ~ year))
    t1 <- cpu()
    counter$passes <- 0L
    counter$points <- 0L
    rl <- stats::predict(fit, newdata = newdata, type = "return_level", periods = 100,
                         interval = "profile")
    t2 <- cpu()
    data.frame(xi = cell$xi, fit_ms = 1000 * (t1 - t0), interval_ms = 1000 * (t2 - t1),
               points = counter$points, passes = counter$passes, level = rl$level[[1]],
               lower = rl$lower[[1]], upper = rl$upper[[1]])
  }))
  utils::write.csv(out, stdout(), row.names = FALSE)
  quit(save = "no")
}

# ---- parent: the libraries in turn ------------------------------------------------
if (!length(args)) stop("usage: Rscript bench/speed/level-profile.R LIB [LIB2 ...]")
libs <- normalizePath(args)
run_child <- function(lib, mode) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), "--child", mode),
                 env = paste0("R_LIBS=", lib), stdout = TRUE)
  utils::read.csv(text = out)
}
rounds <- 3L
timed <- lapply(libs, function(lib) list())
for (r in seq_len(rounds)) {
  for (i in seq_along(libs)) timed[[i]][[r]] <- run_child(libs[[i]], "time")
}
counted <- lapply(libs, run_child, mode = "count")

summary_of <- function(i) {
  fit_ms <- apply(sapply(timed[[i]], `[[`, "fit_ms"), 1, stats::median)
  interval_ms <- apply(sapply(timed[[i]], `[[`, "interval_ms"), 1, stats::median)
  k <- counted[[i]]
  c(fit_ms = mean(fit_ms), interval_ms = mean(interval_ms),
    interval_ms_max = max(interval_ms), points = mean(k$points), passes = mean(k$passes),
    passes_max = max(k$passes))
}
tab <- t(vapply(seq_along(libs), summary_of, numeric(6)))
ends <- lapply(counted, function(k) cbind(k$lower, k$upper))
agree <- vapply(ends, function(e) max(abs(e - ends[[1]]) / abs(ends[[1]])), 0)
load <- paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")
lines <- c(
  "# CPU time of a return level's profile interval per grid-like cell", "",
  sprintf("Run on %s by `Rscript bench/speed/level-profile.R %s` under `nice -n 10`; load average at the end: %s (2 cores, shared).",
          format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"), paste(args, collapse = " "), load),
  "",
  "20 cells x 30 years of daily values (1990-2019), trend in the decimal year, threshold at each",
  "cell's 98 % quantile, `location = ~ year`; the 2019 100-year level (365 distinct rows) by",
  "`predict(..., interval = \"profile\")`. CPU milliseconds per cell (user + system, median of",
  sprintf("%d rounds in turn, mean over the cells); passes: compiled Hessian passes", rounds),
  "(`pp_objective(deriv = 2)`) per cell, for both ends; points: constrained fits per cell.", "",
  "| library | fit ms | interval ms | interval ms, slowest cell | constrained fits | Hessian passes | passes, most | interval / fit |",
  "|---|---|---|---|---|---|---|---|",
  sprintf("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %d | %.1f |", args, tab[, "fit_ms"],
          tab[, "interval_ms"], tab[, "interval_ms_max"], tab[, "points"], tab[, "passes"],
          as.integer(tab[, "passes_max"]), tab[, "interval_ms"] / tab[, "fit_ms"]),
  "",
  if (length(libs) > 1L) c(
    sprintf("Interval CPU of %s relative to %s: %.2f (fits: %.2f); Hessian passes %.2f.",
            args[-1], args[[1]], tab[-1, "interval_ms"] / tab[1, "interval_ms"],
            tab[-1, "fit_ms"] / tab[1, "fit_ms"], tab[-1, "passes"] / tab[1, "passes"]),
    sprintf("Largest relative difference of the ends from those of %s: %s.", args[[1]],
            paste(format(agree[-1], digits = 3), collapse = ", ")), ""),
  "Grid estimate (10^4 cells on 2 workers) from these CPU times, with reading at 2.7 ms per cell",
  "as measured in grid-results.md:",
  sprintf("- %s: %.1f ms per cell, %.1f minutes.", args,
          2.7 + tab[, "fit_ms"] + tab[, "interval_ms"],
          1e4 * (2.7 + tab[, "fit_ms"] + tab[, "interval_ms"]) / 2 / 6e4))
writeLines(lines, file.path(dirname(script), "level-profile-results.md"))
cat(lines, sep = "\n")
