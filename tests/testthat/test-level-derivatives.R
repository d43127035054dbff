# level_derivatives(): the gradient and Hessian in theta of a block's level,
# the z with S(z; theta) = s*, against numDeriv of the plain-R root.

level_derivatives <- qelvorn:::level_derivatives

# The level of the rows X at theta by uniroot on the plain-R sum, to the
# last digits (numDeriv's second differences divide its error by 1e-6).
ref_level <- function(theta, X, s_target, weight = 1) {
  f <- function(z) ref_rate_sum(z, ref_parameters(theta, X), weight) - s_target
  stats::uniroot(f, c(-20, 60), tol = 1e-15, maxiter = 500)$root
}

# Location with a trend, log-scale seasonal, shape xi0 + xi1 * trend.
level_block <- function(m, xi0, xi1) {
  trend <- seq(0, 1, length.out = m)
  season <- sin(2 * pi * seq_len(m) / 12)
  list(X = list(mu = cbind(1, trend), sigma = cbind(1, season), xi = cbind(1, trend)),
       theta = c(2, 1, 0.2, 0.3, xi0, xi1))
}

test_that("gradient and Hessian of the level match numDeriv of the plain-R root", {
  cases <- list(positive = list(level_block(24, 0.2, 0.1), s = 2),
                # the level lies above the upper end point of the late rows
                negative = list(level_block(24, -0.3, -0.2), s = 0.5),
                gumbel = list(level_block(24, 0, 0), s = 1))
  for (name in names(cases)) {
    b <- cases[[name]][[1]]
    s_target <- cases[[name]]$s
    z <- ref_level(b$theta, b$X, s_target)
    got <- level_derivatives(z, b$theta, b$X)
    z_of <- function(d) ref_level(b$theta + d, b$X, s_target)
    d0 <- numeric(length(b$theta))
    expect_equal(got$gradient, numDeriv::grad(z_of, d0), tolerance = 1e-8, info = name)
    expect_equal(got$hessian, numDeriv::hessian(z_of, d0, method.args = list(eps = 1e-3)),
                 tolerance = 1e-5, info = name)
  }
  # the negative case has rows on both sides of their end points
  b <- cases$negative[[1]]
  pars <- ref_parameters(b$theta, b$X)
  w <- 1 + pars$xi * (ref_level(b$theta, b$X, 0.5) - pars$mu) / pars$sigma
  expect_true(any(w < 0) && any(w > 0))
})

test_that("weights count rows as repeating them would; NULL below a lower end point", {
  b <- level_block(12, 0.15, 0.05)
  counts <- rep(c(31, 28, 31, 30), 3)
  rows <- rep(seq_len(12), counts)
  X_rep <- lapply(b$X, function(M) M[rows, , drop = FALSE])
  z <- ref_level(b$theta, b$X, 300, weight = counts)
  expect_equal(level_derivatives(z, b$theta, b$X, weight = counts),
               level_derivatives(z, b$theta, X_rep), tolerance = 1e-12)
  low <- min(with(ref_parameters(b$theta, b$X), mu - sigma / xi)) - 1
  expect_null(level_derivatives(low, b$theta, b$X))
})
