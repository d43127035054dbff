# path_max_prob() and path_return_level(): block maxima over the compiled
# kernel (the exported functions call a block a path).

test_that("path_max_prob gives the product of F_j^(1/npy) per path, z by row and path by column", {
  mu <- c(0, 0, -3, 5, 0, 0, 9)
  sigma <- c(1, 2, 1, 1, 1, 1, 1)
  xi <- c(0, 0.5, -0.5, 0.5, -0.5, 0, 0.3)
  z <- c(1, 2.5, 7)
  p <- path_max_prob(z, mu, sigma, xi, path_len = 3, npy = 2)
  expect_equal(dim(p), c(3L, 2L))
  # entry 7 belongs to no path; path 2 holds mu = 5, xi = 0.5 (lower end point 3)
  expected <- sapply(1:2, function(k) {
    rows <- (k - 1) * 3 + 1:3
    sapply(z, function(zz) prod(mapply(ref_gev_cdf, zz, mu[rows], sigma[rows], xi[rows])^(1 / 2)))
  })
  expect_equal(p, expected, tolerance = 1e-13, ignore_attr = TRUE)
  expect_equal(p[1, ], c(0.604146, 0), tolerance = 1e-6)
  expect_null(attr(p, "deriv"))
})

test_that("path_max_prob's derivative in z matches a central difference", {
  mu <- c(2, 3, 1, 4)
  sigma <- c(1, 1.5, 0.7, 2)
  xi <- c(0.2, -0.1, 0, 0.4)
  z <- c(2, 4, 8)
  p <- path_max_prob(z, mu, sigma, xi, path_len = 2, npy = 3, deriv = TRUE)
  h <- 1e-5
  numeric <- (path_max_prob(z + h, mu, sigma, xi, 2, 3) -
                path_max_prob(z - h, mu, sigma, xi, 2, 3)) / (2 * h)
  expect_equal(attr(p, "deriv"), numeric, tolerance = 1e-8)
})

test_that("scalar parameters are recycled, and by default all observations form one path", {
  mu <- c(1, 2, 3, 4)
  full <- path_max_prob(5, mu, rep(2, 4), rep(0.1, 4), path_len = 4)
  expect_equal(path_max_prob(5, mu, 2, 0.1), full)
  expect_equal(dim(path_max_prob(5, 1, c(1, 2, 3, 4), 0.1)), c(1L, 1L))
  expect_equal(path_max_prob(5, 1, c(1, 2, 3, 4), 0.1),
               path_max_prob(5, rep(1, 4), c(1, 2, 3, 4), rep(0.1, 4), path_len = 4))
})

test_that("path_max_prob rejects bad input with R errors", {
  cases <- list(
    list(args = list(z = "1"), msg = "`z` must be a non-empty numeric"),
    list(args = list(z = NA_real_), msg = "`z` must not contain missing"),
    list(args = list(mu = c(1, NA)), msg = "`mu` must not contain"),
    list(args = list(xi = Inf), msg = "`xi` must not contain"),
    list(args = list(sigma = c(1, 2, 3)), msg = "equal lengths"),
    list(args = list(sigma = c(1, 0)), msg = "`sigma` must be positive"),
    list(args = list(path_len = 0), msg = "`path_len` must be a single positive whole number"),
    list(args = list(path_len = 1.5), msg = "`path_len` must be a single positive whole number"),
    list(args = list(path_len = NA), msg = "`path_len` must be a single positive whole number"),
    list(args = list(path_len = c(1, 1)), msg = "`path_len` must be a single positive whole number"),
    list(args = list(path_len = 3), msg = "exceeds the number of observations"),
    list(args = list(npy = 0), msg = "`npy` must be a single positive finite number"),
    list(args = list(npy = -365), msg = "`npy` must be a single positive finite number"),
    list(args = list(deriv = NA), msg = "`deriv` must be TRUE or FALSE")
  )
  base <- list(z = 1, mu = c(0, 1), sigma = c(1, 1), xi = c(0.1, 0.1))
  for (case in cases) {
    expect_error(do.call(path_max_prob, utils::modifyList(base, case$args)),
                 case$msg, fixed = TRUE)
  }
})

test_that("path_return_level matches the closed-form GEV quantile for one observation and for 365 identical ones", {
  periods <- c(1.01, 2, 10, 100, 1000, 1e4)
  for (xi in c(-0.4, -0.1, 0, 0.15, 0.8)) {
    closed <- vapply(periods, ref_gev_level, 0, mu = 30, sigma = 7, xi = xi)
    single <- path_return_level(periods, 30, 7, xi, path_len = 1, npy = 1)
    year <- path_return_level(periods, rep(30, 365), 7, xi, path_len = 365, npy = 365)
    expect_equal(drop(single), closed, tolerance = 1e-8, info = paste("xi =", xi))
    expect_equal(drop(year), closed, tolerance = 1e-8, info = paste("xi =", xi))
  }
})

test_that("shapes below 1e-6 in magnitude give the Gumbel level", {
  closed <- vapply(c(5, 50), ref_gev_level, 0, mu = -2, sigma = 0.5, xi = 0)
  for (xi in c(0, 9.9e-7, -9.9e-7)) {
    expect_equal(drop(path_return_level(c(5, 50), -2, 0.5, xi)), closed, tolerance = 1e-8)
  }
})

test_that("levels of heterogeneous paths solve G(z) = 1 - 1/T, one column per path", {
  set.seed(11)
  n <- 3 * 200
  mu <- 10 + 3 * sin(seq_len(n) / 30)
  sigma <- exp(rnorm(n, 0, 0.3))
  # shapes of both signs, with some negative-shape upper end points below the level
  xi <- sample(c(-0.6, -0.2, 0, 0.1, 0.5), n, replace = TRUE)
  periods <- c(1.5, 10, 200)
  z <- path_return_level(periods, mu, sigma, xi, path_len = 200, npy = 100)
  expect_equal(dim(z), c(3L, 3L))
  for (i in seq_along(periods)) {
    G <- path_max_prob(z[i, ], mu, sigma, xi, path_len = 200, npy = 100)
    expect_equal(diag(G), rep(1 - 1 / periods[i], 3), tolerance = 1e-10)
  }
  expect_true(all(diff(z) > 0))
})

test_that("a path whose positive-shape lower end point lies above the others' level is solved", {
  # observation 2 has lower end point 40: G = 0 below it, so the root is above 40
  mu <- c(0, 50)
  sigma <- c(1, 5)
  xi <- c(0.1, 0.5)
  z <- drop(path_return_level(c(1.2, 20), mu, sigma, xi))
  G <- drop(path_max_prob(z, mu, sigma, xi))
  expect_equal(G, 1 - 1 / c(1.2, 20), tolerance = 1e-10)
  expect_true(all(z > 40))
})

test_that("path_return_level errors when no finite level exists", {
  cases <- list(
    list(period = 1, msg = "greater than 1"),
    list(period = c(10, 0.5), msg = "greater than 1"),
    list(period = NA_real_, msg = "without missing values"),
    list(period = Inf, msg = "1 - 1/T < 1"),
    list(period = 1e17, msg = "1 - 1/T < 1")
  )
  for (case in cases) {
    expect_error(path_return_level(case$period, 0, 1, -0.5), case$msg, fixed = TRUE)
  }
  # the level of a huge period with a huge shape overflows
  expect_error(path_return_level(1e12, 0, 1, 40), "no finite level")
})
