# pp_fit_sites() with and without return levels: 20 sites x 60 years of daily
# data with a location trend, threshold at each site's 98 % quantile, one
# process (sequential futures).  The levels are those of the last year of each
# site, with profile and with delta intervals.  Each call is timed three
# times in turn in one run, and the medians and their ratios are reported.
#
#   R_LIBS=LIB Rscript bench/speed/sites-levels.R   about 2 minutes; rewrites sites-levels-results.md
suppressPackageStartupMessages(library(qelvorn))
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                 value = TRUE)[[1]]))
future::plan("sequential")
source(file.path(dirname(script), "setups.R"))
npy <- 365
n_sites <- 20L
n_years <- 60L
d <- sites_levels_data(n_sites, n_years, npy)
u98 <- function(y) quantile(y, 0.98, na.rm = TRUE)
calls <- list(
  "no levels" = function() pp_fit_sites(d, site, rain, u98, npy, location = ~ year),
  "periods = c(10, 100), profile" = function() {
    pp_fit_sites(d, site, rain, u98, npy, location = ~ year, periods = c(10, 100))
  },
  "periods = c(10, 100), delta" = function() {
    pp_fit_sites(d, site, rain, u98, npy, location = ~ year, periods = c(10, 100),
                 interval = "delta")
  })
times <- matrix(NA_real_, 3L, length(calls), dimnames = list(NULL, names(calls)))
statuses <- list()
for (rep in 1:3) {
  for (k in names(calls)) {
    t0 <- proc.time()[["elapsed"]]
    res <- calls[[k]]()
    times[rep, k] <- proc.time()[["elapsed"]] - t0
    statuses[[k]] <- table(res$status)
  }
}
med <- apply(times, 2, stats::median)
ratio <- med / med[["no levels"]]
lines <- c("# pp_fit_sites() with and without return levels", "",
           sprintf("Run on %s by `Rscript bench/speed/sites-levels.R` (commit %s), one process.",
                   format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"),
                   system2("git", c("-C", dirname(script), "rev-parse", "--short", "HEAD"), stdout = TRUE)),
           "", sprintf("%d sites x %d years x %d days; location = ~ year; threshold: each site's 98 %% quantile.",
                       n_sites, n_years, npy),
           "The levels are the last year's at each site. Times in seconds, three runs in turn.", "",
           "| call | run 1 | run 2 | run 3 | median | ratio to no levels |",
           "|---|---|---|---|---|---|",
           sprintf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f |", names(med), times[1, ], times[2, ],
                   times[3, ], med, ratio),
           "", paste("statuses:", paste(names(statuses[[2]]), statuses[[2]], collapse = ", ")))
writeLines(lines, file.path(dirname(script), "sites-levels-results.md"))
cat(lines, sep = "\n")
