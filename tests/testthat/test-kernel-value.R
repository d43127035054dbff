# nhpp_eval_cpp: the point-process negative log-likelihood and its gradient.

test_that("the one-observation example gives the closed-form value and gradient", {
  # mu = 0, sigma = 1, xi = 1, y = 3, u = 1: z_u = 1, t_u = 2, r = 1/2,
  # z_y = 3, t_y = 4, value = r + (1 + 1) log 4 = 0.5 + 4 log 2.
  r <- eval_case(one_obs_case(mu = 0, ls = 0, xi = 1, y = 3, xi_min = -1), TRUE)
  expect_identical(r$status, 0L)
  expect_equal(r$value, 0.5 + 4 * log(2), tolerance = 1e-15)
  expect_equal(r$grad, c(-0.25, -0.25, 1.25 - 1.5 * log(2)), tolerance = 1e-15)
})

test_that("value, gradient and status agree bit for bit with the reference on random cases", {
  cases <- random_likelihood_cases(330, seed = 20240611)
  for (do_grad in c(TRUE, FALSE)) {
    got <- lapply(cases, eval_case, do_grad = do_grad)
    expect_identical(got, lapply(cases, ref_eval, do_grad = do_grad))
  }
  # the sample reaches all three outcomes, with and without exceedances
  status <- vapply(cases, function(cs) eval_case(cs, FALSE)$status, 0L)
  expect_setequal(unique(status), 0:2)
  has_exc <- vapply(cases, function(cs) any(cs$y > cs$u, na.rm = TRUE), TRUE)
  expect_true(any(status == 0 & has_exc) && any(status == 0 & !has_exc))
})

test_that("results over several blocks of rows equal one pass in observation order", {
  set.seed(7)
  n <- 5000
  case <- list(theta = c(0.3, 0.5, 0.1, -0.05, 0.2, 0.04),
               X_mu = cbind(1, rnorm(n)), X_sigma = cbind(1, rnorm(n)),
               X_xi = cbind(1, runif(n)), y = rnorm(n, 1.2), u = 1, npy = 365.25,
               xi_min = -1)
  expect_identical(eval_case(case, TRUE), ref_eval(case, TRUE))
  expect_identical(eval_case(case, FALSE), ref_eval(case, FALSE))
  expect_identical(eval_case(case, TRUE)$status, 0L)

  # the only invalid observation lies in the third block of rows
  late_invalid <- case
  late_invalid$y[4500] <- Inf
  expect_identical(eval_case(late_invalid, TRUE), list(status = 1L, value = 1e9))

  # a shape near zero in the last block outranks an invalid first observation
  late_flat <- late_invalid
  late_flat$X_mu[1, 1] <- NaN
  late_flat$X_xi[4999, ] <- c(1, -case$theta[5] / case$theta[6])
  expect_identical(eval_case(late_flat, TRUE), list(status = 2L))
})

test_that("the gradient is the derivative of the value", {
  set.seed(11)
  checked <- 0
  while (checked < 12) {
    n <- sample(5:25, 1)
    case <- list(theta = c(rnorm(1, 0, 0.3), 0.3, rnorm(1, 0, 0.3), 0.1,
                           sample(c(-1, 1), 1) * runif(1, 0.1, 0.4), 0.05),
                 X_mu = cbind(1, rnorm(n)), X_sigma = cbind(1, rnorm(n)),
                 X_xi = cbind(1, rnorm(n)), y = rnorm(n, 1, 1.2), u = 1,
                 npy = sample(c(1, 3), 1), xi_min = -Inf)
    # keep points well inside the support, so that the neighbourhood is valid
    pr <- ref_predictors(case)
    sig <- exp(pr$ls)
    t_u <- pr$xi * (case$u - pr$mu) / sig + 1
    t_y <- pr$xi * (case$y - pr$mu) / sig + 1
    exc <- case$y > case$u
    if (min(abs(pr$xi)) < 0.02 || min(abs(t_u)) < 0.2 || any(t_y[exc] < 0.2)) next
    r <- eval_case(case, TRUE)
    f <- function(th) { cs <- case; cs$theta <- th; eval_case(cs, FALSE)$value }
    num <- numDeriv::grad(f, case$theta)
    expect_equal(r$grad, num, tolerance = 1e-7, info = paste("point", checked + 1))
    checked <- checked + 1
  }
})

test_that("each result shape has its exact elements, types and lengths", {
  evaluated <- one_obs_case(mu = 0, ls = 0, xi = 1, y = 3)
  shapes <- list(
    list(r = eval_case(evaluated, TRUE), names = c("status", "value", "grad"),
         types = c("integer", "double", "double"), lengths = c(1, 1, 3), status = 0L),
    list(r = eval_case(evaluated, FALSE), names = c("status", "value"),
         types = c("integer", "double"), lengths = c(1, 1), status = 0L),
    list(r = eval_case(one_obs_case(mu = 0, ls = 0, xi = 1, y = 3, u = -2), TRUE),
         names = c("status", "value"), types = c("integer", "double"),
         lengths = c(1, 1), status = 1L),
    list(r = eval_case(one_obs_case(mu = 0, ls = 0, xi = 0, y = 3), TRUE),
         names = "status", types = "integer", lengths = 1, status = 2L))
  for (s in shapes) {
    expect_type(s$r, "list")
    expect_identical(names(s$r), s$names)
    expect_identical(unname(vapply(s$r, typeof, "")), s$types)
    expect_identical(unname(lengths(s$r)), as.integer(s$lengths))
    expect_identical(s$r$status, s$status)
  }
  expect_identical(eval_case(one_obs_case(0, 0, 1, 3, u = -2), TRUE)$value, 1e9)
})

test_that("no observations give value 0 and a gradient of p zeros", {
  empty <- list(theta = c(1, 2, 3, 0.5), X_mu = matrix(0, 0, 2),
                X_sigma = matrix(0, 0, 1), X_xi = matrix(0, 0, 1), y = numeric(0),
                u = 1, npy = 2, xi_min = 0)
  expect_identical(eval_case(empty, TRUE), list(status = 0L, value = 0, grad = numeric(4)))
  expect_identical(eval_case(empty, FALSE), list(status = 0L, value = 0))
})

test_that("single observations at the edges of the tests get the right status", {
  below_1e6 <- next_below(1e-6)
  # a shape 1e-10 below xi_min is still accepted, the next smaller double is not
  edge_pos <- 0.3 - 1e-10
  edge_neg <- -0.4 - 1e-10
  cases <- list(
    list("evaluated",                  one_obs_case(0, 0, 0.5, 3), 0L),
    list("xi exactly 1e-6",            one_obs_case(0, 0, 1e-6, 3), 0L),
    list("xi exactly -1e-6",           one_obs_case(0, 0, -1e-6, 0.5), 0L),
    list("xi just below 1e-6",         one_obs_case(0, 0, below_1e6, 3), 2L),
    list("xi just above -1e-6",        one_obs_case(0, 0, -below_1e6, 0.5), 2L),
    list("xi zero",                    one_obs_case(0, 0, 0, 3), 2L),
    list("xi infinite",                one_obs_case(0, 0, Inf, 3), 2L),
    list("xi NaN",                     one_obs_case(0, 0, NaN, 3), 2L),
    list("xi equal to xi_min",         one_obs_case(0, 0, 0.3, 3, xi_min = 0.3), 0L),
    list("xi = xi_min - 1e-10",        one_obs_case(0, 0, edge_pos, 3, xi_min = 0.3), 0L),
    list("next double below",          one_obs_case(0, 0, next_below(edge_pos), 3, xi_min = 0.3), 1L),
    list("negative xi = xi_min - 1e-10", one_obs_case(0, 0, edge_neg, 0.5, xi_min = -0.4), 0L),
    list("next negative double below", one_obs_case(0, 0, next_below(edge_neg), 0.5, xi_min = -0.4), 1L),
    list("NaN xi_min rejects nothing", one_obs_case(0, 0, -0.9, 0.5, xi_min = NaN), 0L),
    list("-Inf xi_min rejects nothing", one_obs_case(0, 0, -0.9, 0.5, xi_min = -Inf), 0L),
    list("+Inf xi_min rejects all",    one_obs_case(0, 0, 5, 3, xi_min = Inf), 1L),
    list("ls 709.7: sigma finite",     one_obs_case(0, 709.7, 0.5, 3), 0L),
    list("ls 709.8: sigma infinite",   one_obs_case(0, 709.8, 0.5, 3), 1L),
    list("ls -745.2: sigma zero",      one_obs_case(0, -745.2, 0.5, 3), 1L),
    list("ls NaN",                     one_obs_case(0, NaN, 0.5, 3), 1L),
    list("mu infinite",                one_obs_case(Inf, 0, 0.5, 3), 1L),
    list("mu NaN",                     one_obs_case(NaN, 0, 0.5, 3), 1L),
    list("u NaN",                      one_obs_case(0, 0, 0.5, 3, u = NaN), 1L),
    list("u +Inf",                     one_obs_case(0, 0, 0.5, 3, u = Inf), 1L),
    list("u -Inf",                     one_obs_case(0, 0, 0.5, 3, u = -Inf), 1L),
    list("xi > 0, t_u = 0",            one_obs_case(0, 0, 0.5, -3, u = -2), 1L),
    list("xi > 0, t_u < 0, exceedance", one_obs_case(0, 0, 0.5, 3, u = -2.5), 1L),
    list("xi < 0, t_u <= 0, no exceedance", one_obs_case(0, 0, -0.5, 1, u = 2), 0L),
    list("xi < 0, t_u <= 0, exceedance", one_obs_case(0, 0, -0.5, 2.1, u = 2), 1L),
    list("xi < 0, y at the upper end", one_obs_case(0, 0, -0.5, 2, u = 1), 1L),
    list("xi < 0, y inside",           one_obs_case(0, 0, -0.5, 1.9, u = 1), 0L),
    list("y +Inf",                     one_obs_case(0, 0, 0.5, Inf), 1L),
    list("y -Inf",                     one_obs_case(0, 0, 0.5, -Inf), 0L),
    list("y NaN",                      one_obs_case(0, 0, 0.5, NaN), 0L))
  for (cs in cases) {
    expect_identical(eval_case(cs[[2]], TRUE)$status, cs[[3]], info = cs[[1]])
    expect_identical(eval_case(cs[[2]], TRUE), ref_eval(cs[[2]], TRUE), info = cs[[1]])
  }
})

test_that("only y strictly above u is an exceedance; NaN and -Inf never are", {
  # rate term alone for mu = 0, sigma = 1, xi = 0.5, u = 1: t_u = 1.5,
  # r = 1.5^-2, value r / npy
  rate_only <- 1.5^-2 / 2
  for (y in c(1, NaN, -Inf, 0.5)) {
    r <- eval_case(one_obs_case(0, 0, 0.5, y, u = 1, npy = 2), TRUE)
    expect_identical(r$status, 0L, info = format(y))
    expect_equal(r$value, rate_only, tolerance = 1e-15, info = format(y))
  }
  above <- eval_case(one_obs_case(0, 0, 0.5, 1 + 1e-12, u = 1, npy = 2), TRUE)
  expect_gt(abs(above$value - rate_only), 1e-3)
})

test_that("an observation beyond the upper end point with no exceedance adds nothing", {
  # xi < 0 with t_u <= 0: no rate term; y <= u: no exceedance term
  beyond <- one_obs_case(0, 0, -0.5, 1, u = 2)
  expect_identical(eval_case(beyond, TRUE), list(status = 0L, value = 0, grad = c(0, 0, 0)))
  # beside a valid observation it changes neither the value nor the gradient:
  # mu = (0, -1), xi = -0.5, u = 1.2 gives t_u = (0.4, -0.1)
  pair <- list(theta = c(-1, 0, -0.5), X_mu = matrix(c(0, 1)), X_sigma = matrix(1, 2),
               X_xi = matrix(1, 2), y = c(1.5, 1.1), u = 1.2, npy = 1, xi_min = -1)
  single <- list(theta = c(-1, 0, -0.5), X_mu = matrix(0), X_sigma = matrix(1),
                 X_xi = matrix(1), y = 1.5, u = 1.2, npy = 1, xi_min = -1)
  expect_identical(eval_case(pair, TRUE), eval_case(single, TRUE))
  expect_identical(eval_case(pair, TRUE)$status, 0L)
})

test_that("npy and an overflowing rate term are not tested: the arithmetic runs its course", {
  base <- list(theta = c(0.1, 0.2, 0.3), X_mu = matrix(1, 3), X_sigma = matrix(1, 3),
               X_xi = matrix(1, 3), y = c(0.5, 2, 3), u = 1, npy = 1, xi_min = -1)
  for (npy in c(0, -2, NaN, Inf)) {
    cs <- base
    cs$npy <- npy
    r <- eval_case(cs, TRUE)
    expect_identical(r$status, 0L, info = format(npy))
    expect_identical(r, ref_eval(cs, TRUE), info = format(npy))
  }
  expect_identical(eval_case(replace(base, "npy", 0), FALSE)$value, Inf)
  # xi = 0.001 with t_u = 0.1: r = 0.1^-1000 overflows to Inf
  overflow <- one_obs_case(0, 0, 0.001, y = -1000, u = -900)
  expect_identical(eval_case(overflow, FALSE), list(status = 0L, value = Inf))
  expect_identical(eval_case(overflow, TRUE), ref_eval(overflow, TRUE))
})

test_that("a shape near zero anywhere outranks an invalid observation anywhere", {
  two <- list(theta = c(1, 0, 1), X_mu = matrix(c(Inf, 0)), X_sigma = matrix(1, 2),
              X_xi = matrix(c(0.5, 1e-7)), y = c(3, 3), u = 1, npy = 1, xi_min = -1)
  expect_identical(eval_case(two, TRUE), list(status = 2L))
  two$X_xi <- matrix(c(0.5, 0.5))
  expect_identical(eval_case(two, TRUE), list(status = 1L, value = 1e9))
})

test_that("NaN in the shape block gives status 2, in the other blocks status 1", {
  base <- list(theta = c(0.1, 0.2, 0.3), X_mu = matrix(1, 3), X_sigma = matrix(1, 3),
               X_xi = matrix(1, 3), y = c(0.5, 2, 3), u = 1, npy = 1, xi_min = -1)
  for (k in 1:3) {
    cs <- base
    cs$theta[k] <- NaN
    expect_identical(eval_case(cs, TRUE)$status, if (k == 3) 2L else 1L, info = paste("block", k))
  }
})

test_that("a zero coefficient leaves the predictor untouched by its column's Inf or NaN", {
  base <- list(theta = c(0.2, 0.1, 0.3), X_mu = matrix(1, 3), X_sigma = matrix(1, 3),
               X_xi = matrix(1, 3), y = c(0.5, 2, 3), u = 1, npy = 2, xi_min = -1)
  clean <- eval_case(base, TRUE)
  poisoned <- c(Inf, NaN, -Inf)
  for (block in c("X_mu", "X_sigma", "X_xi")) {
    for (zero in c(0, -0)) {
      cs <- base
      cs[[block]] <- cbind(cs[[block]], poisoned)
      pos <- match(block, c("X_mu", "X_sigma", "X_xi"))
      cs$theta <- append(cs$theta, zero, after = pos)
      r <- eval_case(cs, TRUE)
      expect_identical(r[c("status", "value")], clean[c("status", "value")], info = block)
      expect_identical(r$grad[-(pos + 1)], clean$grad, info = block)
    }
  }
})

test_that("a NaN coefficient poisons every row, also rows whose entry is 0", {
  base <- list(theta = c(0.2, NaN, 0.1, 0.3), X_mu = cbind(1, c(0, 0, 0)),
               X_sigma = matrix(1, 3), X_xi = matrix(1, 3), y = c(0.5, 2, 3),
               u = 1, npy = 2, xi_min = -1)
  expect_identical(eval_case(base, TRUE), list(status = 1L, value = 1e9))
  shape <- base
  shape$theta <- c(0.2, 0.1, 0.3, NaN)
  shape$X_mu <- matrix(1, 3)
  shape$X_xi <- cbind(1, c(0, 0, 0))
  expect_identical(eval_case(shape, TRUE), list(status = 2L))
})

test_that("entries of theta beyond p change nothing", {
  base <- list(theta = c(0.2, 0.1, 0.3), X_mu = matrix(1, 3), X_sigma = matrix(1, 3),
               X_xi = matrix(1, 3), y = c(0.5, 2, 3), u = 1, npy = 2, xi_min = -1)
  longer <- base
  longer$theta <- c(base$theta, NaN, Inf, 99)
  expect_identical(eval_case(longer, TRUE), eval_case(base, TRUE))
  expect_identical(eval_case(longer, FALSE), eval_case(base, FALSE))
})

test_that("a design matrix with no columns gives a zero predictor and an empty gradient block", {
  # log-scale design with no columns: ls = 0, as a zero coefficient would give
  none <- list(theta = c(0.2, 0.3), X_mu = matrix(1, 3), X_sigma = matrix(0, 3, 0),
               X_xi = matrix(1, 3), y = c(0.5, 2, 3), u = 1, npy = 2, xi_min = -1)
  zero <- none
  zero$theta <- c(0.2, 0, 0.3)
  zero$X_sigma <- matrix(1, 3)
  r_none <- eval_case(none, TRUE)
  r_zero <- eval_case(zero, TRUE)
  expect_identical(r_none$value, r_zero$value)
  expect_identical(r_none$grad, r_zero$grad[-2])
  expect_length(r_none$grad, 2)
})

test_that("without the gradient the value is the same", {
  cases <- random_likelihood_cases(60, seed = 99)
  for (cs in cases) {
    with <- eval_case(cs, TRUE)
    without <- eval_case(cs, FALSE)
    expect_identical(without, with[intersect(names(with), c("status", "value"))])
  }
})
