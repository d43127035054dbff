# The three parameters and their coefficients: where each parameter's
# coefficients sit, the linear predictors and parameters of any design rows,
# which parameters are one constant, and the chain rule from
# per-observation second derivatives to the coefficients' Hessian.
#
# Coefficients come in three blocks, location (mu), log-scale (sigma) and
# shape (xi), in that order; a design is a list(mu, sigma, xi) of matrices
# with a row per observation and a column per coefficient of the block
# (designs.R).

# Formula of each parameter, by the names users know, and the element of the
# fit's lists (X, terms, xlevels, contrasts) that holds it.
parameter_keys <- c(location = "mu", scale = "sigma", shape = "xi")

# Index ranges of the three blocks for n_par = c(mu = , sigma = , xi = ).
coef_blocks <- function(n_par) {
  ends <- cumsum(n_par)
  list(mu = seq_len(n_par[[1L]]), sigma = ends[[1L]] + seq_len(n_par[[2L]]),
       xi = ends[[2L]] + seq_len(n_par[[3L]]))
}

# Linear predictors of the design rows X at the coefficients theta, offsets
# included: list(mu, sigma = log sigma, xi).
linear_predictors <- function(theta, X) {
  b <- coef_blocks(vapply(X, ncol, 1L))
  list(mu = drop(X$mu %*% theta[b$mu]) + design_offset(X$mu),
       sigma = drop(X$sigma %*% theta[b$sigma]) + design_offset(X$sigma),
       xi = drop(X$xi %*% theta[b$xi]) + design_offset(X$xi))
}

# Location, scale and shape of the design rows X at the coefficients theta.
parameters_at <- function(theta, X) {
  eta <- linear_predictors(theta, X)
  eta$sigma <- exp(eta$sigma)
  eta
}

# TRUE when parameter a ("mu", "sigma", "xi") is one constant (formula ~ 1
# without offset), read from the design when the fit keeps it and from the
# terms otherwise.
constant_parameter <- function(fit, a) {
  if (!is.null(fit$X)) {
    Xa <- fit$X[[a]]
    return(ncol(Xa) == 1L && constant_columns(Xa) && Xa[[1L]] == 1 &&
             is.null(attr(Xa, "offset")))
  }
  tt <- fit$terms[[a]]
  fit$n_par[[a]] == 1L && attr(tt, "intercept") == 1L && !length(attr(tt, "term.labels")) &&
    is.null(attr(tt, "offset"))
}

# Location, scale and shape of every observation used in the fit (exported).
pp_parameters <- function(fit) {
  check_fit(fit)
  require_data(fit, "pp_parameters()")
  as.data.frame(parameters_at(unname(fit$coefficients), fit$X))
}

# Standard errors of the linear predictor of parameter a ("mu", "sigma" for
# log sigma, "xi") at the rows of Xa, through the engine's internal
# coordinates: x' V x = (x' A) V' (A' x).  In the original coefficients the
# same product can cancel catastrophically (a covariate shifted by 1e9).
predictor_se <- function(fit, a, Xa = fit$X[[a]]) {
  b <- coef_blocks(fit$n_par)[[a]]
  XA <- Xa %*% fit$internal$A[b, b, drop = FALSE]
  sqrt(rowSums((XA %*% internal_vcov(fit)[b, b, drop = FALSE]) * XA))
}

# The p x p matrix of second derivatives in the coefficients from
# per-observation second derivatives in (mu_i, log sigma_i, xi_i), named as
# the kernels name them (hmm, hms, hmx, hss, hsx, hxx): with
# eta_a = X_a theta_a, the chain rule gives block
#   H[a, b] = t(X_a) %*% diag(h_ab) %*% X_b = crossprod(X_a, h_ab * X_b).
# No package code needs it since the level's Hessian is summed in compiled
# code (block_terms_cpp); the Hessian tests and bench/speed/run.R compare
# nhpp_hess_theta_cpp with it.
assemble_hessian <- function(h, X) {
  blocks <- c("mu", "sigma", "xi")
  # which per-observation vector holds the (a, b) second derivative
  pair <- matrix(c("hmm", "hms", "hmx",
                   "hms", "hss", "hsx",
                   "hmx", "hsx", "hxx"), 3L, 3L, dimnames = list(blocks, blocks))
  rows <- lapply(blocks, function(a) {
    do.call(cbind, lapply(blocks, function(b) {
      crossprod(X[[a]], h[[pair[a, b]]] * X[[b]])
    }))
  })
  H <- do.call(rbind, rows)
  # the blocks (a, b) and (b, a) are transposes by construction; remove the
  # rounding asymmetry of the diagonal blocks' crossprod
  (H + t(H)) / 2
}

intercept_only <- function(f) {
  tt <- stats::terms(f)
  length(attr(tt, "term.labels")) == 0L && attr(tt, "intercept") == 1L && is.null(attr(tt, "offset"))
}
