# The occurrence (Z) plot of a pp_fit.  If exceedances are a Poisson process
# with the fitted rate, the rate integrated between successive exceedances,
#   Z_k = sum over observations i in (t_(k-1), t_k] of lambda_i,
#   lambda_i = (1 + xi_i (u_i - mu_i) / sigma_i)^(-1/xi_i) / npy,
# from the first observation to the first exceedance for k = 1, is a sample
# of the standard exponential distribution (Smith and Shively, 1995).  The
# sums over days stand for the integrals over time, close when the daily
# rate is small.

# The expected number of exceedances of each observation.
exceedance_rate <- function(pieces) {
  u <- pieces$threshold
  mu <- pieces$pars$mu
  sigma <- pieces$pars$sigma
  xi <- pieces$pars$xi
  h <- (u - mu) / sigma
  w <- pmax(1 + xi * h, 0)
  t <- ifelse(abs(xi) < gumbel_shape_limit, exp(-h), w^(-1 / xi))
  t / pieces$npy
}

# Z_k for each exceedance k, in time order.
occurrence_statistics <- function(pieces) {
  cumulative <- cumsum(exceedance_rate(pieces))
  at <- cumulative[pieces$y > pieces$threshold]
  diff(c(0, at))
}

occurrence_panel <- function(pieces) {
  z <- occurrence_statistics(pieces)
  sorted <- sort(z)
  model <- -log1p(-seq_along(sorted) / (length(sorted) + 1))
  list(args = list(x = model, y = sorted, xlab = "Standard exponential quantile",
                   ylab = "Integrated rate between exceedances",
                   main = "Occurrence (Z) plot"),
       extra = function() graphics::abline(0, 1, col = "grey40"),
       drawn = data.frame(model = model, empirical = sorted))
}
