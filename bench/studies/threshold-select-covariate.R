# A threshold that truly varies, u(x) = 1 + x with x uniform on [0, 1]: 200
# values uniform on (u(x) / 2, u(x)) and 1000 values u(x) + GPD(0.5, 0.1), so
# the point-process model with location ~ x holds above u(x).  The threshold
# is chosen by quantile regression on x (threshold_formula = ~ x) and, on the
# same samples, by the constant-threshold selection; the error of a choice is
# the root mean square over the observations of u_hat(x_i) - u(x_i).
# The run stops drawing samples once `minutes` have passed, and says so.
# Run: R_LIBS=<lib> Rscript bench/studies/threshold-select-covariate.R [samples] [B] [cores] [minutes]
library(qelvorn)
args <- commandArgs(trailingOnly = TRUE)
n_samples <- if (length(args) >= 1) as.integer(args[1]) else 200L
B <- if (length(args) >= 2) as.integer(args[2]) else 100L
cores <- if (length(args) >= 3) as.integer(args[3]) else 2L
minutes <- if (length(args) >= 4) as.numeric(args[4]) else Inf
here <- "bench/studies"
source(file.path(here, "threshold-cases.R"))

covariate_sample <- function() {
  x_below <- runif(200)
  x_above <- runif(1000)
  data.frame(x = c(x_below, x_above),
             y = c(runif(200, (1 + x_below) / 2, 1 + x_below),
                   1 + x_above + rgpd(1000, 0.5, 0.1)))
}

RNGkind("L'Ecuyer-CMRG")
set.seed(11)
started <- Sys.time()
one <- function(i) {
  # a seed per sample: mclapply() does not advance the parent's stream, so
  # with several workers every chunk would repeat the same samples
  set.seed(11000 + i)
  d <- covariate_sample()
  truth <- 1 + d$x
  curve <- tryCatch(threshold_select(y, npy = 100, data = d, location = ~ x,
                                     threshold_formula = ~ x, B = B)$threshold,
                    error = function(e) NA_real_)
  flat <- tryCatch(threshold_select(d$y, npy = 100, B = B)$threshold,
                   error = function(e) NA_real_)
  c(covariate = sqrt(mean((curve - truth)^2)), constant = sqrt(mean((flat - truth)^2)))
}
err <- NULL
for (chunk in split(seq_len(n_samples), ceiling(seq_len(n_samples) / cores))) {
  if (difftime(Sys.time(), started, units = "mins") > minutes) break
  err <- rbind(err, do.call(rbind, parallel::mclapply(chunk, one, mc.cores = cores)))
}
requested <- n_samples
n_samples <- nrow(err)
elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
load <- trimws(system("uptime", intern = TRUE))
saveRDS(err, file.path(here, "threshold-select-covariate.rds"))

summ <- data.frame(method = c("quantile regression on x (covariate EQD)", "constant-threshold EQD"),
                   samples = colSums(!is.na(err)),
                   mean_error = round(colMeans(err, na.rm = TRUE), 4),
                   rms_error = round(sqrt(colMeans(err^2, na.rm = TRUE)), 4),
                   median_error = round(apply(err, 2, median, na.rm = TRUE), 4))
better <- mean(err[, 1] < err[, 2], na.rm = TRUE)

png(file.path(here, "threshold-select-covariate.png"), width = 900, height = 450)
op <- par(mfrow = c(1, 2), mar = c(4, 4, 3, 1))
lim <- range(err, na.rm = TRUE)
plot(err[, 2], err[, 1], xlim = lim, ylim = lim, pch = 20, col = rgb(0, 0, 0.6, 0.5),
     xlab = "Error of the constant-threshold choice", ylab = "Error of the covariate choice",
     main = sprintf("Per sample (covariate better in %.1f%%)", 100 * better))
abline(0, 1, lty = 2)
set.seed(5)
d <- covariate_sample()
sel <- threshold_select(y, npy = 100, data = d, location = ~ x, threshold_formula = ~ x, B = B)
flat <- threshold_select(d$y, npy = 100, B = B)
plot(d$x, d$y, pch = 20, cex = 0.4, col = "grey50", ylim = c(0, quantile(d$y, 0.99)),
     xlab = "x", ylab = "y", main = "One sample: true and chosen thresholds")
abline(1, 1, col = "black", lwd = 2)
o <- order(d$x)
lines(d$x[o], sel$threshold[o], col = "red", lwd = 2)
abline(h = flat$threshold, col = "blue", lwd = 2, lty = 2)
legend("topleft", c("true 1 + x", "covariate EQD", "constant EQD"),
       col = c("black", "red", "blue"), lty = c(1, 1, 2), lwd = 2, bty = "n")
par(op)
dev.off()

out <- c("# Threshold selection with a threshold that depends on a covariate",
         "",
         sprintf("`R_LIBS=<lib> Rscript bench/studies/threshold-select-covariate.R %d %d %d %g`, run %s,",
                 requested, B, cores, minutes, format(started, "%Y-%m-%d %H:%M UTC", tz = "UTC")),
         sprintf("%.0f s elapsed on %d worker(s) of a shared 2-core machine;",
                 elapsed, cores),
         sprintf("the load at the end (`uptime`): %s.", load),
         sprintf("%d samples finished (%d asked for, stopping after %g minutes).",
                 n_samples, requested, minutes),
         "True threshold 1 + x (x uniform on [0, 1]); 200 values uniform on (u(x)/2, u(x)),",
         "1000 values u(x) + GPD(scale 0.5, shape 0.1). Covariate EQD: candidates are the",
         "quantile regressions of y on x at 0, 0.05, ..., 0.95, the point-process model",
         "with location ~ x fitted above each, discrepancy on the exponential scale.",
         "Constant EQD: candidates at the sample quantiles, excesses generalised Pareto.",
         sprintf("B = %d for both. Error of one sample = sqrt(mean((u_hat(x_i) - 1 - x_i)^2)).", B),
         "",
         knitr::kable(summ, format = "pipe", row.names = FALSE),
         "",
         sprintf("The covariate choice has the smaller error in %.1f%% of the samples.",
                 100 * better),
         "",
         "![errors](threshold-select-covariate.png)")
writeLines(out, file.path(here, "threshold-select-covariate-results.md"))
cat(out, sep = "\n")
