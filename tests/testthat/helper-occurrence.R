# Plain-R references for the occurrence (Z) statistics: exceedance days
# drawn directly from a Poisson process, and the integrated rate between
# successive exceedances by a loop over the days.

# Day i holds at least one point of a Poisson process of mean lambda_i with
# probability 1 - exp(-lambda_i).
draw_occurrences <- function(lambda) stats::runif(length(lambda)) < -expm1(-lambda)

# Z_k: the rate summed from the day after exceedance k - 1 (from the first
# day for k = 1) to the day of exceedance k.
ref_occurrence_z <- function(lambda, exceed) {
  z <- numeric(0)
  total <- 0
  for (i in seq_along(lambda)) {
    total <- total + lambda[i]
    if (exceed[i]) {
      z <- c(z, total)
      total <- 0
    }
  }
  z
}

# plot() of a fit on a null device; returns what plot() gives back.
plot_to_file <- function(fit, ...) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(fit, ...)
}
