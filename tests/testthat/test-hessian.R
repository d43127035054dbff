# pp_hessian(): the p x p Hessian in theta assembled from the kernel's
# per-observation second derivatives, and its behaviour at shapes near zero.

# A random valid problem with covariates in all three predictors.
hessian_case <- function(seed, n = 400) {
  set.seed(seed)
  x1 <- runif(n, -1, 1)
  x2 <- rnorm(n)
  X_mu <- cbind(1, x1, x2)
  X_sigma <- cbind(1, x2)
  X_xi <- cbind(1, x1)
  theta <- c(runif(1, 5, 15), runif(2, -1, 1), runif(1, 0, 1), runif(1, -0.2, 0.2),
             runif(1, 0.15, 0.3), runif(1, -0.1, 0.1))
  mu <- drop(X_mu %*% theta[1:3])
  sigma <- exp(drop(X_sigma %*% theta[4:5]))
  xi <- drop(X_xi %*% theta[6:7])
  u <- mean(mu) + 0.5 * mean(sigma)
  # observations from the model with npy = 50, by inversion
  e <- -50 * log(runif(n))
  y <- mu + sigma * expm1(-xi * log(e)) / xi
  list(theta = theta, X_mu = X_mu, X_sigma = X_sigma, X_xi = X_xi, y = y,
       u = u, npy = 50, xi_min = -1)
}

case_value <- function(theta, case) {
  r <- .Call("_qelvorn_nhpp_eval_cpp", theta, case$X_mu, case$X_sigma,
             case$X_xi, case$y, case$u, case$npy, FALSE, case$xi_min,
             PACKAGE = "qelvorn")
  stopifnot(r$status == 0L)
  r$value
}

case_hessian <- function(case, theta = case$theta, u = case$u) {
  pp_hessian(theta, case$X_mu, case$X_sigma, case$X_xi, case$y, u, case$npy,
             case$xi_min)
}

# The negative log-likelihood in plain R, written with log1p so that it is
# accurate for small shapes and exact (the Gumbel limit) at xi = 0:
#   t^(-1/xi) = exp(-log1p(xi z) / xi) -> exp(-z),
#   (1 + 1/xi) log(1 + xi z)        -> z.
limit_nll <- function(theta, case) {
  p1 <- ncol(case$X_mu)
  p2 <- ncol(case$X_sigma)
  mu <- drop(case$X_mu %*% theta[seq_len(p1)])
  ls <- drop(case$X_sigma %*% theta[p1 + seq_len(p2)])
  xi <- drop(case$X_xi %*% theta[-seq_len(p1 + p2)])
  sigma <- exp(ls)
  u <- rep_len(case$u, length(case$y))
  zu <- (u - mu) / sigma
  zy <- (case$y - mu) / sigma
  log_rate <- ifelse(xi == 0, -zu, -log1p(xi * zu) / xi)
  exc <- case$y > u
  density_term <- ifelse(xi == 0, zy, (1 + 1 / xi) * log1p(xi * zy))
  sum(exp(log_rate)) / case$npy + sum((ls + density_term)[exc])
}

# Numerical derivatives of limit_nll at theta, taken in an offset from theta
# so that every coordinate gets the same absolute first step (0.01), also a
# shape coefficient at or next to 0.
num_args <- list(eps = 0.01, d = 0.1, r = 6)
ref_grad <- function(theta, case) {
  numDeriv::grad(function(dt) limit_nll(theta + dt, case), 0 * theta,
                 method.args = num_args)
}
ref_hessian <- function(theta, case) {
  numDeriv::hessian(function(dt) limit_nll(theta + dt, case), 0 * theta,
                    method.args = num_args)
}

test_that("pp_hessian equals the numerical Hessian of the kernel's value", {
  for (seed in c(11, 12, 13)) {
    case <- hessian_case(seed)
    H <- case_hessian(case)
    H_num <- numDeriv::hessian(case_value, case$theta, case = case)
    expect_equal(unname(H), H_num, tolerance = 1e-6, info = paste("seed", seed))
    expect_identical(H, t(H))
  }
})

test_that("pp_hessian with one threshold per observation matches the numerical Hessian", {
  case <- hessian_case(21)
  set.seed(22)
  case$u <- case$u + runif(length(case$y), -0.3, 0.3)
  H <- case_hessian(case)
  expect_equal(unname(H), ref_hessian(case$theta, case), tolerance = 1e-6)
})

test_that("pp_hessian is smooth through shape zero, where the kernel gives no value", {
  # the shape intercept exactly 0 and 1e-7 (all rows near zero), and a shape
  # covariate crossing zero (one row at zero, its neighbours 5e-4 away)
  base <- hessian_case(31)
  base$X_xi <- base$X_xi[, 1, drop = FALSE]
  base$theta <- base$theta[-7]
  crossing <- hessian_case(32, n = 401)
  crossing$X_xi <- cbind(1, seq(-1, 1, length.out = 401))
  cases <- list(
    "zero" = modifyList(base, list(theta = replace(base$theta, 6, 0))),
    "1e-7" = modifyList(base, list(theta = replace(base$theta, 6, 1e-7))),
    "crossing" = modifyList(crossing, list(theta = replace(crossing$theta, 6:7, c(0, 0.1))))
  )
  for (nm in names(cases)) {
    case <- cases[[nm]]
    kernel <- .Call("_qelvorn_nhpp_hess_cpp", case$theta, case$X_mu,
                    case$X_sigma, case$X_xi, case$y, case$u, case$npy,
                    case$xi_min, PACKAGE = "qelvorn")
    expect_identical(kernel$status, 2L, info = nm)
    H <- case_hessian(case)
    expect_equal(unname(H), ref_hessian(case$theta, case), tolerance = 1e-6,
                 info = nm)
  }
})

test_that("value and gradient through shape zero equal the exact limit", {
  case <- hessian_case(41)
  case$X_xi <- case$X_xi[, 1, drop = FALSE]
  X <- list(mu = case$X_mu, sigma = case$X_sigma, xi = case$X_xi)
  prob <- pp_problem(X, case$y, case$u, case$npy, case$xi_min, scaling = FALSE)
  for (xi in c(0, 1e-7, -3e-5, 2.4e-4)) {
    theta <- c(case$theta[1:5], xi)
    obj <- pp_objective(theta, prob)
    expect_equal(obj$value, limit_nll(theta, case), tolerance = 1e-10,
                 info = paste("xi =", xi))
    expect_equal(obj$grad, ref_grad(theta, case), tolerance = 1e-8,
                 info = paste("xi =", xi))
  }
})

test_that("pp_hessian rejects bad arguments and points outside the support", {
  case <- hessian_case(51)
  expect_error(pp_hessian(case$theta[-1], case$X_mu, case$X_sigma, case$X_xi,
                          case$y, case$u, case$npy), "`theta` must be numeric of length 7")
  expect_error(pp_hessian(case$theta, case$X_mu[-1, ], case$X_sigma, case$X_xi,
                          case$y, case$u, case$npy), "`X_mu` must have one row")
  expect_error(pp_hessian(case$theta, case$X_mu, case$X_sigma, case$X_xi,
                          case$y, c(1, 2), case$npy), "`u` must be one threshold")
  expect_error(pp_hessian(case$theta, case$X_mu, case$X_sigma, case$X_xi,
                          case$y, case$u, 0), "`npy` must be one positive number")
  # location far above the data: the largest observations lie below the
  # lower end of their support
  outside <- replace(case$theta, 1, 1e3)
  expect_error(pp_hessian(outside, case$X_mu, case$X_sigma, case$X_xi, case$y,
                          case$u, case$npy), "outside the support")
})
