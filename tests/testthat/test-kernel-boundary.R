# The .Call boundary: registration, argument conversions (from the last
# argument to the first), coercions, and the R errors raised there.

routines <- c(eval = "_qelvorn_nhpp_eval_cpp", hess = "_qelvorn_nhpp_hess_cpp",
              paths = "_qelvorn_marg_paths_cpp", hess_theta = "_qelvorn_nhpp_hess_theta_cpp",
              block_terms = "_qelvorn_block_terms_cpp", third = "_qelvorn_third_derivs_cpp")

# Valid arguments of each routine.
good_args <- list(
  eval = list(c(0, 0, 1), matrix(1), matrix(1), matrix(1), 3, 1, 1, TRUE, -1),
  hess = list(c(0, 0, 1), matrix(1), matrix(1), matrix(1), 3, 1, 1, -1),
  paths = list(1, c(0, 0, 0), c(1, 1, 1), c(0, 0.5, -0.5), 3L, 1, TRUE),
  hess_theta = list(c(0, 0, 1), matrix(1), matrix(1), matrix(1), 3, 1, 1, -1),
  block_terms = list(1, c(0, 0.5), c(1, 2), c(0.1, -0.2), numeric(0), matrix(1, 2),
                     matrix(1, 2), matrix(1, 2), 2L),
  third = list(c(0, 0.5), 1, c(0.1, -0.2), c(2, 0.5), 1, 1))

call_routine <- function(which, args) {
  do.call(.Call, c(list(routines[[which]]), args, list(PACKAGE = "qelvorn")))
}
with_arg <- function(which, pos, value) {
  args <- good_args[[which]]
  args[pos] <- list(value)
  args
}
caught <- function(expr) tryCatch(expr, error = identity)
type_msg <- function(type, target = "double") {
  sprintf("Not compatible with requested type: [type=%s; target=%s].", type, target)
}
extent_msg <- function(n) sprintf("Expecting a single value: [extent=%d].", n)
cpp_classes <- function(first) c(first, "C++Error", "error", "condition")

# One unusable value per position, each with an error of its own, so that the
# position that reports can be told from the message.
bad_values <- list(
  eval = list(
    list(NULL, type_msg("NULL")), list(data.frame(a = 1), type_msg("list")),
    list(function() 1, type_msg("closure")), list(1:3, "Not a matrix."),
    list("a", type_msg("character")), list(numeric(0), extent_msg(0)),
    list(c(1, 2), extent_msg(2)), list(c(TRUE, TRUE, TRUE), extent_msg(3)),
    list(rep(-1, 4), extent_msg(4))),
  hess = list(
    list(NULL, type_msg("NULL")), list(data.frame(a = 1), type_msg("list")),
    list(function() 1, type_msg("closure")), list(1:3, "Not a matrix."),
    list("a", type_msg("character")), list(numeric(0), extent_msg(0)),
    list(c(1, 2), extent_msg(2)), list(rep(-1, 4), extent_msg(4))),
  paths = list(
    list(c(1, 2), extent_msg(2)), list(NULL, type_msg("NULL")),
    list(list(1, 1, 1), type_msg("list")), list("a", type_msg("character")),
    list(numeric(0), extent_msg(0)), list(1:3, extent_msg(3)),
    list(rep(TRUE, 4), extent_msg(4))))
bad_values$hess_theta <- bad_values$hess
bad_values$block_terms <- list(
  list(c(1, 2), extent_msg(2)), list(NULL, type_msg("NULL")),
  list(data.frame(a = 1), type_msg("list")), list(function() 1, type_msg("closure")),
  list("a", type_msg("character")), list(1:3, "Not a matrix."),
  list(new.env(), type_msg("environment")), list(sum, type_msg("builtin")),
  list(numeric(0), extent_msg(0)))
bad_values$third <- list(
  list(NULL, type_msg("NULL")), list(data.frame(a = 1), type_msg("list")),
  list(function() 1, type_msg("closure")), list("a", type_msg("character")),
  list(new.env(), type_msg("environment")), list(c(1, 2), extent_msg(2)))

test_that("exactly the six .Call routines are registered, with 9, 8, 7, 8, 9 and 6 arguments", {
  reg <- getDLLRegisteredRoutines("qelvorn")
  calls <- reg$.Call
  expect_identical(names(calls), unname(routines))
  expect_identical(unname(vapply(calls, `[[`, 0L, "numParameters")), c(9L, 8L, 7L, 8L, 9L, 6L))
  expect_length(reg$.C, 0)
  expect_length(reg$.Fortran, 0)
  expect_length(reg$.External, 0)
})

test_that("a routine is reached by its registered name and by its symbol object", {
  for (which in names(routines)) {
    by_name <- call_routine(which, good_args[[which]])
    sym <- get(routines[[which]], envir = asNamespace("qelvorn"))
    expect_s3_class(sym, "NativeSymbolInfo")
    expect_identical(do.call(.Call, c(list(sym), good_args[[which]])), by_name)
  }
})

test_that("names that are not registered are not found, though the library has them", {
  for (name in c("nhpp_eval_cpp", "nhpp_hess_cpp", "marg_paths_cpp", "nhpp_hess_theta_cpp",
                  "block_terms_cpp", "third_derivs_cpp", "R_init_qelvorn")) {
    expect_error(do.call(.Call, c(list(name), good_args$eval, list(PACKAGE = "qelvorn"))),
                 "not available for .Call() for package \"qelvorn\"", fixed = TRUE,
                 info = name)
  }
})

test_that("a wrong number of arguments is R's own error", {
  for (which in names(routines)) {
    args <- good_args[[which]]
    for (wrong in list(args[-1], c(args, list(TRUE)))) {
      e <- caught(call_routine(which, wrong))
      expect_s3_class(e, "simpleError")
      expect_false(inherits(e, "C++Error"))
      expect_identical(conditionMessage(e), sprintf(
        "Incorrect number of arguments (%d), expecting %d for '%s'",
        length(wrong), length(args), routines[[which]]))
    }
  }
})

test_that("each unusable argument gives its conversion error and class vector", {
  for (which in names(routines)) {
    for (pos in seq_along(bad_values[[which]])) {
      bad <- bad_values[[which]][[pos]]
      e <- caught(call_routine(which, with_arg(which, pos, bad[[1]])))
      info <- paste(which, "argument", pos)
      expect_identical(conditionMessage(e), bad[[2]], info = info)
      cls <- if (bad[[2]] == "Not a matrix.") "Rcpp::not_a_matrix" else "Rcpp::not_compatible"
      expect_identical(class(e), cpp_classes(cls), info = info)
    }
  }
})

test_that("of two unusable arguments the one in the later position is reported", {
  for (which in names(routines)) {
    bad <- bad_values[[which]]
    for (later in seq_along(bad)[-1]) {
      for (earlier in seq_len(later - 1)) {
        args <- good_args[[which]]
        args[earlier] <- list(bad[[earlier]][[1]])
        args[later] <- list(bad[[later]][[1]])
        e <- caught(call_routine(which, args))
        expect_identical(conditionMessage(e), bad[[later]][[2]],
                         info = paste(which, "arguments", earlier, "and", later))
      }
    }
  }
})

test_that("the documented single conversion failures have their exact messages", {
  cases <- list(
    list("NULL u",                  "eval", 6, NULL, extent_msg(0)),
    list("two npy",                 "eval", 7, c(1, 1), extent_msg(2)),
    list("character npy",           "eval", 7, "1", type_msg("character")),
    list("NULL theta",              "eval", 1, NULL, type_msg("NULL")),
    list("data frame X_mu",         "eval", 2, data.frame(a = 1), type_msg("list")),
    list("vector X_mu",             "eval", 2, 1, "Not a matrix."),
    list("character matrix X_sigma", "eval", 3, matrix("1"), type_msg("character")),
    list("character do_grad",       "eval", 8, "yes", type_msg("character", "logical")),
    list("environment y",           "eval", 5, new.env(), type_msg("environment")),
    list("character xi_min (hess)", "hess", 8, "a", type_msg("character")),
    list("character path_len",      "paths", 5, "3", type_msg("character", "integer")),
    list("NULL do_deriv",           "paths", 7, NULL, extent_msg(0)))
  for (cs in cases) {
    e <- caught(call_routine(cs[[2]], with_arg(cs[[2]], cs[[3]], cs[[4]])))
    expect_identical(conditionMessage(e), cs[[5]], info = cs[[1]])
    expect_s3_class(e, "C++Error")
  }
})

test_that("the error is raised by base::stop whatever stop means to the caller", {
  masked <- local({
    stop <- function(...) "not an error"
    function() .Call("_qelvorn_nhpp_eval_cpp", c(0, 0, 1), matrix(1), matrix(1),
                     matrix(1), 3, NULL, 1, TRUE, -1, PACKAGE = "qelvorn")
  })
  expect_error(masked(), extent_msg(0), fixed = TRUE, class = "Rcpp::not_compatible")
})

test_that("numbers of other atomic types are coerced to double", {
  base <- call_routine("eval", good_args$eval)
  for (npy in list(1L, TRUE, 1 + 0i, as.raw(1))) {
    expect_identical(call_routine("eval", with_arg("eval", 7, npy)), base,
                     info = typeof(npy))
  }
  expect_identical(call_routine("eval", with_arg("eval", 5, 3L)), base)
  expect_identical(call_routine("eval", with_arg("eval", 1, c(0L, 0L, 1L))), base)
})

test_that("an integer or logical design matrix is coerced with the same dimensions", {
  X <- cbind(1, c(0, 1, 2))
  args <- list(c(0.1, 0.2, 0, 0.3), X, matrix(1, 3), matrix(1, 3), c(0.5, 2, 3), 1, 2, TRUE, -1)
  base <- call_routine("eval", args)
  expect_identical(base$status, 0L)
  int <- args
  int[[2]] <- matrix(as.integer(X), 3)
  expect_identical(call_routine("eval", int), base)
  lgl <- args
  lgl[[3]] <- matrix(TRUE, 3)
  expect_identical(call_routine("eval", lgl), base)
  expect_identical(call_routine("hess", int[-8]), call_routine("hess", args[-8]))
})

test_that("a vector argument given as a matrix is read in column order", {
  theta <- matrix(c(0.1, 0.2, 0, 0.3), 2)
  args <- list(c(theta), cbind(1, c(0, 1, 2)), matrix(1, 3), matrix(1, 3),
               c(0.5, 2, 3), 1, 2, TRUE, -1)
  expect_identical(call_routine("eval", replace(args, 1, list(theta))),
                   call_routine("eval", args))
  mu <- matrix(c(0, 0.1, -0.2, 0.3, 0, 0), 3)
  sigma <- matrix(c(1, 2, 1, 0.5, 1, 1), 2)
  xi <- matrix(c(0, 0.2, -0.3, 0.1, 0, 0.4), 6)
  expect_identical(call_paths(0.5, mu, sigma, xi, 2L, 1, TRUE),
                   call_paths(0.5, c(mu), c(sigma), c(xi), 2L, 1, TRUE))
  expect_identical(call_paths(0.5, c(0L, 1L, 2L), 1:3, c(0, 0, 0), 1L, 1, TRUE),
                   call_paths(0.5, c(0, 1, 2), c(1, 2, 3), c(0, 0, 0), 1L, 1, TRUE))
})

test_that("flags: NA means TRUE, 0 means FALSE", {
  with_grad <- call_routine("eval", with_arg("eval", 8, TRUE))
  without <- call_routine("eval", with_arg("eval", 8, FALSE))
  expect_identical(names(with_grad), c("status", "value", "grad"))
  for (flag in list(NA, 2L, 1)) {
    expect_identical(call_routine("eval", with_arg("eval", 8, flag)), with_grad, info = format(flag))
  }
  for (flag in list(0, 0L, as.raw(0))) {
    expect_identical(call_routine("eval", with_arg("eval", 8, flag)), without, info = format(flag))
  }
  with_deriv <- call_routine("paths", with_arg("paths", 7, TRUE))
  expect_length(with_deriv$dG, 1)
  expect_identical(call_routine("paths", with_arg("paths", 7, NA)), with_deriv)
  expect_identical(call_routine("paths", with_arg("paths", 7, 0))$dG, numeric(0))
})

test_that("path_len given as a double reaches the kernel as that integer", {
  mu <- c(0, 0.2, -0.1, 0.4, 0, 0.3, 9)
  r3 <- call_paths(0.5, mu, rep(1, 7), rep(0.1, 7), 3L, 2, TRUE)
  expect_length(r3$G, 2)
  expect_identical(call_paths(0.5, mu, rep(1, 7), rep(0.1, 7), 3, 2, TRUE), r3)
})

test_that("double arguments reach the kernels without a copy and unchanged", {
  skip_if_not(capabilities("profmem"), "R built without memory profiling")
  # the probe reports a copy when there is one
  probe <- c(1, 2, 3)
  tracemem(probe)
  expect_match(paste(capture.output({ copy <- probe; copy[1] <- 0 }), collapse = ""), "tracemem")
  untracemem(probe)

  theta <- c(0.1, 0.2, 0.3)
  X_mu <- matrix(1, 3)
  X_sigma <- matrix(1, 3)
  X_xi <- matrix(1, 3)
  y <- c(0.5, 2, 3)
  tracemem(theta); tracemem(X_mu); tracemem(X_sigma); tracemem(X_xi); tracemem(y)
  out <- capture.output({
    r_eval <- call_eval(theta, X_mu, X_sigma, X_xi, y, 1, 2, TRUE, -1)
    r_hess <- call_hess(theta, X_mu, X_sigma, X_xi, y, 1, 2, -1)
    r_hess_theta <- call_hess_theta(theta, X_mu, X_sigma, X_xi, y, 1, 2, -1)
  })
  untracemem(theta); untracemem(X_mu); untracemem(X_sigma); untracemem(X_xi); untracemem(y)
  expect_identical(out, character(0))
  expect_identical(r_eval$status, 0L)
  expect_identical(list(theta, X_mu, X_sigma, X_xi, y),
                   list(c(0.1, 0.2, 0.3), matrix(1, 3), matrix(1, 3), matrix(1, 3), c(0.5, 2, 3)))

  mu <- c(0, 0.1, 0.2)
  sigma <- c(1, 1, 2)
  xi <- c(0, 0.3, -0.2)
  weight <- c(1, 2, 3)
  tracemem(mu); tracemem(sigma); tracemem(xi); tracemem(weight); tracemem(X_mu)
  out <- capture.output({
    r_paths <- call_paths(0.5, mu, sigma, xi, 1L, 1, TRUE)
    r_terms <- .Call("_qelvorn_block_terms_cpp", 0.5, mu, sigma, xi, weight, X_mu, X_mu,
                     X_mu, 2L, PACKAGE = "qelvorn")
  })
  untracemem(mu); untracemem(sigma); untracemem(xi); untracemem(weight); untracemem(X_mu)
  expect_identical(out, character(0))
  expect_identical(r_terms$status, 0L)
  expect_identical(list(mu, sigma, xi, weight, X_mu),
                   list(c(0, 0.1, 0.2), c(1, 1, 2), c(0, 0.3, -0.2), c(1, 2, 3), matrix(1, 3)))
})

test_that("calls leave R's random-number state as it was, also when they fail", {
  set.seed(42)
  seed <- .Random.seed
  for (which in names(routines)) call_routine(which, good_args[[which]])
  caught(call_routine("eval", with_arg("eval", 6, NULL)))
  expect_identical(.Random.seed, seed)
})
