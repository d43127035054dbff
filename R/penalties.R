# Penalties of a fit: quadratic penalties of smooth terms and a prior on a
# constant shape.  The engine minimises the penalised negative
# log-likelihood
#   f(theta) = l(theta) + (1/2) theta' S_lambda theta - log p(xi),
# with S_lambda = sum_k lambda_k S_k embedded in the coefficient vector and
# p the shape's prior density.  A penalty is kept in the original
# coefficients and evaluated in the engine's internal ones through
# theta = A theta' + c (engine-problem.R), so it follows every problem
# built from a fit's data (profiles, levels, risks) without further care.

# ---- shape priors -------------------------------------------------------------

# Martins & Stedinger (2000): kappa + 1/2 ~ Beta(6, 9) in Hosking's sign
# kappa = -xi, that is xi + 1/2 ~ Beta(9, 6) on (-1/2, 1/2), prior mean 0.1.
# log p(xi) = log dbeta(xi + 1/2, 9, 6), with
#   d/dxi   = 8 / (xi + 1/2) - 5 / (1/2 - xi),
#   d2/dxi2 = -8 / (xi + 1/2)^2 - 5 / (1/2 - xi)^2;
# -Inf (no derivatives) outside the support.
beta_shape_prior <- function(xi) {
  a <- xi + 0.5
  b <- 0.5 - xi
  if (!(a > 0 && b > 0)) return(c(-Inf, NA, NA))
  c(stats::dbeta(a, 9, 6, log = TRUE), 8 / a - 5 / b, -8 / a^2 - 5 / b^2)
}

# The shape prior of pp_fit(shape_prior = ): NULL (none), "beta" or a
# function of xi returning its log density with the first two derivatives.
# Returns list(log_density = function(xi) -> c(value, d1, d2), name, range
# = the shape's support) or NULL.
shape_prior_spec <- function(shape_prior) {
  if (is.null(shape_prior)) return(NULL)
  if (is.character(shape_prior)) {
    if (!identical(shape_prior, "beta")) {
      stop("`shape_prior` must be \"beta\", a function of xi or NULL", call. = FALSE)
    }
    return(list(log_density = beta_shape_prior,
                name = "beta: xi + 0.5 ~ Beta(9, 6) (Martins & Stedinger)",
                range = c(-0.5, 0.5)))
  }
  if (!is.function(shape_prior)) {
    stop("`shape_prior` must be \"beta\", a function of xi or NULL", call. = FALSE)
  }
  log_density <- function(xi) {
    v <- shape_prior(xi)
    if (!is.numeric(v) || length(v) != 3L) {
      stop("the `shape_prior` function must return three numbers: the log density of xi ",
           "and its first and second derivatives", call. = FALSE)
    }
    if (!is.finite(v[[1L]])) return(c(-Inf, NA, NA))
    if (!all(is.finite(v))) {
      stop(sprintf("the `shape_prior` function gave non-finite derivatives at xi = %g", xi),
           call. = FALSE)
    }
    as.double(v)
  }
  list(log_density = log_density, name = "user function", range = c(-Inf, Inf))
}

# ---- the penalty of a problem ---------------------------------------------------

# A fit's penalty in its original coefficients: S (p x p, sum_k lambda_k
# S_k, or NULL) and the shape prior (shape_prior_spec(), or NULL) with the
# position of the shape's coefficient.  NULL when there is neither.
fit_penalty <- function(S = NULL, prior = NULL, xi_position = NULL) {
  if (is.null(S) && is.null(prior)) return(NULL)
  list(S = S, prior = prior, xi_position = xi_position)
}

# The penalty at internal coefficients theta of `prob` (which carries it
# as prob$penalty): list(value, grad, hess) as pp_objective() gives them,
# value Inf outside the prior's support.
penalty_objective <- function(theta, prob, deriv) {
  pen <- prob$penalty
  A <- prob$A
  beta <- drop(A %*% theta) + prob$c0
  held <- pen$held
  if (!is.null(held)) {
    # the coefficient held fixed is a row of zeros in A: it has no derivative
    k <- held$position
    beta <- append(beta, held$value, after = k - 1L)
    A <- rbind(A[seq_len(k - 1L), , drop = FALSE], 0, A[-seq_len(k - 1L), , drop = FALSE])
  }
  p <- length(theta)
  value <- 0
  grad <- if (deriv >= 1L) numeric(p)
  hess <- if (deriv >= 2L) matrix(0, p, p)
  if (!is.null(pen$S)) {
    # (1/2) beta' S beta, beta = A theta + c
    Sb <- drop(pen$S %*% beta)
    value <- value + sum(beta * Sb) / 2
    if (deriv >= 1L) grad <- grad + drop(crossprod(A, Sb))
    if (deriv >= 2L) hess <- hess + crossprod(A, pen$S %*% A)
  }
  if (!is.null(pen$prior)) {
    j <- pen$xi_position
    lp <- pen$prior$log_density(beta[[j]])
    if (!is.finite(lp[[1L]])) return(list(value = Inf, grad = NULL, hess = NULL))
    a_j <- A[j, ]
    value <- value - lp[[1L]]
    if (deriv >= 1L) grad <- grad - lp[[2L]] * a_j
    if (deriv >= 2L) hess <- hess - lp[[3L]] * outer(a_j, a_j)
  }
  list(value = value, grad = grad, hess = hess)
}

# The likelihood's objective `res` with the problem's penalty added.
add_penalty <- function(res, theta, prob, deriv) {
  if (!is.finite(res$value)) return(res)
  pen <- penalty_objective(theta, prob, deriv)
  if (!is.finite(pen$value)) return(pen)
  res$value <- res$value + pen$value
  if (deriv >= 1L) res$grad <- res$grad + pen$grad
  if (deriv >= 2L) res$hess <- res$hess + pen$hess
  res
}

# The penalty of a problem in which coefficient k is held at b (the
# profile of a coefficient, profile-coef.R).
held_penalty <- function(penalty, k, b) {
  if (is.null(penalty)) return(NULL)
  penalty$held <- list(position = k, value = b)
  penalty
}

# The penalty's value at a fit's coefficients (original coordinates).
penalty_value <- function(penalty, beta) {
  if (is.null(penalty)) return(0)
  value <- 0
  if (!is.null(penalty$S)) value <- value + drop(crossprod(beta, penalty$S %*% beta)) / 2
  if (!is.null(penalty$prior)) {
    value <- value - penalty$prior$log_density(beta[[penalty$xi_position]])[[1L]]
  }
  value
}

# The shape prior's checks against the fit's shape formula: a prior is for
# one constant shape.
check_shape_prior_design <- function(prior, X_xi) {
  if (is.null(prior)) return(invisible())
  constant <- ncol(X_xi) == 1L && all(X_xi[, 1L] == 1) && is.null(attr(X_xi, "offset"))
  if (!constant) {
    stop("`shape_prior` is a prior on one constant shape: it cannot be used with ",
         "covariates or an offset in the shape formula (use shape = ~ 1)", call. = FALSE)
  }
  invisible()
}

# The Hessian of the penalty in the original coefficients beta.
penalty_hessian <- function(penalty, beta) {
  p <- length(beta)
  H <- if (is.null(penalty$S)) matrix(0, p, p) else penalty$S
  if (!is.null(penalty$prior)) {
    j <- penalty$xi_position
    H[j, j] <- H[j, j] - penalty$prior$log_density(beta[[j]])[[3L]]
  }
  H
}
