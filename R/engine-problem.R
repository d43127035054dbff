# The engine's problem: the data of a point-process model in internal
# coordinates where the problem is well scaled, whatever the units of the
# data and covariates, and the maps between those and the original
# coefficients.
#
# Internal coordinates.  The observations are taken relative to the
# threshold and divided by a scale s (the median excess):
#   y'_i = (y_i - u_i) / s,  mu'_i = (mu_i - u_i) / s,  sigma'_i = sigma_i / s,
# so that every threshold is 0.  Each design matrix X_a is replaced by
# X'_a = X_a M_a, whose columns are the intercept (kept as a column of ones)
# and the other columns centred, scaled and orthogonalised (a Cholesky
# factor of their correlation matrix), so that t(X'_a) X'_a = n I.  With
# theta' the coefficients of X'_a, the original ones are theta = A theta' + c
# (A block-diagonal from the M_a and s; c from the constants that the
# intercepts absorb).  Constant parts of the predictors (-u / s for the
# location, -log s for the log-scale, given offsets) go into the intercept
# when there is one and into a fixed column (coefficient 1) otherwise.
# Newton's method is affine invariant in exact arithmetic; these coordinates
# make it so in floating point, and the negative log-likelihood changes only
# by the constant n_exceed * log(s).

# ---- design scaling ---------------------------------------------------------

rank_deficient <- function(parameter) {
  stop(sprintf("the %s design matrix is rank deficient", parameter), call. = FALSE)
}

# X' = X M for one design matrix: list(X = X', M, intercept = the column of
# ones in X' (integer(0) when there is none)).
design_map <- function(X, parameter) {
  n <- nrow(X)
  p <- ncol(X)
  if (p == 0L) return(list(X = X, M = matrix(0, 0L, 0L), intercept = integer(0)))
  first <- X[1L, ]
  constant <- constant_columns(X)
  if (sum(constant) > 1L || any(constant & first == 0)) rank_deficient(parameter)
  j0 <- which(constant)
  if (p == 1L && length(j0) && first[[1L]] == 1) {
    return(list(X = X, M = matrix(1), intercept = 1L))
  }
  M <- diag(p)
  if (length(j0)) M[j0, j0] <- 1 / first[[j0]]
  rest <- setdiff(seq_len(p), j0)
  if (length(rest)) {
    k <- length(rest)
    centre <- if (length(j0)) colMeans(X)[rest] else numeric(k)
    # (one column is centred in the copy itself, not through a temporary)
    Xc <- if (k == 1L) X[, rest, drop = FALSE] - centre[[1L]] else X[, rest, drop = FALSE]
    if (length(j0) && k > 1L) for (j in seq_len(k)) Xc[, j] <- Xc[, j] - centre[[j]]
    G <- crossprod(Xc) / n
    rm(Xc)
    d <- sqrt(diag(G))
    if (!all(d > 0)) rank_deficient(parameter)
    R <- suppressWarnings(chol(G / outer(d, d), pivot = TRUE, tol = 1e-10))
    if (attr(R, "rank") < k) rank_deficient(parameter)
    # (Xc D^-1)[, piv] R^-1 has orthogonal columns of mean square 1
    B <- matrix(0, k, k)
    B[attr(R, "pivot"), ] <- backsolve(R, diag(k))
    C <- diag(p)[, rest, drop = FALSE]
    if (length(j0)) C[j0, ] <- -centre / first[[j0]]
    M[, rest] <- C %*% (B / d)
  }
  Xs <- X %*% M
  dimnames(Xs) <- NULL
  if (length(j0)) Xs[, j0] <- 1
  list(X = Xs, M = M, intercept = j0)
}

# ---- the problem in internal coordinates ------------------------------------

# X: list(mu, sigma, xi) of design matrices (n rows); threshold: one number
# or n; offsets: optional list of n-vectors (or numbers) added to the
# location, log-scale and shape predictors, by default those of X.
# With scaling = FALSE the internal coefficients are the original ones (no
# design scaling, s = 1, constants in fixed columns).  `penalty`
# (fit_penalty(), penalties.R) is added to the objective.
pp_problem <- function(X, y, threshold, npy, xi_min, offsets = design_offsets(X),
                       scaling = TRUE, penalty = NULL) {
  n <- length(y)
  # (y > u exactly when y - u > 0: the rows' y - u are made once, already
  # divided by s, and the problem keeps the exceedances' among them)
  above <- y > threshold
  n_exceed <- sum(above)
  parameter <- c(mu = "location", sigma = "scale", xi = "shape")
  maps <- if (scaling) {
    # a design given twice (location = ~ x, scale = ~ x) is mapped once
    maps <- list()
    for (a in names(X)) {
      same <- Position(function(Xb) identical(Xb, X[[a]]), X)
      maps[[a]] <- if (same < match(a, names(X))) maps[[same]] else design_map(X[[a]], parameter[[a]])
    }
    maps
  } else {
    lapply(X, function(Xa) list(X = Xa, M = diag(ncol(Xa)), intercept = integer(0)))
  }
  names(maps) <- names(parameter)
  intercept <- vapply(maps, function(m) length(m$intercept) > 0L, TRUE)
  s <- if (intercept[["sigma"]] && n_exceed > 0L) {
    stats::median(y[above] - if (length(threshold) == 1L) threshold else threshold[above])
  } else 1
  off <- function(a) if (is.null(offsets[[a]])) 0 else offsets[[a]]
  shifts <- list(mu = (off("mu") - threshold) / s, sigma = off("sigma") - log(s),
                 xi = off("xi"))
  scale_of <- c(mu = 1 / s, sigma = 1, xi = 1)

  kX <- list()
  A <- list()
  c0 <- list()
  offset <- c(mu = FALSE, sigma = FALSE, xi = FALSE)
  for (a in names(maps)) {
    m <- maps[[a]]
    o <- shifts[[a]]
    p_a <- ncol(m$X)
    const <- length(o) == 1L || all(o == o[[1L]])
    A[[a]] <- m$M / scale_of[[a]]
    c0[[a]] <- numeric(p_a)
    if (const && o[[1L]] == 0 && p_a > 0L) {
      kX[[a]] <- m$X
    } else if (const && length(m$intercept)) {
      # theta'_a = M^-1 (k b) + o e_j  <=>  b = M (theta'_a - o e_j) / k
      c0[[a]] <- -m$M[, m$intercept] * o[[1L]] / scale_of[[a]]
      kX[[a]] <- m$X
    } else {
      kX[[a]] <- cbind(m$X, rep_len(as.double(o), n), deparse.level = 0)
      offset[[a]] <- TRUE
    }
  }
  n_par <- vapply(maps, function(m) ncol(m$X), 1L)
  blocks <- coef_blocks(n_par)
  kernel_blocks <- coef_blocks(n_par + offset)
  free_pos <- unlist(Map(function(kb, p_a) kb[seq_len(p_a)], kernel_blocks, n_par),
                     use.names = FALSE)
  A_full <- matrix(0, sum(n_par), sum(n_par))
  for (a in names(blocks)) A_full[blocks[[a]], blocks[[a]]] <- A[[a]]
  xi_constant <- n_par[["xi"]] == 1L && !offset[["xi"]] &&
    length(maps$xi$intercept) == 1L
  y_internal <- (y - threshold) / s
  structure(list(
    kX = kX, y = y_internal, excesses = y_internal[above], n = n, npy = npy, xi_min = xi_min,
    n_exceed = n_exceed, log_s = log(s), n_par = n_par, blocks = blocks,
    offset = offset, kernel_blocks = kernel_blocks, free_pos = free_pos,
    A = A_full, A_inv = inverse_map(A, blocks), c0 = unlist(c0, use.names = FALSE),
    xi_constant = xi_constant,
    intercept = intercept,
    penalty = penalty
  ), class = "pp_problem")
}

# The inverse of the block-diagonal map, block by block.  The blocks can be
# badly scaled (a covariate in seconds since 1970) while well conditioned
# once their columns are scaled, so solve() is not stopped by its
# reciprocal-condition test.
inverse_map <- function(A, blocks) {
  p <- sum(lengths(blocks))
  A_inv <- matrix(0, p, p)
  for (a in names(blocks)) {
    b <- blocks[[a]]
    if (length(b)) A_inv[b, b] <- solve(A[[a]], tol = 0)
  }
  A_inv
}

to_internal <- function(theta, prob) drop(prob$A_inv %*% (theta - prob$c0))
from_internal <- function(theta, prob) drop(prob$A %*% theta) + prob$c0


# Lower bounds of the internal coefficients: the shape's lower bound is a
# bound on its coefficient when the shape is one constant.
internal_bounds <- function(prob) {
  p <- sum(prob$n_par)
  lower <- rep(-Inf, p)
  if (prob$xi_constant && is.finite(prob$xi_min)) lower[prob$blocks$xi] <- prob$xi_min
  lower
}
