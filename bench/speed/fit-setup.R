# The cost of a whole fit in passes of the Hessian kernel: at n = 1e6 (by
# default) with location = ~ x, scale = ~ x (x numeric, 5 % exceedances), the
# elapsed time of pp_fit() + vcov() against one nhpp_hess_theta_cpp pass on
# the same data (design columns 1, x / 1, x / 1 at the fitted coefficients),
# each the median of 5 runs (CPU and elapsed seconds), taken in turns so
# that both see the same machine.  A traced run counts the kernel calls of one fit; an Rprof run
# splits its time into the compiled routines and the R around them.
# Usage: Rscript bench/speed/fit-setup.R [n]   (package installed on R_LIBS)
#   writes fit-setup-results.md beside this script
suppressPackageStartupMessages(library(qelvorn))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.numeric(args[[1]]) else 1e6
runs <- 5L

set.seed(1)
x <- stats::runif(n)
e <- -365 * log(stats::runif(n))
d <- data.frame(y = 10 + 2 * x + exp(0.5 + 0.3 * x) * expm1(-0.1 * log(e)) / 0.1, x = x)
rm(x, e)
u <- unname(stats::quantile(d$y, 0.95))
fit_and_vcov <- function() {
  fit <- pp_fit(y, u, 365, data = d, location = ~ x, scale = ~ x)
  list(fit = fit, V = vcov(fit))
}
fit <- fit_and_vcov()$fit
X1 <- cbind(1, d$x)
kernel_pass <- function() {
  .Call("_qelvorn_nhpp_hess_theta_cpp", unname(coef(fit)), X1, X1, matrix(1, n, 1L),
        d$y, u, 365, -1, PACKAGE = "qelvorn")
}
# elapsed and CPU (user + system) seconds: on a shared, loaded machine the
# CPU time is the steadier measure of what a call costs
timed <- function(f) {
  t <- system.time(f(), gcFirst = TRUE)
  c(elapsed = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
}
t_pass <- t_fit <- matrix(NA_real_, runs, 2L, dimnames = list(NULL, c("elapsed", "cpu")))
for (r in seq_len(runs)) {
  t_pass[r, ] <- timed(kernel_pass)
  t_fit[r, ] <- timed(fit_and_vcov)
}
med <- function(m, k) stats::median(m[, k])

# kernel calls of one fit
ns <- asNamespace("qelvorn")
counter <- new.env()
kernels <- c("kernel_value", "kernel_hessian")
for (k in kernels) counter[[k]] <- NA_integer_
# (an older build may lack these wrappers: its counts stay NA)
kernels <- intersect(kernels, ls(ns))
for (k in kernels) {
  counter[[k]] <- 0L
  trace(k, bquote(counter[[.(k)]] <- counter[[.(k)]] + 1L), where = ns, print = FALSE)
}
invisible(fit_and_vcov())
for (k in kernels) untrace(k, where = ns)

# where the time goes (self time; .Call is the compiled routines)
prof <- tempfile()
utils::Rprof(prof, interval = 0.005)
invisible(fit_and_vcov())
utils::Rprof(NULL)
by_self <- utils::summaryRprof(prof)$by.self
top <- utils::head(by_self[order(-by_self$self.time), c("self.time", "self.pct")], 8)

res <- data.frame(n = n, pass_cpu_s = med(t_pass, "cpu"), fit_vcov_cpu_s = med(t_fit, "cpu"),
                  ratio_cpu = med(t_fit, "cpu") / med(t_pass, "cpu"),
                  pass_elapsed_s = med(t_pass, "elapsed"),
                  fit_vcov_elapsed_s = med(t_fit, "elapsed"),
                  ratio_elapsed = med(t_fit, "elapsed") / med(t_pass, "elapsed"),
                  hessian_calls = counter$kernel_hessian, value_calls = counter$kernel_value,
                  load = if (file.exists("/proc/loadavg")) scan("/proc/loadavg", n = 1L, quiet = TRUE) else NA)
print(res, digits = 4, row.names = FALSE)
print(top)

script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                 value = TRUE)[[1]]))
out <- file.path(dirname(script), "fit-setup-results.md")
{
  lines <- c(
    "# A whole fit in kernel passes",
    "",
    "`Rscript bench/speed/fit-setup.R` (package installed on `R_LIBS`): one",
    "`pp_fit(y, u, 365, data = d, location = ~ x, scale = ~ x)` + `vcov()` against one",
    "`nhpp_hess_theta_cpp` pass on the same data, medians of 5 runs taken in turns,",
    sprintf("n = %g, 5 %% exceedances; run on %s (2 shared cores).", n, format(Sys.Date())),
    "",
    "| n | | one pass (s) | fit + vcov (s) | ratio | Hessian calls | value calls |",
    "| ---: | --- | ---: | ---: | ---: | ---: | ---: |",
    sprintf("| %g | CPU | %.3f | %.3f | %.1f | %d | %d |", res$n, res$pass_cpu_s,
            res$fit_vcov_cpu_s, res$ratio_cpu, res$hessian_calls, res$value_calls),
    sprintf("| %g | elapsed | %.3f | %.3f | %.1f | | |", res$n, res$pass_elapsed_s,
            res$fit_vcov_elapsed_s, res$ratio_elapsed),
    "",
    sprintf("Load average when the run ended: %.1f.", res$load),
    "",
    "Self time of one fit by function (Rprof, 5 ms samples; `.Call` is the compiled routines):",
    "",
    "| function | seconds | % |",
    "| --- | ---: | ---: |",
    sprintf("| `%s` | %.3f | %.1f |", rownames(top), top$self.time, top$self.pct),
    "",
    "Runs of the same command:",
    "",
    sprintf("- CPU: passes %s s; fits %s s", paste(sprintf("%.3f", t_pass[, "cpu"]), collapse = ", "),
            paste(sprintf("%.3f", t_fit[, "cpu"]), collapse = ", ")),
    sprintf("- elapsed: passes %s s; fits %s s",
            paste(sprintf("%.3f", t_pass[, "elapsed"]), collapse = ", "),
            paste(sprintf("%.3f", t_fit[, "elapsed"]), collapse = ", ")))
  writeLines(lines, out)
}
