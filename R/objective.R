# The negative log-likelihood of a point-process model as the fitting code
# sees it: value, gradient and (on request) the six per-observation second
# derivatives, for any coefficient vector theta, including shapes at or near
# zero that the compiled kernels do not evaluate.
#
# A "model" is the list built by new_pp_model(): the design matrices X (mu,
# sigma, xi), the observations y, the per-observation threshold, npy, xi_min,
# and the kernel's view of y and the location design (see kernel_inputs()).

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

# What the kernel is given.  A threshold given as one number goes in as is.
# A threshold given per observation, u_i, is moved to a common threshold 0:
# y'_i = y_i - u_i, and X_mu gains a column -u_i whose coefficient is held
# at 1, so mu'_i = mu_i - u_i.  The standardised distances (u - mu_i)/sigma_i
# and (y_i - mu_i)/sigma_i, and which observations exceed, are unchanged, so
# value, gradient and per-observation derivatives are those of the model
# with varying threshold.
kernel_inputs <- function(X_mu, y, threshold, per_observation) {
  if (!per_observation) {
    list(X_mu = X_mu, y = y, u = threshold[1L], offset = FALSE)
  } else {
    list(X_mu = cbind(X_mu, -threshold), y = y - threshold, u = 0,
         offset = TRUE)
  }
}

# One kernel call on the rows `rows` (NULL for all), with every shape moved
# by `shift`; the shift rides on an extra column of ones in X_xi whose
# coefficient is `shift`.  Returns the kernel's list with "grad" mapped back
# to theta (the fixed offset and shift entries dropped).
kernel_call <- function(theta, model, rows = NULL, shift = 0, hessian = FALSE) {
  k <- model$kernel
  p <- model$n_par
  X_mu <- k$X_mu
  X_sigma <- model$X$sigma
  X_xi <- model$X$xi
  y <- k$y
  if (!is.null(rows)) {
    X_mu <- X_mu[rows, , drop = FALSE]
    X_sigma <- X_sigma[rows, , drop = FALSE]
    X_xi <- X_xi[rows, , drop = FALSE]
    y <- y[rows]
  }
  i_mu <- seq_len(p[["mu"]])
  i_sigma <- p[["mu"]] + seq_len(p[["sigma"]])
  i_xi <- p[["mu"]] + p[["sigma"]] + seq_len(p[["xi"]])
  theta_k <- c(theta[i_mu], if (k$offset) 1, theta[i_sigma], theta[i_xi])
  if (shift != 0) {
    X_xi <- cbind(X_xi, 1)
    theta_k <- c(theta_k, shift)
  }
  res <- if (hessian) {
    .Call("_qelvorn_nhpp_hess_cpp", theta_k, X_mu, X_sigma, X_xi, y, k$u,
          model$npy, model$xi_min, PACKAGE = "qelvorn")
  } else {
    .Call("_qelvorn_nhpp_eval_cpp", theta_k, X_mu, X_sigma, X_xi, y, k$u,
          model$npy, TRUE, model$xi_min, PACKAGE = "qelvorn")
  }
  if (res$status == 2L) {
    stop("internal error: a shape inside the kernel's band reached the kernel",
         call. = FALSE)
  }
  if (res$status == 0L) {
    # position of each theta entry in theta_k
    pos <- c(i_mu, p[["mu"]] + k$offset + seq_len(p[["sigma"]] + p[["xi"]]))
    res$grad <- res$grad[pos]
  }
  res
}

hess_names <- c("hmm", "hms", "hmx", "hss", "hsx", "hxx")

# The objective at theta: list(value, grad, h) where h (only with
# hessian = TRUE) is the list of the six per-observation second derivatives
# over all n observations.  value is Inf (grad and h NULL) outside the
# support of the model.
pp_objective <- function(theta, model, hessian = FALSE) {
  outside <- list(value = Inf, grad = NULL, h = NULL)
  xi <- drop(model$X$xi %*% theta[model$blocks$xi])
  if (!all(is.finite(xi))) return(outside)
  near <- abs(xi) < xi_band
  if (!any(near)) {
    res <- kernel_call(theta, model, hessian = hessian)
    if (res$status != 0L) return(outside)
    return(list(value = res$value, grad = res$grad,
                h = if (hessian) res[hess_names]))
  }
  rows_near <- if (all(near)) NULL else which(near)
  shifted <- lapply(c(1, -1, 2, -2) * xi_shift, function(d) {
    kernel_call(theta, model, rows_near, d, hessian)
  })
  if (any(vapply(shifted, function(r) r$status != 0L, TRUE))) return(outside)
  # (4 A(d) - A(2d)) / 3 with A(d) the mean of the evaluations at +d and -d
  extrapolate <- function(k) {
    (2 * (shifted[[1]][[k]] + shifted[[2]][[k]]) -
       (shifted[[3]][[k]] + shifted[[4]][[k]]) / 2) / 3
  }
  value <- extrapolate("value")
  grad <- extrapolate("grad")
  h <- if (hessian) lapply(stats::setNames(hess_names, hess_names), extrapolate)
  if (!is.null(rows_near)) {
    far <- kernel_call(theta, model, which(!near), 0, hessian)
    if (far$status != 0L) return(outside)
    value <- value + far$value
    grad <- grad + far$grad
    if (hessian) {
      h <- Map(function(a, b) {
        full <- numeric(length(near))
        full[near] <- a
        full[!near] <- b
        full
      }, h, far[hess_names])
    }
  }
  list(value = value, grad = grad, h = h)
}
