# Protection check: calls of each routine under gctorture(TRUE), where every
# allocation runs a full garbage collection.  An R object that the library
# holds without protection (a coerced argument, a result vector, the list
# under construction, the condition of an error) would be collected and its
# memory reused, and the outcome would differ from the same call made without
# torture.  Covers evaluated, invalid and shape-near-zero results, coerced
# arguments (new objects that only the library protects) and the error paths
# of the conversions and of the kernels' size checks.
# Usage: Rscript tools/gctorture.R   (qelvorn installed in a library on R_LIBS)
suppressPackageStartupMessages(library(qelvorn))

eval_args <- function(n = 6, ...) {
  x <- seq(-1, 1, length.out = n)
  a <- list(theta = c(1, 0.2, 0.1, 0.1, 0.05), X_mu = cbind(1, x), X_sigma = cbind(1, x),
            X_xi = matrix(1, n, 1), y = 1 + 2 * sin(1:n), u = 1, npy = 2, do_grad = TRUE,
            xi_min = -0.5)
  modifyList(a, list(...))
}
hess_args <- function(...) {
  a <- eval_args(...)
  a$do_grad <- NULL
  a
}
marg_args <- function(...) {
  a <- list(z = 1, mu = c(0, 0, -3, 5, 0, 0, 9), sigma = c(1, 2, 1, 1, 1, 1, 1),
            xi = c(0, 0.5, -0.5, 0.5, -0.5, 0, 0.3), path_len = 3L, npy = 2, do_deriv = TRUE)
  modifyList(a, list(...))
}
block_args <- function(...) {
  x <- seq(-1, 1, length.out = 5)
  a <- list(z = 2, mu = 1 + 0.3 * x, sigma = exp(0.1 * x), xi = 0.2 + 0.1 * x,
            weight = numeric(0), X_mu = cbind(1, x), X_sigma = cbind(1, x), X_xi = cbind(1, x),
            deriv = 2L)
  modifyList(a, list(...))
}
third_args <- function(...) {
  a <- list(mu = c(0, 0.5, 1, 0, 0.2, 0), sigma = 1.5, xi = c(0.2, 0, -0.3, 1e-7, 0.5, -0.1),
            y = c(2, 0.5, 3, 1.2, 4, 0.1), u = 1, npy = 2)
  modifyList(a, list(...))
}
int_matrix <- function(n, k) matrix(seq_len(n * k) %% 3L, n, k)

cases <- list(
  eval_evaluated = list("eval", eval_args()),
  eval_no_grad = list("eval", eval_args(do_grad = FALSE)),
  eval_coerced = list("eval", eval_args(theta = c(1L, 0L, 0L, 0L, 1L), X_mu = int_matrix(6, 2),
                                        X_sigma = int_matrix(6, 2), y = 1:6, u = 2L,
                                        npy = TRUE, do_grad = 1L)),
  eval_invalid = list("eval", eval_args(theta = c(NaN, 0.2, 0.1, 0.1, 0.05))),
  eval_shape_near_zero = list("eval", eval_args(theta = c(1, 0.2, 0.1, 0.1, 0))),
  eval_type_error = list("eval", eval_args(theta = letters)),
  eval_not_a_matrix = list("eval", eval_args(X_xi = rep(1, 6))),
  eval_rows_error = list("eval", eval_args(X_mu = int_matrix(5, 2))),
  eval_theta_short = list("eval", eval_args(theta = c(1L, 2L))),
  hess_evaluated = list("hess", hess_args()),
  hess_coerced = list("hess", hess_args(X_sigma = int_matrix(6, 2), y = 1:6,
                                        theta = c(1L, 0L, 0L, 0L, 1L))),
  hess_invalid = list("hess", hess_args(u = Inf)),
  hess_shape_near_zero = list("hess", hess_args(theta = c(1, 0.2, 0.1, 0.1, 1e-9))),
  hess_single_value_error = list("hess", hess_args(npy = c(1, 2))),
  hess_rows_error = list("hess", hess_args(y = 1:7)),
  hess_theta_evaluated = list("hess_theta", hess_args()),
  hess_theta_coerced = list("hess_theta", hess_args(X_sigma = int_matrix(6, 2), y = 1:6,
                                                    theta = c(1L, 0L, 0L, 0L, 1L))),
  hess_theta_invalid = list("hess_theta", hess_args(u = Inf)),
  hess_theta_shape_near_zero = list("hess_theta", hess_args(theta = c(1, 0.2, 0.1, 0.1, 1e-9))),
  hess_theta_not_a_matrix = list("hess_theta", hess_args(X_sigma = rep(1, 6))),
  hess_theta_theta_short = list("hess_theta", hess_args(theta = c(1, 0.2))),
  marg_evaluated = list("marg", marg_args()),
  marg_no_deriv = list("marg", marg_args(do_deriv = FALSE)),
  marg_coerced = list("marg", marg_args(mu = c(0L, 0L, -3L, 5L, 0L, 0L, 9L), path_len = 3,
                                        do_deriv = NA)),
  marg_no_paths = list("marg", marg_args(path_len = 10L)),
  marg_path_len_error = list("marg", marg_args(path_len = 0L)),
  marg_short_sigma = list("marg", marg_args(sigma = c(1, 2))),
  marg_type_error = list("marg", marg_args(z = "1")),
  block_terms_evaluated = list("block_terms", block_args()),
  block_terms_weighted = list("block_terms", block_args(weight = c(1, 2, 3, 2, 1), deriv = 1L)),
  block_terms_coerced = list("block_terms", block_args(mu = 1:5, X_mu = int_matrix(5, 2),
                                                       deriv = 2)),
  block_terms_below = list("block_terms", block_args(z = -20)),
  block_terms_rows_error = list("block_terms", block_args(X_sigma = int_matrix(4, 2))),
  block_terms_deriv_error = list("block_terms", block_args(deriv = 5L)),
  block_terms_not_a_matrix = list("block_terms", block_args(X_xi = rep(1, 5))),
  third_evaluated = list("third", third_args()),
  third_coerced = list("third", third_args(mu = c(0L, 0L, 1L, 0L, 0L, 0L), y = 1:6, npy = 2L)),
  third_invalid = list("third", third_args(u = -10)),
  third_nan_row = list("third", third_args(sigma = c(1, -1, 1, 1, NaN, 1))),
  third_length_error = list("third", third_args(xi = c(0.1, 0.2))),
  third_npy_error = list("third", third_args(npy = -1)),
  third_type_error = list("third", third_args(y = letters)))

routine_names <- c(eval = "_qelvorn_nhpp_eval_cpp", hess = "_qelvorn_nhpp_hess_cpp",
                   marg = "_qelvorn_marg_paths_cpp",
                   hess_theta = "_qelvorn_nhpp_hess_theta_cpp",
                   block_terms = "_qelvorn_block_terms_cpp",
                   third = "_qelvorn_third_derivs_cpp")

run_case <- function(case) {
  tryCatch(do.call(.Call, c(list(routine_names[[case[[1]]]]), unname(case[[2]]),
                            PACKAGE = "qelvorn")),
           error = function(e) list(error = conditionMessage(e), class = class(e)))
}

reference <- lapply(cases, run_case)
failed <- 0
for (name in names(cases)) {
  gctorture(TRUE)
  got <- run_case(cases[[name]])
  again <- run_case(cases[[name]])
  gctorture(FALSE)
  ok <- identical(got, reference[[name]]) && identical(again, reference[[name]])
  r <- reference[[name]]
  what <- if (!is.null(r$error)) paste("error:", r$error)
          else if (!is.null(r$status)) paste("status", r$status) else paste(length(r$G), "paths")
  cat(sprintf("%-28s %-3s %s\n", name, if (ok) "ok" else "DIFFERS under gctorture:", what))
  if (!ok) {
    failed <- failed + 1
    str(list(reference = reference[[name]], torture = got))
  }
}
cat(sprintf("gctorture: %d cases, %d differ\n", length(cases), failed))
quit(status = if (failed) 1 else 0)
