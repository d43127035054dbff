# nhpp_hess_theta_cpp: value, gradient and the p x p Hessian in theta, summed
# inside the kernel's pass.  Status, value, gradient and the failure results
# are nhpp_hess_cpp's bit for bit; the Hessian is t(X_a) diag(h_ab) X_b of
# that kernel's six vectors, summed in another order.

h_names <- c("hmm", "hms", "hmx", "hss", "hsx", "hxx")

# A valid case of n rows with (p_mu, p_sigma, p_xi) columns, y drawn from the
# model itself and u its 90 % quantile; `zero` names coefficients set to 0.
# With xi0 < 0 the rows whose upper end lies below u have no rate term.
block_case <- function(n, p, xi0, seed, zero = integer(0)) {
  set.seed(seed)
  X_mu <- random_design(n, p[1], 1)
  X_sigma <- random_design(n, p[2], 0.5)
  X_xi <- random_design(n, p[3], 0.5)
  lead <- function(k, first, sd) if (k == 0) numeric(0) else c(first, rnorm(k - 1, sd = sd))
  theta <- c(lead(p[1], 0.5, 0.2), lead(p[2], 0.1, 0.05), lead(p[3], xi0, 0.02))
  theta[zero] <- 0
  case <- list(theta = theta, X_mu = X_mu, X_sigma = X_sigma, X_xi = X_xi, npy = 365.25,
               xi_min = -1)
  pr <- ref_predictors(case)
  xi <- pr$xi
  case$y <- pr$mu + exp(pr$ls) * expm1(-xi * log(-log(runif(n)))) / xi
  case$u <- unname(quantile(case$y, 0.9))
  case
}

# Several blocks of rows in every tier of the pass: the smallest and the
# largest fused tier, beyond the tiers (more than 4 + 4 + 2 columns), a zero
# coefficient, no log-scale columns, and lengths at a block boundary.
block_cases <- list(
  "2+2+1, n = 5000"           = block_case(5000, c(2, 2, 1), 0.2, 1),
  "1+1+1, n = 2049, xi < 0"   = block_case(2049, c(1, 1, 1), -0.2, 2),
  "4+4+2, n = 5000"           = block_case(5000, c(4, 4, 2), 0.15, 3),
  "6+3+2, n = 5000"           = block_case(5000, c(6, 3, 2), -0.15, 4),
  "3+2+2, zero slope, n = 5000" = block_case(5000, c(3, 2, 2), 0.2, 5, zero = 2),
  "2+0+1, n = 1024"           = block_case(1024, c(2, 0, 1), 0.1, 6),
  "5+1+3, zero shape slope, n = 1025" = block_case(1025, c(5, 1, 3), -0.1, 7, zero = 8))

all_cases <- c(random_likelihood_cases(330, seed = 20240611), block_cases)

test_that("status, value and gradient are nhpp_hess_cpp's bit for bit, failures its whole result", {
  got <- lapply(all_cases, hess_theta_case)
  ref <- lapply(all_cases, hess_case)
  drop_second <- function(r) r[setdiff(names(r), c("hessian", h_names))]
  expect_identical(lapply(got, drop_second), lapply(ref, drop_second))
  statuses <- vapply(got, function(r) r$status, 0L)
  expect_true(all(c(0L, 1L, 2L) %in% statuses))
  expect_true(all(statuses[names(block_cases)] == 0L))
  for (r in got[statuses == 0L]) {
    expect_identical(names(r), c("status", "value", "grad", "hessian"))
  }
})

test_that("the Hessian is assemble_hessian() of nhpp_hess_cpp's six vectors", {
  evaluated <- 0
  for (k in seq_along(all_cases)) {
    case <- all_cases[[k]]
    got <- hess_theta_case(case)
    if (got$status != 0L) next
    evaluated <- evaluated + 1
    h <- hess_case(case)[h_names]
    X <- list(mu = case$X_mu, sigma = case$X_sigma, xi = case$X_xi)
    want <- assemble_hessian(h, X)
    # the same sums over the terms' magnitudes: the scale of their rounding
    scale <- assemble_hessian(lapply(h, abs), lapply(X, abs))
    H <- got$hessian
    p <- length(got$grad)
    info <- if (nzchar(names(all_cases)[k])) names(all_cases)[k] else paste("case", k)
    expect_identical(attributes(H), list(dim = c(p, p)), info = info)
    expect_identical(H, t(H), info = info)
    ok <- ifelse(is.na(want), is.na(H), H == want | abs(H - want) <= 1e-12 * scale)
    expect_true(all(ok), info = info)
  }
  expect_gt(evaluated, 100)
})

test_that("the Hessian is the numerical Jacobian of a plain-R gradient", {
  cases <- list(
    "xi > 0" = block_case(60, c(2, 2, 2), 0.25, 11),
    "xi < 0, rows without a rate term" = block_case(60, c(3, 1, 1), -0.3, 12))
  for (nm in names(cases)) {
    case <- cases[[nm]]
    plain_grad <- function(theta) ref_eval(modifyList(case, list(theta = theta)), TRUE)$grad
    got <- hess_theta_case(case)
    expect_identical(got$status, 0L, info = nm)
    num <- numDeriv::jacobian(plain_grad, case$theta)
    expect_equal(got$hessian, num, tolerance = 1e-7, info = nm)
  }
})

test_that("failures give nhpp_hess_cpp's results, also when they are found in a later block", {
  base <- block_cases[["2+2+1, n = 5000"]]
  late_flat <- base
  late_flat$X_mu[1, 1] <- NaN                    # the first row is invalid ...
  late_flat$X_xi[4400, 1] <- 1e-7 / base$theta[5]  # ... and a shape near zero comes later
  invalid_late <- base
  invalid_late$X_mu[4999, 1] <- Inf
  cases <- list(
    "outside the support" = one_obs_case(0, 0, 0.5, 3, u = -2.5),
    "shape near zero" = one_obs_case(0, 0, 1e-7, 3),
    "xi below xi_min" = one_obs_case(0, 0, next_below(0.3 - 1e-10), 3, xi_min = 0.3),
    "shape near zero after an invalid row" = late_flat,
    "invalid row in the last block" = invalid_late,
    "y beyond the upper end" = modifyList(block_cases[["1+1+1, n = 2049, xi < 0"]],
                                          list(u = -1e3, y = rep(1e3, 2049))))
  expected <- c(1L, 2L, 1L, 2L, 1L, 1L)
  for (k in seq_along(cases)) {
    got <- hess_theta_case(cases[[k]])
    expect_identical(got, hess_case(cases[[k]]), info = names(cases)[k])
    expect_identical(got$status, expected[k], info = names(cases)[k])
  }
})

test_that("sizes and arguments that cannot be used give nhpp_hess_cpp's errors", {
  y5 <- c(0.5, 2, 3, 0.1, 1.5)
  X5 <- matrix(1, 5)
  cases <- list(
    list(c(0.1, 0.2, 1), matrix(1, 4), X5, X5, y5),
    list(c(0.1, 0.2, 1), X5, matrix(1, 6), X5, y5),
    list(c(0.1, 0.2, 1), X5, X5, matrix(0, 0, 1), y5),
    list(c(0.1, 0.2, 1), X5, X5, matrix(0, 4), y5),   # sizes before any shape
    list(c(0.1, 0.2), X5, X5, X5, y5),
    list(c(0.1, 0.2, 0.3), cbind(1, 1:5), X5, X5, y5),
    list(c(0.1, 0.2, 1), 1:5, X5, X5, y5),
    list(letters, X5, X5, X5, y5))
  for (k in seq_along(cases)) {
    args <- c(cases[[k]], list(1, 1, -1))
    got <- tryCatch(do.call(call_hess_theta, args), error = identity)
    want <- tryCatch(do.call(call_hess, args), error = identity)
    expect_s3_class(got, "C++Error")
    expect_identical(conditionMessage(got), conditionMessage(want), info = paste("case", k))
    expect_identical(class(got), class(want), info = paste("case", k))
  }
})

test_that("no observations give a zero gradient and a zero p x p Hessian", {
  r <- call_hess_theta(c(1, 2, 3, 4), matrix(0, 0, 2), matrix(0, 0, 1), matrix(0, 0, 1),
                       numeric(0), 1, 1, -1)
  expect_identical(r, list(status = 0L, value = 0, grad = numeric(4),
                           hessian = matrix(0, 4, 4)))
  # theta longer than the columns: the extra entries are ignored
  long <- call_hess_theta(c(0.1, 0.2, 0.3, 7, 8), matrix(1, 3), matrix(1, 3), matrix(1, 3),
                          c(0.5, 2, 3), 1, 1, -1)
  short <- call_hess_theta(c(0.1, 0.2, 0.3), matrix(1, 3), matrix(1, 3), matrix(1, 3),
                           c(0.5, 2, 3), 1, 1, -1)
  expect_identical(long, short)
  expect_identical(dim(long$hessian), c(3L, 3L))
})
