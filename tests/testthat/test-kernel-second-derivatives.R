# nhpp_hess_cpp: value, gradient and the six per-observation second
# derivatives of the negative log-likelihood in (mu_i, ls_i, xi_i).

h_names <- c("hmm", "hms", "hmx", "hss", "hsx", "hxx")

# Every entry within tol of the reference, relative to the sum of the
# magnitudes of the terms that make it up; an entry that no term reaches is 0.
expect_second_derivs <- function(got, ref, tol = 1e-12, info = NULL) {
  scale <- attr(ref, "scale")
  for (nm in h_names) {
    err <- abs(got[[nm]] - ref[[nm]])
    ok <- ifelse(scale[, nm] > 0, err <= tol * scale[, nm], got[[nm]] == 0)
    expect_true(all(ok), info = paste(info, nm))
  }
}

test_that("the three-observation example gives the tabulated values", {
  r <- call_hess(c(0.5, 0.2, -1, 0, 0.1, -0.5, 0.2, -0.25, -0.4),
                 diag(3), diag(3), diag(3), c(1.6, 0.4, 0.9), 1, 2, -0.5)
  expected <- list(
    value = 1.72856,
    grad = c(-0.70137, 0.248567, 0, 0.0591513, 0.198854, 0, 0.472724, 0.0767551, 0),
    hmm = c(0.146648, 0.205956, 0), hms = c(0.677945, -0.0838024, 0),
    hmx = c(-0.0300495, -0.13489, 0), hss = c(0.822714, -0.0670419, 0),
    hsx = c(0.025287, -0.107912, 0), hxx = c(-0.264083, -0.0627717, 0))
  expect_identical(r$status, 0L)
  for (nm in names(expected))
    expect_equal(signif(r[[nm]], 6), expected[[nm]], tolerance = 1e-12, info = nm)
  # the third observation (xi < 0, t_u <= 0, no exceedance) contributes nothing
  expect_identical(vapply(r[h_names], `[`, 0, 3), setNames(numeric(6), h_names))
})

test_that("status, value and gradient are those of the objective kernel, bit for bit", {
  cases <- random_likelihood_cases(330, seed = 20240611)
  got <- lapply(cases, function(cs) {
    h <- hess_case(cs)
    h[intersect(names(h), c("status", "value", "grad"))]
  })
  expect_identical(got, lapply(cases, eval_case, do_grad = TRUE))
})

test_that("the six vectors agree with the reference formulas on random cases", {
  cases <- random_likelihood_cases(330, seed = 20240611)
  evaluated <- 0
  for (k in seq_along(cases)) {
    got <- hess_case(cases[[k]])
    ref <- ref_hess(cases[[k]])
    if (got$status != 0L) {
      expect_identical(got, ref, info = paste("case", k))
      next
    }
    evaluated <- evaluated + 1
    expect_identical(names(got), c("status", "value", "grad", h_names))
    expect_second_derivs(got, ref, info = paste("case", k))
  }
  expect_gt(evaluated, 100)
})

test_that("the six vectors over several blocks of rows agree with the reference", {
  set.seed(8)
  n <- 4500
  case <- list(theta = c(0.3, 0.5, 0.1, -0.05, -0.2, 0.04),
               X_mu = cbind(1, rnorm(n)), X_sigma = cbind(1, rnorm(n)),
               X_xi = cbind(1, runif(n)), y = rnorm(n, 1.2), u = 1, npy = 365.25,
               xi_min = -1)
  got <- hess_case(case)
  ref <- ref_hess(case)
  expect_identical(got[c("status", "value", "grad")], ref[c("status", "value", "grad")])
  expect_second_derivs(got, ref)

  # a shape near zero in the last block outranks an invalid first observation
  late_flat <- case
  late_flat$X_mu[1, 1] <- NaN
  late_flat$X_xi[4400, ] <- c(1, -case$theta[5] / case$theta[6])
  expect_identical(hess_case(late_flat), list(status = 2L))
  late_flat$X_xi[4400, ] <- case$X_xi[4400, ]
  expect_identical(hess_case(late_flat), list(status = 1L, value = 1e9))
})

test_that("the six vectors are the second derivatives of one observation's contribution", {
  # (mu, ls, xi, y, u): the rate term alone, the exceedance term with it, both
  # signs of the shape, and the observation beyond the upper end (no term).
  points <- list(
    "xi > 0, rate only"           = c(0.2, 0.1, 0.3, 0.5, 1),
    "xi > 0, rate and exceedance" = c(0.2, 0.1, 0.3, 2.5, 1),
    "xi < 0, rate only"           = c(-0.3, -0.2, -0.25, 0.7, 1),
    "xi < 0, rate and exceedance" = c(-0.3, -0.2, -0.25, 1.6, 1),
    "xi < 0, no term at all"      = c(-0.3, -0.2, -0.25, 1.6, 4))
  for (nm in names(points)) {
    p <- points[[nm]]
    f <- function(par) {
      eval_case(one_obs_case(par[1], par[2], par[3], y = p[4], u = p[5], npy = 2), FALSE)$value
    }
    num <- numDeriv::hessian(f, p[1:3])
    got <- hess_case(one_obs_case(p[1], p[2], p[3], y = p[4], u = p[5], npy = 2))
    expect_identical(got$status, 0L, info = nm)
    expect_equal(unlist(got[h_names], use.names = FALSE),
                 num[cbind(c(1, 1, 1, 2, 2, 3), c(1, 2, 3, 2, 3, 3))],
                 tolerance = 1e-6, info = nm)
  }
})

test_that("no observations give six empty vectors and a gradient of p zeros", {
  r <- call_hess(c(1, 2, 3), matrix(0, 0, 1), matrix(0, 0, 1), matrix(0, 0, 1),
                 numeric(0), 1, 1, -1)
  expect_identical(r, list(status = 0L, value = 0, grad = numeric(3),
                           hmm = numeric(0), hms = numeric(0), hmx = numeric(0),
                           hss = numeric(0), hsx = numeric(0), hxx = numeric(0)))
})

test_that("the evaluated result has nine elements with their types and lengths", {
  r <- call_hess(c(0.1, 0.2, 0.3, 0.1), cbind(1, 1:4 / 4), matrix(1, 4), matrix(1, 4),
                 c(0, 2, 3, 0.5), 1, 1, -1)
  expect_identical(names(r), c("status", "value", "grad", h_names))
  expect_identical(unname(vapply(r, typeof, "")), c("integer", rep("double", 8)))
  expect_identical(unname(lengths(r)), c(1L, 1L, 4L, rep(4L, 6)))
})

test_that("invalid and shape-near-zero results are the objective kernel's", {
  invalid <- one_obs_case(0, 0, 0.5, 3, u = -2.5)
  flat <- one_obs_case(0, 0, 1e-7, 3)
  expect_identical(hess_case(invalid), list(status = 1L, value = 1e9))
  expect_identical(hess_case(flat), list(status = 2L))
  nan_xi_min <- one_obs_case(0, 0, -0.9, 0.5, xi_min = NaN)
  expect_identical(hess_case(nan_xi_min)$status, 0L)
  edge <- one_obs_case(0, 0, next_below(0.3 - 1e-10), 3, xi_min = 0.3)
  expect_identical(hess_case(edge), list(status = 1L, value = 1e9))
})
