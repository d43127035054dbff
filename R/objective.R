# The negative log-likelihood of a point-process model as the fitting code
# sees it: value, gradient and (on request) the six per-observation second
# derivatives, for any coefficient vector theta, including shapes at or near
# zero that the compiled kernels do not evaluate.
#
# A "model" is the list built by pp_model(): the design matrices X (mu,
# sigma, xi), the observations y, the per-observation threshold, npy, xi_min,
# and the kernel's view of y and the location design (see kernel_inputs()).

# Shapes with |xi_i| below xi_band are never passed to the kernel as they
# are: the kernel refuses |xi_i| < 1e-6, and just above that its second
# derivatives lose digits (terms such as 2 log(t) / xi^3 cancel; a rounding
# of 1e-16 in log(t) costs 1e-16 / xi^3).  Such observations are evaluated
# at xi_i + xi_shift and xi_i - xi_shift and the two results averaged; the
# likelihood is smooth through xi = 0, so the average is exact to
# O(xi_shift^2).  |xi_i +- xi_shift| >= xi_shift - xi_band = 5e-5 keeps the
# evaluated shapes well away from the kernel's band.
xi_band <- 5e-5
xi_shift <- 1e-4

# What the kernel is given.  One threshold for all observations goes in as
# is.  One threshold per observation u_i is moved to a common threshold 0:
# y'_i = y_i - u_i, and X_mu gains a column -u_i whose coefficient is held
# at 1, so mu'_i = mu_i - u_i.  The standardised distances (u - mu_i)/sigma_i
# and (y_i - mu_i)/sigma_i, and which observations exceed, are unchanged, so
# value, gradient and per-observation derivatives are those of the model
# with varying threshold.
kernel_inputs <- function(X_mu, y, threshold) {
  if (all(threshold == threshold[1L])) {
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
  up <- kernel_call(theta, model, rows_near, +xi_shift, hessian)
  down <- kernel_call(theta, model, rows_near, -xi_shift, hessian)
  if (up$status != 0L || down$status != 0L) return(outside)
  value <- (up$value + down$value) / 2
  grad <- (up$grad + down$grad) / 2
  h <- if (hessian) Map(function(a, b) (a + b) / 2, up[hess_names],
                        down[hess_names])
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
