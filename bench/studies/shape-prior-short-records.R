# Short records with and without the shape prior: RMSE and bias of the
# 100-year level from 20-year daily records, by simulation from known
# stationary models at shapes -0.2, 0.1 and 0.3.
# With the package installed:
#
#   SHORT_RECORDS_N=1000 Rscript bench/studies/shape-prior-short-records.R
#     (number of data sets per shape, default 1000; rewrites
#      bench/studies/shape-prior-short-records-results.md and .png)
#
# Each data set has 20 years of 365 daily observations from the
# point-process model (a year's maximum is GEV(mu = 30, sigma = 8, xi)) and
# the threshold at the 99th percentile of its own observations (about 73
# exceedances).  The level is return_levels(fit, 100)'s estimate of the
# plain fit and of the fit with shape_prior = "beta"; the truth is the GEV
# level of a year.
suppressPackageStartupMessages(library(qelvorn))
n_sets <- as.integer(Sys.getenv("SHORT_RECORDS_N", "1000"))
npy <- 365
n_years <- 20
mu <- 30
sigma <- 8
shapes <- c(-0.2, 0.1, 0.3)
period <- 100

gev_level <- function(T, mu, sigma, xi) mu + sigma * ((-log(1 - 1 / T))^(-xi) - 1) / xi
# an observation has distribution G^(1/npy): G^-1(U^npy)
simulate_record <- function(xi) {
  e <- -npy * log(stats::runif(npy * n_years))
  mu + sigma * expm1(-xi * log(e)) / xi
}
level_of <- function(fit) return_levels(fit, period, interval = "delta")$level

started <- proc.time()
rows <- list()
for (xi in shapes) {
  set.seed(round(1000 * xi) + 33)
  truth <- gev_level(period, mu, sigma, xi)
  est <- matrix(NA_real_, n_sets, 2, dimnames = list(NULL, c("plain", "prior")))
  capped <- 0L
  for (r in seq_len(n_sets)) {
    y <- simulate_record(xi)
    u <- unname(stats::quantile(y, 0.99))
    plain <- tryCatch(suppressWarnings(pp_fit(y, u, npy)), error = function(e) NULL)
    prior <- tryCatch(withCallingHandlers(pp_fit(y, u, npy, shape_prior = "beta"),
                                          warning = function(w) {
                                            if (grepl("upper end of the shape prior",
                                                      conditionMessage(w))) capped <<- capped + 1L
                                            invokeRestart("muffleWarning")
                                          }), error = function(e) NULL)
    if (!is.null(plain) && plain$convergence$code == 0L) est[r, "plain"] <- level_of(plain)
    if (!is.null(prior) && prior$convergence$code == 0L) est[r, "prior"] <- level_of(prior)
  }
  for (m in colnames(est)) {
    err <- est[, m] - truth
    ok <- is.finite(err)
    rows[[length(rows) + 1L]] <- data.frame(
      xi = xi, fit = m, truth = truth, sets = sum(ok),
      rmse = sqrt(mean(err[ok]^2)), bias = mean(err[ok]),
      median_error = stats::median(err[ok]),
      capped = if (m == "prior") capped else NA_integer_)
  }
  assign(paste0("est_", xi), est)
}
res <- do.call(rbind, rows)
elapsed <- (proc.time() - started)[["elapsed"]]
print(res)

here <- if (length(f <- grep("^--file=", commandArgs(FALSE), value = TRUE))) {
  dirname(sub("^--file=", "", f))
} else "bench/studies"
grDevices::png(file.path(here, "shape-prior-short-records.png"), 900, 350)
graphics::par(mfrow = c(1, 3))
for (xi in shapes) {
  est <- get(paste0("est_", xi))
  truth <- gev_level(period, mu, sigma, xi)
  graphics::boxplot(est - truth, main = sprintf("xi = %g: 100-year level - truth", xi),
                    ylab = "error", outline = FALSE)
  graphics::abline(h = 0, lty = 2)
}
grDevices::dev.off()

fmt <- function(x) formatC(x, digits = 3, format = "fg")
lines <- c(
  "# Short records: the 100-year level with and without the shape prior",
  "",
  "Command: `SHORT_RECORDS_N=%d Rscript bench/studies/shape-prior-short-records.R`",
  "",
  sprintf(paste("%d data sets per shape (the issue's figure is 1000), each 20 years of 365 daily",
                "observations from the point-process model with GEV(30, 8, xi) yearly maxima,",
                "threshold at each record's 99th percentile (about 73 exceedances). The prior is",
                "xi + 0.5 ~ Beta(9, 6). `capped`: fits whose unpenalised shape was 0.5 or more.",
                "Elapsed %.0f s on the shared machine."), n_sets, elapsed),
  "",
  "| xi | fit | true level | data sets | RMSE | bias | median error | capped |",
  "|---:|:----|-----------:|----------:|-----:|-----:|-------------:|-------:|",
  sprintf("| %g | %s | %s | %d | %s | %s | %s | %s |", res$xi, res$fit, fmt(res$truth), res$sets,
          fmt(res$rmse), fmt(res$bias), fmt(res$median_error),
          ifelse(is.na(res$capped), "", res$capped)),
  "",
  "Plot: shape-prior-short-records.png (errors of the level, plain and prior, per shape).")
lines[3] <- sprintf(lines[3], n_sets)
writeLines(lines, file.path(here, "shape-prior-short-records-results.md"))
