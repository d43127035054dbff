# The occurrence (Z) plot of a pp_fit.  If exceedances are a Poisson process
# with the fitted rate, the rate integrated between successive exceedances,
#   Z_k = sum over observations i in (t_(k-1), t_k] of lambda_i,
#   lambda_i = (1 + xi_i (u_i - mu_i) / sigma_i)^(-1/xi_i) / npy,
# from the first observation to the first exceedance for k = 1, is a sample
# of the standard exponential distribution (Smith and Shively, 1995).  The
# sums over days stand for the integrals over time, close when the daily
# rate is small.

# The expected number of exceedances of each observation, from the fit's
# data (y, threshold, npy) and parameters (mu, sigma, xi per observation).
exceedance_rate <- function(data, pars) {
  h <- (data$threshold - pars$mu) / pars$sigma
  w <- pmax(1 + pars$xi * h, 0)
  t <- ifelse(abs(pars$xi) < gumbel_shape_limit, exp(-h), w^(-1 / pars$xi))
  t / data$npy
}

# Z_k for each exceedance k, in time order.
occurrence_statistics <- function(data, pars) {
  cumulative <- cumsum(exceedance_rate(data, pars))
  at <- cumulative[data$y > data$threshold]
  diff(c(0, at))
}

occurrence_panel <- function(data, pars) {
  z <- occurrence_statistics(data, pars)
  sorted <- sort(z)
  model <- -log1p(-seq_along(sorted) / (length(sorted) + 1))
  list(args = list(x = model, y = sorted, xlab = "Standard exponential quantile",
                   ylab = "Integrated rate between exceedances",
                   main = "Occurrence (Z) plot"),
       extra = function() graphics::abline(0, 1, col = "grey40"),
       drawn = data.frame(model = model, empirical = sorted))
}
