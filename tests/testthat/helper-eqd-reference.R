# An independent route to the expected quantile discrepancy of a constant
# threshold: the generalised Pareto likelihood in plain R maximised by optim
# (from several starts when asked, keeping the best), and the empirical
# quantiles by stats::quantile().  The resamples are drawn in the same order
# as threshold_select() draws them, so that the two routes see the same data.

ref_gpd_nll <- function(par, x) {
  sigma <- exp(par[1])
  xi <- par[2]
  z <- 1 + xi * x / sigma
  if (any(z <= 0)) return(Inf)
  if (abs(xi) < 1e-12) return(length(x) * par[1] + sum(x) / sigma)
  length(x) * par[1] + (1 + 1 / xi) * sum(log(z))
}

# Best of optim (BFGS, then Nelder-Mead polish) from the given starts
# (log sigma, xi).  With `edge`, the shape is bounded below by -1 and the
# edge of the support, xi = -1 with sigma = max(x) (the uniform
# distribution, log-likelihood -k log max(x)), is a candidate too.
ref_gpd_fit <- function(x, starts, edge = FALSE) {
  best <- list(value = Inf)
  if (edge) {
    nll <- ref_gpd_nll
    ref_gpd_nll <- function(par, x) if (par[2] < -1) Inf else nll(par, x)
    best <- list(value = length(x) * log(max(x)), par = c(log(max(x)), -1))
  }
  for (st in starts) {
    if (!is.finite(ref_gpd_nll(st, x))) next
    # BFGS stops when a finite-difference step leaves the support; then the
    # Nelder-Mead polish starts from `st` itself
    o <- tryCatch(optim(st, ref_gpd_nll, x = x, method = "BFGS",
                        control = list(reltol = 1e-14, maxit = 1000)),
                  error = function(e) list(par = st))
    o <- optim(o$par, ref_gpd_nll, x = x, control = list(reltol = 1e-14, maxit = 2000))
    if (o$value < best$value) best <- o
  }
  c(sigma = exp(best$par[1]), xi = best$par[2])
}

ref_gpd_quantile <- function(p, sigma, xi) sigma * ((1 - p)^(-xi) - 1) / xi

# d(u) of each candidate at the sample quantiles `probs` of y; `multi_start`
# adds starts around the fit to all excesses.  Each resample's fit is the
# maximum with the shape at least -1 (ref_gpd_fit() with `edge`).
eqd_reference <- function(y, probs, B, n_quantiles = 500, min_exceed = 10,
                          multi_start = TRUE) {
  p <- seq_len(n_quantiles) / (n_quantiles + 1)
  u <- unname(quantile(y, sort(unique(probs))))
  u <- u[!duplicated(u)]
  d <- vapply(u, function(ui) {
    x <- y[y > ui] - ui
    k <- length(x)
    if (k <= min_exceed) return(NA_real_)
    whole <- ref_gpd_fit(x, list(c(log(mean(x)), 0.1), c(log(mean(x)), -0.1)))
    start <- c(log(whole[["sigma"]]), whole[["xi"]])
    starts <- if (multi_start) list(start, start + c(0.2, 0.1), start - c(0.2, 0.1)) else list(start)
    mean(vapply(seq_len(B), function(b) {
      xb <- x[sample.int(k, k, replace = TRUE)]
      f <- ref_gpd_fit(xb, starts, edge = TRUE)
      mean(abs(ref_gpd_quantile(p, f[["sigma"]], f[["xi"]]) - quantile(xb, p)))
    }, 0))
  }, 0)
  data.frame(threshold = u, d = d)
}
