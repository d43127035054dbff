# marg_paths_cpp: G_k = exp(-S_k / npy), the distribution of the maximum of
# path k at level z, and its derivative dG_k in z.

paths_case <- function(case, do_deriv) {
  call_paths(case$z, case$mu, case$sigma, case$xi, case$path_len, case$npy, do_deriv)
}
ref_paths_case <- function(case, do_deriv) {
  ref_paths(case$z, case$mu, case$sigma, case$xi, case$path_len, case$npy, do_deriv)
}

# Seven entries, paths of three: path 0 is Gumbel + general + an entry above
# its upper end point; path 1 has an entry below its lower end point; entry 6
# belongs to no path.
seven <- list(z = 1, mu = c(0, 0, -3, 5, 0, 0, 9), sigma = c(1, 2, 1, 1, 1, 1, 1),
              xi = c(0, 0.5, -0.5, 0.5, -0.5, 0, 0.3), path_len = 3L, npy = 2)

test_that("the seven-entry example gives the tabulated values", {
  r <- paths_case(seven, TRUE)
  S <- exp(-1) + 0.64
  D <- -exp(-1) - 0.256
  expect_equal(r$G, c(0.604146, 0), tolerance = 1e-6)
  expect_equal(r$dG, c(0.188457, 0), tolerance = 1e-6)
  expect_equal(r$G[1], exp(-S / 2), tolerance = 1e-15)
  expect_equal(r$dG[1], -exp(-S / 2) * D / 2, tolerance = 1e-15)
  expect_identical(r$G[2], 0)
  expect_identical(r$dG[2], 0)
  expect_identical(paths_case(seven, FALSE), list(G = r$G, dG = numeric(0)))
})

test_that("G and dG agree bit for bit with the reference on random paths", {
  set.seed(20240612)
  cases <- replicate(400, random_paths_case(), simplify = FALSE)
  for (do_deriv in c(TRUE, FALSE)) {
    got <- lapply(cases, paths_case, do_deriv = do_deriv)
    expect_identical(got, lapply(cases, ref_paths_case, do_deriv = do_deriv))
  }
  # the sample reaches G = 0, G = 1 and values in between
  G <- unlist(lapply(cases, function(cs) paths_case(cs, FALSE)$G))
  expect_true(any(G == 0) && any(G == 1) && any(G > 0 & G < 1))
})

test_that("dG is the derivative of G in z", {
  set.seed(5)
  checked <- 0
  while (checked < 12) {
    m <- sample(2:12, 1)
    case <- list(z = NA, mu = rnorm(m), sigma = exp(rnorm(m, sd = 0.3)),
                 xi = sample(c(0, runif(3, 0.1, 0.5), -runif(3, 0.1, 0.5)), m, replace = TRUE),
                 path_len = sample(1:m, 1), npy = sample(c(1, 2), 1))
    # a level inside every support, away from the end points
    ends <- case$mu - case$sigma / case$xi
    lower <- max(c(-Inf, ends[case$xi > 0])) + 0.3
    upper <- min(c(Inf, ends[case$xi < 0])) - 0.3
    if (!(lower < upper)) next
    case$z <- runif(1, max(lower, -3), min(upper, 3))
    r <- paths_case(case, TRUE)
    f <- function(z) { cs <- case; cs$z <- z; paths_case(cs, FALSE)$G }
    num <- numDeriv::jacobian(f, case$z)[, 1]
    expect_equal(r$dG, num, tolerance = 1e-7, info = paste("sample", checked + 1))
    expect_true(all(r$G > 0))
    checked <- checked + 1
  }
})

test_that("the Gumbel form covers |xi| < 1e-6 and the general form |xi| = 1e-6", {
  one <- function(xi) paths_case(list(z = 1, mu = 0, sigma = 1, xi = xi, path_len = 1L, npy = 1), TRUE)
  gumbel <- list(G = exp(-exp(-1)), dG = exp(-exp(-1)) * exp(-1))
  for (xi in c(0, -0, 9.9e-7, -9.9e-7)) expect_identical(one(xi), gumbel, info = format(xi))
  for (xi in c(1e-6, -1e-6)) {
    t <- exp(-log(1 + xi) / xi)
    G <- exp(-t)
    expect_identical(one(xi), list(G = G, dG = G * (t / (1 + xi))), info = format(xi))
    expect_false(identical(one(xi)$G, gumbel$G))
  }
})

test_that("single-entry paths at the IEEE edges give the documented G and dG", {
  e500 <- exp(-500)
  cases <- list(
    list("Gumbel clip at h = 600",      600, 0, 0, list(G = 1, dG = e500)),
    list("Gumbel clip at h = 500",      500, 0, 0, list(G = 1, dG = e500)),
    list("Gumbel below the clip",       499, 0, 0, list(G = 1, dG = exp(-499))),
    list("Gumbel overflow, h = -710",  -710, 0, 0, list(G = 0, dG = 0)),
    list("Gumbel, G underflows",       -6.7, 0, 0, list(G = 0, dG = 0)),
    list("Gumbel, z = NaN",             NaN, 0, 0, list(G = 1, dG = e500)),
    list("z at lower end point",         -2, 0, 0.5, list(G = 0, dG = 0)),
    list("z below lower end point",      -3, 0, 0.5, list(G = 0, dG = 0)),
    list("z at upper end point",          2, 0, -0.5, list(G = 1, dG = 0)),
    list("z above upper end point",       3, 0, -0.5, list(G = 1, dG = 0)),
    list("z = +Inf, positive shape",    Inf, 0, 0.5, list(G = 1, dG = 0)),
    list("z = +Inf, negative shape",    Inf, 0, -0.5, list(G = 1, dG = 0)),
    list("z = -Inf, Gumbel",           -Inf, 0, 0, list(G = 0, dG = 0)),
    list("z = -Inf, positive shape",   -Inf, 0, 0.5, list(G = 0, dG = 0)),
    list("z = -Inf, negative shape",   -Inf, 0, -0.5, list(G = 0, dG = 0)),
    list("z = NaN, positive shape",     NaN, 0, 0.5, list(G = 0, dG = 0)),
    list("z = NaN, negative shape",     NaN, 0, -0.5, list(G = 1, dG = 0)),
    list("shape NaN drops the entry",     1, 0, NaN, list(G = 1, dG = 0)))
  for (cs in cases) {
    r <- call_paths(cs[[2]], cs[[3]], 1, cs[[4]], 1L, 1, TRUE)
    expect_identical(r, cs[[5]], info = cs[[1]])
  }
  expect_equal(e500, 7.1246e-218, tolerance = 1e-4)
})

test_that("a path mixes its entries: one below its support zeroes the whole path", {
  # z = NaN: Gumbel entries add exp(-500), negative shapes drop out, a positive
  # shape sets the below-support flag
  r <- call_paths(NaN, c(0, 0, 0, 0), rep(1, 4), c(0, -0.5, 0, 0.5), 2L, 1, TRUE)
  expect_identical(r$G, c(1, 0))
  expect_identical(r$dG, c(exp(-500), 0))
  # an infinite term anywhere in a path gives 0 even beside ordinary entries
  r <- call_paths(-710, c(0, -720), c(1, 1), c(0, 0.2), 2L, 1, TRUE)
  expect_identical(r, list(G = 0, dG = 0))
})

test_that("fewer entries than path_len give empty G and dG", {
  for (do_deriv in c(TRUE, FALSE)) {
    r <- call_paths(1, c(0, 0), c(1, 1), c(0.1, 0.1), 3L, 1, do_deriv)
    expect_identical(r, list(G = numeric(0), dG = numeric(0)))
  }
  expect_identical(call_paths(1, numeric(0), numeric(0), numeric(0), 1L, 1, TRUE),
                   list(G = numeric(0), dG = numeric(0)))
})

test_that("trailing entries beyond the last whole path are never read", {
  short <- seven
  short$sigma <- seven$sigma[1:6]
  short$xi <- seven$xi[1:6]
  junk <- seven
  junk$mu[7] <- NaN
  junk$sigma[7] <- -Inf
  junk$xi[7] <- NaN
  for (do_deriv in c(TRUE, FALSE)) {
    expect_identical(paths_case(short, do_deriv), paths_case(seven, do_deriv))
    expect_identical(paths_case(junk, do_deriv), paths_case(seven, do_deriv))
  }
  expect_length(paths_case(seven, TRUE)$G, 2)
})

test_that("the result is a list of G and dG, dG empty without the derivative", {
  for (do_deriv in c(TRUE, FALSE)) {
    r <- paths_case(seven, do_deriv)
    expect_identical(names(r), c("G", "dG"))
    expect_type(r$G, "double")
    expect_type(r$dG, "double")
    expect_length(r$G, 2)
    expect_length(r$dG, if (do_deriv) 2 else 0)
  }
})
