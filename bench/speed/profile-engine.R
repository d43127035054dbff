# The profile engine's speed targets: CPU time of profile intervals as a
# ratio to one fit of the same model in the same run, and on the hard cases
# the ends beside a brute-force profile of the plain-R likelihood
# (profile-reference.R).  With the package installed:
#
#   R_LIBS=LIB Rscript bench/speed/profile-engine.R   # rewrites profile-engine-results.md
#
# Cases (CPU seconds, user + system, of this process unless said):
#   a  rain, stationary fit: return_levels(fit, 100), profile interval
#   b  rain, location = ~ year: the last year's 100-year level, profile interval
#   c  design_life_level() over README's next50 (18,250 distinct daily rows)
#   d  exceedance_risk() at 20 levels over the same horizon
#   e  extRemes' damage (threshold 10, npy 144/70): return_levels(fit, 5000),
#      its upper end against the brute-force end solved to deviance 1e-10
#   f  confint() of a 40-year location-trend fit that ends on xi_min = -1,
#      each end with the brute-force deviance there
#   g  pp_fit_sites() with levels against without (sites-levels.R's set-up)
#   h  pp_fit_grid() 100 x 100 x 30 years with levels against without
#      (grid.R, run once as it is, on 2 workers: CPU of all processes)
# A case's time is the median of 5 runs, and a run repeats a call until it
# has taken 0.2 s, so that the timer's resolution does not show; "one fit"
# is timed the same way in the same run.
#
# Environment:
#   QELVORN_BENCH_CAP    CPU seconds a run of a case may take (default 60).
#                        Each case's first run is made in a child process
#                        under `ulimit -t` (the cap plus 20 s for loading and
#                        set-up); a run over the cap is reported as more than
#                        the cap.  A case whose first run takes more than a
#                        fifth of the cap is not repeated.
#   QELVORN_BENCH_CASES  the cases to run, e.g. "a,b,e" (default all)
#   QELVORN_BENCH_LABEL  the column of this run: "before" (today's engine),
#                        "after" (the rewrite); default "before" when the
#                        results file holds no run yet, else "after".  The
#                        other columns of the results file are kept.
#   QELVORN_PEERS        scratch library holding extRemes for case e
#                        (default /tmp/peers); never a dependency
#   QELVORN_BENCH_DIR    grid.R's data directory (its default otherwise)
suppressPackageStartupMessages(library(qelvorn))
args <- commandArgs(trailingOnly = TRUE)
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                 value = TRUE)[[1]]))
here <- dirname(script)
source(file.path(here, "setups.R"))
source(file.path(here, "profile-reference.R"))
results_file <- file.path(here, "profile-engine-results.md")
future::plan("sequential")

cap <- as.numeric(Sys.getenv("QELVORN_BENCH_CAP", "60"))
chosen <- strsplit(Sys.getenv("QELVORN_BENCH_CASES", "a,b,c,d,e,f,g,h"), ",")[[1]]
peers <- Sys.getenv("QELVORN_PEERS", "/tmp/peers")
crit <- stats::qchisq(0.95, 1)
fmt <- function(x) format(signif(x, 7))

# ---- the cases ------------------------------------------------------------------
# Each case is a function that sets it up and returns run() (the call timed),
# base() (the call it is compared with: one fit, or the call without levels)
# and check(value), a line on run()'s value.
rain_fit <- function() pp_fit(qelvorn::rain, threshold = 30, npy = 365)
rain_trend <- function() {
  setup <- rain_trend_setup()
  c(setup, list(fit = setup$refit()))
}
interval_text <- function(x) sprintf("level %s (%s, %s)", fmt(x$level), fmt(x$lower), fmt(x$upper))

cases <- list(
  a = list(what = "rain stationary, return_levels(fit, 100), profile interval", make = function() {
    fit <- rain_fit()
    list(run = function() return_levels(fit, 100), base = rain_fit, check = interval_text)
  }),
  b = list(what = "rain location = ~ year, year 48's 100-year level, profile", make = function() {
    trend <- rain_trend()
    # the last whole year of rows, year floor((i - 1) / 365) of row i
    n_years <- floor(length(qelvorn::rain) / 365)
    last_year <- trend$data[(n_years - 1) * 365 + seq_len(365), , drop = FALSE]
    list(run = function() {
      stats::predict(trend$fit, last_year, type = "return_level", periods = 100,
                     interval = "profile")
    }, base = trend$refit, check = interval_text)
  }),
  c = list(what = "design_life_level(trend, next50, prob = 0.05), profile", make = function() {
    trend <- rain_trend()
    list(run = function() design_life_level(trend$fit, trend$next50, prob = 0.05),
         base = trend$refit, check = interval_text)
  }),
  d = list(what = "exceedance_risk(trend, 20 levels 80..300, next50), profile", make = function() {
    trend <- rain_trend()
    z <- seq(80, 300, length.out = 20)
    k <- which.min(abs(z - 150))
    list(run = function() exceedance_risk(trend$fit, z, trend$next50), base = trend$refit,
         check = function(value) {
           risk <- value$table
           sprintf("risk at %s mm: %s (%s, %s)", fmt(z[k]), fmt(risk$risk[k]),
                   fmt(risk$lower[k]), fmt(risk$upper[k]))
         })
  }),
  e = list(what = "extRemes damage, return_levels(fit, 5000), profile", make = function() {
    damage <- damage_data()
    damage_fit <- function() suppressWarnings(pp_fit(damage$Dam, threshold = 10, npy = 144 / 70))
    fit <- damage_fit()
    list(run = function() return_levels(fit, 5000), base = damage_fit, check = interval_text)
  }),
  f = list(what = "40-year location trend on xi_min = -1, confint(fit)", make = function() {
    edge <- edge_trend_setup()
    fit <- edge$refit()
    list(run = function() suppressWarnings(confint(fit)), base = edge$refit,
         check = function(ci) {
           paste(sprintf("%s (%s, %s)", rownames(ci), fmt(ci[, 1]), fmt(ci[, 2])), collapse = "; ")
         })
  }),
  g = list(what = "20 sites x 60 years, periods = c(10, 100), profile / no levels", make = function() {
    d <- sites_levels_data()
    u98 <- function(y) stats::quantile(y, 0.98, na.rm = TRUE)
    list(run = function() {
      pp_fit_sites(d, "site", "rain", u98, 365, location = ~ year, periods = c(10, 100))
    }, base = function() pp_fit_sites(d, "site", "rain", u98, 365, location = ~ year),
    check = function(value) {
      sprintf("statuses: %s", paste(names(table(value$status)), table(value$status),
                                    collapse = ", "))
    })
  })
)

# extRemes' damage from the scratch library of peers, or NULL
damage_data <- function() {
  e <- new.env()
  found <- tryCatch({
    utils::data("damage", package = "extRemes", lib.loc = c(peers, .libPaths()), envir = e)
    TRUE
  }, error = function(err) FALSE, warning = function(w) FALSE)
  if (found) e$damage
}

# ---- timing -----------------------------------------------------------------
cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
cpu_of <- function(f) {
  gc()
  t0 <- cpu()
  value <- f()
  list(seconds = cpu() - t0, value = value)
}

# A child process (this script with --first CASE FILE) makes the case and
# times its first run into FILE.  The profile code catches errors, so R's
# own time limits cannot stop it; the child runs under `ulimit -t`, the
# cap plus what loading and set-up take.
if (length(args) == 3L && args[[1]] == "--first") {
  case <- cases[[args[[2]]]]$make()
  saveRDS(cpu_of(case$run), args[[3]])
  quit(save = "no")
}
first_run <- function(id) {
  out <- tempfile(fileext = ".rds")
  command <- sprintf("ulimit -t %d; exec %s %s --first %s %s", ceiling(cap + 20),
                     shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script), id,
                     shQuote(out))
  system2("bash", c("-c", shQuote(command)), env = paste0("R_LIBS=", Sys.getenv("R_LIBS")))
  if (!file.exists(out)) return(NULL)
  readRDS(out)
}

# CPU seconds of one call of f: the median of `runs` runs, each repeating f
# until it has taken 0.2 s (repetitions from the first call's time, `first`).
repeated_time <- function(f, first, runs = 5L) {
  reps <- max(1L, ceiling(0.2 / max(first, 1e-3)))
  times <- vapply(seq_len(runs), function(r) {
    gc()
    t0 <- cpu()
    for (i in seq_len(reps)) f()
    (cpu() - t0) / reps
  }, 0)
  stats::median(times)
}

rows <- list()
add_row <- function(id, what, seconds, runs, capped, base_seconds, check) {
  rows[[id]] <<- data.frame(case = id, what = what, runs = runs, capped = capped,
                            cpu_s = seconds, fit_cpu_s = base_seconds,
                            ratio = seconds / base_seconds, check = check)
  shown <- if (capped) sprintf("> %g s (capped)", cap) else sprintf("%.3f s", seconds)
  cat(sprintf("%s  %-62s %s, ratio %s\n   %s\n", id, what, shown,
              format(round(rows[[id]]$ratio, 1)), check))
}

for (id in intersect(names(cases), chosen)) {
  what <- cases[[id]]$what
  if (id == "e" && is.null(damage_data())) {
    cat("e  skipped: extRemes not found in", peers, "\n")
    add_row(id, what, NA_real_, 0L, FALSE, NA_real_, "not run: extRemes not found")
    next
  }
  first <- first_run(id)
  case <- cases[[id]]$make()
  base <- cpu_of(case$base)
  base_seconds <- repeated_time(case$base, base$seconds)
  capped <- is.null(first) || first$seconds > cap
  if (capped) {
    add_row(id, what, NA_real_, 1L, TRUE, base_seconds, "not reached (capped)")
    next
  }
  if (first$seconds > cap / 5) {
    seconds <- first$seconds
    runs <- 1L
  } else {
    seconds <- repeated_time(case$run, first$seconds)
    runs <- 5L
  }
  add_row(id, what, seconds, runs, FALSE, base_seconds, case$check(first$value))
  rows[[id]]$value <- list(first$value)
}

# ---- e, f: the ends against brute-force profiles -------------------------------------
if (!is.null(rows$e) && !rows$e$capped && !is.na(rows$e$cpu_s)) {
  damage <- damage_data()
  fit <- suppressWarnings(pp_fit(damage$Dam, threshold = 10, npy = 144 / 70))
  f <- nll_of(damage$Dam, 10, 144 / 70, matrix(1, nrow(damage)), matrix(1, nrow(damage)))
  upper <- rows$e$value[[1]]$upper
  level <- rows$e$value[[1]]$level
  t_ref <- cpu()
  ref <- solve_end(function(z) nested_level_deviance(f, fit$value, z, 5000), from = level,
                   step = level, crit = crit, tol = 1e-10)
  t_ref <- cpu() - t_ref
  rows$e$check <- paste0(rows$e$check, sprintf(
    "; brute-force upper end %s (deviance - cut-off %.1e, %d evaluations, %.0f s); upper / brute force - 1 = %s",
    fmt(ref$end), ref$deviance - crit, ref$evaluations, t_ref,
    if (is.finite(upper)) format(signif(upper / ref$end - 1, 3)) else "none"))
  cat("e  ", rows$e$check, "\n")
}
if (!is.null(rows$f) && !rows$f$capped) {
  edge <- edge_trend_setup()
  fit <- edge$refit()
  ci <- rows$f$value[[1]]
  n <- nrow(edge$data)
  f <- nll_of(edge$data$y, edge$u, 1, cbind(1, edge$data$t), matrix(1, n))
  ends <- which(is.finite(ci), arr.ind = TRUE)
  # the shape's lower end on the bound itself is not a crossing
  ends <- ends[!(ends[, 1] == nrow(ci) & ci[ends] == -1), , drop = FALSE]
  dev <- vapply(seq_len(nrow(ends)), function(i) {
    # the better of two sets of starts: random starts of the default spread,
    # and of the spread of each coefficient (the slope's is small)
    b <- ci[ends[i, 1], ends[i, 2]]
    min(coef_deviance(fit, f, ends[i, 1], b),
        coef_deviance(fit, f, ends[i, 1], b, jitter = c(3, 0.2, 0.3, 0.3), n_random = 40L))
  }, 0)
  rows$f$check <- paste0(
    sprintf("%d of 8 ends finite; brute-force deviance - cut-off at each crossing: ",
            sum(is.finite(ci))),
    paste(sprintf("%s %s %.1e", rownames(ci)[ends[, 1]],
                  ifelse(ends[, 2] == 1, "lower", "upper"), dev - crit), collapse = ", "),
    "; ", rows$f$check)
  cat("f  ", rows$f$check, "\n")
}
for (id in names(rows)) rows[[id]]$value <- NULL

# ---- h: the grid bench, run as it is -------------------------------------------------
if ("h" %in% chosen) {
  out_dir <- tempfile("grid-bench-")
  dir.create(out_dir)
  t0 <- proc.time()[["elapsed"]]
  started <- Sys.time()
  # its report goes to out_dir, not over grid-results.md
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(file.path(here, "grid.R")), "--runs=fit,levels"),
                    env = paste0("QELVORN_BENCH_OUT=", out_dir))
  data_dir <- Sys.getenv("QELVORN_BENCH_DIR", "/tmp/qelvorn-grid-bench")
  run_rds <- function(what) file.path(data_dir, "runs-100", paste0(what, ".rds"))
  # grid.R removes a run's file before the run: present and new means finished
  if (all(file.exists(run_rds(c("fit", "levels")))) &&
      all(file.mtime(run_rds(c("fit", "levels"))) >= started)) {
    grid_cpu <- function(what) {
      r <- readRDS(run_rds(what))$row
      r$main_cpu_s + r$workers_cpu_s
    }
    levels_row <- readRDS(run_rds("levels"))$row
    add_row("h", "grid 100 x 100 x 30 years, 2019 100-year level, profile / no levels",
            grid_cpu("levels"), 1L, FALSE, grid_cpu("fit"),
            sprintf("CPU of main + 2 workers; wall %.0f s with levels, load %.1f -> %.1f",
                    levels_row$seconds, levels_row$load_before, levels_row$load_after))
  } else {
    cat("h  grid.R failed (status", status, ")\n")
  }
  cat(sprintf("h  grid.R took %.0f s of wall time\n", proc.time()[["elapsed"]] - t0))
}

# ---- the results file: this run's column beside the stored ones -----------------------
block <- function(lines, name) {
  start <- match(paste0("```", name), lines)
  if (is.na(start)) return(NULL)
  end <- start + match("```", lines[-seq_len(start)])
  utils::read.csv(text = lines[(start + 1L):(end - 1L)], stringsAsFactors = FALSE)
}
old <- if (file.exists(results_file)) readLines(results_file) else character()
stored_cases <- block(old, "cases")
stored_runs <- block(old, "runs")
label <- Sys.getenv("QELVORN_BENCH_LABEL", if (is.null(stored_runs)) "before" else "after")
commit <- tryCatch(system2("git", c("-C", here, "rev-parse", "--short", "HEAD"), stdout = TRUE),
                   error = function(e) "unknown")
this_run <- data.frame(label = label, date = format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"),
                       commit = commit, cap = cap,
                       load = paste(readLines("/proc/loadavg", warn = FALSE), collapse = ""))
this_cases <- cbind(label = label, do.call(rbind, rows))
keep_cases <- if (!is.null(stored_cases)) {
  stored_cases[!(stored_cases$label == label & stored_cases$case %in% this_cases$case), ]
}
all_cases <- rbind(keep_cases, this_cases)
all_cases <- all_cases[order(all_cases$case, all_cases$label), ]
all_runs <- rbind(if (!is.null(stored_runs)) stored_runs[stored_runs$label != label, ], this_run)
labels <- unique(c("before", "after", all_runs$label))
labels <- labels[labels %in% all_cases$label]

cell <- function(case, lab, what) {
  r <- all_cases[all_cases$case == case & all_cases$label == lab, ]
  if (!nrow(r)) return("")
  if (what == "cpu") {
    if (isTRUE(r$capped)) return(sprintf("> %g (capped)", all_runs$cap[all_runs$label == lab]))
    if (is.na(r$cpu_s)) return("not run")
    return(sprintf("%.3f (%s)", r$cpu_s, if (r$runs == 1L) "1 run" else sprintf("median of %d", r$runs)))
  }
  if (what == "fit") return(if (is.na(r$fit_cpu_s)) "" else sprintf("%.4f", r$fit_cpu_s))
  if (is.na(r$ratio)) "" else sprintf("%.1f", r$ratio)
}
case_ids <- unique(all_cases$case)
what_of <- vapply(case_ids, function(k) all_cases$what[all_cases$case == k][[1]], "")
header <- c("case", unlist(lapply(labels, function(l) {
  paste(l, c("CPU s", "one fit CPU s", "ratio"))
})))
table_lines <- c(paste("|", paste(header, collapse = " | "), "|"),
                 paste("|", paste(rep("---", length(header)), collapse = " | "), "|"),
                 vapply(case_ids, function(k) {
                   cells <- unlist(lapply(labels, function(l) {
                     c(cell(k, l, "cpu"), cell(k, l, "fit"), cell(k, l, "ratio"))
                   }))
                   paste("|", paste(c(paste0(k, ": ", what_of[[k]]), cells), collapse = " | "), "|")
                 }, ""))
check_lines <- unlist(lapply(labels, function(l) {
  r <- all_cases[all_cases$label == l, ]
  c(sprintf("%s:", l), "", sprintf("- %s: %s", r$case, r$check), "")
}))
run_lines <- sprintf("- %s: %s UTC, commit %s, cap %g s, load average at the end %s",
                     all_runs$label, all_runs$date, all_runs$commit, all_runs$cap, all_runs$load)
csv <- function(df) {
  con <- textConnection("out", "w", local = TRUE)
  utils::write.csv(df, con, row.names = FALSE)
  close(con)
  out
}
md <- c(
  "# The profile engine's speed targets",
  "",
  "    R_LIBS=LIB Rscript bench/speed/profile-engine.R    # rewrites this file, keeping the other columns",
  "",
  "CPU seconds (user + system) of each case, the median of 5 runs (a run repeats a call",
  "until it has taken 0.2 s), and its ratio to one fit of the same model timed the same way",
  "in the same run (g, h: to the same call without levels). A case whose first run took",
  "more than a fifth of the cap (`QELVORN_BENCH_CAP`) ran once; one stopped at the cap",
  "shows `> cap`. h is `bench/speed/grid.R --runs=fit,levels` run once, CPU of the main",
  "process and both workers. The header of `profile-engine.R` describes the cases.",
  "",
  "Runs:",
  "",
  run_lines,
  "",
  table_lines,
  "",
  "## Checks",
  "",
  "The levels and intervals each case gave; e and f beside brute-force profiles of the",
  "plain-R likelihood (`profile-reference.R`): e's upper end solved by bisection until the",
  "brute-force deviance is within 1e-10 of the cut-off 3.84146, f's ends with the",
  "brute-force deviance at each (the shape's lower end -1 on the bound is no crossing).",
  "",
  check_lines,
  "## Data (read back by the script)",
  "",
  "```runs", csv(all_runs), "```",
  "",
  "```cases", csv(all_cases), "```")
writeLines(md, results_file)
cat("wrote", results_file, "\n")
