# Residuals and fitted parameters of a pp_fit.

# Exceedances on the standard exponential scale, in their original order.
# Given y_i > u_i, the excess y_i - u_i is generalised Pareto with shape xi_i
# and scale s_i = sigma_i + xi_i (u_i - mu_i), so
#   e_i = log(1 + xi_i (y_i - u_i) / s_i) / xi_i    ((y_i - u_i) / s_i for |xi_i| < 1e-6)
# is standard exponential under the model.
standard_exceedances <- function(data, pars) {
  above <- data$y > data$threshold
  excess <- data$y[above] - data$threshold[above]
  u <- data$threshold[above]
  mu <- pars$mu[above]
  sigma <- pars$sigma[above]
  xi <- pars$xi[above]
  s <- sigma + xi * (u - mu)
  e <- ifelse(abs(xi) < gumbel_shape_limit, excess / s, log1p(xi * excess / s) / xi)
  names(e) <- data$pos[above]
  e
}

# Standard exponential e to standard Gumbel by the probability transform,
#   g = -log(-log(1 - exp(-e))).
# For e <= log 2, log(1 - exp(-e)) = log(-expm1(-e)); above, with
# x = exp(-e), g = e - log(-log1p(-x) / x), which stays finite when x
# underflows (the ratio tends to 1).
exponential_to_gumbel <- function(e) {
  small <- e <= log(2)
  g <- numeric(length(e))
  g[small] <- -log(-log(-expm1(-e[small])))
  x <- exp(-e[!small])
  ratio <- ifelse(x > 0, -log1p(-x) / x, 1)
  g[!small] <- e[!small] - log(ratio)
  g
}

residuals.pp_fit <- function(object, type = c("exponential", "gumbel"), ...) {
  type <- match.arg(type)
  e <- standard_exceedances(fit_data(object), pp_parameters(object))
  if (type == "gumbel") e[] <- exponential_to_gumbel(e)
  e
}

# lm() names fitted values by the rows kept; so do the rows here.
fitted.pp_fit <- function(object, ...) {
  pars <- pp_parameters(object)
  row.names(pars) <- kept_positions(object)
  pars
}
