# Kernels against their floor loops.  Run through bench/run.sh (which installs
# the package into a scratch library first), or with qelvorn installed:
#
#   Rscript bench/run.R           full run, writes bench/results.md and
#                                 bench/ns-per-obs.png (about 10 minutes)
#   Rscript bench/run.R --quick   n up to 1e5, few iterations, writes nothing
#
# For every kernel and n, kernel and floor are timed by bench::mark in several
# rounds whose order alternates, and the rounds' timings are pooled, so that
# drift on a shared machine hits both alike; the ratio of the medians is the
# figure to read.
suppressPackageStartupMessages({
  library(bench)
  library(qelvorn)
})
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[[1]]))) else "bench"
})
source(file.path(bench_dir, "plain-r.R"))
cat("compiling the floor loops ...\n")
Rcpp::sourceCpp(file.path(bench_dir, "floors.cpp"))

ns <- asNamespace("qelvorn")
sym_eval <- get("_qelvorn_nhpp_eval_cpp", ns)
sym_hess <- get("_qelvorn_nhpp_hess_cpp", ns)
sym_paths <- get("_qelvorn_marg_paths_cpp", ns)

# ---------------------------------------------------------------- the data
# theta = (mu: intercept, slope; log sigma: intercept, slope; xi: intercept);
# y drawn from the model itself, u its 95 % quantile (about 5 % exceedances),
# npy = 365.25, paths of 100 consecutive observations.
theta <- c(10, 2, 0.5, 0.2, 0.1)
npy <- 365.25
xi_min <- -1
path_len <- 100L
make_data <- function(n) {
  x <- sin(2 * pi * seq_len(n) / 365.25) + rnorm(n, 0, 0.3)
  X2 <- cbind(1, x)
  X1 <- matrix(1, n, 1)
  mu <- drop(X2 %*% theta[1:2]); sigma <- exp(drop(X2 %*% theta[3:4])); xi <- theta[5]
  y <- mu + sigma * ((-log(runif(n)))^(-xi) - 1) / xi
  list(n = n, X_mu = X2, X_sigma = X2, X_xi = X1, y = y,
       u = unname(quantile(y, 0.95)), mu = mu, sigma = sigma, xi = rep(xi, n),
       z = unname(quantile(y, 0.99)))
}

# Calls of one kernel and its floor on data d.
calls <- function(d) list(
  objective = list(
    kernel = function() .Call(sym_eval, theta, d$X_mu, d$X_sigma, d$X_xi, d$y, d$u, npy, FALSE, xi_min),
    floor = function() floor_objective(theta, d$X_mu, d$X_sigma, d$X_xi, d$y, d$u, npy)),
  gradient = list(
    kernel = function() .Call(sym_eval, theta, d$X_mu, d$X_sigma, d$X_xi, d$y, d$u, npy, TRUE, xi_min),
    floor = function() floor_gradient(theta, d$X_mu, d$X_sigma, d$X_xi, d$y, d$u, npy)),
  hessian = list(
    kernel = function() .Call(sym_hess, theta, d$X_mu, d$X_sigma, d$X_xi, d$y, d$u, npy, xi_min),
    floor = function() floor_hessian(theta, d$X_mu, d$X_sigma, d$X_xi, d$y, d$u, npy)),
  paths = list(
    kernel = function() .Call(sym_paths, d$z, d$mu, d$sigma, d$xi, path_len, npy, TRUE),
    floor = function() floor_paths(d$z, d$mu, d$sigma, d$xi, path_len, npy))
)

# A floor must return its kernel's numbers exactly, or it is not doing the
# kernel's work.
check_floors <- function(cl) {
  for (k in names(cl)) {
    a <- cl[[k]]$kernel(); b <- cl[[k]]$floor()
    if (!is.null(a$status) && !identical(a$status, 0L)) stop(k, ": status ", a$status)
    if (!identical(unclass(a), unclass(b))) stop(k, ": the floor's result differs from the kernel's")
  }
}

# Times the functions fs (a named list) in `rounds` rounds of `iters`
# iterations each, reversing the order every other round; returns per
# function the pooled timings (seconds) and the memory allocated by one call.
time_interleaved <- function(fs, iters, rounds) {
  times <- setNames(vector("list", length(fs)), names(fs))
  mem <- setNames(rep(NA_real_, length(fs)), names(fs))
  for (r in seq_len(rounds)) {
    ord <- if (r %% 2) names(fs) else rev(names(fs))
    exprs <- lapply(ord, function(f) bquote(fs[[.(f)]]()))
    m <- bench::mark(exprs = setNames(exprs, ord), iterations = iters, check = FALSE,
                     filter_gc = FALSE, memory = r == 1, time_unit = "s")
    for (j in seq_along(ord)) {
      times[[ord[j]]] <- c(times[[ord[j]]], as.numeric(m$time[[j]]))
      if (r == 1) mem[[ord[j]]] <- as.numeric(m$mem_alloc[[j]])
    }
  }
  list(median = vapply(times, median, 0), mem = mem, iters = lengths(times))
}

format_bytes <- function(b) {
  ifelse(is.na(b), "NA", ifelse(b < 1024, sprintf("%.0f B", b),
         ifelse(b < 1024^2, sprintf("%.1f KiB", b / 1024), sprintf("%.1f MiB", b / 1024^2))))
}

# ---------------------------------------------------------------- the runs
sizes <- if (quick) c(1e3, 1e4, 1e5) else c(1e3, 1e4, 1e5, 1e6, 1e7)
# Iterations per (kernel, n), split into rounds.
plan <- data.frame(n = c(1e3, 1e4, 1e5, 1e6, 1e7),
                   iters = c(4000, 1000, 150, 25, 4), rounds = c(5, 5, 4, 4, 4),
                   r_iters = c(500, 100, 20, 6, 3))
if (quick) plan <- transform(plan, iters = pmax(2, iters %/% 10), rounds = 2,
                             r_iters = pmax(2, r_iters %/% 4))

set.seed(1)
rows <- list()
plain_rows <- list()
t_start <- Sys.time()
for (n in sizes) {
  pl <- plan[plan$n == n, ]
  d <- make_data(n)
  cl <- calls(d)
  check_floors(cl)
  cat(sprintf("n = %.0e: exceedances %.1f %%\n", n, 100 * mean(d$y > d$u)))
  for (k in names(cl)) {
    res <- time_interleaved(cl[[k]], pl$iters, pl$rounds)
    rows[[length(rows) + 1]] <- data.frame(
      kernel = k, n = n,
      kernel_ns = 1e9 * res$median[["kernel"]] / n, floor_ns = 1e9 * res$median[["floor"]] / n,
      ratio = res$median[["kernel"]] / res$median[["floor"]],
      kernel_mem = res$mem[["kernel"]], floor_mem = res$mem[["floor"]],
      iterations = res$iters[["kernel"]])
    r <- rows[[length(rows)]]
    cat(sprintf("  %-9s kernel %7.2f ns/obs  floor %7.2f ns/obs  ratio %.3f  mem %s\n",
                k, r$kernel_ns, r$floor_ns, r$ratio, format_bytes(r$kernel_mem)))
  }
  # The plain-R objective and gradient, against the same floors.
  stopifnot(isTRUE(all.equal(cl$gradient$kernel()[c("value", "grad")],
                             plain_r_objective(theta, d, npy, xi_min, TRUE)[c("value", "grad")])))
  res <- time_interleaved(list(
    objective = function() plain_r_objective(theta, d, npy, xi_min, FALSE),
    gradient = function() plain_r_objective(theta, d, npy, xi_min, TRUE)),
    pl$r_iters, 1)
  for (k in c("objective", "gradient")) {
    fl <- rows[[which(vapply(rows, function(r) r$kernel == k && r$n == n, NA))]]
    plain_rows[[length(plain_rows) + 1]] <- data.frame(
      kernel = paste("plain R", k), n = n, r_ns = 1e9 * res$median[[k]] / n,
      floor_ns = fl$floor_ns, ratio = 1e9 * res$median[[k]] / n / fl$floor_ns,
      r_mem = res$mem[[k]], iterations = res$iters[[k]])
    r <- plain_rows[[length(plain_rows)]]
    cat(sprintf("  %-9s plain R %7.2f ns/obs  ratio to floor %.2f  mem %s\n",
                k, r$r_ns, r$ratio, format_bytes(r$r_mem)))
  }
  rm(d, cl); invisible(gc())
}
tab <- do.call(rbind, rows)
plain_tab <- do.call(rbind, plain_rows)

# ---------------------------------------------------------------- n = 10
# The fixed cost of one call: each kernel and its floor at n = 10, and empty
# .Calls with and without the random-number scope.
d10 <- make_data(10)
cl10 <- calls(d10)
small <- list(
  objective = cl10$objective$kernel, gradient = cl10$gradient$kernel,
  hessian = cl10$hessian$kernel, paths = function() .Call(sym_paths, d10$z, d10$mu, d10$sigma, d10$xi, 5L, npy, TRUE),
  `floor objective` = cl10$objective$floor, `floor gradient` = cl10$gradient$floor,
  `floor hessian` = cl10$hessian$floor,
  `floor paths` = function() floor_paths(d10$z, d10$mu, d10$sigma, d10$xi, 5L, npy),
  `empty .Call` = function() empty_call(1), `empty .Call + RNG scope` = function() empty_call_rng(1))
res10 <- time_interleaved(small, if (quick) 2000 else 20000, if (quick) 2 else 4)
call_tab <- data.frame(call = names(small), ns_per_call = 1e9 * res10$median,
                       mem = res10$mem, iterations = res10$iters, row.names = NULL)
elapsed <- as.numeric(difftime(Sys.time(), t_start, units = "mins"))

# ---------------------------------------------------------------- report
md_table <- function(df, digits) {
  cells <- lapply(names(df), function(nm) {
    v <- df[[nm]]
    if (nm %in% c("kernel_mem", "floor_mem", "r_mem", "mem")) format_bytes(v)
    else if (nm == "n") formatC(v, format = "e", digits = 0)
    else if (is.numeric(v) && nm != "iterations") formatC(v, format = "f", digits = digits[[nm]])
    else as.character(v)
  })
  body <- do.call(paste, c(cells, sep = " | "))
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", length(df)), collapse = " | "), "|"),
    paste("|", body, "|"))
}
dig <- c(kernel_ns = 2, floor_ns = 2, ratio = 3, r_ns = 2, ns_per_call = 0)
out <- c(
  "Kernels against floor loops (ns per observation: median time per call / n).",
  "",
  md_table(tab, dig), "",
  "Plain-R vectorised objective and gradient (bench/plain-r.R) against the same floors:", "",
  md_table(plain_tab, dig), "",
  "Per-call cost at n = 10 (median ns per call):", "",
  md_table(call_tab, dig), "",
  sprintf("Run time %.1f minutes.", elapsed))
cat("\n", out, sep = "\n")

if (!quick) {
  cpu <- sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
  cores <- length(grep("^processor", readLines("/proc/cpuinfo")))
  flags <- trimws(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXXFLAGS"),
                          stdout = TRUE))
  cxx <- trimws(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX17"), stdout = TRUE))
  cxx_version <- system2(strsplit(cxx, " ")[[1]][1], "--version", stdout = TRUE)[1]
  head_commit <- tryCatch(system2("git", c("-C", dirname(bench_dir), "rev-parse", "--short", "HEAD"),
                                  stdout = TRUE, stderr = FALSE), error = function(e) "unknown")
  machine <- c(
    "# Benchmark results", "",
    sprintf("Run on %s by `bash bench/run.sh` (commit %s).", format(Sys.time(), "%Y-%m-%d %H:%M"), head_commit[1]),
    "",
    sprintf("- CPU: %s, %d logical cores (shared, noisy: read the ratios)", cpu, cores),
    sprintf("- %s, Rcpp %s, bench %s", R.version.string, packageVersion("Rcpp"), packageVersion("bench")),
    sprintf("- compiler: %s; CXXFLAGS %s (package and floors alike)", cxx_version, flags),
    "- design 2 + 2 + 1 columns, about 5 % exceedances, all observations valid (status 0);",
    "  paths of 100 observations with do_deriv = TRUE", "")
  writeLines(c(machine, out), file.path(bench_dir, "results.md"))
  png(file.path(bench_dir, "ns-per-obs.png"), width = 900, height = 600, res = 110)
  cols <- c(objective = "black", gradient = "blue", hessian = "red", paths = "darkgreen")
  yl <- range(0, tab$kernel_ns, tab$floor_ns)
  plot(NA, log = "x", xlim = range(tab$n), ylim = yl, xlab = "n (observations)",
       ylab = "ns per observation (median)", main = "qelvorn kernels (solid) and floor loops (dashed)")
  for (k in names(cols)) {
    s <- tab[tab$kernel == k, ]
    lines(s$n, s$kernel_ns, col = cols[[k]], lwd = 2, type = "b", pch = 19)
    lines(s$n, s$floor_ns, col = cols[[k]], lwd = 2, lty = 2, type = "b", pch = 1)
  }
  legend("topright", legend = names(cols), col = cols, lwd = 2, bty = "n")
  invisible(dev.off())
  cat("wrote", file.path(bench_dir, "results.md"), "and", file.path(bench_dir, "ns-per-obs.png"), "\n")
}
