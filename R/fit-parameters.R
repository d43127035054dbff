# The parameters of a fit and the data behind them: where each parameter's
# coefficients sit, the linear predictors and parameters of any design rows,
# which designs are constant, and the one shape of "a fit's data".
#
# Coefficients come in three blocks, location (mu), log-scale (sigma) and
# shape (xi), in that order; a design is a list(mu, sigma, xi) of matrices
# with a row per observation and a column per coefficient of the block.

# Formula of each parameter, by the names users know, and the element of the
# fit's lists (X, terms, xlevels, contrasts) that holds it.
parameter_keys <- c(location = "mu", scale = "sigma", shape = "xi")

# Index ranges of the three blocks for n_par = c(mu = , sigma = , xi = ).
coef_blocks <- function(n_par) {
  ends <- cumsum(n_par)
  list(mu = seq_len(n_par[[1L]]), sigma = ends[[1L]] + seq_len(n_par[[2L]]),
       xi = ends[[2L]] + seq_len(n_par[[3L]]))
}

# Linear predictors of the design rows X at the coefficients theta, offsets
# included: list(mu, sigma = log sigma, xi).
linear_predictors <- function(theta, X) {
  b <- coef_blocks(vapply(X, ncol, 1L))
  list(mu = drop(X$mu %*% theta[b$mu]) + design_offset(X$mu),
       sigma = drop(X$sigma %*% theta[b$sigma]) + design_offset(X$sigma),
       xi = drop(X$xi %*% theta[b$xi]) + design_offset(X$xi))
}

# ---- offsets ------------------------------------------------------------------
# The offset() terms of a formula, the known part of its linear predictor,
# travel with the design matrix as its attribute "offset" (a value per row);
# a matrix without one has offset 0.  Row subsets and row binds of designs go
# through design_rows() and bind_designs(), which keep it.

design_offset <- function(M) {
  o <- attr(M, "offset", exact = TRUE)
  if (is.null(o)) 0 else o
}

# The offsets of a design, list(mu, sigma, xi) with NULL where there is none,
# as pp_problem() takes them.
design_offsets <- function(X) lapply(X, attr, which = "offset", exact = TRUE)

with_offset <- function(M, offset) {
  # (setting an attribute copies M, shared with the caller: 16 MB at n = 1e6)
  if (is.null(offset) && is.null(attr(M, "offset", exact = TRUE))) return(M)
  attr(M, "offset") <- if (!is.null(offset)) as.double(offset)
  M
}

# Rows `rows` of every matrix of the design X.
design_rows <- function(X, rows) {
  lapply(X, function(M) with_offset(M[rows, , drop = FALSE], attr(M, "offset", exact = TRUE)[rows]))
}

# The rows of the design X followed by those of the design Y.
bind_designs <- function(X, Y) {
  Map(function(A, B) {
    offset <- if (!is.null(attr(A, "offset")) || !is.null(attr(B, "offset"))) {
      c(rep_len(design_offset(A), nrow(A)), rep_len(design_offset(B), nrow(B)))
    }
    with_offset(rbind(A, B), offset)
  }, X, Y)
}

# Location, scale and shape of the design rows X at the coefficients theta.
parameters_at <- function(theta, X) {
  eta <- linear_predictors(theta, X)
  eta$sigma <- exp(eta$sigma)
  eta
}

# TRUE for each column of the matrix X whose rows all equal the first.  The
# first 64 rows decide most columns of a long design at once; a column that
# passes is compared by its minimum and maximum, which read a one-column
# matrix in place (temporaries of n values, even in chunks, all stay
# allocated until the next garbage collection).
constant_columns <- function(X) {
  n <- nrow(X)
  if (n == 0L) return(rep(TRUE, ncol(X)))
  first <- X[1L, ]
  head <- seq_len(min(n, 64L))
  vapply(seq_len(ncol(X)), function(j) {
    if (!all(X[head, j] == first[[j]])) return(FALSE)
    column <- if (ncol(X) == 1L) X else X[, j]
    isTRUE(min(column) == first[[j]] && max(column) == first[[j]])
  }, TRUE)
}

# TRUE when every column of every design matrix is constant, so that all
# rows share one location, scale and shape.
is_constant_design <- function(X) {
  all(vapply(X, function(M) {
    o <- design_offset(M)
    all(constant_columns(M)) && all(o == o[[1L]])
  }, TRUE))
}

# TRUE when parameter a ("mu", "sigma", "xi") is one constant (formula ~ 1
# without offset), read from the design when the fit keeps it and from the
# terms otherwise.
constant_parameter <- function(fit, a) {
  if (!is.null(fit$X)) {
    Xa <- fit$X[[a]]
    return(ncol(Xa) == 1L && constant_columns(Xa) && Xa[[1L]] == 1 &&
             is.null(attr(Xa, "offset")))
  }
  tt <- fit$terms[[a]]
  fit$n_par[[a]] == 1L && attr(tt, "intercept") == 1L && !length(attr(tt, "term.labels")) &&
    is.null(attr(tt, "offset"))
}

# The data of a fit, in the shape all its users share: the design X, y
# and the threshold (one per observation) of the rows the fit kept, npy,
# xi_min, the number of rows n, the number n_all before rows with NA
# were dropped, the original row of each observation (pos) and, for a
# dated fit, its timeline (time.R).
fit_data <- function(fit) {
  check_fit(fit)
  require_data(fit, "this method (plots, non-stationary return levels, profiles)")
  n <- length(fit$y)
  list(X = fit$X, y = fit$y, threshold = rep_len(fit$threshold, n), npy = fit$npy,
       xi_min = fit$xi_min, n = n, n_all = fit$n_all, pos = kept_positions(fit),
       timeline = fit$timeline)
}

# The data of a fit's likelihood, in the same shape.  A stationary fit with
# one threshold is evaluated on its exceedances alone with npy * n_exceed / n
# observations per year: the rate term is n t(u) / npy either way, and the
# profiles then cost a fraction of a full evaluation.
likelihood_data <- function(data) {
  threshold <- data$threshold
  if (is_constant_design(data$X) && length(unique(threshold)) == 1L) {
    rows <- which(data$y > threshold[[1L]])
    data$npy <- data$npy * length(rows) / data$n
    data$X <- design_rows(data$X, rows)
    data$y <- data$y[rows]
    data$threshold <- threshold[[1L]]
    data$pos <- data$pos[rows]
    data$n <- length(rows)
  }
  data
}

# Original row numbers of the rows a fit kept.
kept_positions <- function(fit) {
  setdiff(seq_len(fit$n_all), as.integer(fit$na.action))
}

# Location, scale and shape of every observation used in the fit (exported).
pp_parameters <- function(fit) {
  check_fit(fit)
  require_data(fit, "pp_parameters()")
  as.data.frame(parameters_at(unname(fit$coefficients), fit$X))
}

# Standard errors of the linear predictor of parameter a ("mu", "sigma" for
# log sigma, "xi") at the rows of Xa, through the engine's internal
# coordinates: x' V x = (x' A) V' (A' x).  In the original coefficients the
# same product can cancel catastrophically (a covariate shifted by 1e9).
predictor_se <- function(fit, a, Xa = fit$X[[a]]) {
  b <- coef_blocks(fit$n_par)[[a]]
  XA <- Xa %*% fit$internal$A[b, b, drop = FALSE]
  sqrt(rowSums((XA %*% fit$internal$vcov[b, b, drop = FALSE]) * XA))
}

# The p x p matrix of second derivatives in the coefficients from
# per-observation second derivatives in (mu_i, log sigma_i, xi_i), named as
# the kernels name them (hmm, hms, hmx, hss, hsx, hxx): with
# eta_a = X_a theta_a, the chain rule gives block
#   H[a, b] = t(X_a) %*% diag(h_ab) %*% X_b = crossprod(X_a, h_ab * X_b).
# No package code needs it since the level's Hessian is summed in compiled
# code (block_terms_cpp); the Hessian tests and bench/speed/run.R compare
# nhpp_hess_theta_cpp with it.
assemble_hessian <- function(h, X) {
  blocks <- c("mu", "sigma", "xi")
  # which per-observation vector holds the (a, b) second derivative
  pair <- matrix(c("hmm", "hms", "hmx",
                   "hms", "hss", "hsx",
                   "hmx", "hsx", "hxx"), 3L, 3L, dimnames = list(blocks, blocks))
  rows <- lapply(blocks, function(a) {
    do.call(cbind, lapply(blocks, function(b) {
      crossprod(X[[a]], h[[pair[a, b]]] * X[[b]])
    }))
  })
  H <- do.call(rbind, rows)
  # the blocks (a, b) and (b, a) are transposes by construction; remove the
  # rounding asymmetry of the diagonal blocks' crossprod
  (H + t(H)) / 2
}

intercept_only <- function(f) {
  tt <- stats::terms(f)
  length(attr(tt, "term.labels")) == 0L && attr(tt, "intercept") == 1L && is.null(attr(tt, "offset"))
}
