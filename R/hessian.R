# pp_hessian() (exported): the Hessian of the negative log-likelihood in the
# coefficients for given design matrices, through the engine's objective.

# Exported: the Hessian at any theta for given design matrices (documented in
# man/pp_hessian.Rd).  u may be one threshold or one per observation; shapes
# near zero are handled as in pp_objective().
pp_hessian <- function(theta, X_mu, X_sigma, X_xi, y, u, npy, xi_min = -1) {
  X <- list(mu = X_mu, sigma = X_sigma, xi = X_xi)
  for (a in names(X)) {
    if (!is.matrix(X[[a]]) || !is.numeric(X[[a]])) {
      stop(sprintf("`X_%s` must be a numeric matrix", a), call. = FALSE)
    }
    if (nrow(X[[a]]) != length(y)) {
      stop(sprintf("`X_%s` must have one row per observation (%d), not %d",
                   a, length(y), nrow(X[[a]])), call. = FALSE)
    }
    storage.mode(X[[a]]) <- "double"
  }
  p <- vapply(X, ncol, 1L)
  if (!is.numeric(theta) || length(theta) != sum(p)) {
    stop(sprintf("`theta` must be numeric of length %d (the design columns)",
                 sum(p)), call. = FALSE)
  }
  if (!is.numeric(u) || !(length(u) %in% c(1L, length(y)))) {
    stop("`u` must be one threshold or one per observation", call. = FALSE)
  }
  check_npy(npy)
  check_xi_min(xi_min)
  prob <- pp_problem(X, as.double(y), as.double(u), npy, xi_min, scaling = FALSE)
  coef_names <- names(theta)
  theta <- as.double(theta)
  res <- pp_objective(theta, prob, 2L)
  if (!is.finite(res$value)) {
    stop("`theta` lies outside the support of the model for these data",
         call. = FALSE)
  }
  H <- res$hess
  if (!is.null(coef_names)) dimnames(H) <- list(coef_names, coef_names)
  H
}
