# Likelihoods adjusted for clusters (Chandler & Bate 2007): a fit to all
# exceedances of a dependent series, with contiguous clusters of rows (for
# example years) that are taken as independent of one another.
#
# With f the negative log-likelihood of the fit (independence likelihood),
# theta^ its minimum, H its Hessian there and U_c the gradient of f over the
# rows of cluster c, the sandwich covariance is
#   S = H^-1 V H^-1,  V = sum_c U_c U_c',
# and the adjusted negative log-likelihood f_A has the Hessian K = S^-1 =
# H V^-1 H at theta^:
#   vertical:   f_A(theta) = f^ + k(theta) (f(theta) - f^),
#               k = d' K d / d' H d,  d = theta - theta^;
#   horizontal: f_A(theta) = f(theta^ + C (theta - theta^)),  C' H C = K,
#               C = M_H^-1 M_K with M' M the matrix: the Cholesky factor
#               ("cholesky") or the symmetric square root ("spectral").
# Everything is kept in the original coefficients, and mapped to the
# engine's internal ones (theta = A theta_i + c) where it is used:
# C_i = A^-1 C A, H_i = A' H A, K_i = A' K A.

adjust_types <- c("cholesky", "vertical", "spectral")

# Fewer clusters than this leave the sandwich unreliable.
few_clusters <- 20L

# ---- the clusters of a fit's rows ------------------------------------------

# The values of the `cluster` argument as written (`expr`, substitute()):
# a column of `data` (bare or as a string), a one-sided formula evaluated
# in `data` (~ format(date, "%Y")), or the values themselves.
cluster_argument <- function(expr, data, env) {
  value <- column_argument(expr, data, env, "cluster")
  if (inherits(value, "formula")) {
    if (length(value) != 2L) {
      stop("`cluster` must be a one-sided formula such as ~ format(date, \"%Y\")", call. = FALSE)
    }
    value <- tryCatch(eval(value[[2L]], data, environment(value)), error = function(e) {
      stop(sprintf("`cluster` could not be evaluated: %s", conditionMessage(e)), call. = FALSE)
    })
  }
  value
}

# The clusters of the n rows of a fit, of which `dropped` were dropped for
# missing values: list(size (rows per cluster, in order), label (each
# cluster's value, as text)).  Clusters are contiguous runs of equal values.
check_clusters <- function(value, n, dropped = integer(0)) {
  if (is.null(value) || !is.null(dim(value)) || !is.atomic(value) ||
      length(value) != n) {
    stop(sprintf("`cluster` must give one value per row of the data (%d), not %d",
                 n, if (is.null(dim(value))) length(value) else NROW(value)), call. = FALSE)
  }
  if (length(dropped)) value <- value[-dropped]
  if (anyNA(value)) {
    stop(sprintf("`cluster` has missing values (row %d first): every row needs a cluster",
                 which(is.na(value))[[1L]]), call. = FALSE)
  }
  # runs of equal values, by comparing neighbours (no hashing of n values)
  codes <- if (is.factor(value)) as.integer(value) else value
  m <- length(codes)
  starts <- c(1L, which(codes[-1L] != codes[-m]) + 1L)
  first <- codes[starts]
  if (anyDuplicated(first)) {
    rows <- starts[first == first[[anyDuplicated(first)]]]
    stop(sprintf(paste("`cluster` must give contiguous groups of rows: cluster \"%s\" starts",
                       "at rows %d and %d, with other clusters between (sort the data by",
                       "time, or give a cluster per run)"),
                 as.character(value[[rows[[1L]]]]), rows[[1L]], rows[[2L]]), call. = FALSE)
  }
  if (length(starts) < 2L) {
    stop("`cluster` gives a single cluster: the adjustment needs many independent clusters",
         call. = FALSE)
  }
  list(size = diff(c(starts, length(value) + 1L)), label = as.character(value[starts]))
}

# ---- scores and the sandwich -------------------------------------------------

# The rows `rows` of a problem, as a problem of their own.
row_problem <- function(prob, rows) {
  prob$kX <- lapply(prob$kX, function(M) M[rows, , drop = FALSE])
  prob$y <- prob$y[rows]
  prob
}

# The gradient of f over the rows of each cluster (sizes `size`, in order)
# at internal coefficients theta: a matrix with a row per cluster.  The
# kernel's gradient of a cluster's rows is the exact sum of their
# contributions; shapes near zero go through pp_objective()'s
# extrapolation, as in the fit.
cluster_scores <- function(theta, prob, size) {
  last <- cumsum(size)
  first <- last - size + 1L
  U <- matrix(0, length(size), length(theta))
  near <- any(abs(problem_shapes(theta, prob)) < xi_band)
  theta_k <- kernel_theta(theta, prob)
  kX <- prob$kX
  for (k in seq_along(size)) {
    rows <- first[[k]]:last[[k]]
    grad <- if (near) {
      pp_objective(theta, row_problem(prob, rows), 1L)$grad
    } else {
      res <- kernel_value(theta_k, kX$mu[rows, , drop = FALSE], kX$sigma[rows, , drop = FALSE],
                          kX$xi[rows, , drop = FALSE], prob$y[rows], 0, prob$npy, TRUE,
                          prob$xi_min)
      if (res$status == 0L) res$grad[prob$free_pos]
    }
    if (is.null(grad)) stop("a cluster's rows lie outside the support at the estimate", call. = FALSE)
    U[k, ] <- grad
  }
  U
}

# The clusters of a fit with the data of `inputs` (X, y, threshold, npy,
# xi_min): its per-cluster scores, the sandwich and the adjustment `adjust`.
# A fit without a covariance matrix (on the shape's bound, not converged)
# keeps its clusters but has no sandwich and no adjustment.
fit_clusters <- function(fit, inputs, clusters, adjust) {
  p <- length(fit$coefficients)
  n_clusters <- length(clusters$size)
  out <- list(n = n_clusters, size = clusters$size, label = clusters$label, adjust = adjust)
  # (the scores sum to zero: V has rank below the number of clusters)
  if (n_clusters < few_clusters || n_clusters <= p) warn_few_clusters(n_clusters, p)
  if (!is.null(fit$vcov_note) || anyNA(fit$vcov)) {
    out$note <- "the fit has no covariance matrix, so no sandwich and no adjustment"
    return(out)
  }
  prob <- pp_problem(inputs$X, inputs$y, inputs$threshold, inputs$npy, inputs$xi_min)
  theta <- to_internal(unname(fit$coefficients), prob)
  U <- cluster_scores(theta, prob, clusters$size)
  A <- fit$internal$A
  A_inv <- solve(A, tol = 0)
  # scores in the original coefficients: U_i = A' U_o
  names <- names(fit$coefficients)
  out$scores <- U %*% A_inv
  dimnames(out$scores) <- list(clusters$label, names)
  B <- fit$internal$vcov
  # (kept in the internal coordinates too, where standard errors of
  # predictors do not cancel: predictor_se())
  out$internal_sandwich <- B %*% crossprod(U) %*% B
  out$sandwich <- A %*% out$internal_sandwich %*% t(A)
  out$meat <- crossprod(out$scores)
  out$hessian <- crossprod(A_inv, chol2inv(chol(B)) %*% A_inv)
  for (k in c("sandwich", "meat", "hessian")) dimnames(out[[k]]) <- list(names, names)
  adjustment_matrices(out)
}

# The adjusted Hessian K = S^-1 and, for the horizontal adjustments, the
# map C and its inverse; `note` says why there are none (a singular
# sandwich: fewer clusters than coefficients, or scores that do not vary).
adjustment_matrices <- function(cl) {
  S <- cl$sandwich
  R_S <- tryCatch(chol(S), error = function(e) NULL)
  if (is.null(R_S) || min(diag(R_S)) <= 1e-8 * max(diag(R_S))) {
    cl$note <- "the sandwich is singular (too few clusters for the coefficients), so there is no adjustment"
    return(cl)
  }
  K <- chol2inv(R_S)
  dimnames(K) <- dimnames(S)
  cl$adjusted_hessian <- K
  H <- cl$hessian
  root <- switch(cl$adjust,
                 cholesky = function(M) chol(M),
                 spectral = function(M) {
                   e <- eigen(M, symmetric = TRUE)
                   e$vectors %*% (sqrt(e$values) * t(e$vectors))
                 },
                 vertical = NULL)
  if (!is.null(root)) {
    # C = M_H^-1 M_K, so that C' H C = M_K' M_K = K
    cl[["map"]] <- solve(root(H), root(K))
    cl$map_inverse <- solve(cl[["map"]])
  }
  cl
}

warn_few_clusters <- function(n_clusters, p) {
  message <- sprintf(paste(
    "pp_fit: %d clusters for %d coefficients: the sandwich covariance is %s and the",
    "cluster-adjusted intervals with it; give more clusters (a finer grouping whose",
    "clusters are still nearly independent, such as seasons instead of years, or a",
    "longer record), or decluster the series and fit without `cluster`"),
    n_clusters, p, if (n_clusters <= p) "singular" else "unreliable")
  warning(structure(class = c("pp_few_clusters", "warning", "condition"),
                    list(message = message, call = NULL)))
}

# The fit with the clusters given by `value` (one per row of the data
# before NA rows were dropped), computed from the fit's own data.
attach_clusters <- function(fit, inputs, value, adjust) {
  clusters <- check_clusters(value, inputs$n_all, as.integer(inputs$dropped))
  fit$cluster <- fit_clusters(fit, inputs, clusters, adjust)
  fit
}

# Whether a fit's intervals are adjusted for clusters.
is_adjusted <- function(fit) !is.null(fit$cluster$adjusted_hessian)

# ---- the adjusted likelihood in a problem's internal coordinates -----------

# The adjustment of `cl` (a fit's clusters) in the internal coordinates of
# `prob`, centred at the internal optimum theta: list(type, theta, value
# (f^), H, K (the Hessians of f and f_A), map and map_inverse (horizontal)).
# NULL for a fit without adjustment.
internal_adjustment <- function(cl, prob, theta, value) {
  if (is.null(cl$adjusted_hessian)) return(NULL)
  A <- prob$A
  out <- list(type = cl$adjust, theta = theta, value = value,
              H = crossprod(A, cl$hessian %*% A), K = crossprod(A, cl$adjusted_hessian %*% A))
  if (!is.null(cl[["map"]])) {
    out[["map"]] <- prob$A_inv %*% cl[["map"]] %*% A
    out$map_inverse <- prob$A_inv %*% cl$map_inverse %*% A
  }
  out
}

# f_A as an objective (theta, deriv) -> list(value, grad, hess), from f
# (`objective`, the fit's) and the adjustment `adj` (internal_adjustment()).
adjusted_objective <- function(adj, objective) {
  force(objective)
  theta_hat <- adj$theta
  if (!is.null(adj[["map"]])) {
    C <- adj[["map"]]
    return(function(theta, deriv = 1L) {
      res <- objective(theta_hat + drop(C %*% (theta - theta_hat)), deriv)
      if (!is.finite(res$value)) return(res)
      if (deriv >= 1L) res$grad <- drop(crossprod(C, res$grad))
      if (deriv >= 2L) res$hess <- crossprod(C, res$hess %*% C)
      res
    })
  }
  H <- adj$H
  K <- adj$K
  f_hat <- adj$value
  function(theta, deriv = 1L) {
    d <- theta - theta_hat
    Hd <- drop(H %*% d)
    Kd <- drop(K %*% d)
    b <- sum(d * Hd)
    if (!(b > 0)) {
      # at the optimum: f_A = f^, grad 0, hess K
      return(list(value = f_hat, grad = if (deriv >= 1L) 0 * d,
                  hess = if (deriv >= 2L) K))
    }
    res <- objective(theta, deriv)
    if (!is.finite(res$value)) return(res)
    k <- sum(d * Kd) / b
    delta <- res$value - f_hat
    out <- list(value = f_hat + k * delta)
    if (deriv >= 1L) {
      # grad k = 2 (K d - k H d) / b
      gk <- 2 * (Kd - k * Hd) / b
      out$grad <- k * res$grad + delta * gk
      if (deriv >= 2L) {
        # hess k = 2 (K - k H - H d gk' - gk d' H) / b
        hk <- 2 * (K - k * H - tcrossprod(Hd, gk) - tcrossprod(gk, Hd)) / b
        out$hess <- k * res$hess + tcrossprod(res$grad, gk) + tcrossprod(gk, res$grad) +
          delta * hk
      }
    }
    out
  }
}

# A constraint g composed with the horizontal adjustment's map: the
# profile of g under f_A is the profile of g(theta^ + C^-1 (phi - theta^))
# under f, so the solver keeps the fit's own likelihood, its support and
# the shape's bound, and g alone changes.  NULL adj: g itself.
adjusted_constraint <- function(adj, constraint) {
  force(constraint)
  if (is.null(adj) || is.null(adj$map_inverse)) return(constraint)
  theta_hat <- adj$theta
  Ci <- adj$map_inverse
  function(theta, deriv = 2L) {
    res <- constraint(theta_hat + drop(Ci %*% (theta - theta_hat)), deriv)
    if (is.null(res)) return(NULL)
    if (deriv >= 1L) res$grad <- drop(crossprod(Ci, res$grad))
    if (deriv >= 2L) res$hess <- crossprod(Ci, res$hess %*% Ci)
    res
  }
}

# ---- minima of the adjusted likelihood on affine sets -------------------------

# The minimum of `objective` over theta = theta0 + Z eta (eta from `eta`):
# Newton's method in eta with halved steps, the Hessian moved towards its
# diagonal where it is not positive definite.  list(theta, value,
# converged).
affine_minimum <- function(objective, theta0, Z, eta = numeric(ncol(Z)), max_iter = 100L) {
  at <- function(eta) theta0 + drop(Z %*% eta)
  cur <- objective(at(eta), 2L)
  if (!is.finite(cur$value)) return(list(theta = at(eta), value = Inf, converged = FALSE))
  for (it in seq_len(max_iter)) {
    g <- drop(crossprod(Z, cur$grad))
    if (!length(g)) return(list(theta = at(eta), value = cur$value, converged = TRUE))
    Hz <- crossprod(Z, cur$hess %*% Z)
    step <- NULL
    for (ridge in c(0, 10^(-8:4))) {
      R <- tryCatch(chol(Hz + ridge * diag(pmax(abs(diag(Hz)), 1e-12), length(g))),
                    error = function(e) NULL)
      if (!is.null(R)) {
        step <- -backsolve(R, forwardsolve(t(R), g))
        break
      }
    }
    if (is.null(step)) break
    decrement <- -sum(g * step)
    if (decrement < 1e-12) {
      return(list(theta = at(eta), value = cur$value, converged = TRUE))
    }
    t <- 1
    repeat {
      nxt <- objective(at(eta + t * step), 2L)
      if (is.finite(nxt$value) && nxt$value <= cur$value - 1e-4 * t * decrement) break
      t <- t / 2
      if (t < 1e-10) return(list(theta = at(eta), value = cur$value, converged = decrement < 1e-8))
    }
    eta <- eta + t * step
    cur <- nxt
  }
  list(theta = at(eta), value = cur$value, converged = FALSE)
}

# The point at b of the adjusted profile of the linear function a' theta
# (internal coefficients, g = a' theta + offset) from `start`: f_A minimised
# on {a' theta + offset = b}.  list(D (the adjusted deviance), theta), or
# NULL when the minimisation fails.
adjusted_linear_point <- function(ctx, a, offset, b, start) {
  Z <- qr.Q(qr(a), complete = TRUE)[, -1L, drop = FALSE]
  theta0 <- a * (b - offset) / sum(a^2)
  m <- affine_minimum(ctx$adjusted_objective, theta0, Z, drop(crossprod(Z, start - theta0)))
  if (!m$converged) return(NULL)
  list(D = 2 * (m$value - ctx$value), theta = m$theta)
}

# ---- update(fit, cluster = , adjust = ) --------------------------------------

# The fit with the clusters or adjustment of `extras` (the arguments of
# update() as written, evaluated in `env` and the fit's data frame), from
# the fit's own data: the estimate does not change.
update_clusters <- function(fit, extras, call, env) {
  adjust <- if ("adjust" %in% names(extras)) {
    match.arg(eval(extras$adjust, env), adjust_types)
  } else if (!is.null(fit$cluster)) fit$cluster$adjust else adjust_types[[1L]]
  fit$call <- call
  if ("cluster" %in% names(extras)) {
    data <- fit_data_frame(fit)
    value <- cluster_argument(extras$cluster, data, env)
    if (is.null(value)) {
      fit$cluster <- NULL
      return(fit)
    }
    inputs <- list(X = fit$X, y = fit$y, threshold = fit$threshold, npy = fit$npy,
                   xi_min = fit$xi_min, n_all = fit$n_all, dropped = fit$na.action)
    return(attach_clusters(fit, inputs, value, adjust))
  }
  if (!is.null(fit$cluster)) {
    cl <- fit$cluster
    cl$adjust <- adjust
    cl[c("adjusted_hessian", "map", "map_inverse", "note")] <- NULL
    fit$cluster <- if (!is.null(cl$sandwich)) adjustment_matrices(cl) else cl
  }
  fit
}

# The adjusted negative log-likelihood of a fit with clusters at original
# coefficients theta, on the scale of the fit's value (the tests' and the
# benches' view of f_A).
adjusted_nll <- function(fit, theta, deriv = 0L) {
  d <- likelihood_data(fit_data(fit))
  prob <- pp_problem(d$X, d$y, d$threshold, d$npy, d$xi_min)
  theta_hat <- to_internal(unname(fit$coefficients), prob)
  f <- function(th, deriv) pp_objective(th, prob, deriv)
  adj <- internal_adjustment(fit$cluster, prob, theta_hat, f(theta_hat, 0L)$value)
  if (is.null(adj)) stop("the fit has no adjustment for clusters", call. = FALSE)
  res <- adjusted_objective(adj, f)(to_internal(unname(theta), prob), deriv)
  res$value <- res$value + prob$n_exceed * prob$log_s
  # back to the original coefficients: grad_o = A^-T grad_i
  if (deriv >= 1L) res$grad <- drop(crossprod(prob$A_inv, res$grad))
  if (deriv >= 2L) res$hess <- crossprod(prob$A_inv, res$hess %*% prob$A_inv)
  res
}

# One line for print() and summary(): the clusters and what they adjust;
# NULL for a fit without clusters.
cluster_description <- function(cl) {
  if (is.null(cl)) return(NULL)
  if (!is.null(cl$note)) return(sprintf("%d clusters: %s", cl$n, cl$note))
  sprintf("%d clusters: standard errors from the sandwich, profile intervals and tests from the %s-adjusted likelihood",
          cl$n, cl$adjust)
}
