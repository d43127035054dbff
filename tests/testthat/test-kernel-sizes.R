# Length checks of the kernels: calls whose sizes disagree would make the
# kernels read past the end of an argument, so they raise an R error instead.

size_error <- function(expr) {
  e <- tryCatch(expr, error = identity)
  expect_identical(class(e), c("std::invalid_argument", "C++Error", "error", "condition"))
  conditionMessage(e)
}

# Both likelihood kernels with the same arguments (eval with the gradient).
likelihood_kernels <- list(
  eval = function(...) call_eval(..., do_grad = TRUE, xi_min = -1),
  hess = function(...) call_hess(..., xi_min = -1))

test_that("a design matrix whose row count differs from length(y) is an error", {
  y5 <- c(0.5, 2, 3, 0.1, 1.5)
  cases <- list(
    list(matrix(1, 4), matrix(1, 5), matrix(0.2, 5), y5, "X_mu has 4 rows but y has length 5"),
    list(matrix(1, 5), matrix(1, 6), matrix(0.2, 5), y5, "X_sigma has 6 rows but y has length 5"),
    list(matrix(1, 5), matrix(1, 5), matrix(0, 0, 1), y5, "X_xi has 0 rows but y has length 5"),
    list(matrix(1, 1), matrix(1, 1), matrix(0.2, 1), numeric(0), "X_mu has 1 rows but y has length 0"),
    # the first of several wrong matrices is named
    list(matrix(1, 5), matrix(1, 3), matrix(0.2, 2), y5, "X_sigma has 3 rows but y has length 5"),
    # the sizes are checked before any value: a zero shape does not hide the error
    list(matrix(1, 5), matrix(1, 5), matrix(0, 4), y5, "X_xi has 4 rows but y has length 5"))
  for (kernel in names(likelihood_kernels)) {
    for (cs in cases) {
      msg <- size_error(likelihood_kernels[[kernel]](c(0.1, 0.2, 1), cs[[1]], cs[[2]], cs[[3]],
                                                     cs[[4]], u = 1, npy = 1))
      expect_identical(msg, cs[[5]], info = kernel)
    }
  }
})

test_that("theta shorter than the total column count is an error naming both sizes", {
  X2 <- cbind(1, c(0, 1, 2))
  cases <- list(
    list(c(0.1, 0.2), matrix(1, 3), "theta has length 2 but the design matrices have 3 columns in all"),
    list(numeric(0), matrix(1, 3), "theta has length 0 but the design matrices have 3 columns in all"),
    list(c(0.1, 0.2, 0.3), X2, "theta has length 3 but the design matrices have 4 columns in all"))
  for (kernel in names(likelihood_kernels)) {
    for (cs in cases) {
      msg <- size_error(likelihood_kernels[[kernel]](cs[[1]], cs[[2]], matrix(1, 3), matrix(1, 3),
                                                     c(0.5, 2, 3), u = 1, npy = 1))
      expect_identical(msg, cs[[3]], info = kernel)
    }
  }
})

test_that("theta longer than the total column count is accepted by both kernels", {
  for (kernel in names(likelihood_kernels)) {
    r <- likelihood_kernels[[kernel]](c(0.1, 0.2, 0.3, 7, 8), matrix(1, 3), matrix(1, 3),
                                      matrix(1, 3), c(0.5, 2, 3), u = 1, npy = 1)
    expect_identical(r$status, 0L, info = kernel)
    expect_length(r$grad, 3)
  }
})

test_that("path_len below 1 or NA is an error", {
  cases <- list(list(0L, "0"), list(-1L, "-1"), list(-2, "-2"), list(NA_integer_, "NA"),
                list(NA, "NA"), list(-.Machine$integer.max, as.character(-.Machine$integer.max)))
  for (cs in cases) {
    msg <- size_error(call_paths(1, c(0, 0, 0), c(1, 1, 1), c(0, 0, 0), cs[[1]], 1, TRUE))
    expect_identical(msg, paste("path_len must be at least 1, not", cs[[2]]), info = cs[[2]])
  }
  # also when there is nothing to divide
  msg <- size_error(call_paths(1, numeric(0), numeric(0), numeric(0), 0L, 1, TRUE))
  expect_identical(msg, "path_len must be at least 1, not 0")
})

test_that("sigma or xi shorter than the entries the paths cover is an error", {
  mu <- c(0, 0.2, -0.1, 0.4, 0, 0.3, 9)
  msg <- size_error(call_paths(1, mu, rep(1, 5), rep(0.1, 7), 3L, 1, TRUE))
  expect_identical(msg, "sigma has length 5 but 2 paths of length 3 need 6 entries (the length of mu is 7)")
  msg <- size_error(call_paths(1, mu, rep(1, 7), rep(0.1, 4), 3L, 1, FALSE))
  expect_identical(msg, "xi has length 4 but 2 paths of length 3 need 6 entries (the length of mu is 7)")
  # sigma is checked before xi
  msg <- size_error(call_paths(1, mu, numeric(0), numeric(0), 1L, 1, TRUE))
  expect_identical(msg, "sigma has length 0 but 7 paths of length 1 need 7 entries (the length of mu is 7)")
})

test_that("sigma and xi may end where the last whole path ends", {
  mu <- c(0, 0.2, -0.1, 0.4, 0, 0.3, 9)
  full <- call_paths(1, mu, rep(1, 7), rep(0.1, 7), 3L, 1, TRUE)
  expect_identical(call_paths(1, mu, rep(1, 6), rep(0.1, 6), 3L, 1, TRUE), full)
  # no whole path: nothing is needed
  expect_identical(call_paths(1, mu[1:2], numeric(0), numeric(0), 3L, 1, TRUE),
                   list(G = numeric(0), dG = numeric(0)))
})
