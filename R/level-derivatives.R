# Derivatives of a block's return level in the coefficients: the gradient
# for delta-method standard errors, gradient and Hessian for the profile
# likelihood of return levels.
#
# The block's level z solves S(z; theta) = s*, S = sum_j t_j,
# t_j = (1 + xi_j h_j)^(-1/xi_j), h_j = (z - mu_j) / sigma_j.  Differentiating
# the equation once and twice (implicit function theorem):
#   z_theta = -S_theta / S_z,
#   z_theta,theta = -(S_theta,theta + S_theta,z z_theta' + z_theta S_theta,z'
#                     + S_zz z_theta z_theta') / S_z.
# S and its derivatives come from the compiled routine block_terms_cpp
# (kernel_block_terms()), which sums them row by row without per-row vectors.

# S at the level z of the block with design rows Xb (list mu, sigma, xi,
# offsets carried as parameters_at() reads them) at the coefficients theta,
# each row counted weight times (NULL: once), with its derivatives up to
# order deriv: list(S, S_z, S_zz, S_theta, S_theta_z, S_theta_theta), the
# entries beyond deriv NULL.  Rows above a negative shape's upper end point
# add 0; NULL when z lies below a row's lower end point (S infinite).
# `pars` (parameters_at(theta, Xb)) may be given when the caller has it.
block_term_sums <- function(z, theta, Xb, weight = NULL, deriv = 2L,
                            pars = parameters_at(theta, Xb)) {
  res <- kernel_block_terms(z, pars$mu, pars$sigma, pars$xi,
                            if (is.null(weight)) numeric(0) else weight,
                            Xb$mu, Xb$sigma, Xb$xi, as.integer(deriv))
  if (res$status != 0L) return(NULL)
  list(S = res$S, S_z = res$S_z, S_zz = res$S_zz, S_theta = res$grad,
       S_theta_z = res$grad_z, S_theta_theta = res$hess)
}

# dz/dtheta at the level z of the block with design rows Xb at the
# coefficients theta, where the kernel gave G(z) and dG/dz:
#   dz/dtheta = -(dG/dtheta) / (dG/dz),  dG/dtheta = -(G / npy) dS/dtheta.
level_gradient <- function(z, G, dG, Xb, theta, npy) {
  s <- block_term_sums(z, theta, Xb, deriv = 1L)
  if (is.null(s)) return(rep(NA_real_, length(theta)))
  dG_dtheta <- -(G / npy) * s$S_theta
  -dG_dtheta / dG
}

# Gradient and Hessian of the level z of the block (rows Xb, each counted
# weight times) in theta, at its level z.  NULL when z is below the lower
# end point of a row or S does not fall with z.
level_derivatives <- function(z, theta, Xb, weight = NULL, pars = parameters_at(theta, Xb)) {
  s <- block_term_sums(z, theta, Xb, weight, 2L, pars)
  if (is.null(s) || !(s$S_z < 0)) return(NULL)
  z_t <- -s$S_theta / s$S_z
  cross <- tcrossprod(s$S_theta_z, z_t)
  z_tt <- -(s$S_theta_theta + cross + t(cross) + s$S_zz * tcrossprod(z_t)) / s$S_z
  list(gradient = z_t, hessian = (z_tt + t(z_tt)) / 2)
}
