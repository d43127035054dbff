# The fitting engine: the likelihood of a point-process model minimised in
# internal coordinates where the problem is well scaled, whatever the units
# of the data and covariates.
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

rank_deficient <- function(what) {
  stop(sprintf("the %s design matrix is rank deficient", what), call. = FALSE)
}

# X' = X M for one design matrix: list(X = X', M, intercept = the column of
# ones in X' (integer(0) when there is none)).
design_map <- function(X, what) {
  n <- nrow(X)
  p <- ncol(X)
  if (p == 0L) return(list(X = X, M = matrix(0, 0L, 0L), intercept = integer(0)))
  first <- X[1L, ]
  head_rows <- seq_len(min(n, 64L))
  constant <- vapply(seq_len(p), function(j) {
    all(X[head_rows, j] == first[[j]]) && all(X[, j] == first[[j]])
  }, TRUE)
  if (sum(constant) > 1L || any(constant & first == 0)) rank_deficient(what)
  j0 <- which(constant)
  if (p == 1L && length(j0) && first[[1L]] == 1) {
    return(list(X = X, M = matrix(1), intercept = 1L))
  }
  M <- diag(p)
  if (length(j0)) M[j0, j0] <- 1 / first[[j0]]
  rest <- setdiff(seq_len(p), j0)
  if (length(rest)) {
    k <- length(rest)
    centre <- if (length(j0)) colMeans(X[, rest, drop = FALSE]) else numeric(k)
    Xc <- X[, rest, drop = FALSE]
    if (length(j0)) for (j in seq_len(k)) Xc[, j] <- Xc[, j] - centre[[j]]
    G <- crossprod(Xc) / n
    rm(Xc)
    d <- sqrt(diag(G))
    if (!all(d > 0)) rank_deficient(what)
    R <- suppressWarnings(chol(G / outer(d, d), pivot = TRUE, tol = 1e-10))
    if (attr(R, "rank") < k) rank_deficient(what)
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
# location, log-scale and shape predictors.
# With scaling = FALSE the internal coefficients are the original ones (no
# design scaling, s = 1, constants in fixed columns).
pp_problem <- function(X, y, threshold, npy, xi_min, offsets = list(),
                       scaling = TRUE) {
  n <- length(y)
  above <- y > threshold
  n_exceed <- sum(above)
  what <- c(mu = "location", sigma = "scale", xi = "shape")
  maps <- if (scaling) {
    Map(design_map, X, what)
  } else {
    lapply(X, function(Xa) list(X = Xa, M = diag(ncol(Xa)), intercept = integer(0)))
  }
  names(maps) <- names(what)
  intercept <- vapply(maps, function(m) length(m$intercept) > 0L, TRUE)
  s <- if (intercept[["sigma"]] && n_exceed > 0L) {
    stats::median((y - threshold)[above])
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
  ends <- cumsum(n_par)
  blocks <- list(mu = seq_len(ends[[1]]), sigma = ends[[1]] + seq_len(n_par[["sigma"]]),
                 xi = ends[[2]] + seq_len(n_par[["xi"]]))
  k_par <- n_par + offset
  k_ends <- cumsum(k_par)
  kernel_blocks <- list(mu = seq_len(k_ends[[1]]),
                        sigma = k_ends[[1]] + seq_len(k_par[["sigma"]]),
                        xi = k_ends[[2]] + seq_len(k_par[["xi"]]))
  free_pos <- unlist(Map(function(kb, p_a) kb[seq_len(p_a)], kernel_blocks, n_par),
                     use.names = FALSE)
  A_full <- matrix(0, sum(n_par), sum(n_par))
  for (a in names(blocks)) A_full[blocks[[a]], blocks[[a]]] <- A[[a]]
  xi_constant <- n_par[["xi"]] == 1L && !offset[["xi"]] &&
    length(maps$xi$intercept) == 1L
  structure(list(
    kX = kX, y = (y - threshold) / s, n = n, npy = npy, xi_min = xi_min,
    n_exceed = n_exceed, log_s = log(s), n_par = n_par, blocks = blocks,
    offset = offset, kernel_blocks = kernel_blocks, free_pos = free_pos,
    A = A_full, A_inv = inverse_map(A, blocks), c0 = unlist(c0, use.names = FALSE),
    xi_constant = xi_constant,
    intercept = intercept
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

# ---- starting values --------------------------------------------------------

# Maximum-likelihood generalised Pareto fit of excesses e > 0 (log scale and
# shape), by nlminb on the negative log-likelihood
#   m log s + (1 + 1/xi) sum log(1 + xi e / s)
# with the shape kept in [xi_lower, 5], from the moment estimates and, when
# that fails or stops on a bound, from shape 0.1.  Large samples are thinned
# to 1000 of their order statistics: this is a starting value, not an
# estimate.
gpd_start <- function(e, xi_lower) {
  e <- sort(e)
  if (length(e) > 1000L) e <- e[round(seq(1, length(e), length.out = 1000L))]
  m <- length(e)
  nll <- function(par) {
    s <- exp(par[[1]])
    xi <- par[[2]]
    if (abs(xi) < 1e-8) return(m * par[[1]] + sum(e) / s)
    w <- xi * e / s
    if (any(w <= -1)) return(Inf)
    m * par[[1]] + (1 + 1 / xi) * sum(log1p(w))
  }
  mean_e <- mean(e)
  v <- if (m > 1L) stats::var(e) else NA
  xi_m <- if (is.finite(v) && v > 0) min(max((1 - mean_e^2 / v) / 2, -0.4), 0.4) else 0.1
  lower <- max(xi_lower, -1) + 1e-3
  best <- NULL
  for (xi0 in unique(c(max(xi_m, lower), max(0.1, lower)))) {
    s0 <- if (xi0 < 0) max(mean_e * (1 - xi0), -xi0 * max(e) * 1.01) else mean_e * (1 - xi0)
    par0 <- c(log(max(s0, .Machine$double.xmin)), xi0)
    if (!is.finite(nll(par0))) next
    r <- suppressWarnings(stats::nlminb(par0, nll, lower = c(-Inf, lower), upper = c(Inf, 5)))
    if (is.finite(r$objective) && (is.null(best) || r$objective < best$objective)) best <- r
    if (!is.null(best) && best$par[[2]] > lower + 1e-6 && best$par[[2]] < 5 - 1e-6) break
  }
  if (is.null(best)) return(c(log_scale = log(mean_e), xi = 0.1))
  c(log_scale = best$par[[1]], xi = best$par[[2]])
}

# Coefficients of X'_a closest (least squares) to the target predictor
# values; t(X') X' = n I, so the normal equations are solved by a product.
# The fixed column, when there is one, is moved to the target's side.
fit_predictor <- function(target, prob, a) {
  X <- prob$kX[[a]]
  p_a <- prob$n_par[[a]]
  if (p_a == 0L) return(numeric(0))
  if (prob$offset[[a]]) {
    target <- target - X[, p_a + 1L]
    X <- X[, seq_len(p_a), drop = FALSE]
  }
  if (length(target) == 1L) return(drop(colMeans(X)) * target)
  drop(crossprod(X, target)) / prob$n
}

# Internal starting coefficients from the generalised Pareto fit of the
# excesses (all relative to the threshold 0): with lambda exceedances per
# year, sigma = s_GP lambda^xi and mu = -sigma (lambda^-xi - 1) / xi give
# the observed rate and the fitted excess distribution.  When the point is
# outside the support, the scale is enlarged until every observation lies
# inside it (1 + xi (y - mu) / sigma -> 1 as sigma grows).
start_internal <- function(prob, xi = NULL) {
  e <- prob$y[prob$y > 0]
  g <- gpd_start(e, prob$xi_min)
  if (is.null(xi)) xi <- g[["xi"]]
  xi <- min(max(xi, prob$xi_min + 0.05, -0.95), 3)
  lambda <- length(e) * prob$npy / prob$n
  sigma <- exp(g[["log_scale"]]) * lambda^xi
  mu <- if (abs(xi) < 1e-8) sigma * log(lambda) else -sigma * expm1(-xi * log(lambda)) / xi
  b <- prob$blocks
  theta <- numeric(sum(prob$n_par))
  theta[b$mu] <- fit_predictor(mu, prob, "mu")
  theta[b$xi] <- fit_predictor(xi, prob, "xi")
  for (k in 0:40) {
    theta[b$sigma] <- fit_predictor(log(sigma) + k * log(4), prob, "sigma")
    if (is.finite(pp_objective(theta, prob, 0L)$value)) return(theta)
  }
  NULL
}

# ---- minimisation -----------------------------------------------------------

# Lower and upper bounds of the internal coefficients: the shape's lower
# bound is a bound on its coefficient when the shape is one constant.
internal_bounds <- function(prob) {
  p <- sum(prob$n_par)
  lower <- rep(-Inf, p)
  if (prob$xi_constant && is.finite(prob$xi_min)) lower[prob$blocks$xi] <- prob$xi_min
  lower
}

# Coordinates held at their bound: on the bound with the gradient pushing
# outwards (the Karush-Kuhn-Tucker condition of a lower bound).
active_set <- function(theta, grad, lower) {
  is.finite(lower) & theta <= lower + 1e-12 * pmax(1, abs(lower)) & grad > 0
}

# Newton decrement g' H^-1 g over the free coordinates; NA when the Hessian
# there is not positive definite.
newton_decrement <- function(grad, hess, free) {
  if (!any(free)) return(0)
  R <- tryCatch(chol(hess[free, free, drop = FALSE]), error = function(e) NULL)
  if (is.null(R)) return(NA_real_)
  z <- backsolve(R, grad[free], transpose = TRUE)
  sum(z^2)
}

# Projected Newton iterations with a backtracking line search from theta;
# stops when the decrement over the free coordinates falls below tol.
newton_polish <- function(theta, cur, prob, lower, control) {
  for (it in seq_len(control$maxit)) {
    free <- !active_set(theta, cur$grad, lower)
    dec <- newton_decrement(cur$grad, cur$hess, free)
    if (!is.na(dec) && dec < control$tol) {
      return(list(theta = theta, cur = cur, iterations = it - 1L, code = 0L))
    }
    step <- numeric(length(theta))
    R <- if (is.na(dec)) NULL else chol(cur$hess[free, free, drop = FALSE])
    step[free] <- if (is.null(R)) {
      -cur$grad[free] / pmax(abs(diag(cur$hess))[free], 1e-8)   # scaled gradient
    } else {
      -backsolve(R, backsolve(R, cur$grad[free], transpose = TRUE))
    }
    # longest step that respects the bounds
    down <- step < 0 & is.finite(lower)
    t_max <- min(1, ((lower - theta) / step)[down])
    slope <- sum(cur$grad * step)
    # the full step is evaluated with its derivatives (it is usually taken);
    # shorter ones by value only
    moved <- FALSE
    t <- t_max
    for (k in 0:50) {
      cand <- pmax(theta + t * step, lower)
      res <- pp_objective(cand, prob, if (k == 0L) 2L else 0L)
      f <- res$value
      if (is.finite(f) && f <= cur$value + 1e-4 * t * slope) {
        moved <- f < cur$value || t == t_max
        break
      }
      t <- t / 2
    }
    if (!moved) {
      code <- if (!is.na(dec) && dec < sqrt(control$tol)) 0L else 2L
      return(list(theta = theta, cur = cur, iterations = it, code = code))
    }
    theta <- cand
    cur <- if (is.null(res$hess)) pp_objective(theta, prob, 2L) else res
  }
  free <- !active_set(theta, cur$grad, lower)
  dec <- newton_decrement(cur$grad, cur$hess, free)
  list(theta = theta, cur = cur, iterations = control$maxit,
       code = if (!is.na(dec) && dec < control$tol) 0L else 1L)
}

# nlminb over the internal coefficients with the exact gradient and Hessian
# (a trust-region Newton method), then a check of the result by the Newton
# decrement, with projected Newton steps where nlminb stopped short.  A warm
# start (from a neighbouring fit, already near the optimum) tries the
# Newton steps first and calls nlminb only when they do not converge.
minimise_internal <- function(theta, prob, control, warm = FALSE) {
  lower <- internal_bounds(prob)
  if (warm) {
    cur <- pp_objective(theta, prob, 2L)
    # a neighbour's optimum may lie outside this problem's support
    if (!is.finite(cur$value)) return(NULL)
    pol <- newton_polish(theta, cur, prob, lower, utils::modifyList(control, list(maxit = 8L)))
    if (pol$code == 0L) return(c(pol, list(lower = lower)))
  }
  cache <- list(theta = NULL, res = NULL)
  full <- function(th) {
    if (!identical(th, cache$theta)) cache <<- list(theta = th, res = pp_objective(th, prob, 2L))
    cache$res
  }
  # nlminb asks for the gradient and Hessian at every point it accepts, and
  # most trial points are accepted, so each is evaluated in full at once: one
  # pass of the compiled Hessian costs less than a value pass and a Hessian
  # pass
  fn <- function(th) full(th)$value
  gr <- function(th) full(th)$grad
  he <- function(th) full(th)$hess
  # nlminb should not ask for derivatives outside the support, where there
  # are none; if it does, the Newton steps below go on from the start
  r <- tryCatch(suppressWarnings(stats::nlminb(theta, fn, gr, he, lower = lower,
                                      control = list(iter.max = control$maxit,
                                                     trace = as.integer(isTRUE(control$trace)),
                                                     eval.max = 2L * control$maxit,
                                                     rel.tol = 1e-14, x.tol = 1e-12))),
                error = function(e) list(par = theta, iterations = 0L))
  theta <- r$par
  cur <- full(theta)
  if (!is.finite(cur$value)) {
    return(list(theta = theta, cur = cur, iterations = r$iterations, code = 2L,
                lower = lower))
  }
  pol <- newton_polish(theta, cur, prob, lower, control)
  pol$iterations <- r$iterations + pol$iterations
  pol$lower <- lower
  pol
}

# Fit of a problem from internal starting coefficients (or the default
# start): list(theta, value, grad, hessian, vcov, vcov_note, convergence),
# all in the original coefficients and units.
# A start given by the caller comes first (`warm`: it is near the optimum,
# see minimise_internal()); when its fit does not converge or the start lies
# outside the support, the default start follows, and when that does not
# converge either a second one with shape 0.1; the best fit is kept.  With
# xi_min = -1 a fit that stops short or next to the bound is compared with
# the supremum on the bound.
engine_fit <- function(prob, start = NULL, control = pp_control(list()), warm = FALSE) {
  best <- NULL
  if (!is.null(start)) best <- minimise_internal(start, prob, control, warm)
  for (xi in list(NULL, 0.1)) {
    if (!is.null(best) && best$code == 0L) break
    st <- start_internal(prob, xi = xi)
    if (!is.null(st)) {
      other <- minimise_internal(st, prob, control)
      if (better_fit(other, best)) best <- other
    }
  }
  if (is.null(best)) {
    stop("could not find a starting value inside the support of the model; ",
         "supply 'start'", call. = FALSE)
  }
  xi <- problem_shapes(best$theta, prob)
  # (not after the iteration limit: then the bound may be a point on the way)
  if (prob$xi_min == -1 && best$code != 1L && min(xi) < -1 + 1e-3) {
    edge <- end_point_optimum(prob)
    if (!is.null(edge) && edge$cur$value < best$cur$value + 1e-8) best <- edge
  }
  if (prob$xi_min == -1 && prob$xi_constant && !isTRUE(best$end_point) &&
      (best$code != 0L || isTRUE(min(xi) < -1 + 1e-3))) {
    edge <- shape_edge_fit(prob, best$theta, control)
    if (!is.null(edge) && (best$code != 0L || edge$cur$value < best$cur$value + 1e-8)) {
      best <- edge
    }
  }
  engine_result(best, prob, control)
}

# Newton decrement that counts as converged on the edge of the support
# next to xi_min = -1 (see shape_edge_fit()), where the barrier's curvature
# grows as 1 / eps and rounding keeps the decrement above 1e-10.
edge_tol <- 1e-8

# The supremum on the shape's bound xi_min = -1 with any location and
# scale.  There the density of an exceedance is 1 / sigma on the support
# and the supremum lies on the edge of the support, where no iteration
# inside it converges.  Just above the bound the likelihood is a log
# barrier for that edge: an exceedance adds (1 + 1/xi) log w_y with
# 1 + 1/xi ~ -(xi + 1), so the fits with the shape held at -1 + eps follow
# the barrier's central path to the supremum as eps -> 0, each started from
# the last.  The last point lies inside the support with the shape
# 1e-9 above -1, within about 1e-9 per coefficient of the supremum.
shape_edge_fit <- function(prob, theta, control) {
  j <- prob$blocks$xi
  # the barrier's curvature grows as 1 / eps: rounding limits the decrement
  control$tol <- max(control$tol, edge_tol)
  for (eps in 10^-seq(2, 9)) {
    p_eps <- prob
    p_eps$xi_min <- -1 + eps
    th <- theta
    th[j] <- max(th[j], -1 + eps)
    fit <- if (is.finite(pp_objective(th, p_eps, 0L)$value)) {
      minimise_internal(th, p_eps, control, warm = TRUE)
    }
    if (is.null(fit) || fit$code != 0L) {
      st <- start_internal(p_eps, xi = -1 + eps)
      fit <- if (!is.null(st)) minimise_internal(st, p_eps, control)
    }
    if (is.null(fit) || fit$code != 0L || !is.finite(fit$cur$value)) return(NULL)
    theta <- fit$theta
  }
  c(fit[c("theta", "cur", "iterations", "code")],
    list(lower = internal_bounds(prob), end_point = TRUE))
}

# At xi = -1 the density of an exceedance is 1 / sigma on the support, so
# on that bound the likelihood grows until the upper end point mu + sigma
# reaches the largest exceedance, and its supremum lies on the edge of the
# support, where no iteration inside it converges.  With constant location
# and scale it is found directly (internal coordinates, threshold 0, o_i
# the fixed location column): with the end point c = max_{y_i > 0}(y_i - o_i),
# the objective sum_i (c + o_i)_+ / (npy sigma) + n_exceed log sigma is
# least at sigma = sum_i (c + o_i)_+ / (npy n_exceed).  The point returned
# lies 1e-9 sigma inside the support, so the kernels evaluate it.
end_point_optimum <- function(prob) {
  if (!(prob$xi_min == -1 && all(prob$n_par == 1L) && prob$xi_constant &&
        all(prob$intercept[c("mu", "sigma")]) && !prob$offset[["sigma"]])) {
    return(NULL)
  }
  o <- if (prob$offset[["mu"]]) prob$kX$mu[, 2L] else numeric(prob$n)
  ex <- prob$y > 0
  c_end <- max(prob$y[ex] - o[ex])
  sigma <- sum(pmax(c_end + o, 0)) / (prob$npy * prob$n_exceed)
  theta <- c(c_end + 1e-9 * sigma - sigma, log(sigma), -1)
  cur <- pp_objective(theta, prob, 2L)
  if (!is.finite(cur$value)) return(NULL)
  list(theta = theta, cur = cur, iterations = 0L, code = 0L,
       lower = internal_bounds(prob), end_point = TRUE)
}

better_fit <- function(a, b) {
  if (is.null(b)) return(TRUE)
  if (!is.finite(a$cur$value)) return(FALSE)
  a$cur$value < b$cur$value - 1e-8 ||
    (a$cur$value <= b$cur$value + 1e-8 && a$code < b$code)
}

# Maps the internal optimum back and decides what can be said about it.
engine_result <- function(opt, prob, control) {
  A <- prob$A
  theta <- from_internal(opt$theta, prob)
  cur <- opt$cur
  p <- length(theta)
  xi <- problem_shapes(opt$theta, prob)
  at_bound <- isTRUE(opt$end_point) || any(active_set(opt$theta, cur$grad, opt$lower))
  code <- opt$code
  message <- switch(as.character(code),
    "0" = if (isTRUE(opt$end_point)) {
      paste("converged on the lower bound of the shape, xi_min = -1, where the",
            "upper end point meets the largest exceedance",
            if (!all(prob$n_par == 1L)) "of its rows" else "")
    } else if (at_bound) {
      sprintf("converged on the lower bound of the shape, xi_min = %g", prob$xi_min)
    } else "converged",
    "1" = "iteration limit reached",
    "2" = "stopped: no further decrease of the objective")
  if (code != 0L && is.finite(prob$xi_min) && any(xi - prob$xi_min < 1e-3)) {
    message <- sprintf("%s; the shape is at its lower bound xi_min = %g", message,
                       prob$xi_min)
    if (prob$xi_min == -1) {
      message <- paste0(message, ", where the likelihood grows until the upper end ",
                        "point meets an exceedance (the supremum there is found only ",
                        "when the shape is one constant)")
    }
  }
  if (code != 0L && any(xi < -1)) {
    message <- paste0(message, "; with shapes below -1 the likelihood is unbounded ",
                      "(it grows without limit as the upper end point approaches ",
                      "the largest exceedance): keep xi_min >= -1")
  }
  value <- cur$value + prob$n_exceed * prob$log_s
  grad <- hess <- NULL
  V <- matrix(NA_real_, p, p)
  note <- NULL
  if (!is.null(cur$grad)) {
    Ainv <- prob$A_inv
    grad <- drop(crossprod(Ainv, cur$grad))
    hess <- crossprod(Ainv, cur$hess %*% Ainv)
    hess <- (hess + t(hess)) / 2
    R <- tryCatch(chol(cur$hess), error = function(e) NULL)
    note <- if (code != 0L) {
      "the fit did not converge"
    } else if (at_bound) {
      "the shape is on its lower bound xi_min, where Wald standard errors do not apply"
    } else if (is.null(R)) {
      "the Hessian at the estimate is not positive definite"
    }
    if (is.null(note)) {
      V <- A %*% chol2inv(R) %*% t(A)
      V <- (V + t(V)) / 2
    }
  } else {
    note <- "the fit did not converge"
  }
  list(theta = theta, value = value, grad = grad, hessian = hess, vcov = V,
       vcov_note = note,
       internal = list(A = A, vcov = if (is.null(note)) chol2inv(R) else V),
       convergence = list(code = code, iterations = as.integer(opt$iterations),
                          message = message, gradient = grad, at_bound = at_bound))
}

# Standard errors of the linear predictor of parameter a ("mu", "sigma" for
# log sigma, "xi") at the rows of Xa, through the internal coordinates:
# x' V x = (x' A) V' (A' x).  In the original coefficients the same product
# can cancel catastrophically (a covariate shifted by 1e9).
predictor_se <- function(fit, a, Xa = fit$X[[a]]) {
  b <- switch(a, mu = seq_len(fit$n_par[["mu"]]),
              sigma = fit$n_par[["mu"]] + seq_len(fit$n_par[["sigma"]]),
              xi = fit$n_par[["mu"]] + fit$n_par[["sigma"]] + seq_len(fit$n_par[["xi"]]))
  XA <- Xa %*% fit$internal$A[b, b, drop = FALSE]
  sqrt(rowSums((XA %*% fit$internal$vcov[b, b, drop = FALSE]) * XA))
}
