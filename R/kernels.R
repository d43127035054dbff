# The boundary with the compiled library: every .Call of the package is in
# this file, each in a thin function that passes its arguments as they are.
# The routines convert their arguments (from the last to the first), check
# their sizes and give R errors; see README.md for the six contracts.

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

# block_terms_cpp: the rate sum S = sum_j weight_j t_j(z) of a block's rows
# (parameters mu, sigma, xi; design rows X_mu, X_sigma, X_xi; weight of
# length 0 for weights of 1) and, for deriv = 1 and 2, its derivatives in z
# and in theta: status 0 (S; S_z, grad; S_zz, grad_z, hess) or 1 (z below a
# row's lower end point, S = Inf).
kernel_block_terms <- function(z, mu, sigma, xi, weight, X_mu, X_sigma, X_xi, deriv) {
  .Call("_qelvorn_block_terms_cpp", z, mu, sigma, xi, weight, X_mu, X_sigma, X_xi,
        deriv, PACKAGE = "qelvorn")
}

# third_derivs_cpp: the ten third derivatives of each observation's
# contribution in (mu, log sigma, xi), an n x 10 matrix `d3` (columns mmm,
# mms, mmx, mss, msx, mxx, sss, ssx, sxx, xxx): status 0, or 1 outside the
# support.  mu, sigma, xi and u have length 1 or length(y).
kernel_third_derivs <- function(mu, sigma, xi, y, u, npy) {
  .Call("_qelvorn_third_derivs_cpp", mu, sigma, xi, y, u, npy, PACKAGE = "qelvorn")
}
