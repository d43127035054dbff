# pp_fit_sites() and pp_fit_grid() as Slurm jobs through future.batchtools'
# batchtools_slurm plan with the package's template, checked against the same
# calls run sequentially.  Needs a running Slurm (tools/slurm.sh start,
# SLURM_CONF set) and qelvorn installed in the library QELVORN_LIB, which the
# jobs put first on R_LIBS.
# Usage: QELVORN_LIB=LIB SLURM_CONF=... Rscript tools/slurm-check.R
lib <- Sys.getenv("QELVORN_LIB")
if (!nzchar(lib)) stop("set QELVORN_LIB to the library holding qelvorn")
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(qelvorn)
  library(future)
})
# batchtools lists a user's jobs with `squeue -u $USER`; without USER (root in
# a container, say) every job would look gone at once.
if (!nzchar(Sys.getenv("USER"))) Sys.setenv(USER = Sys.info()[["user"]])
work <- tempfile("slurm-check-")
dir.create(work)
setwd(work)          # batchtools' registries (.future/) go here
t_start <- Sys.time()

# A 4 x 5 grid of four years of daily values with a location trend: the
# model's observations by inversion, y = mu + sigma ((-npy log U)^(-xi) - 1) / xi.
set.seed(20261217)
days <- seq(as.Date("2001-01-01"), as.Date("2004-12-31"), by = "day")
n_cells <- 20
year <- as.numeric(format(days, "%Y")) - 2001
mu <- outer(seq(20, 30, length.out = n_cells), rep(1, length(days))) +
  outer(seq(-0.5, 0.5, length.out = n_cells), year)
y <- mu + 5 * expm1(-0.1 * log(-365 * log(matrix(runif(length(mu)), n_cells)))) / 0.1
y[1, ] <- NA
grid <- terra::rast(nrows = 4, ncols = 5, nlyrs = length(days), xmin = 0, xmax = 5,
                    ymin = 0, ymax = 4, crs = "EPSG:4326")
terra::values(grid) <- y
terra::time(grid) <- days
sites <- data.frame(station = rep(2:n_cells, each = length(days)),
                    year = rep(year, n_cells - 1), rain = as.vector(t(y[-1, ])))
q95 <- function(v) stats::quantile(v, 0.95, na.rm = TRUE, names = FALSE)

fit_both <- function() {
  list(sites = pp_fit_sites(sites, "station", "rain", threshold = q95, npy = 365,
                            location = ~ year, chunk_size = 10),
       grid = terra::values(pp_fit_grid(grid, q95, location = ~ year, periods = 100,
                                        interval = "delta")))
}

plan(sequential)
reference <- fit_both()
plan(future.batchtools::batchtools_slurm,
     template = system.file("templates", "slurm.tmpl", package = "qelvorn"),
     workers = 2,
     resources = list(walltime = 600, memory = 1024, ncpus = 1, lib = lib))
t_slurm <- Sys.time()
on_slurm <- fit_both()
plan(sequential)
cat(sprintf("slurm-check: sequential %.1f s, on Slurm %.1f s\n",
            as.numeric(difftime(t_slurm, t_start, units = "secs")),
            as.numeric(difftime(Sys.time(), t_slurm, units = "secs"))))

same <- c(sites = identical(on_slurm$sites, reference$sites),
          grid = identical(on_slurm$grid, reference$grid))
ok <- reference$grid[, "status"] == 0
cat(sprintf("slurm-check: %d sites and %d grid cells fitted (%d empty); identical to sequential: %s\n",
            nrow(reference$sites), sum(ok, na.rm = TRUE), sum(reference$grid[, "status"] == 3),
            paste(names(same), same, sep = " ", collapse = ", ")))
# the grid's cells and the sites are the same series with the same thresholds
# (their year covariates differ: decimal years against whole years)
same_exceedances <- identical(as.integer(reference$grid[-1, "n_exceed"]),
                              reference$sites$n_exceed)
cat("slurm-check: grid cells and sites have the same exceedances:", same_exceedances, "\n")
if (!all(same) || !same_exceedances || sum(ok, na.rm = TRUE) < n_cells - 3) {
  quit(status = 1)
}
cat("slurm-check: passed\n")
