# third_derivs_cpp: the ten third derivatives of each observation's
# contribution in (mu, ls, xi), against numerical derivatives of the
# symbolic second derivatives of the plain-R expression.

third_names <- c("mmm", "mms", "mmx", "mss", "msx", "mxx", "sss", "ssx", "sxx", "xxx")
# (a, b, c) of each column, indices of (mu, ls, xi)
third_index <- rbind(c(1, 1, 1), c(1, 1, 2), c(1, 1, 3), c(1, 2, 2), c(1, 2, 3),
                     c(1, 3, 3), c(2, 2, 2), c(2, 2, 3), c(2, 3, 3), c(3, 3, 3))

# d/dpar_c of the second derivative (a, b), numerically, as the ten columns
ref_third <- function(par, y, u, npy, series = FALSE) {
  J <- numDeriv::jacobian(function(p) c(ref_obs_hessian(p, y, u, npy, series)), par)
  vapply(seq_len(10), function(k) {
    i <- third_index[k, ]
    J[(i[[2]] - 1) * 3 + i[[1]], i[[3]]]
  }, 0)
}

test_that("the ten columns equal numerical derivatives of the plain-R second derivatives", {
  cases <- expand.grid(xi = c(-0.4, -0.1, 0.05, 0.3, 0.8), y = c(0.5, 1.3, 4),
                       mu = c(0.2, 1.5), ls = c(-0.3, 0.4))
  u <- 1
  npy <- 5
  # the rows inside the support at both z = u and z = y, in one call
  inside <- with(cases, 1 + xi * (u - mu) / exp(ls) > 0 & 1 + xi * (y - mu) / exp(ls) > 0)
  cases <- cases[inside, ]
  got <- qelvorn:::kernel_third_derivs(cases$mu, exp(cases$ls), cases$xi, cases$y, u, npy)
  expect_identical(got$status, 0L)
  expect_identical(dim(got$d3), c(nrow(cases), 10L))
  checked <- 0
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    ref <- ref_third(c(cs$mu, cs$ls, cs$xi), cs$y, u, npy)
    expect_equal(got$d3[i, ], ref, tolerance = 1e-7, info = paste("row", i))
    checked <- checked + 1
  }
  expect_gt(checked, 40)
})

test_that("next to and at a zero shape the columns are the limits of the series", {
  # the series route in plain R, for |xi h| well below 0.01
  for (xi in c(0, 1e-9, -1e-7, 1e-5, -3e-4, 2e-3)) {
    for (y in c(0.7, 2.5)) {
      got <- qelvorn:::kernel_third_derivs(0.4, exp(0.2), xi, y, 1, 3)
      ref <- ref_third(c(0.4, 0.2, xi), y, 1, 3, series = TRUE)
      expect_equal(got$d3[1, ], ref, tolerance = 1e-7, info = paste(xi, y))
    }
  }
  # the closed forms and the series meet at |xi h| = 0.1 without a step
  h <- (2.5 - 0.4) / exp(0.2)
  side <- function(x) qelvorn:::kernel_third_derivs(0.4, exp(0.2), x / h, 2.5, 1, 3)$d3[1, ]
  expect_equal(side(0.1 - 1e-12), side(0.1 + 1e-12), tolerance = 1e-10)
  expect_equal(side(-0.1 - 1e-12), side(-0.1 + 1e-12), tolerance = 1e-10)
})

test_that("the support, non-finite rows and bad arguments", {
  k <- qelvorn:::kernel_third_derivs
  # above the upper end point of a negative shape the rate term adds nothing
  expect_identical(k(0, 1, -0.5, 0.5, 3, 1)$d3[1, ], numeric(10))
  # the threshold below the lower end point, an exceedance beyond the upper one
  expect_identical(k(0, 1, 0.5, 0, -3, 1)$status, 1L)
  expect_identical(k(0, 1, -0.5, 3, 1, 1)$status, 1L)
  r <- k(c(0, NaN, 0), c(1, 1, -1), 0.1, c(2, 2, 2), 1, 1)
  expect_identical(r$status, 0L)
  expect_true(all(is.nan(r$d3[2:3, ])))
  expect_true(all(is.finite(r$d3[1, ])))
  expect_error(k(c(0, 1), 1, 0.1, c(1, 2, 3), 0, 1), "mu has length 2")
  expect_error(k(0, 1, 0.1, numeric(0), 0, 1), "y has length 0")
  expect_error(k(0, 1, 0.1, 1, 0, 0), "npy must be finite and positive")
  expect_error(k(0, 1, c(0.1, 0.2), 1:3 + 0, 0, 1), "xi has length 2")
})
