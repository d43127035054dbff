# The objective and gradient as a user would write them in vectorised R, for
# comparison with the kernels: the same formulas and tests, with an n-vector
# for every intermediate.  d holds X_mu, X_sigma, X_xi, y and u.
plain_r_objective <- function(theta, d, npy, xi_min, grad = FALSE) {
  p <- c(ncol(d$X_mu), ncol(d$X_sigma), ncol(d$X_xi))
  block <- split(seq_len(sum(p)), rep(1:3, p))
  mu <- drop(d$X_mu %*% theta[block[[1]]])
  ls <- drop(d$X_sigma %*% theta[block[[2]]])
  xi <- drop(d$X_xi %*% theta[block[[3]]])
  if (any(!is.finite(xi) | abs(xi) < 1e-6)) return(list(status = 2L))
  invalid <- list(status = 1L, value = 1e9)
  sigma <- exp(ls)
  if (any(!is.finite(mu) | !is.finite(sigma) | sigma <= 0 | xi < xi_min - 1e-10)) return(invalid)
  z_u <- (d$u - mu) / sigma
  t_u <- xi * z_u + 1
  if (any(!is.finite(t_u) | (xi > 0 & t_u <= 0))) return(invalid)
  rate <- t_u > 0
  L_u <- log(ifelse(rate, t_u, 1))
  r <- ifelse(rate, exp(-L_u / xi), 0)
  exc <- d$y > d$u & !is.na(d$y)
  z_y <- (d$y[exc] - mu[exc]) / sigma[exc]
  t_y <- xi[exc] * z_y + 1
  if (any(!is.finite(t_y) | t_y <= 0)) return(invalid)
  L_y <- log(t_y)
  c_y <- 1 / xi[exc] + 1
  value <- sum(r) / npy - sum(-ls[exc] - c_y * L_y)
  if (!grad) return(list(status = 0L, value = value))
  d_mu <- r / t_u / sigma / npy
  d_ls <- r / t_u * z_u / npy
  d_xi <- (L_u / (xi * xi) - z_u / (t_u * xi)) * r / npy
  d_mu[exc] <- d_mu[exc] - (xi[exc] + 1) / t_y / sigma[exc]
  d_ls[exc] <- d_ls[exc] + (1 - (xi[exc] + 1) / t_y * z_y)
  d_xi[exc] <- d_xi[exc] + (-L_y / xi[exc]^2 + z_y * c_y / t_y)
  g <- c(crossprod(d$X_mu, d_mu), crossprod(d$X_sigma, d_ls), crossprod(d$X_xi, d_xi))
  list(status = 0L, value = value, grad = g)
}
