# Return levels of block maxima for a fitted point-process model, with
# delta-method standard errors.
#
# For a block (path) of observations j, G(z) = exp(-S(z) / npy) with
# S(z) = sum_j t_j, t_j = (1 + xi_j h_j)^(-1/xi_j), h_j = (z - mu_j) / sigma_j.
# The T-period level solves G(z) = 1 - 1/T; by the implicit function theorem
#   dz/dtheta = -(dG/dtheta) / (dG/dz),   dG/dtheta = -(G / npy) dS/dtheta,
# and Var(z) = J V J' with J = dz/dtheta and V the covariance of theta.

# The pieces of a pp_fit that return levels and plots need, checked against
# the layout of the fitted object: coefficient blocks location, log-scale,
# shape and one design matrix per block with a row per observation.
fit_pieces <- function(fit) {
  if (!inherits(fit, "pp_fit")) stop("`fit` must be a \"pp_fit\" object", call. = FALSE)
  require_data(fit, "this method (plots, non-stationary return levels, profiles)")
  theta <- fit$coefficients
  n_par <- fit$n_par
  X <- fit$X
  n <- length(fit$y)
  if (!is.numeric(theta) || length(n_par) != 3L || sum(n_par) != length(theta)) {
    stop("`fit` has coefficients that do not match `n_par`", call. = FALSE)
  }
  if (!is.list(X) || !all(c("mu", "sigma", "xi") %in% names(X))) {
    stop("`fit$X` must hold the design matrices `mu`, `sigma` and `xi`", call. = FALSE)
  }
  X <- X[c("mu", "sigma", "xi")]
  ok <- vapply(seq_along(X), function(a) {
    is.matrix(X[[a]]) && nrow(X[[a]]) == n && ncol(X[[a]]) == n_par[[a]]
  }, TRUE)
  if (!all(ok)) {
    stop("`fit$X` does not match the observations and `n_par`", call. = FALSE)
  }
  pars <- as.list(pp_parameters(fit))
  V <- fit$vcov
  if (is.null(V)) V <- solve(fit$hessian)
  list(X = X, pars = pars, vcov = unname(as.matrix(V)),
       y = fit$y, threshold = rep_len(fit$threshold, n), npy = fit$npy, n = n,
       pos = kept_positions(fit), n_all = if (is.null(fit$n_all)) n else fit$n_all)
}

# TRUE when every design column is constant, so all observations share one
# location, scale and shape.
is_stationary_design <- function(X) {
  all(vapply(X, function(M) all(apply(M, 2, function(col) all(col == col[1]))), TRUE))
}

# Derivatives of t_j in mu_j, ls_j = log sigma_j and xi_j at level z:
#   dt/dmu = t / (w sigma),  dt/dls = t h / w,  dt/dxi = t (log(w) / xi^2 - h / (xi w)),
# with w = 1 + xi h; Gumbel limit (|xi| < 1e-6): t = exp(-h),
#   dt/dmu = t / sigma,  dt/dls = t h,  dt/dxi = t h^2 / 2.
# An observation with w <= 0 adds a constant (0 above a negative-shape upper
# end point) and has zero derivatives.
term_derivatives <- function(z, mu, sigma, xi) {
  h <- (z - mu) / sigma
  w <- 1 + xi * h
  gumbel <- abs(xi) < gumbel_shape_limit
  inside <- !gumbel & w > 0
  d_mu <- d_ls <- d_xi <- numeric(length(mu))
  if (any(inside)) {
    hi <- h[inside]; wi <- w[inside]; xii <- xi[inside]
    t <- exp(-log(wi) / xii)
    d_mu[inside] <- t / (wi * sigma[inside])
    d_ls[inside] <- t * hi / wi
    d_xi[inside] <- t * (log(wi) / xii^2 - hi / (xii * wi))
  }
  if (any(gumbel)) {
    hg <- h[gumbel]
    t <- exp(-hg)
    d_mu[gumbel] <- t / sigma[gumbel]
    d_ls[gumbel] <- t * hg
    d_xi[gumbel] <- t * hg^2 / 2
  }
  list(mu = d_mu, sigma = d_ls, xi = d_xi)
}

# dz/dtheta at the level z of the block with design rows Xb (list mu,
# sigma, xi) and parameters pars, where the kernel gave G(z) and dG/dz.
level_gradient <- function(z, G, dG, Xb, pars, npy) {
  d <- term_derivatives(z, pars$mu, pars$sigma, pars$xi)
  dS <- c(crossprod(Xb$mu, d$mu), crossprod(Xb$sigma, d$sigma), crossprod(Xb$xi, d$xi))
  dG_dtheta <- -(G / npy) * dS
  -dG_dtheta / dG
}

# The period T' whose level solves G(z) = 1 - 1/T' = (1 - 1/T)^(1/theta),
# theta the extremal index.
clustered_period <- function(period, extremal_index) {
  -1 / expm1(log1p(-1 / period) / extremal_index)
}

# Levels and delta-method standard errors of one block (design rows Xb)
# for all periods, with normal intervals.
delta_levels <- function(Xb, theta, V, periods, npy, conf_level, extremal_index = 1) {
  zq <- stats::qnorm((1 + conf_level) / 2)
  pars <- block_parameters(theta, Xb)
  out <- lapply(periods, function(T) {
    sol <- solve_path_level(clustered_period(T, extremal_index), pars$mu, pars$sigma,
                            pars$xi, npy)
    J <- level_gradient(sol$level, sol$G, sol$dG, Xb, pars, npy)
    se <- sqrt(drop(crossprod(J, V %*% J)))
    c(period = T, level = sol$level, se = se,
      lower = sol$level - zq * se, upper = sol$level + zq * se)
  })
  as.data.frame(do.call(rbind, out))
}

# Design rows of the observations `rows` of the fit.
rows_design <- function(pieces, rows) lapply(pieces$X, function(M) M[rows, , drop = FALSE])

# The blocks of a fit as a list of row indices of the kept observations,
# labelled (attribute "labels").  Default: years, original row i in year
# floor((i - 1) / npy), so that rows dropped for NA do not shift the years;
# a trailing partial year and years without kept rows are left out.
# `blocks` may give the block of every original row or of every kept row.
fit_blocks <- function(pieces, blocks) {
  n <- pieces$n
  pos <- pieces$pos
  if (is.null(blocks)) {
    npy <- pieces$npy
    year <- floor((pos - 1) / npy + 1e-9)
    complete <- year < floor(pieces$n_all / npy + 1e-9)
    if (!any(complete)) {
      stop(sprintf("the %d observations do not fill one block of npy = %g",
                   pieces$n_all, npy), call. = FALSE)
    }
    labels <- sort(unique(year[complete]))
    rows <- split(which(complete), factor(year[complete], levels = labels))
    labels <- labels + 1
  } else {
    if (length(blocks) == pieces$n_all && length(blocks) != n) blocks <- blocks[pos]
    if (length(blocks) != n || anyNA(blocks)) {
      stop(sprintf(paste("`blocks` must give the block of each of the %d observations",
                         "(or of all %d rows before NA were dropped), without NA"),
                   n, pieces$n_all), call. = FALSE)
    }
    labels <- unique(blocks)
    rows <- split(seq_len(n), factor(blocks, levels = labels))
  }
  names(rows) <- NULL
  attr(rows, "labels") <- labels
  rows
}

return_levels <- function(fit, periods = c(10, 50, 100), level = 0.95,
                          interval = c("profile", "delta"), blocks = NULL,
                          extremal_index = 1) {
  periods <- check_periods(periods)
  check_level(level)
  interval <- match.arg(interval)
  check_extremal_index(extremal_index)
  if (inherits(fit, "pp_fit") && is.null(fit$X)) {
    return(lean_return_levels(fit, periods, level, interval, blocks, extremal_index))
  }
  pieces <- fit_pieces(fit)
  npy <- pieces$npy
  check_positive_number(npy, "fit$npy")
  stationary <- is_stationary_design(pieces$X)

  if (stationary && is.null(blocks)) {
    # A year of npy identical observations: G(z) = exp(-npy t(z) / npy) = F(z),
    # the GEV distribution of one observation; any npy works.
    designs <- list(rows_design(pieces, 1L))
    block_npy <- 1
  } else {
    rows <- fit_blocks(pieces, blocks)
    lens <- lengths(rows)
    block_npy <- npy
    if (stationary && all(lens == lens[1])) {
      designs <- list(rows_design(pieces, rep(1L, lens[1])))
    } else {
      stationary <- FALSE
      designs <- lapply(rows, rows_design, pieces = pieces)
      labels <- attr(rows, "labels")
      if (is.null(labels)) labels <- seq_along(rows)
    }
  }
  res <- levels_of_blocks(fit, pieces, designs, periods, block_npy, level, interval,
                          extremal_index)
  notes <- attr(res, "notes")
  if (!stationary) res <- data.frame(block = rep(labels, each = length(periods)), res)
  rownames(res) <- NULL
  structure(res, class = c("pp_return_levels", "data.frame"),
            conf_level = level, npy = npy, stationary = stationary,
            extremal_index = extremal_index, notes = notes)
}

# Return levels of a stationary fit made with keep_data = FALSE: the one GEV
# distribution needs only the coefficients and their covariance; profile
# intervals need the data, so normal intervals are given with a note.
lean_return_levels <- function(fit, periods, level, interval, blocks, extremal_index) {
  stationary <- all(vapply(c("mu", "sigma", "xi"), function(a) constant_parameter(fit, a), TRUE))
  if (!stationary || !is.null(blocks)) {
    require_data(fit, "return levels of a non-stationary model or of given blocks")
  }
  one <- matrix(1, 1L, 1L)
  res <- delta_levels(list(mu = one, sigma = one, xi = one), unname(fit$coefficients),
                      unname(fit$vcov), periods, 1, level, extremal_index)
  res$interval <- "delta"
  notes <- if (interval == "profile") {
    paste("profile intervals need the data of the fit, made with keep_data = FALSE;",
          "normal intervals are given")
  } else character(0)
  rownames(res) <- NULL
  structure(res, class = c("pp_return_levels", "data.frame"), conf_level = level,
            npy = fit$npy, stationary = TRUE, extremal_index = extremal_index, notes = notes)
}


check_extremal_index <- function(extremal_index) {
  if (!is.numeric(extremal_index) || length(extremal_index) != 1L ||
      !(extremal_index > 0 && extremal_index <= 1)) {
    stop("`extremal_index` must be a single number in (0, 1]", call. = FALSE)
  }
}

# Levels of the blocks with design rows `designs` (a list), period by period
# within each block: delta-method standard errors always, intervals by the
# profile likelihood or the normal approximation.  A data frame with the
# columns period, level, se, lower, upper, interval and the attribute
# "notes".
levels_of_blocks <- function(fit, pieces, designs, periods, npy, conf_level, interval,
                             extremal_index) {
  theta <- unname(fit$coefficients)
  res <- do.call(rbind, lapply(designs, delta_levels, theta = theta, V = pieces$vcov,
                               periods = periods, npy = npy, conf_level = conf_level,
                               extremal_index = extremal_index))
  notes <- character(0)
  if (interval == "profile") {
    prof <- profile_levels(fit, designs, periods, npy, conf_level, extremal_index, res$se)
    if (is.null(prof)) {
      interval <- "delta"
    } else {
      res$lower <- prof$lower
      res$upper <- prof$upper
      notes <- prof$notes
    }
  }
  res$interval <- interval
  attr(res, "notes") <- notes
  res
}

# A subset keeps the class and the settings the print method shows.
`[.pp_return_levels` <- function(x, ...) {
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  for (a in c("conf_level", "npy", "stationary", "extremal_index", "notes")) {
    attr(out, a) <- attr(x, a)
  }
  class(out) <- class(x)
  out
}

print.pp_return_levels <- function(x, digits = 4, ...) {
  by_block <- !isTRUE(attr(x, "stationary"))
  kind <- if (identical(x$interval[1], "profile")) "profile-likelihood" else "normal"
  cat(sprintf("Return levels of block maxima (%s), %g%% %s intervals\n",
              if (by_block) "one level per block" else "stationary model",
              100 * attr(x, "conf_level"), kind))
  theta <- attr(x, "extremal_index")
  if (!is.null(theta) && theta < 1) {
    cat(sprintf("Extremal index %g: P(block maximum <= z) = G(z)^%g\n", theta, theta))
  }
  table <- x
  class(table) <- "data.frame"
  table$interval <- NULL
  attr(table, "notes") <- NULL
  print(table, digits = digits, row.names = FALSE, ...)
  notes <- attr(x, "notes")
  if (length(notes)) cat(paste0("Note: ", notes, "\n"), sep = "")
  invisible(x)
}
