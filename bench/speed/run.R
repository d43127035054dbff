# Kernels against their floor loops.  Run through bench/speed/run.sh (which installs
# the package into a scratch library first), or with qelvorn installed:
#
#   Rscript bench/speed/run.R           full run, writes bench/speed/kernels-results.md and
#                                 bench/speed/ns-per-obs.png (about 8 minutes through
#                                 run.sh on an idle machine, the install included)
#   Rscript bench/speed/run.R --quick   n up to 1e5, few iterations, writes nothing
#   Rscript bench/speed/run.R --hessian-theta
#                                 only the Hessian-in-theta comparison at
#                                 n = 1e5 and 1e6, writes nothing
#
# For every kernel and n, the kernel, its floor loop (bench/speed/floors.cpp) and
# the single-loop version of the floor are timed by bench::mark in several
# rounds whose order alternates, and the rounds' timings are pooled, so that
# drift on a shared machine hits all three alike; the ratio of the medians is
# the figure to read.
suppressPackageStartupMessages({
  library(bench)
  library(qelvorn)
})
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
theta_only <- "--hessian-theta" %in% args
bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[[1]]))) else file.path("bench", "speed")
})
source(file.path(bench_dir, "plain-r.R"))
cat("compiling the floor loops ...\n")
Rcpp::sourceCpp(file.path(bench_dir, "floors.cpp"))

ns <- asNamespace("qelvorn")
sym_eval <- get("_qelvorn_nhpp_eval_cpp", ns)
sym_hess <- get("_qelvorn_nhpp_hess_cpp", ns)
sym_paths <- get("_qelvorn_marg_paths_cpp", ns)
sym_hess_theta <- get("_qelvorn_nhpp_hess_theta_cpp", ns)
assemble_hessian <- get("assemble_hessian", ns)

# ---------------------------------------------------------------- the data
# theta = (mu: intercept, slope; log sigma: intercept, slope; xi: intercept);
# y drawn from the model itself, u its 95 % quantile (about 5 % exceedances),
# npy = 365.25; paths of 100 consecutive observations at the 99 % quantile.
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

# The calls of each kernel, its floor and its single-loop floor, on data d,
# as expressions evaluated in an environment that holds d's pieces.  A floor
# is called by the .Call in the body of its sourceCpp wrapper, as a kernel is
# called by its .Call, so that neither pays for an R closure.
calls <- function(d, plen = path_len) {
  env <- list2env(c(d, list(theta = theta, npy = npy, xi_min = xi_min, path_len = plen,
                            sym_eval = sym_eval, sym_hess = sym_hess, sym_paths = sym_paths)),
                  parent = globalenv())
  lik <- function(f) body(get(f))
  pth <- function(f) body(get(f))
  list(env = env, kernels = list(
    objective = list(
      kernel = quote(.Call(sym_eval, theta, X_mu, X_sigma, X_xi, y, u, npy, FALSE, xi_min)),
      floor = lik("floor_objective"), fused = lik("fused_floor_objective")),
    gradient = list(
      kernel = quote(.Call(sym_eval, theta, X_mu, X_sigma, X_xi, y, u, npy, TRUE, xi_min)),
      floor = lik("floor_gradient"), fused = lik("fused_floor_gradient")),
    hessian = list(
      kernel = quote(.Call(sym_hess, theta, X_mu, X_sigma, X_xi, y, u, npy, xi_min)),
      floor = lik("floor_hessian"), fused = lik("fused_floor_hessian")),
    paths = list(
      kernel = quote(.Call(sym_paths, z, mu, sigma, xi, path_len, npy, TRUE)),
      floor = pth("floor_paths"), fused = pth("fused_floor_paths"))))
}

# A floor must return its kernel's numbers exactly, or it is not doing the
# kernel's work.
check_floors <- function(cl) {
  for (k in names(cl$kernels)) {
    r <- lapply(cl$kernels[[k]], eval, envir = cl$env)
    if (!is.null(r$kernel$status) && !identical(r$kernel$status, 0L)) stop(k, ": status ", r$kernel$status)
    if (!identical(unclass(r$kernel), unclass(r$floor)) || !identical(r$floor, r$fused))
      stop(k, ": a floor's result differs from the kernel's")
  }
}

# Times the expressions exprs (a named list) in `rounds` short rounds of
# `iters` iterations each, reversing the order every other round.  Returns
# per expression the median of the pooled timings (seconds), the memory that
# one evaluation allocated and the number of timings, and per round the median
# of each expression's timings (a rounds x expressions matrix): ratios are
# taken within a round, where the machine's speed has had no time to drift.
#
# With gc_first, each expression is timed on its own right after gc(): at
# large n a call's result is hundreds of MiB, and the collection it leaves to
# do would otherwise be charged to whichever call happens to trigger it.
time_interleaved <- function(exprs, env, iters, rounds, gc_first = FALSE) {
  times <- setNames(vector("list", length(exprs)), names(exprs))
  mem <- setNames(rep(NA_real_, length(exprs)), names(exprs))
  by_round <- matrix(NA_real_, rounds, length(exprs), dimnames = list(NULL, names(exprs)))
  mark <- function(which, r) {
    if (gc_first) invisible(gc())
    bench::mark(exprs = exprs[which], env = env, iterations = iters, check = FALSE,
                filter_gc = FALSE, memory = r == 1, time_unit = "s")
  }
  for (r in seq_len(rounds)) {
    ord <- if (r %% 2) names(exprs) else rev(names(exprs))
    m <- if (gc_first) do.call(rbind, lapply(ord, mark, r = r)) else mark(ord, r)
    for (j in seq_along(ord)) {
      t <- as.numeric(m$time[[j]])
      times[[ord[j]]] <- c(times[[ord[j]]], t)
      by_round[r, ord[j]] <- median(t)
      if (r == 1) mem[[ord[j]]] <- as.numeric(m$mem_alloc[[j]])
    }
  }
  list(median = vapply(times, median, 0), mem = mem, iters = lengths(times),
       by_round = by_round)
}

# The median over rounds of a / b, with its quartiles.
round_ratio <- function(res, a, b) {
  q <- quantile(res$by_round[, a] / res$by_round[, b], c(0.5, 0.25, 0.75), names = FALSE)
  list(ratio = q[1], iqr = sprintf("%.2f-%.2f", q[2], q[3]))
}

format_bytes <- function(b) {
  ifelse(is.na(b), "NA", ifelse(b < 1024, sprintf("%.0f B", b),
         ifelse(b < 1024^2, sprintf("%.1f KiB", b / 1024), sprintf("%.1f MiB", b / 1024^2))))
}

# ---------------------------------------------------- the Hessian in theta
# nhpp_hess_theta_cpp against what it replaces: nhpp_hess_cpp followed by
# assemble_hessian(), the R assembly of the p x p matrix from the six
# vectors; and against nhpp_hess_cpp alone.  ratio = the other / theta kernel,
# as round_ratio() takes it.
hess_theta_table <- function(sizes, rounds) {
  out <- list()
  for (n in sizes) {
    cl <- calls(make_data(n))
    env <- cl$env
    env$sym_hess_theta <- sym_hess_theta
    env$assemble_hessian <- assemble_hessian
    exprs <- list(
      theta = quote(.Call(sym_hess_theta, theta, X_mu, X_sigma, X_xi, y, u, npy, xi_min)),
      hess_assembled = quote({
        r <- .Call(sym_hess, theta, X_mu, X_sigma, X_xi, y, u, npy, xi_min)
        assemble_hessian(r[c("hmm", "hms", "hmx", "hss", "hsx", "hxx")],
                         list(mu = X_mu, sigma = X_sigma, xi = X_xi))
      }),
      hess = cl$kernels$hessian$kernel)
    got <- lapply(exprs, eval, envir = env)
    if (!identical(got$theta[c("value", "grad")], got$hess[c("value", "grad")]) ||
        !isTRUE(all.equal(got$theta$hessian, unname(got$hess_assembled), tolerance = 1e-10)))
      stop("the Hessian in theta differs from the assembled one at n = ", n)
    res <- time_interleaved(exprs, env, 1, rounds[[as.character(n)]], gc_first = TRUE)
    speedup <- round_ratio(res, "hess_assembled", "theta")
    vs_hess <- round_ratio(res, "hess", "theta")
    out[[length(out) + 1]] <- data.frame(
      n = n, theta_ms = 1e3 * res$median[["theta"]],
      hess_assembled_ms = 1e3 * res$median[["hess_assembled"]],
      hess_ms = 1e3 * res$median[["hess"]], ratio_assembled = speedup$ratio,
      ratio_assembled_iqr = speedup$iqr, ratio_hess = vs_hess$ratio,
      theta_mem = res$mem[["theta"]], iterations = res$iters[["theta"]])
    r <- out[[length(out)]]
    cat(sprintf("n = %.0e: theta kernel %.1f ms, hess + assembly %.1f ms (ratio %.2f, %s), hess %.1f ms (ratio %.2f), mem %s\n",
                n, r$theta_ms, r$hess_assembled_ms, r$ratio_assembled, r$ratio_assembled_iqr,
                r$hess_ms, r$ratio_hess, format_bytes(r$theta_mem)))
    rm(cl, env, got); invisible(gc())
  }
  do.call(rbind, out)
}
theta_rounds <- if (quick) list("1e+05" = 6) else list("1e+05" = 40, "1e+06" = 12)
if (theta_only) {
  set.seed(1)
  invisible(hess_theta_table(as.numeric(names(theta_rounds)), theta_rounds))
  quit(save = "no")
}

# ---------------------------------------------------------------- the runs
sizes <- if (quick) c(1e3, 1e4, 1e5) else c(1e3, 1e4, 1e5, 1e6, 1e7)
# Iterations per (kernel, n), split into rounds; fewer for the plain-R code.
# Many short rounds: the machine's speed drifts within seconds.
plan <- data.frame(n = c(1e3, 1e4, 1e5, 1e6, 1e7),
                   iters = c(20, 6, 1, 1, 1), rounds = c(100, 100, 120, 24, 10),
                   r_iters = c(500, 100, 20, 6, 3))
if (quick) plan <- transform(plan, rounds = pmax(4, rounds %/% 10),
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
  for (k in names(cl$kernels)) {
    res <- time_interleaved(cl$kernels[[k]], cl$env, pl$iters, pl$rounds, gc_first = n >= 1e5)
    per_obs <- 1e9 * res$median / n
    rr <- round_ratio(res, "kernel", "floor")
    rows[[length(rows) + 1]] <- data.frame(
      kernel = k, n = n, kernel_ns = per_obs[["kernel"]], floor_ns = per_obs[["floor"]],
      ratio = rr$ratio, ratio_iqr = rr$iqr, fused_ns = per_obs[["fused"]],
      kernel_mem = res$mem[["kernel"]], floor_mem = res$mem[["floor"]],
      iterations = res$iters[["kernel"]])
    r <- rows[[length(rows)]]
    cat(sprintf("  %-9s kernel %7.2f  floor %7.2f  ratio %.3f (%s)  fused loop %7.2f ns/obs  mem %s\n",
                k, r$kernel_ns, r$floor_ns, r$ratio, r$ratio_iqr, r$fused_ns,
                format_bytes(r$kernel_mem)))
  }
  # The plain-R objective and gradient, against the same floors.
  ref <- eval(cl$kernels$gradient$kernel, cl$env)
  stopifnot(isTRUE(all.equal(ref[c("value", "grad")],
                             plain_r_objective(theta, d, npy, xi_min, TRUE)[c("value", "grad")])))
  cl$env$plain_r_objective <- plain_r_objective
  cl$env$d <- d
  res <- time_interleaved(list(
    objective = quote(plain_r_objective(theta, d, npy, xi_min, FALSE)),
    gradient = quote(plain_r_objective(theta, d, npy, xi_min, TRUE))),
    cl$env, pl$r_iters, 1)
  for (k in c("objective", "gradient")) {
    fl <- rows[[which(vapply(rows, function(r) r$kernel == k && r$n == n, NA))]]
    r_ns <- 1e9 * res$median[[k]] / n
    plain_rows[[length(plain_rows) + 1]] <- data.frame(
      code = paste("plain R", k), n = n, r_ns = r_ns, floor_ns = fl$floor_ns,
      ratio = r_ns / fl$floor_ns, kernel_ratio = r_ns / fl$kernel_ns,
      r_mem = res$mem[[k]], iterations = res$iters[[k]])
    cat(sprintf("  %-9s plain R %7.2f ns/obs  ratio to floor %.2f  mem %s\n",
                k, r_ns, r_ns / fl$floor_ns, format_bytes(res$mem[[k]])))
  }
  rm(d, cl, ref); invisible(gc())
}
tab <- do.call(rbind, rows)
plain_tab <- do.call(rbind, plain_rows)
cat("Hessian in theta:\n")
theta_tab <- hess_theta_table(as.numeric(names(theta_rounds)), theta_rounds)

# ---------------------------------------------------------------- n = 10
# The fixed cost of one call: each kernel and its floor at n = 10 (two paths
# of five), empty .Calls through Rcpp with and without the random-number
# scope that every kernel's wrapper enters, and bench::mark's own cost of
# timing an expression.
cl10 <- calls(make_data(10), plen = 5L)
small <- c(setNames(lapply(cl10$kernels, `[[`, "kernel"), names(cl10$kernels)),
           setNames(lapply(cl10$kernels, `[[`, "floor"), paste("floor", names(cl10$kernels))),
           list(`empty .Call` = body(empty_call),
                `empty .Call + RNG scope` = body(empty_call_rng),
                `empty expression` = quote(NULL)))
cl10$env$a <- 1
res10 <- time_interleaved(small, cl10$env, 2000, if (quick) 4 else 40)
call_tab <- data.frame(call = names(small), ns_per_call = 1e9 * res10$median,
                       mem = res10$mem, iterations = res10$iters, row.names = NULL)
elapsed <- as.numeric(difftime(Sys.time(), t_start, units = "mins"))

# ---------------------------------------------------------------- report
md_table <- function(df, digits) {
  cells <- lapply(names(df), function(nm) {
    v <- df[[nm]]
    if (nm %in% c("kernel_mem", "floor_mem", "r_mem", "mem", "theta_mem")) format_bytes(v)
    else if (nm == "n") formatC(v, format = "e", digits = 0)
    else if (is.numeric(v) && nm != "iterations") formatC(v, format = "f", digits = digits[[nm]])
    else as.character(v)
  })
  body <- do.call(paste, c(cells, sep = " | "))
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", length(df)), collapse = " | "), "|"),
    paste("|", body, "|"))
}
dig <- c(kernel_ns = 2, floor_ns = 2, ratio = 3, fused_ns = 2, r_ns = 2, kernel_ratio = 2,
         ns_per_call = 0, theta_ms = 1, hess_assembled_ms = 1, hess_ms = 1, ratio_assembled = 2,
         ratio_hess = 2)
big <- tab[tab$n >= 1e4, ]
worst <- big[which.max(big$ratio), ]
rng_ns <- call_tab$ns_per_call[call_tab$call == "empty .Call + RNG scope"] -
  call_tab$ns_per_call[call_tab$call == "empty .Call"]
out <- c(
  "## Kernels against floor loops",
  "",
  "ns per observation = median time of one call / n.  ratio = kernel / floor: the median,",
  "over short interleaved rounds, of the ratio of the two medians in a round; ratio_iqr:",
  "its quartiles over the rounds.  fused_ns: the floor's work done in one loop, one",
  "observation at a time.  From n = 1e5 on, every call is timed right after gc().",
  "",
  md_table(tab, dig), "",
  sprintf("Largest ratio for n >= 1e4: %.3f (%s, n = %.0e).", worst$ratio, worst$kernel, worst$n),
  "",
  "## Plain-R vectorised objective and gradient (bench/speed/plain-r.R)",
  "",
  "ratio = plain R / floor; kernel_ratio = plain R / kernel.",
  "",
  md_table(plain_tab, dig), "",
  "## Hessian in theta (nhpp_hess_theta_cpp) against nhpp_hess_cpp + assemble_hessian()",
  "",
  "Median ms per call; ratio_assembled = (nhpp_hess_cpp + assemble_hessian) / theta kernel,",
  "ratio_hess = nhpp_hess_cpp alone / theta kernel, both medians of per-round ratios.",
  "",
  md_table(theta_tab, dig), "",
  "## Per-call cost at n = 10 (median ns per call)",
  "",
  md_table(call_tab, dig), "",
  sprintf("Random-number scope (GetRNGstate + PutRNGstate): %.0f ns and %s per call.",
          rng_ns, format_bytes(call_tab$mem[call_tab$call == "empty .Call + RNG scope"])),
  "",
  sprintf("Run time %.1f minutes.", elapsed))
cat("\n", out, sep = "\n")

if (!quick) {
  cpuinfo <- readLines("/proc/cpuinfo")
  cpu <- sub(".*: ", "", grep("^model name", cpuinfo, value = TRUE)[1])
  cores <- length(grep("^processor", cpuinfo))
  r_cmd <- file.path(R.home("bin"), "R")
  flags <- trimws(system2(r_cmd, c("CMD", "config", "CXXFLAGS"), stdout = TRUE))
  cxx <- trimws(system2(r_cmd, c("CMD", "config", "CXX17"), stdout = TRUE))
  cxx_version <- system2(strsplit(cxx, " ")[[1]][1], "--version", stdout = TRUE)[1]
  head_commit <- tryCatch(system2("git", c("-C", bench_dir, "rev-parse", "--short", "HEAD"),
                                  stdout = TRUE, stderr = FALSE), error = function(e) "unknown")
  machine <- c(
    "# Benchmark results", "",
    sprintf("Run on %s by `bash bench/speed/run.sh` (commit %s).", format(Sys.time(), "%Y-%m-%d %H:%M"),
            head_commit[1]),
    "",
    sprintf("- CPU: %s, %d logical cores (shared and noisy: read the ratios)", cpu, cores),
    sprintf("- %s, Rcpp %s, bench %s", R.version.string, packageVersion("Rcpp"), packageVersion("bench")),
    sprintf("- compiler: %s; CXXFLAGS %s (package and floors alike)", cxx_version, flags),
    "- design 2 + 2 + 1 columns, about 5 % exceedances, all observations valid (status 0);",
    "  paths of 100 observations with do_deriv = TRUE", "")
  writeLines(c(machine, out), file.path(bench_dir, "kernels-results.md"))
  png(file.path(bench_dir, "ns-per-obs.png"), width = 900, height = 600, res = 110)
  cols <- c(objective = "black", gradient = "blue", hessian = "red", paths = "darkgreen")
  yl <- range(tab$kernel_ns, tab$floor_ns, tab$fused_ns) * c(0.8, 1.25)
  plot(NA, log = "xy", xlim = range(tab$n), ylim = yl, xlab = "n (observations)",
       ylab = "ns per observation (median, log scale)",
       main = "Kernels (solid), floor loops (dashed), single-loop floors (dotted)")
  for (k in names(cols)) {
    s <- tab[tab$kernel == k, ]
    lines(s$n, s$kernel_ns, col = cols[[k]], lwd = 2, type = "b", pch = 19)
    lines(s$n, s$floor_ns, col = cols[[k]], lwd = 2, lty = 2, type = "b", pch = 1)
    lines(s$n, s$fused_ns, col = cols[[k]], lwd = 1, lty = 3)
  }
  legend("topleft", legend = names(cols), col = cols, lwd = 2, bty = "n", ncol = 4)
  invisible(dev.off())
  cat("wrote", file.path(bench_dir, "kernels-results.md"), "and", file.path(bench_dir, "ns-per-obs.png"), "\n")
}
