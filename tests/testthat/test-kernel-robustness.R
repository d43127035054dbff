# Robustness of the .Call boundary: random calls checked by the fuzzer's
# model of the conversions and size checks (tools/fuzz.R; the long runs are
# tools/fuzz.sh, tools/sanitize.sh and tools/valgrind.sh), protection of R
# objects under gctorture, and clean-up after an R error raised inside a call.

routine_name <- c(eval = "_qelvorn_nhpp_eval_cpp", hess = "_qelvorn_nhpp_hess_cpp",
                  marg = "_qelvorn_marg_paths_cpp", hess_theta = "_qelvorn_nhpp_hess_theta_cpp",
                  block_terms = "_qelvorn_block_terms_cpp")

call_routine <- function(routine, ...) .Call(routine_name[[routine]], ..., PACKAGE = "qelvorn")

# The fuzzer is a development tool outside the built package: these tests run
# from the source tree only.
load_fuzzer <- function() {
  path <- test_path("..", "..", "tools", "fuzz.R")
  skip_if_not(file.exists(path), "tools/fuzz.R is not shipped with the built package")
  env <- new.env()
  sys.source(path, envir = env)
  env
}

# The fuzzer draws with set.seed(); returns a function that puts the caller's
# random stream back.
save_random_seed <- function() {
  seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  function() {
    if (is.null(seed)) suppressWarnings(rm(".Random.seed", envir = globalenv()))
    else assign(".Random.seed", seed, envir = globalenv())
  }
}

for (routine in names(routine_name)) {
  test_that(sprintf("random calls of %s return the documented shape or the predicted error", routine), {
    fz <- load_fuzzer()
    restore_seed <- save_random_seed()
    on.exit(restore_seed(), add = TRUE)
    problems <- character(0)
    for (k in 1:1000) {
      j <- fz$judge_call(routine, fz$generate_args(routine, 20240611, k))
      if (length(j$problems)) {
        problems <- c(problems, sprintf("call %d (Rscript tools/fuzz.R --replay %s 20240611 %d): %s",
                                        k, routine, k, paste(j$problems, collapse = "; ")))
      }
    }
    expect_identical(head(problems, 5), character(0))
  })
}

test_that("the fuzzer's judge flags malformed results and wrong errors", {
  fz <- load_fuzzer()
  eval_args <- list(theta = c(0, 0, 1), X_mu = matrix(1), X_sigma = matrix(1), X_xi = matrix(1),
                    y = 3, u = 1, npy = 1, do_grad = NA, xi_min = -1)
  pred <- fz$predict_outcome("eval", eval_args)
  expect_identical(pred[c("n", "p", "grad")], list(n = 1L, p = 3L, grad = TRUE))
  good <- list(status = 0L, value = 1.5, grad = c(1, 2, 3))
  expect_identical(fz$check_result("eval", good, pred), character(0))
  malformed <- list(
    no_grad = list(status = 0L, value = 1.5),
    short_grad = list(status = 0L, value = 1.5, grad = c(1, 2)),
    double_status = list(status = 0, value = 1.5, grad = c(1, 2, 3)),
    invalid_value = list(status = 1L, value = 1),
    extra_element = list(status = 2L, value = 1e9),
    unknown_status = list(status = 3L))
  for (name in names(malformed)) {
    expect_true(length(fz$check_result("eval", malformed[[name]], pred)) > 0, label = name)
  }
  paths <- fz$predict_outcome("marg", list(z = 1, mu = 1:7, sigma = 1:7, xi = 1:7,
                                           path_len = 3L, npy = 1, do_deriv = FALSE))
  expect_identical(paths, list(paths = 2L, deriv = FALSE))
  expect_true(length(fz$check_result("marg", list(G = c(1, 1), dG = c(0, 0)), paths)) > 0)
})

test_that("the fuzzer's judge flags a Hessian that is not a symmetric p x p matrix or not hess's call", {
  fz <- load_fuzzer()
  args <- list(theta = c(0, 0, 1), X_mu = matrix(1), X_sigma = matrix(1), X_xi = matrix(1),
               y = 3, u = 1, npy = 1, xi_min = -1)
  pred <- fz$predict_outcome("hess_theta", args)
  good <- do.call(call_routine, c(list("hess_theta"), unname(args)))
  expect_identical(fz$check_result("hess_theta", good, pred), character(0))
  expect_identical(fz$companion_problems("hess_theta", args, list(value = good)), character(0))
  H <- good$hessian
  malformed <- list(
    asymmetric = replace(H, 2, H[2] * (1 + 1e-15) + 1e-300),
    dimnames = structure(H, dimnames = list(letters[1:3], letters[1:3])),
    vector = c(H),
    short = H[1:2, 1:2],
    integer = matrix(1L, 3, 3))
  for (name in names(malformed)) {
    bad <- good
    bad$hessian <- malformed[[name]]
    expect_true(length(fz$check_result("hess_theta", bad, pred)) > 0, label = name)
  }
  other_value <- modifyList(good, list(value = good$value + 1e-12))
  expect_true(length(fz$companion_problems("hess_theta", args, list(value = other_value))) > 0)
  error <- list(error = "Not a matrix.")
  expect_true(length(fz$companion_problems("hess_theta", args, error)) > 0)
})

test_that("the fuzzer's judge flags block_terms results of the wrong elements or not deriv 2's start", {
  fz <- load_fuzzer()
  x <- c(-1, 0, 1)
  args <- list(z = 2, mu = 1 + 0.2 * x, sigma = c(1, 1.2, 0.9), xi = 0.1 + 0.05 * x,
               weight = numeric(0), X_mu = cbind(1, x), X_sigma = matrix(1, 3, 1),
               X_xi = cbind(1, x), deriv = 1L)
  pred <- fz$predict_outcome("block_terms", args)
  expect_identical(pred, list(p = 5L, deriv = 1L))
  good <- do.call(call_routine, c(list("block_terms"), unname(args)))
  expect_identical(fz$check_result("block_terms", good, pred), character(0))
  expect_identical(fz$companion_problems("block_terms", args, list(value = good)), character(0))
  full <- do.call(call_routine, c(list("block_terms"), unname(modifyList(args, list(deriv = 2L)))))
  malformed <- list(
    deriv_2_elements = full,
    short_grad = modifyList(good, list(grad = good$grad[-1])),
    double_status = modifyList(good, list(status = 0)),
    status_1_with_grad = modifyList(good, list(status = 1L)),
    finite_status_1 = list(status = 1L, S = 1e9))
  for (name in names(malformed)) {
    expect_true(length(fz$check_result("block_terms", malformed[[name]], pred)) > 0, label = name)
  }
  full_pred <- modifyList(pred, list(deriv = 2L))
  expect_identical(fz$check_result("block_terms", full, full_pred), character(0))
  expect_true(length(fz$check_result("block_terms", modifyList(full, list(hess = full$hess[-1, ])),
                                     full_pred)) > 0)
  other_S <- modifyList(good, list(S = good$S * (1 + 1e-15)))
  expect_true(length(fz$companion_problems("block_terms", args, list(value = other_S))) > 0)
  expect_identical(fz$predict_outcome("block_terms", modifyList(args, list(z = NaN)))$error,
                   "z must be finite, not NaN")
})

test_that("the fuzzer's model names the argument converted first", {
  fz <- load_fuzzer()
  a <- list(theta = letters, X_mu = matrix(1), X_sigma = matrix(1), X_xi = matrix(1), y = 3,
            u = 1, npy = 1, do_grad = TRUE, xi_min = "a")
  with_args <- function(...) {  # unlike modifyList, keeps a NULL argument
    v <- list(...)
    for (name in names(v)) a[name] <- list(v[[name]])
    a
  }
  cases <- list(
    list(a, "Not compatible with requested type: [type=character; target=double]."),
    list(with_args(xi_min = -1, u = NULL), "Expecting a single value: [extent=0]."),
    list(with_args(xi_min = -1, X_mu = data.frame(a = 1)),
         "Not compatible with requested type: [type=list; target=double]."),
    list(with_args(xi_min = -1, theta = 1, X_sigma = 1), "Not a matrix."),
    list(with_args(xi_min = -1, theta = 1, X_sigma = matrix("1")),
         "Not compatible with requested type: [type=character; target=double]."))
  for (case in cases) {
    expect_identical(fz$predict_outcome("eval", case[[1]])$error, case[[2]])
    expect_error(do.call(call_routine, c(list("eval"), unname(case[[1]]))), case[[2]], fixed = TRUE)
  }
})

test_that("calls under gctorture give the results of the same calls without it", {
  int_design <- matrix(c(1L, 1L, 1L, 1L, 0L, 1L, 2L, 3L), 4, 2)
  cases <- list(
    list("eval", c(1L, 0L, 0L, 1L), int_design, matrix(0L, 4, 1), matrix(1L, 4, 1), 1:4, 1L,
         2L, 1L, -1L),
    list("hess", c(1L, 0L, 0L, 1L), int_design, matrix(0L, 4, 1), matrix(1L, 4, 1), 1:4, 1L,
         2L, -1L),
    list("marg", 1L, c(0L, 0L, 1L, 2L, 9L), c(1L, 2L, 1L, 1L, 1L), c(0, 0.5, -0.5, 0, 1), 2,
         2L, NA),
    list("marg", 1, 1:4, c(1, 1), c(0, 0, 0, 0), 2L, 1, TRUE),
    list("hess", c(1, 0, 0), matrix(1, 4, 1), matrix(0, 4, 1), matrix(1, 4, 1), 1:5, 1, 2, -1),
    list("hess_theta", c(1L, 0L, 0L, 1L), int_design, matrix(0L, 4, 1), matrix(1L, 4, 1), 1:4,
         1L, 2L, -1L),
    list("block_terms", 3L, c(0L, 1L, 2L, 1L), c(1L, 1L, 2L, 1L), c(0.1, 0, -0.2, 0.3), 1:4,
         int_design, int_design, matrix(1L, 4, 1), 2))
  run <- function(case) {
    tryCatch(do.call(call_routine, case), error = function(e) conditionMessage(e))
  }
  for (case in cases) {
    expected <- run(case)
    gctorture(TRUE)
    got <- run(case)
    gctorture(FALSE)
    expect_identical(got, expected)
  }
})

# Mb held by R's vectors, after a full collection.
vector_mb <- function() gc(full = TRUE)["Vcells", "used"] * 8 / 2^20

# A coercion warning turned into an error (options(warn = 2)) is an R error
# raised inside the call wrapper, after y has been converted into a new double
# vector.  The converted arguments must be released all the same; otherwise
# every such call keeps its copy of y alive for the rest of the session.
test_that("an R error raised while converting arguments releases the arguments converted before", {
  n <- 2e5
  y <- seq_len(n)                             # integer: converted into a new double vector
  X <- matrix(1, n, 1)
  X_xi <- matrix(complex(real = 1, imaginary = 1), n, 1)  # converted after y, with a warning
  old <- options(warn = 2)
  on.exit(options(old))
  before <- vector_mb()
  for (i in 1:10) {
    expect_error(call_routine("eval", c(1, 0, 0.1), X, X, X_xi, y, 1, 1, TRUE, -1),
                 "imaginary parts discarded")
  }
  options(old)
  expect_lt(vector_mb() - before, 5)  # ten copies of y kept alive would be 15 Mb
})

# When R cannot allocate a result vector, its error leaves the kernel.  The
# arguments and the result vectors made before must be released all the same.
# R never shrinks a vector heap that earlier work has grown, so a limit set in
# this session need not bite: the call runs in a fresh R process.
test_that("running out of R's vector memory inside a kernel releases what the call held", {
  code <- 'local({
    vector_mb <- function() gc(full = TRUE)["Vcells", "used"] * 8 / 2^20
    invisible(loadNamespace("qelvorn"))
    before <- vector_mb()
    n <- 2e6
    X <- matrix(1, n, 1)
    y <- rep(3, n)
    old <- mem.maxVSize()
    # room for about two of the six second-derivative vectors; R refuses a
    # limit below the heap it has already grown to
    g <- gc()["Vcells", ]
    mem.maxVSize(max(g[[2]] + 40, g[[4]] + 1))
    err <- tryCatch({
      .Call("_qelvorn_nhpp_hess_cpp", c(0, 0, 0.1), X, X, X, y, 1, 1, -1, PACKAGE = "qelvorn")
      "no error"
    }, error = conditionMessage)
    mem.maxVSize(old)
    rm(X, y)
    cat(err, "\n", vector_mb() - before, "\n", sep = "")
  })'
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
                 stdout = TRUE, stderr = FALSE, env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  expect_length(out, 2)
  expect_match(out[1], "memory")
  expect_lt(as.numeric(out[2]), 5)  # X, y and the vectors made would be about 60 Mb
})
