# The boundary with the compiled library: every .Call of the package is in
# this file, each in a thin function that passes its arguments as they are.
# The routines convert their arguments (from the last to the first), check
# their sizes and give R errors; see README.md for the four contracts.

# nhpp_eval_cpp: the negative log-likelihood of the design matrices at the
# coefficients theta (and its gradient when `gradient` is TRUE); status 0
# (value, grad), 1 (outside the support, value 1e9) or 2 (a shape not finite
# or within 1e-6 of zero).
kernel_value <- function(theta, X_mu, X_sigma, X_xi, y, u, npy, gradient, xi_min) {
  .Call("_qelvorn_nhpp_eval_cpp", theta, X_mu, X_sigma, X_xi, y, u, npy,
        gradient, xi_min, PACKAGE = "qelvorn")
}

# nhpp_hess_theta_cpp: value, gradient and the p x p Hessian in theta,
# summed inside one pass (no per-observation vectors).  The Hessian is
# returned as `hess`, the name the engine gives it.
kernel_hessian <- function(theta, X_mu, X_sigma, X_xi, y, u, npy, xi_min) {
  res <- .Call("_qelvorn_nhpp_hess_theta_cpp", theta, X_mu, X_sigma, X_xi, y, u,
               npy, xi_min, PACKAGE = "qelvorn")
  if (res$status == 0L) names(res)[names(res) == "hessian"] <- "hess"
  res
}

# marg_paths_cpp: G (and dG/dz when `deriv` is TRUE) of every whole block of
# block_len consecutive observations at the single level z.  (The library
# calls a block a path.)
kernel_block_max <- function(z, mu, sigma, xi, block_len, npy, deriv) {
  .Call("_qelvorn_marg_paths_cpp", as.double(z), as.double(mu), as.double(sigma),
        as.double(xi), as.integer(block_len), as.double(npy), isTRUE(deriv),
        PACKAGE = "qelvorn")
}
