# Model-object methods of pp_fit: terms, model frames and matrices, residuals,
# fitted parameters, likelihood-ratio tables and simulation.

# Ten years of daily data with covariates in location and log-scale; a factor
# level that only rows with NA have.
npy <- 365
set.seed(9101)
n <- 10 * npy
complete <- data.frame(x = runif(n, -1, 1),
                       g = factor(sample(c("a", "b", "c"), n, TRUE), levels = c("a", "b", "c", "z")))
complete$y <- ref_simulate(n, 10 + complete$x + 0.5 * (complete$g == "b") - 0.5 * (complete$g == "c"),
                           exp(0.5 + 0.3 * complete$x), 0.1, npy)
complete$u <- unname(quantile(complete$y, 0.95))
d <- complete
d$y[c(5, 400)] <- NA
d$x[c(17, 400, 2000)] <- NA
d$u[3000] <- NA
d$g[c(60, 61)] <- "z"
d$y[c(60, 61)] <- NA
dropped <- c(5L, 17L, 60L, 61L, 400L, 2000L, 3000L)
kept <- setdiff(seq_len(n), dropped)
fit <- pp_fit(y, u, npy, data = d, location = ~ x + g, scale = ~ x)

# Parameters of the kept rows from the coefficients and covariates, by hand.
by_hand <- function(fit, data) {
  b <- unname(coef(fit))
  data.frame(mu = b[1] + b[2] * data$x + b[3] * (data$g == "b") + b[4] * (data$g == "c"),
             sigma = exp(b[5] + b[6] * data$x), xi = b[7])
}

test_that("a fit records its dropped rows, terms, factor levels and contrasts as lm does", {
  expect_identical(stats::na.action(fit), structure(dropped, class = "omit"))
  expect_equal(fit$n_all, n)
  expect_identical(attr(terms(fit), "term.labels"), c("x", "g"))
  expect_identical(attr(terms(fit, "scale"), "term.labels"), "x")
  expect_identical(attr(terms(fit, "shape"), "intercept"), 1L)
  # level "z" only occurs in dropped rows, and has no column
  expect_identical(fit$xlevels$mu, list(g = c("a", "b", "c")))
  expect_identical(fit$contrasts$mu, list(g = "contr.treatment"))
  expect_error(terms(fit, "rate"), "should be one of")
})

test_that("model.frame and model.matrix rebuild the kept rows from the data of the call", {
  for (which in c("location", "scale", "shape")) {
    mf <- model.frame(fit, which = which)
    expect_identical(row.names(mf), as.character(kept), info = which)
    expect_identical(stats::na.action(mf), stats::na.action(fit), info = which)
    X <- model.matrix(fit, which = which)
    key <- c(location = "mu", scale = "sigma", shape = "xi")[[which]]
    expect_equal(X, fit$X[[key]], ignore_attr = TRUE, info = which)
  }
  mf <- model.frame(fit)
  expect_equal(mf$x, d$x[kept])
  expect_identical(levels(mf$g), c("a", "b", "c"))
  expect_identical(attr(model.matrix(fit), "assign"), c(0L, 1L, 2L, 2L))
  expect_identical(dimnames(model.matrix(fit, "scale")), list(as.character(kept), c("(Intercept)", "x")))
})

test_that("model.matrix uses the contrasts of the fit, and finds data local to a function", {
  local_fit <- function() {
    old <- options(contrasts = c("contr.sum", "contr.poly"))
    on.exit(options(old))
    local_data <- complete
    pp_fit(y, u, npy, data = local_data, location = ~ g)
  }
  f <- local_fit()
  expect_identical(f$contrasts$mu, list(g = "contr.sum"))
  expect_equal(model.matrix(f), f$X$mu, ignore_attr = TRUE)
  expect_identical(colnames(model.matrix(f)), c("(Intercept)", "g1", "g2"))
  # character and logical covariates, made factors by model.matrix()
  typed <- complete
  typed$half <- ifelse(typed$x < 0, "low", "high")
  typed$odd <- seq_len(n) %% 2 == 1
  f <- pp_fit(y, u, npy, data = typed, location = ~ half + odd)
  expect_identical(f$xlevels$mu, list(half = c("high", "low")))
  expect_equal(model.matrix(f), f$X$mu, ignore_attr = TRUE)
})

test_that("model.frame refuses a fit whose data have changed or that records no terms", {
  data_now <- complete
  f <- pp_fit(y, u, npy, data = data_now, location = ~ x)
  data_now <- data_now[-1, ]
  expect_error(model.frame(f), "no longer a data frame of 3650 rows")
  bare <- fit
  bare$terms <- NULL
  expect_error(model.frame(bare), "does not record its formulas' terms")
})

test_that("residuals are the exceedances on the exponential or Gumbel scale, in their order", {
  pars <- by_hand(fit, d[kept, ])
  y <- d$y[kept]
  u <- d$u[kept]
  above <- y > u
  e <- exceedance_exponential(y[above], u[above], pars$mu[above], pars$sigma[above], pars$xi[above])
  r <- residuals(fit)
  expect_equal(unname(r), e, tolerance = 1e-10)
  expect_identical(names(r), as.character(kept[above]))
  # the Gumbel residual is the probability transform of the exponential one
  expect_equal(unname(residuals(fit, type = "gumbel")), -log(-log(1 - exp(-e))), tolerance = 1e-10)
  # the quantile plot draws the same values, sorted
  grDevices::pdf(NULL)
  drawn <- plot(fit, which = 2)
  grDevices::dev.off()
  expect_equal(drawn$quantile$empirical, sort(unname(r)))
  expect_error(residuals(fit, type = "pearson"), "should be one of")
})

test_that("the Gumbel transform keeps its accuracy for tiny and huge exponential residuals", {
  g <- qelvorn:::exponential_to_gumbel(c(1e-12, 1e-3, 50, 800))
  # for small e, 1 - exp(-e) = e (1 - e/2 + ...); for large e, -log(1 - exp(-e)) = exp(-e)
  one_minus_exp <- function(e) e - e^2 / 2 + e^3 / 6 - e^4 / 24 + e^5 / 120
  expect_equal(g, c(-log(-log(one_minus_exp(1e-12))), -log(-log(one_minus_exp(1e-3))), 50, 800),
               tolerance = 1e-13)
})

test_that("Gumbel residuals of a correctly specified model follow the standard Gumbel distribution", {
  set.seed(9102)
  direct <- -log(-log(runif(20000)))
  r <- residuals(fit, type = "gumbel")
  expect_gt(stats::ks.test(r, direct)$p.value, 0.01)
  # the exponential residuals do not: the test has power
  expect_lt(stats::ks.test(residuals(fit), direct)$p.value, 0.01)
})

test_that("fitted gives the location, scale and shape of every kept row", {
  pars <- fitted(fit)
  expect_named(pars, c("mu", "sigma", "xi"))
  expect_identical(row.names(pars), as.character(kept))
  expect_equal(pars, by_hand(fit, d[kept, ]), ignore_attr = TRUE, tolerance = 1e-12)
})

# Nested fits on the complete data, and the same fits by a plain-R likelihood.
f0 <- pp_fit(y, u, npy, data = complete)
f1 <- pp_fit(y, u, npy, data = complete, location = ~ x)
f2 <- pp_fit(y, u, npy, data = complete, location = ~ x + g, scale = ~ x)

test_that("anova gives likelihood-ratio tests of nested fits, sorted by their number of coefficients", {
  set.seed(9103)
  plain <- lapply(list(f0, f1, f2), function(f) {
    multistart_fit(f$X, complete$y, complete$u, npy, unname(coef(f)) + 0.02)$value
  })
  tab <- anova(f2, f0, f1)
  expect_s3_class(tab, "anova")
  expect_identical(row.names(tab), c("f0", "f1", "f2"))
  expect_identical(tab$npar, c(3L, 4L, 7L))
  expect_equal(tab$logLik, -unlist(plain), tolerance = 1e-8)
  expect_equal(tab$Chisq[-1], 2 * -diff(unlist(plain)), tolerance = 1e-5)
  expect_identical(tab$Df, c(NA, 1L, 3L))
  expect_equal(tab[["Pr(>Chisq)"]][-1], pchisq(tab$Chisq[-1], c(1, 3), lower.tail = FALSE))
  out <- capture.output(print(tab))
  expect_match(out[1], "Likelihood-ratio tests of nested point-process fits")
  expect_true(any(grepl("f1: location ~x, scale ~1, shape ~1", out, fixed = TRUE)))
  expect_true(any(grepl("Pr(>Chisq)", out, fixed = TRUE)))
})

test_that("anova refuses fits to other data, fits that are not nested, and single fits", {
  shifted <- complete
  shifted$u <- shifted$u + 0.1
  fewer <- complete[-1, ]
  g_only <- pp_fit(y, u, npy, data = complete, location = ~ g)
  cases <- list(
    list(args = list(f1), msg = "at least two"),
    list(args = list(f1, lm(y ~ x, complete)), msg = "compares \"pp_fit\" objects only"),
    list(args = list(f0, pp_fit(y, u, npy, data = shifted)), msg = "thresholds differ"),
    list(args = list(f0, pp_fit(y, u, 366, data = complete)), msg = "npy differ"),
    list(args = list(f0, pp_fit(y, u, npy, data = fewer)), msg = "numbers of rows"),
    list(args = list(f1, fit), msg = "rows dropped for NA differ"),
    list(args = list(g_only, f1), msg = "is not nested in .*: the location design columns")
  )
  for (cs in cases) {
    expect_error(do.call(anova, cs$args), cs$msg, info = cs$msg)
  }
})

test_that("simulate returns series in the layout of simulate.lm, reproducible by seed", {
  s <- simulate(fit, nsim = 3, seed = 11)
  expect_s3_class(s, "data.frame")
  expect_named(s, c("sim_1", "sim_2", "sim_3"))
  expect_identical(row.names(s), as.character(kept))
  expect_equal(attr(s, "seed"), 11, ignore_attr = TRUE)
  expect_identical(attr(attr(s, "seed"), "kind"), as.list(RNGkind()))
  # the seed is used and the caller's stream left alone
  set.seed(1)
  before <- .Random.seed
  expect_identical(simulate(fit, nsim = 3, seed = 11), s)
  expect_identical(.Random.seed, before)
  # without a seed, the state it started from, as simulate.lm records it
  again <- simulate(fit, nsim = 3)
  expect_identical(attr(again, "seed"), before)
  assign(".Random.seed", before, envir = .GlobalEnv)
  expect_identical(simulate(fit, nsim = 3), again)
  # nothing below the threshold: those values are the threshold
  u <- d$u[kept]
  expect_true(all(s >= u))
  expect_gt(mean(s$sim_1 == u), 0.9)
  expect_error(simulate(fit, nsim = 0), "`nsim` must be")
})

test_that("simulated series have the model's exceedance rate and exceedance distribution", {
  s <- unlist(simulate(f0, nsim = 20, seed = 12))
  b <- unname(coef(f0))
  u <- complete$u[1]
  p <- 1 - exp(-rate_term(u, b[1], exp(b[2]), b[3]) / npy)
  # the share of exceedances, binomial over 20 x 3650 rows
  expect_lt(abs(mean(s > u) - p), 4 * sqrt(p * (1 - p) / length(s)))
  # the exceedances against a direct draw of observations from the model
  set.seed(15)
  direct <- ref_simulate(1e5, b[1], exp(b[2]), b[3], npy)
  expect_gt(stats::ks.test(s[s > u], direct[direct > u])$p.value, 0.01)
})

test_that("refitting a simulated series recovers the coefficients", {
  refit_data <- complete
  refit_data$y <- simulate(f2, seed = 14)$sim_1
  refit <- pp_fit(y, u, npy, data = refit_data, location = ~ x + g, scale = ~ x)
  z <- abs(coef(refit) - coef(f2)) / sqrt(diag(vcov(refit)))
  expect_true(all(z < 4))
})

test_that("a subset of a return-level table keeps its header", {
  rl <- return_levels(f0, c(10, 50, 100))
  part <- rl[1:2, c("period", "level")]
  expect_s3_class(part, "pp_return_levels")
  expect_identical(attr(part, "conf_level"), 0.95)
  out <- capture.output(print(part))
  expect_match(out[1], "Return levels of block maxima (stationary model), 95% normal intervals",
               fixed = TRUE)
  expect_match(out[2], "period +level$")
  expect_length(out, 4)
  expect_identical(rl[, "level"], rl$level)
})

test_that("update() reads a new formula against the fit's, and anova() of lean fits says how to refit", {
  set.seed(14)
  d <- data.frame(y = ref_simulate(3000, 20, 3, 0.1, 365), year = (0:2999) / 365)
  d$dec <- factor(d$year >= 4)
  f1 <- pp_fit(y, threshold = 13, npy = 365, data = d, location = ~ year)
  f2 <- update(f1, location = ~ . + dec)
  direct <- pp_fit(y, threshold = 13, npy = 365, data = d, location = ~ year + dec)
  expect_identical(coef(f2), coef(direct))
  expect_identical(update(f1, shape = ~ 1)$formulas$location, f1$formulas$location)

  lean0 <- pp_fit(y, threshold = 13, npy = 365, data = d, keep_data = FALSE)
  lean1 <- update(f1, keep_data = FALSE)
  expect_error(anova(lean0, lean1), "anova\\(\\) needs the data of the fit.*keep_data = TRUE")
  expect_error(anova(lean0, f1), "keep_data = TRUE")
})
