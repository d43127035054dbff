# pp_fit(): estimates, standard errors, input handling and methods.

# |estimate - truth| in standard errors
z_scores <- function(fit, truth) abs(coef(fit) - truth) / sqrt(diag(vcov(fit)))

test_that("the rain fit reproduces the published estimates, errors and likelihood", {
  fit <- pp_fit(rain, threshold = 30, npy = 365)
  s <- summary(fit)
  # published: mu 39.55 (1.20), sigma 9.20 (0.93), xi 0.184 (0.101), 461.98
  expect_equal(s$natural[, "Estimate"], c(mu = 39.55, sigma = 9.20, xi = 0.184),
               tolerance = 5e-3)
  expect_equal(s$natural[, "Std. Error"], c(mu = 1.20, sigma = 0.93, xi = 0.101),
               tolerance = 5e-3)
  expect_lt(abs(fit$value - 461.98), 0.01)
  expect_identical(fit$convergence$code, 0L)
  expect_identical(fit$n_exceed, 152L)
})

test_that("stationary fits recover simulated parameters", {
  cases <- list(list(mu = 10, sigma = 2, xi = 0.2, seed = 101),
                list(mu = -3, sigma = 0.5, xi = -0.25, seed = 102))
  for (cs in cases) {
    set.seed(cs$seed)
    y <- ref_simulate(20000, cs$mu, cs$sigma, cs$xi, npy = 365)
    fit <- pp_fit(y, threshold = quantile(y, 0.98), npy = 365)
    expect_identical(fit$convergence$code, 0L)
    expect_true(all(z_scores(fit, c(cs$mu, log(cs$sigma), cs$xi)) < 3),
                info = paste("seed", cs$seed))
  }
})

test_that("fits with covariates in all three parameters recover them", {
  set.seed(201)
  n <- 30000
  d <- data.frame(x = runif(n, -1, 1), g = factor(sample(c("a", "b"), n, TRUE)))
  truth <- c(10, 2, -1, 0.7, 0.3, 0.1, 0.1)
  d$y <- ref_simulate(n, truth[1] + truth[2] * d$x + truth[3] * (d$g == "b"),
                     exp(truth[4] + truth[5] * d$x), truth[6] + truth[7] * d$x,
                     npy = 365)
  fit <- pp_fit(y, threshold = quantile(d$y, 0.97), npy = 365, data = d,
                location = ~ x + g,
                scale = ~ x, shape = ~ x)
  expect_named(coef(fit), c("mu:(Intercept)", "mu:x", "mu:gb", "sigma:(Intercept)",
                            "sigma:x", "xi:(Intercept)", "xi:x"))
  expect_identical(fit$convergence$code, 0L)
  expect_true(all(z_scores(fit, truth) < 3))
  # the Newton step from the estimate is negligible in standard errors
  step <- solve(fit$hessian, fit$convergence$gradient)
  expect_lt(max(abs(step) / sqrt(diag(vcov(fit)))), 1e-4)
})

test_that("a fit whose shape is zero converges to the maximum of the exact likelihood", {
  set.seed(301)
  n <- 20000
  y <- ref_simulate(n, 10, 2, 0, npy = 365)
  fit <- pp_fit(y, threshold = quantile(y, 0.98), npy = 365)
  expect_identical(fit$convergence$code, 0L)
  expect_lt(z_scores(fit, c(10, log(2), 0))[[3]], 3)
  # started with the shape exactly at zero, where the kernel gives no value,
  # the iteration reaches the same estimate
  from_zero <- pp_fit(y, threshold = quantile(y, 0.98), npy = 365,
                      start = c(coef(fit)[1:2], 0))
  expect_identical(from_zero$convergence$code, 0L)
  expect_equal(coef(from_zero), coef(fit), tolerance = 1e-7)
})

test_that("a shape that crosses zero over the data gives a stationary point of the exact likelihood", {
  # shape = 0.2 x with x running through 0: at the estimate some shapes lie
  # in the band that is evaluated by extrapolated shifts
  set.seed(302)
  n <- 20001
  x <- seq(-1, 1, length.out = n)
  y <- ref_simulate(n, 10, 2, 0.2 * x, npy = 365)
  fit <- pp_fit(y, threshold = quantile(y, 0.98), npy = 365, shape = ~ x)
  expect_identical(fit$convergence$code, 0L)
  expect_true(any(abs(pp_parameters(fit)$xi) < 1e-3))
  # gradient of the likelihood written with log1p (exact through xi = 0)
  exact_nll <- function(theta) {
    mu <- theta[1]; ls <- theta[2]; xi <- theta[3] + theta[4] * x
    u <- quantile(y, 0.98)
    zu <- (u - mu) / exp(ls); zy <- (y - mu) / exp(ls)
    rate <- exp(ifelse(xi == 0, -zu, -log1p(xi * zu) / xi))
    dens <- ifelse(xi == 0, zy, (1 + 1 / xi) * log1p(xi * zy))
    sum(rate) / 365 + sum((ls + dens)[y > u])
  }
  g <- numDeriv::grad(exact_nll, coef(fit))
  # the Newton step to the exact maximum is below 1e-4 standard errors
  step <- solve(fit$hessian, g)
  expect_lt(max(abs(step) / sqrt(diag(vcov(fit)))), 1e-4)
})

test_that("a threshold given per observation fits the same model as one threshold", {
  set.seed(401)
  n <- 10000
  x <- runif(n)
  y <- ref_simulate(n, 5 + x, 1, 0.1, npy = 100)
  one <- pp_fit(y, 5, npy = 100, location = ~ x)
  per_obs <- pp_fit(y, rep(5, n), npy = 100, location = ~ x)
  expect_identical(per_obs$convergence$code, 0L)
  expect_equal(coef(per_obs), coef(one), tolerance = 1e-8)
  expect_equal(per_obs$value, one$value, tolerance = 1e-10)
  expect_equal(per_obs$hessian, one$hessian, tolerance = 1e-8)
})

test_that("a threshold varying between two values gives the sum of the two sub-likelihoods", {
  set.seed(402)
  n <- 10000
  y <- ref_simulate(n, 5, 1, 0.1, npy = 100)
  first <- seq_len(n) <= n / 2
  u <- ifelse(first, 4.5, 5)
  fit <- pp_fit(y, u, npy = 100)
  expect_identical(fit$convergence$code, 0L)
  part <- function(rows, threshold) {
    ones <- matrix(1, sum(rows), 1)
    .Call("_qelvorn_nhpp_eval_cpp", unname(coef(fit)), ones, ones, ones,
          y[rows], threshold, 100, TRUE, -1, PACKAGE = "qelvorn")
  }
  a <- part(first, 4.5)
  b <- part(!first, 5)
  expect_equal(a$value + b$value, fit$value, tolerance = 1e-12)
  # the estimate is a stationary point of the two-threshold likelihood: the
  # Newton step from it is below 1e-6 standard errors
  step <- solve(fit$hessian, a$grad + b$grad)
  expect_lt(max(abs(step) / sqrt(diag(vcov(fit)))), 1e-6)
  expect_identical(fit$threshold, u)
})

test_that("rows with NA in y, threshold or covariates are dropped", {
  set.seed(501)
  n <- 5000
  d <- data.frame(x = runif(n), y = ref_simulate(n, 5, 1, 0.1, npy = 100))
  d$u <- 4.5
  d$y[c(3, 10)] <- NA
  d$x[c(10, 20)] <- NA
  d$u[30] <- NA
  fit <- pp_fit(y, u, npy = 100, data = d, location = ~ x)
  complete <- d[-c(3, 10, 20, 30), ]
  ref <- pp_fit(complete$y, 4.5, npy = 100, location = ~ x, data = complete)
  expect_equal(coef(fit), coef(ref), tolerance = 1e-8)
  expect_identical(nobs(fit), 4996L)
  expect_equal(as.vector(stats::na.action(fit)), c(3L, 10L, 20L, 30L))
})

test_that("a likelihood that keeps growing towards xi_min converges on the bound, saying so", {
  # a tail with an end point at 10 and linear density there (shape -1):
  # the likelihood grows as the fitted end point approaches the largest
  # value, and the bound-constrained optimum has it there
  set.seed(601)
  y <- runif(5000)^(1 / 5) * 10
  expect_silent(fit <- pp_fit(y, 9, 365, control = list(maxit = 10)))
  expect_identical(fit$convergence$code, 0L)
  expect_match(fit$convergence$message, "lower bound of the shape, xi_min = -1")
  expect_identical(coef(fit)[["xi:(Intercept)"]], -1)
  pars <- unname(coef(fit))
  expect_equal(pars[1] + exp(pars[2]), max(y), tolerance = 1e-8)
  expect_true(all(is.na(vcov(fit))))
})

test_that("bad input gives clear errors", {
  y <- c(rain[1:3000])
  cases <- list(
    list(args = list(y = as.character(y), threshold = 30, npy = 365), msg = "`y` must be a non-empty numeric vector"),
    list(args = list(y = numeric(0), threshold = 30, npy = 365), msg = "`y` must be a non-empty numeric vector"),
    list(args = list(y = y, threshold = 30, npy = 0), msg = "`npy` must be one positive number"),
    list(args = list(y = y, threshold = 30, npy = c(365, 365)), msg = "`npy` must be one positive number"),
    list(args = list(y = y, threshold = c(30, 31), npy = 365), msg = "`threshold` must be numeric of length 1 or length\\(y\\) = 3000"),
    list(args = list(y = y, threshold = 1000, npy = 365), msg = "no observation exceeds the threshold"),
    list(args = list(y = y, threshold = 44, npy = 365), msg = "exceedances are too few for 3 parameters"),
    list(args = list(y = c(y, Inf), threshold = 30, npy = 365), msg = "`y` has infinite values"),
    list(args = list(y = y, threshold = 30, npy = 365, xi_min = 0), msg = "`xi_min` must be one number <= -0.01"),
    list(args = list(y = y, threshold = 30, npy = 365, location = y ~ 1), msg = "`location` must be a one-sided formula"),
    list(args = list(y = y, threshold = 30, npy = 365, scale = ~ rep(1, 3000)), msg = "the scale design matrix is rank deficient"),
    list(args = list(y = y, threshold = 30, npy = 365, shape = ~ rep(1, 10)), msg = "variable lengths differ|have 10 rows"),
    list(args = list(y = y, threshold = 30, npy = 365, data = data.frame(a = 1:2)), msg = "`data` has 2 rows but `y` has 3000"),
    list(args = list(y = y, threshold = 30, npy = 365, start = c(1, 2)), msg = "`start` must be 3 finite numbers"),
    list(args = list(y = y, threshold = 30, npy = 365, start = c(100, 0, 0.1)), msg = "`start` lies outside the support"),
    list(args = list(y = y, threshold = 30, npy = 365, control = list(maxiter = 5)), msg = "unknown `control` settings: maxiter"),
    list(args = list(y = y, threshold = 30, npy = 365, control = list(tol = -1)), msg = "`control\\$tol` must be one number >= 0"),
    list(args = list(y = y, threshold = 30, npy = 365, control = list(maxit = NA)), msg = "`control\\$maxit` must be one whole number"),
    list(args = list(y = y, threshold = 30, npy = 365, control = list(maxit = -5)), msg = "`control\\$maxit` must be one whole number"),
    list(args = list(y = y, threshold = 30, npy = 365, control = list(trace = "a")), msg = "`control\\$trace` must be TRUE or FALSE"),
    list(args = list(y = y, threshold = NA_real_, npy = 365), msg = "`threshold` has no non-missing value"),
    list(args = list(y = y, threshold = 30, npy = 365, location = ~ offset(1 / (seq_along(y) - 1))),
         msg = "the offset of the location formula has infinite values")
  )
  for (cs in cases) {
    # the small record draws the weak-fit warning where a fit gets made
    expect_error(suppressWarnings(do.call(pp_fit, cs$args), classes = "pp_weak_fit"),
                 cs$msg, info = cs$msg)
  }
})

test_that("a weak fit warns with its number of exceedances", {
  set.seed(3)
  y <- rexp(3000)
  u_of <- function(k) sort(y, decreasing = TRUE)[k + 1]
  # fewer than 30, then fewer than 10 per coefficient, then enough
  expect_warning(pp_fit(y, u_of(12), 365), "only 12 exceedances for 3 coefficients",
                 class = "pp_weak_fit")
  x <- seq_along(y)
  expect_warning(pp_fit(y, u_of(35), 365, location = ~ x), "only 35 exceedances for 4",
                 class = "pp_weak_fit")
  expect_no_warning(pp_fit(y, u_of(40), 365, location = ~ x))
})

test_that("methods give coefficients, covariance, likelihood and observations", {
  fit <- pp_fit(rain, 30, 365)
  p <- length(coef(fit))
  expect_named(coef(fit), c("mu:(Intercept)", "sigma:(Intercept)", "xi:(Intercept)"))
  V <- vcov(fit)
  expect_identical(dimnames(V), list(names(coef(fit)), names(coef(fit))))
  expect_equal(V, t(V))
  expect_true(all(eigen(V, only.values = TRUE)$values > 0))
  expect_equal(V %*% fit$hessian, diag(p), tolerance = 1e-8, ignore_attr = TRUE)
  ll <- logLik(fit)
  expect_equal(as.numeric(ll), -fit$value)
  expect_identical(attr(ll, "df"), p)
  expect_identical(nobs(fit), length(rain))
  expect_equal(AIC(fit), 2 * fit$value + 2 * p)
  expect_equal(BIC(fit), 2 * fit$value + log(length(rain)) * p)
  pars <- pp_parameters(fit)
  expect_identical(dim(pars), c(length(rain), 3L))
  expect_equal(pars$sigma[1], exp(coef(fit)[[2]]))
})

test_that("print and summary show estimates, errors, likelihood and convergence", {
  fit <- pp_fit(rain, 30, 365)
  expect_output(print(fit), "Negative log-likelihood: 461.98")
  out <- capture.output(print(summary(fit)))
  expect_true(any(grepl("^sigma:\\(Intercept\\) .*sigma = 9\\.20", out)))
  expect_true(any(grepl("Std. Error", out)))
  expect_true(any(grepl("Convergence: converged", out)))
  # the natural-scale table lists only parameters whose formula is ~ 1
  year <- seq_along(rain) / 365.25
  trend <- summary(pp_fit(rain, 30, 365, location = ~ year))
  expect_identical(rownames(trend$natural), c("sigma", "xi"))
})

test_that("fits on worker processes equal the fits in this process", {
  skip_if_not_installed("parallel")
  halves <- list(early = rain[1:8766], late = rain[-(1:8766)])
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterEvalQ(cl, library(qelvorn))
  remote <- parallel::parLapply(cl, halves, function(y) pp_fit(y, 30, 365))
  local <- lapply(halves, function(y) pp_fit(y, 30, 365))
  for (h in names(halves)) {
    expect_identical(coef(remote[[h]]), coef(local[[h]]), info = h)
    expect_identical(remote[[h]]$hessian, local[[h]]$hessian, info = h)
  }
})
