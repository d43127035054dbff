# block_terms_cpp: S = sum_j weight_j t_j(z) over a block's rows and its
# derivatives in z and theta, against the plain-R sum (ref_rate_sum())
# differentiated by numDeriv.

call_block_terms <- function(z, pars, X, weight = numeric(0), deriv = 2L) {
  .Call("_qelvorn_block_terms_cpp", z, pars$mu, pars$sigma, pars$xi, weight, X$mu,
        X$sigma, X$xi, deriv, PACKAGE = "qelvorn")
}

# A block of m rows: location and log-scale linear in two covariates, the
# shape xi0 + xi1 * x.
block_fixture <- function(m, xi0, xi1, seed) {
  set.seed(seed)
  x1 <- seq(-1, 1, length.out = m)
  x2 <- sin(seq_len(m))
  X <- list(mu = cbind(1, x1), sigma = cbind(1, x2), xi = cbind(1, x1))
  list(X = X, theta = c(1, 0.5, 0.1, 0.2, xi0, xi1))
}

# The kernel at theta against numDeriv of the plain-R sum in (theta, z).
# numDeriv works on the shift from (theta, z), so that its steps are the
# same absolute size in every coordinate (steps relative to a coefficient of
# 1e-3 are too short for a second derivative).
expect_block_derivatives <- function(case, z, weight = numeric(0), tol2 = 1e-7, info = "") {
  X <- case$X
  p <- length(case$theta)
  w <- if (length(weight)) weight else 1
  v0 <- c(case$theta, z)
  S_of <- function(v) {
    v <- v0 + v
    ref_rate_sum(v[[p + 1L]], ref_parameters(v[seq_len(p)], X), w)
  }
  got <- call_block_terms(z, ref_parameters(case$theta, X), X, weight)
  expect_identical(names(got), c("status", "S", "S_z", "grad", "S_zz", "grad_z", "hess"))
  expect_identical(got$status, 0L, info = info)
  v <- numeric(p + 1L)
  g <- numDeriv::grad(S_of, v)
  H <- numDeriv::hessian(S_of, v, method.args = list(eps = 1e-3))
  expect_equal(got$S, S_of(v), tolerance = 1e-13, info = info)
  expect_equal(c(got$grad, got$S_z), g, tolerance = 1e-8, info = info)
  expect_equal(got$hess, H[1:p, 1:p], tolerance = tol2, info = info)
  expect_equal(c(got$grad_z, got$S_zz), H[p + 1L, ], tolerance = tol2, info = info)
  expect_identical(got$hess, t(got$hess), info = info)
  got
}

test_that("S and its derivatives match numDeriv across shapes, the Gumbel limit included", {
  cases <- list(
    positive = list(block_fixture(40, 0.25, 0.1, 1), z = 3),
    negative = list(block_fixture(40, -0.2, 0.05, 2), z = 2),
    # |xi h| crosses 0.1, where the series gives way to the closed form
    series_edge = list(block_fixture(60, 0.04, 0.03, 3), z = 3),
    near_zero_1e3 = list(block_fixture(40, 1e-3, 2e-4, 4), z = 3.5),
    near_zero_1e5 = list(block_fixture(40, -1e-5, 2e-6, 5), z = 3.5),
    gumbel = list(block_fixture(40, 0, 0, 6), z = 2.5),
    # more rows than one block of the kernel
    long = list(block_fixture(2500, 0.1, 0.05, 7), z = 3))
  for (name in names(cases)) {
    cs <- cases[[name]]
    expect_block_derivatives(cs[[1]], cs$z, info = name)
  }
})

test_that("shapes below 1e-6 take the Gumbel limit: within xi h^2 of the exact terms", {
  # the limit differs from the exact sum by a relative O(xi h^2), here below 1e-7
  case <- block_fixture(40, 1e-8, 1e-9, 8)
  z <- 3
  got <- call_block_terms(z, ref_parameters(case$theta, case$X), case$X)
  gumbel <- case
  gumbel$theta[5:6] <- 0
  limit <- call_block_terms(z, ref_parameters(gumbel$theta, gumbel$X), gumbel$X)
  expect_identical(got, limit)
  p <- length(case$theta)
  v0 <- c(case$theta, z)
  S_of <- function(v) {
    v <- v0 + v
    ref_rate_sum(v[[p + 1L]], ref_parameters(v[seq_len(p)], case$X))
  }
  v <- numeric(p + 1L)
  expect_equal(got$S, S_of(v), tolerance = 1e-7)
  expect_equal(c(got$grad, got$S_z), numDeriv::grad(S_of, v), tolerance = 1e-7)
})

test_that("rows above a negative shape's upper end point add nothing", {
  case <- block_fixture(10, -0.4, 0, 9)
  z <- 3.4
  pars <- ref_parameters(case$theta, case$X)
  w <- 1 + pars$xi * (z - pars$mu) / pars$sigma
  # some rows on each side, none near the end point, where numDeriv would fail
  expect_true(any(w < 0) && any(w > 0) && min(abs(w)) > 0.05)
  got <- expect_block_derivatives(case, z, info = "above end points")
  inside <- w > 0
  only <- lapply(case$X, function(M) M[inside, , drop = FALSE])
  expect_equal(got, call_block_terms(z, lapply(pars, `[`, inside), only), tolerance = 1e-14)
  # every row above its end point: S and every derivative 0
  high <- call_block_terms(50, pars, case$X)
  expect_identical(high$S, 0)
  expect_true(all(c(high$grad, high$grad_z, high$hess) == 0))
})

test_that("a row's weight counts it as often as repeating it", {
  case <- block_fixture(12, 0.15, -0.1, 10)
  counts <- c(1, 3, 2, 1, 5, 1, 1, 4, 2, 1, 1, 2)
  rows <- rep(seq_len(12), counts)
  pars <- ref_parameters(case$theta, case$X)
  repeated <- call_block_terms(3, lapply(pars, `[`, rows),
                               lapply(case$X, function(M) M[rows, , drop = FALSE]))
  expect_equal(call_block_terms(3, pars, case$X, counts), repeated, tolerance = 1e-13)
  # weights of 1 are the same bits as no weights
  for (d in 0:2) {
    expect_identical(call_block_terms(3, pars, case$X, rep(1, 12), d),
                     call_block_terms(3, pars, case$X, deriv = d))
  }
  # and a fractional weight scales the row as numDeriv sees it
  expect_block_derivatives(case, 3, weight = counts / 3, info = "weights")
})

test_that("deriv selects the elements; a level below a lower end point is status 1", {
  case <- block_fixture(6, 0.3, 0, 11)
  pars <- ref_parameters(case$theta, case$X)
  full <- call_block_terms(3, pars, case$X)
  expect_identical(call_block_terms(3, pars, case$X, deriv = 0L), full[c("status", "S")])
  expect_identical(call_block_terms(3, pars, case$X, deriv = 1L),
                   full[c("status", "S", "S_z", "grad")])
  # z below mu_j - sigma_j / xi_j of one row
  low <- min(pars$mu - pars$sigma / pars$xi) + 0.01
  below <- pars
  below$mu[4] <- below$mu[4] + 1
  for (d in 0:2) {
    expect_identical(call_block_terms(low, below, case$X, deriv = d), list(status = 1L, S = Inf))
  }
  # no rows: S = 0 and zero derivatives of the right sizes
  none <- call_block_terms(1, list(mu = numeric(0), sigma = numeric(0), xi = numeric(0)),
                           lapply(case$X, function(M) M[0, , drop = FALSE]))
  expect_identical(none$S, 0)
  expect_identical(none$hess, matrix(0, 6, 6))
})

test_that("bad arguments give errors naming the argument", {
  pars <- list(mu = c(0, 1, 2), sigma = c(1, 1, 2), xi = c(0.1, 0.1, 0.2))
  X1 <- matrix(1, 3, 1)
  args <- list(z = 1, mu = pars$mu, sigma = pars$sigma, xi = pars$xi, weight = numeric(0),
               X_mu = X1, X_sigma = X1, X_xi = X1, deriv = 2L)
  run <- function(...) {
    a <- modifyList(args, list(...))
    e <- tryCatch(do.call(.Call, c(list("_qelvorn_block_terms_cpp"), unname(a),
                                   PACKAGE = "qelvorn")), error = identity)
    expect_s3_class(e, "error")
    conditionMessage(e)
  }
  cases <- list(
    list(list(z = Inf), "z must be finite, not Inf"),
    list(list(z = NA_real_), "z must be finite, not NA"),
    list(list(z = NaN), "z must be finite, not NaN"),
    list(list(sigma = c(1, 1)), "sigma has length 2 but mu has length 3"),
    list(list(xi = numeric(4)), "xi has length 4 but mu has length 3"),
    list(list(weight = c(1, 2)), "weight has length 2 but mu has length 3"),
    list(list(X_mu = matrix(1, 4, 1)), "X_mu has 4 rows but mu has length 3"),
    list(list(X_sigma = matrix(1, 2, 2)), "X_sigma has 2 rows but mu has length 3"),
    list(list(X_xi = matrix(1, 0, 1)), "X_xi has 0 rows but mu has length 3"),
    list(list(deriv = 3L), "deriv must be 0, 1 or 2, not 3"),
    list(list(deriv = NA), "deriv must be 0, 1 or 2, not NA"),
    list(list(X_sigma = 1:3), "Not a matrix."),
    list(list(z = c(1, 2)), "Expecting a single value: [extent=2]."),
    # arguments are converted from the last to the first
    list(list(z = "a", deriv = "b"), "Not compatible with requested type: [type=character; target=integer]."))
  for (cs in cases) expect_identical(do.call(run, cs[[1]]), cs[[2]])
})
