# The negative log-likelihood as the optimiser sees it: value, gradient and
# Hessian in the coefficients of a "problem" (see pp_problem() in
# engine-problem.R),
# for any coefficient vector, including shapes at or near zero that the
# compiled kernels do not evaluate.
#
# A problem holds the kernel's view of the data: design matrices kX$mu,
# kX$sigma, kX$xi whose last column may be a fixed offset (coefficient held
# at 1), the observations relative to the threshold (threshold 0), npy and
# xi_min.

# Shapes with |xi_i| below xi_band are never passed to the kernel as they
# are: the kernel refuses |xi_i| < 1e-6, and just above that its second
# derivatives lose digits (terms such as 2 log(t) / xi^3 cancel, so a
# rounding of 1e-16 in log(t) costs 1e-16 / xi^3).  The likelihood is smooth
# through xi = 0, so such observations are evaluated at shifted shapes
# instead: with the symmetric average A(d) = (f(xi + d) + f(xi - d)) / 2
#   = f(xi) + f''(xi) d^2 / 2 + O(d^4),
# the extrapolation (4 A(d) - A(2 d)) / 3 = f(xi) + O(d^4) removes the d^2
# term (for the value, the gradient and the second derivatives alike).
# With d = xi_shift = 5e-4 every evaluated shape keeps |xi| >= d - xi_band =
# 2.5e-4, where the kernel's second derivatives still carry about 7
# significant digits, and the O(d^4) remainder is below that (checked
# against the exact limit in the tests).
xi_band <- 2.5e-4
xi_shift <- 5e-4

# The kernel's coefficient vector: the free coefficients with a 1 after each
# block that carries an offset column.
kernel_theta <- function(theta, prob) {
  b <- prob$blocks
  c(theta[b$mu], if (prob$offset[["mu"]]) 1,
    theta[b$sigma], if (prob$offset[["sigma"]]) 1,
    theta[b$xi], if (prob$offset[["xi"]]) 1)
}

# One kernel call on the rows `rows` (NULL for all), with every shape moved
# by `shift`; the shift rides on an extra column of ones in X_xi whose
# coefficient is `shift`.  deriv = 0: value; 1: value and gradient; 2: also
# the Hessian.  Gradient and Hessian are returned for the free coefficients.
kernel_call <- function(theta, prob, rows = NULL, shift = 0, deriv = 1L) {
  kX <- prob$kX
  X_mu <- kX$mu
  X_sigma <- kX$sigma
  X_xi <- kX$xi
  y <- prob$y
  if (!is.null(rows)) {
    X_mu <- X_mu[rows, , drop = FALSE]
    X_sigma <- X_sigma[rows, , drop = FALSE]
    X_xi <- X_xi[rows, , drop = FALSE]
    y <- y[rows]
  }
  theta_k <- kernel_theta(theta, prob)
  if (shift != 0) {
    X_xi <- cbind(X_xi, 1)
    theta_k <- c(theta_k, shift)
  }
  res <- if (deriv >= 2L) {
    kernel_hessian(theta_k, X_mu, X_sigma, X_xi, y, 0, prob$npy, prob$xi_min)
  } else {
    kernel_value(theta_k, X_mu, X_sigma, X_xi, y, 0, prob$npy, deriv >= 1L, prob$xi_min)
  }
  if (res$status == 2L) {
    stop("internal error: a shape inside the kernel's band reached the kernel",
         call. = FALSE)
  }
  if (res$status == 0L && deriv >= 1L) {
    free <- prob$free_pos
    res$grad <- res$grad[free]
    if (deriv >= 2L) res$hess <- res$hess[free, free, drop = FALSE]
  }
  res
}

# The shape of every observation (one number when the shape is constant).
problem_shapes <- function(theta, prob) {
  if (prob$xi_constant) return(theta[prob$blocks$xi])
  drop(prob$kX$xi %*% kernel_theta(theta, prob)[prob$kernel_blocks$xi])
}

# The objective at theta: list(value, grad, hess), with grad (deriv >= 1)
# and hess (deriv >= 2) for the free coefficients.  value is Inf (grad and
# hess NULL) outside the support of the model.  A problem with a penalty
# (smooth terms, a shape prior: penalties.R) gives the penalised negative
# log-likelihood.
pp_objective <- function(theta, prob, deriv = 1L) {
  res <- likelihood_objective(theta, prob, deriv)
  if (is.null(prob$penalty)) return(res)
  add_penalty(res, theta, prob, deriv)
}

# The negative log-likelihood alone, as pp_objective() gives it.
likelihood_objective <- function(theta, prob, deriv = 1L) {
  outside <- list(value = Inf, grad = NULL, hess = NULL)
  xi <- problem_shapes(theta, prob)
  if (!all(is.finite(xi))) return(outside)
  near <- abs(xi) < xi_band
  if (!any(near)) {
    res <- kernel_call(theta, prob, deriv = deriv)
    if (res$status != 0L) return(outside)
    return(list(value = res$value, grad = res$grad, hess = res$hess))
  }
  rows_near <- if (all(near)) NULL else which(near)
  shifted <- lapply(c(1, -1, 2, -2) * xi_shift, function(d) {
    kernel_call(theta, prob, rows_near, d, deriv)
  })
  if (any(vapply(shifted, function(r) r$status != 0L, TRUE))) return(outside)
  # (4 A(d) - A(2d)) / 3 with A(d) the mean of the evaluations at +d and -d
  extrapolate <- function(k) {
    if (is.null(shifted[[1]][[k]])) return(NULL)
    (2 * (shifted[[1]][[k]] + shifted[[2]][[k]]) -
       (shifted[[3]][[k]] + shifted[[4]][[k]]) / 2) / 3
  }
  res <- lapply(c(value = "value", grad = "grad", hess = "hess"), extrapolate)
  if (!is.null(rows_near)) {
    far <- kernel_call(theta, prob, which(!near), 0, deriv)
    if (far$status != 0L) return(outside)
    for (k in names(res)) {
      if (!is.null(res[[k]])) res[[k]] <- res[[k]] + far[[k]]
    }
  }
  res
}
