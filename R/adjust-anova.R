# The adjusted likelihood-ratio test of nested fits with clusters
# (Chandler & Bate 2007, section 3.5): with f_A the adjusted negative
# log-likelihood of the larger fit, the statistic is
#   2 { min over the smaller model of f_A  -  f_A(theta^) },
# the smaller model being the affine set of the larger one's coefficients
# that reproduces its predictors, compared with chi^2 on the difference in
# the number of coefficients.  (Two fits adjusted separately would give the
# unadjusted statistic back.)

# The smaller fit's model inside the larger one's coefficients: theta =
# q + P beta for the smaller fit's coefficients beta (X_big P = X_small
# block by block, and X_big q the difference of their offsets).
nested_map <- function(small, big) {
  blocks_b <- coef_blocks(big$n_par)
  blocks_s <- coef_blocks(small$n_par)
  P <- matrix(0, sum(big$n_par), sum(small$n_par))
  q <- numeric(sum(big$n_par))
  for (a in names(blocks_b)) {
    Xb <- big$X[[a]]
    if (!ncol(Xb)) next
    qx <- qr(Xb)
    if (ncol(small$X[[a]])) {
      P[blocks_b[[a]], blocks_s[[a]]] <- qr.coef(qx, small$X[[a]])
    }
    shift <- rep_len(design_offset(small$X[[a]]) - design_offset(Xb), nrow(Xb))
    if (any(shift != 0)) q[blocks_b[[a]]] <- qr.coef(qx, shift)
  }
  list(P = P, q = q)
}

# The adjusted statistic of the smaller fit `small` nested in `big` (a fit
# with an adjustment for clusters): list(chisq, converged).
adjusted_chisq <- function(small, big) {
  d <- likelihood_data(fit_data(big))
  prob <- pp_problem(d$X, d$y, d$threshold, d$npy, d$xi_min)
  theta_hat <- to_internal(unname(big$coefficients), prob)
  f <- function(th, deriv) pp_objective(th, prob, deriv)
  f_hat <- f(theta_hat, 0L)$value
  adj <- internal_adjustment(big$cluster, prob, theta_hat, f_hat)
  objective <- adjusted_objective(adj, f)
  nm <- nested_map(small, big)
  # internal coordinates: theta_i = A^-1 (q + P beta - c)
  theta0 <- drop(prob$A_inv %*% (nm$q - prob$c0))
  Z <- prob$A_inv %*% nm$P
  m <- affine_minimum(objective, theta0, Z, unname(small$coefficients))
  list(chisq = 2 * (m$value - f_hat), converged = m$converged)
}

# The adjusted statistics of a sequence of nested fits (smallest first):
# list(chisq (NA first), heading), or NULL when no fit has clusters.  The
# larger fit of each pair gives the adjustment; the smaller one, if it has
# clusters, must have the same.
cluster_chisq <- function(fits, labels) {
  has <- vapply(fits, function(f) !is.null(f$cluster), TRUE)
  if (!any(has)) return(NULL)
  chisq <- rep(NA_real_, length(fits))
  for (k in seq_along(fits)[-1L]) {
    big <- fits[[k]]
    small <- fits[[k - 1L]]
    if (!is_adjusted(big)) {
      stop(sprintf("%s has no adjustment for clusters (%s): the adjusted test takes the larger fit's; give it `cluster`",
                   labels[k], if (is.null(big$cluster)) "no `cluster`" else big$cluster$note),
           call. = FALSE)
    }
    if (!is.null(small$cluster) && !identical(small$cluster$size, big$cluster$size)) {
      stop(sprintf("%s and %s have different `cluster`s", labels[k - 1L], labels[k]), call. = FALSE)
    }
    res <- adjusted_chisq(small, big)
    if (!res$converged) {
      warning(sprintf("the adjusted likelihood of %s restricted to %s did not reach its minimum",
                      labels[k], labels[k - 1L]), call. = FALSE)
    }
    chisq[[k]] <- res$chisq
  }
  cl <- fits[[length(fits)]]$cluster
  list(chisq = chisq,
       heading = sprintf("Chisq: adjusted for %d clusters (Chandler & Bate, %s adjustment of the larger fit's likelihood)\n",
                         cl$n, cl$adjust))
}
