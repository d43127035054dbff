# The cost of a smooth fit in passes of the Hessian kernel: n = 1e6 daily
# rows (by default) with a seasonal location and scale, fitted with
# location = ~ s(doy, bs = "cc", k = 10) and scale = ~ s(doy, bs = "cc", k = 10),
# the two smoothing parameters chosen by LAML (and, for comparison, given),
# against one nhpp_hess_theta_cpp pass on the fit's design at its
# coefficients; CPU and elapsed seconds, the median of `runs` runs taken in
# turns, as bench/speed/fit-setup.R measures a fit.  A traced run counts the
# kernel calls of one fit.
# Usage: Rscript bench/speed/smooth-fit.R [n [runs]]   (package installed on R_LIBS)
#   writes smooth-fit-results.md beside this script
suppressPackageStartupMessages(library(qelvorn))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.numeric(args[[1]]) else 1e6
runs <- if (length(args) > 1) as.integer(args[[2]]) else 3L

set.seed(1)
npy <- 365
doy <- rep_len(seq_len(npy), n)
mu <- 10 + 3 * sin(2 * pi * doy / npy)
sigma <- exp(0.5 + 0.3 * cos(2 * pi * doy / npy))
e <- -npy * log(stats::runif(n))
d <- data.frame(y = mu + sigma * expm1(-0.1 * log(e)) / 0.1, doy = doy)
rm(e, mu, sigma)
u <- unname(stats::quantile(d$y, 0.95))
smooth_fit <- function(sp = NULL) {
  pp_fit(y, u, npy, data = d, location = ~ s(doy, bs = "cc", k = 10),
         scale = ~ s(doy, bs = "cc", k = 10), sp = sp)
}
fit <- smooth_fit()
sp <- unname(fit$smooths$sp)
X <- fit$X
kernel_pass <- function() {
  .Call("_qelvorn_nhpp_hess_theta_cpp", unname(coef(fit)), X$mu, X$sigma, X$xi,
        d$y, u, npy, -1, PACKAGE = "qelvorn")
}
timed <- function(f) {
  t <- system.time(f(), gcFirst = TRUE)
  c(elapsed = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
}
cols <- c("elapsed", "cpu")
t_pass <- t_sel <- t_fixed <- matrix(NA_real_, runs, 2L, dimnames = list(NULL, cols))
for (r in seq_len(runs)) {
  t_pass[r, ] <- timed(kernel_pass)
  t_sel[r, ] <- timed(function() smooth_fit())
  t_fixed[r, ] <- timed(function() smooth_fit(sp))
}
med <- function(m, k) stats::median(m[, k])

ns <- asNamespace("qelvorn")
counter <- new.env()
kernels <- c("kernel_value", "kernel_hessian", "kernel_third_derivs")
for (k in kernels) {
  counter[[k]] <- 0L
  trace(k, bquote(counter[[.(k)]] <- counter[[.(k)]] + 1L), where = ns, print = FALSE)
}
invisible(smooth_fit())
for (k in kernels) untrace(k, where = ns)

ratio <- function(m, k) med(m, k) / med(t_pass, k)
lines <- c(
  "# A smooth fit in kernel passes",
  "",
  sprintf("Command: `Rscript bench/speed/smooth-fit.R %g %d`", n, runs),
  "",
  sprintf(paste("n = %g daily rows, location = ~ s(doy, bs = \"cc\", k = 10), scale = ~ s(doy,",
                "bs = \"cc\", k = 10), %d coefficients, %d exceedances; medians of %d runs taken",
                "in turns on the shared machine. The pass is one nhpp_hess_theta_cpp call on the",
                "fit's design (value, gradient and p x p Hessian)."),
          n, length(coef(fit)), fit$n_exceed, runs),
  "",
  "| what | elapsed s | CPU s | CPU in passes | elapsed in passes |",
  "|:-----|---------:|------:|--------------:|------------------:|",
  sprintf("| one Hessian pass | %.3f | %.3f | 1 | 1 |", med(t_pass, "elapsed"), med(t_pass, "cpu")),
  sprintf("| pp_fit, sp chosen by LAML | %.2f | %.2f | %.1f | %.1f |", med(t_sel, "elapsed"),
          med(t_sel, "cpu"), ratio(t_sel, "cpu"), ratio(t_sel, "elapsed")),
  sprintf("| pp_fit, sp given | %.2f | %.2f | %.1f | %.1f |", med(t_fixed, "elapsed"),
          med(t_fixed, "cpu"), ratio(t_fixed, "cpu"), ratio(t_fixed, "elapsed")),
  "",
  sprintf("Kernel calls of one fit with sp chosen: %s; LAML outer iterations %d (plus %d",
          paste(sprintf("%s %d", kernels, vapply(kernels, function(k) counter[[k]], 1L)),
                collapse = ", "), fit$smoothness$iterations, 2L * length(sp)),
  "evaluations for the outer Hessian). Target of the issue: at most 40 passes' worth.")
here <- if (length(f <- grep("^--file=", commandArgs(FALSE), value = TRUE))) {
  dirname(sub("^--file=", "", f))
} else "bench/speed"
writeLines(lines, file.path(here, "smooth-fit-results.md"))
cat(lines, sep = "\n")
