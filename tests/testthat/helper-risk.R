# Independent routes to the risk over a design life, in plain R: the
# horizon's distribution G(z) = exp(-H(z)), H = sum_j t_j(z) / npy over its
# rows, solved by uniroot(), and a brute-force profile of its level.

# The design-life level: H(z) = -log(1 - prob), by uniroot() on a bracket
# that steps out from the largest location.
ref_design_life_level <- function(prob, mu, sigma, xi, npy) {
  f <- function(z) -log(ref_block_prob(z, mu, sigma, xi, npy)) + log1p(-prob)
  lo <- min(mu) - 10 * max(sigma)
  hi <- max(mu) + 10 * max(sigma)
  while (f(hi) > 0) hi <- hi + 10 * max(sigma)
  while (f(lo) < 0) lo <- lo - 10 * max(sigma)
  stats::uniroot(f, c(lo, hi), tol = 1e-13)$root
}

# Profile deviance of the design-life level z at prob for mu = b0 + b1 x,
# the horizon's rows having covariate x_new: for given (b1, log sigma, xi)
# the intercept meeting G(z) = 1 - prob by uniroot, the rest by nlminb.
# The risk's profile at z is this deviance as a function of prob.
ref_horizon_deviance <- function(z, prob, x_new, X, y, u, npy, nll_max, starts) {
  ref_intercept_deviance(function(b0, par) {
    log(ref_block_prob(z, b0 + par[1] * x_new, exp(par[2]), par[3], npy)) - log1p(-prob)
  }, z + c(-300, 300), X, y, u, npy, nll_max, starts)
}

# A location trend over ten years of 100 observations; the horizon is the
# next five years.  The level profiles of test-profile.R use it too.
risk_trend <- local({
  set.seed(5)
  n <- 1000
  x <- (seq_len(n) - 1) %/% 100
  y <- ref_simulate(n, 10 + 0.3 * x, 2, 0.1, 100)
  u <- unname(stats::quantile(y, 0.95))
  fit <- pp_fit(y, threshold = u, npy = 100, data = data.frame(x = x), location = ~ x)
  X <- list(cbind(1, x), matrix(1, n, 1L), matrix(1, n, 1L))
  list(y = y, u = u, x = x, fit = fit, X = X, nll_max = ref_nll(unname(coef(fit)), X, y, u, 100),
       future = data.frame(x = rep(10:14, each = 100)))
})
