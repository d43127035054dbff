# Bit-for-bit guard for work on the kernels: runs the four kernels on a few
# hundred random inputs (valid, invalid, shape-near-zero, non-finite, empty,
# block-boundary sizes) and either saves every result or compares the results
# of the installed build with saved ones by identical().
#
#   Rscript tools/identity-check.R save    /tmp/qelvorn-reference.rds
#   Rscript tools/identity-check.R compare /tmp/qelvorn-reference.rds
#
# Run against the installed package (R_LIBS pointing at the build under test).
args <- commandArgs(trailingOnly = TRUE)
options(warn = 1)
stopifnot(length(args) == 2, args[[1]] %in% c("save", "compare"))
suppressPackageStartupMessages(library(qelvorn))

call_or_error <- function(expr) {
  tryCatch(expr, error = function(e) structure(conditionMessage(e), class = "kernel_error"))
}
eval_k <- function(a, grad) call_or_error(.Call("_qelvorn_nhpp_eval_cpp", a$theta, a$X_mu,
  a$X_sigma, a$X_xi, a$y, a$u, a$npy, grad, a$xi_min, PACKAGE = "qelvorn"))
hess_k <- function(a) call_or_error(.Call("_qelvorn_nhpp_hess_cpp", a$theta, a$X_mu,
  a$X_sigma, a$X_xi, a$y, a$u, a$npy, a$xi_min, PACKAGE = "qelvorn"))
hess_theta_k <- function(a) call_or_error(.Call("_qelvorn_nhpp_hess_theta_cpp", a$theta,
  a$X_mu, a$X_sigma, a$X_xi, a$y, a$u, a$npy, a$xi_min, PACKAGE = "qelvorn"))
paths_k <- function(a, deriv) call_or_error(.Call("_qelvorn_marg_paths_cpp", a$z, a$mu,
  a$sigma, a$xi, a$path_len, a$npy, deriv, PACKAGE = "qelvorn"))

# Sizes around multiples of the block length (1024 rows) and a few others.
sizes <- c(0, 1, 2, 3, 7, 50, 333, 1023, 1024, 1025, 2047, 2048, 2049, 4096, 4097, 6001, 20000)

# One likelihood input; `kind` picks a perturbation that reaches a particular
# branch of the kernels.
likelihood_case <- function(kind) {
  n <- sample(sizes, 1)
  p <- sample(0:3, 3, replace = TRUE)
  p[3] <- max(p[3], 1L)                          # a shape block of at least one column
  design <- function(k) {
    if (k == 0) return(matrix(numeric(0), n, 0))
    matrix(c(rep(1, n), rnorm(n * (k - 1))), n, k)
  }
  X_mu <- design(p[1]); X_sigma <- design(p[2]); X_xi <- design(p[3])
  X_xi[, -1] <- X_xi[, -1] * 0.05
  theta <- c(rnorm(p[1], 0, 0.5), rnorm(p[2], 0, 0.2),
             sample(c(-1, 1), 1) * runif(1, 0.05, 0.4), rnorm(p[3] - 1, 0, 0.02))
  y <- rnorm(n, 0, 1.5)
  u <- unname(quantile(y, runif(1, 0.8, 0.99), names = FALSE))
  if (!length(u) || is.na(u)) u <- 1
  a <- list(theta = theta, X_mu = X_mu, X_sigma = X_sigma, X_xi = X_xi, y = y, u = u,
            npy = sample(c(1, 2, 365.25), 1), xi_min = sample(c(-1, -0.5, -Inf), 1))
  at <- if (n > 0) sample.int(n, 1) else 1
  switch(kind,
    plain = NULL,
    zero_coef = if (n > 0 && p[1] > 1) { a$theta[2] <- -0; a$X_mu[at, 2] <- NaN },
    nan_coef = { a$theta[sample.int(length(a$theta), 1)] <- NaN },
    near_zero_shape = { a$theta[p[1] + p[2] + 1] <- sample(c(1e-6, -1e-6, 9.9e-7, 0), 1)
                        if (p[3] > 1) a$theta[p[1] + p[2] + 2] <- 0 },
    inf_mu = if (n > 0 && p[1] > 0) a$X_mu[at, 1] <- Inf,
    big_ls = if (n > 0 && p[2] > 0) a$X_sigma[at, 1] <- sample(c(800, -800, NaN), 1),
    xi_min = { a$xi_min <- sample(c(a$theta[p[1] + p[2] + 1], NaN, 0.5), 1) },
    y_edge = if (n > 0) a$y[at] <- sample(c(a$u, NaN, Inf, -Inf), 1),
    u_edge = { a$u <- sample(c(NaN, Inf, -Inf, 50, -50), 1) },
    npy_edge = { a$npy <- sample(c(0, -1, NaN), 1) },
    shape_neg = { a$theta[p[1] + p[2] + 1] <- -runif(1, 0.3, 0.9); a$xi_min <- -1 },
    long_theta = { a$theta <- c(a$theta, rnorm(3)) },
    not_matrix = { a$X_sigma <- as.vector(a$X_sigma) },
    short_theta = if (length(a$theta)) a$theta <- a$theta[-1],
    # a zero coefficient next to non-zero ones (the block passes)
    zero_slope = { a$theta[sample.int(length(a$theta), 1)] <- 0 },
    # a shape of exactly 0 in the last row, after (or without) a failing row
    late_bad_shape = if (n > 0) {
      a$X_xi[n, ] <- 0
      if (runif(1) < 0.5 && p[1] > 0) a$X_mu[1, 1] <- Inf
    },
    # a failing row late in a long pass, shapes all fine
    late_invalid = if (n > 0 && p[1] > 0) a$X_mu[n - (n > 1), 1] <- NaN,
    # many columns: beyond the fused passes' tiers
    wide = {
      extra <- matrix(rnorm(n * 3, 0, 0.1), n, 3)
      a$X_mu <- cbind(a$X_mu, extra); a$X_sigma <- cbind(a$X_sigma, extra * 0.1)
      a$theta <- c(a$theta[seq_len(p[1])], rnorm(3, 0, 0.1), a$theta[p[1] + seq_len(p[2])],
                   rnorm(3, 0, 0.1), a$theta[p[1] + p[2] + seq_len(p[3])])
    }
  )
  a
}

path_case <- function() {
  n <- sample(sizes, 1)
  mu <- rnorm(n); sigma <- exp(rnorm(n, 0, 0.3))
  xi <- sample(c(-1, 1), n, replace = TRUE) * runif(n, 0, 0.4)
  gumbel <- runif(n) < 0.2
  xi[gumbel] <- sample(c(0, 9.9e-7, -5e-7, 1e-6), sum(gumbel), replace = TRUE)
  if (n > 0 && runif(1) < 0.3) {                 # scales and shapes nobody validates
    odd <- sample.int(n, min(n, 5))
    sigma[odd] <- sample(c(0, NaN, -1, Inf), length(odd), replace = TRUE)
    xi[sample.int(n, 1)] <- NaN
  }
  list(z = sample(c(rnorm(1, 2), -Inf, Inf, NaN, 600, -800), 1, prob = c(6, 1, 1, 1, 1, 1)),
       mu = mu, sigma = sigma, xi = xi,
       path_len = sample(c(1L, 3L, 24L, 365L, 2048L, 5000L), 1),
       npy = sample(c(1, 24, 365.25), 1))
}

kinds <- c("plain", "plain", "plain", "zero_coef", "nan_coef", "near_zero_shape", "inf_mu",
           "big_ls", "xi_min", "y_edge", "u_edge", "npy_edge", "shape_neg", "long_theta",
           "not_matrix", "short_theta", "zero_slope", "zero_slope", "late_bad_shape",
           "late_invalid", "wide", "wide")
set.seed(20240611)
lik_inputs <- lapply(rep(kinds, length.out = 440), likelihood_case)
path_inputs <- replicate(160, path_case(), simplify = FALSE)

results <- list(
  eval_nograd = lapply(lik_inputs, eval_k, grad = FALSE),
  eval_grad = lapply(lik_inputs, eval_k, grad = TRUE),
  hess = lapply(lik_inputs, hess_k),
  hess_theta = lapply(lik_inputs, hess_theta_k),
  paths_deriv = lapply(path_inputs, paths_k, deriv = TRUE),
  paths_plain = lapply(path_inputs, paths_k, deriv = FALSE)
)
status_of <- function(r) if (inherits(r, "kernel_error")) "error" else
  if (is.null(r$status)) "list" else paste0("status ", r$status)
cat("cases:", length(lik_inputs), "likelihood,", length(path_inputs), "path\n")
print(table(vapply(results$eval_grad, status_of, "")))

file <- args[[2]]
if (args[[1]] == "save") {
  saveRDS(list(inputs = list(lik = lik_inputs, paths = path_inputs), results = results), file)
  cat("saved", file, "\n")
} else {
  ref <- readRDS(file)
  stopifnot(identical(ref$inputs, list(lik = lik_inputs, paths = path_inputs)))
  same <- vapply(names(results), function(k)
    sum(mapply(identical, ref$results[[k]], results[[k]])), 0)
  total <- vapply(results, length, 0)
  print(rbind(identical = same, cases = total))
  if (any(same != total)) {
    cat("DIFFERENT RESULTS\n")
    quit(status = 1)
  }
  cat("all results identical\n")
}
