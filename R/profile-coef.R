# Profile likelihood of single coefficients: profile() gives the paths and
# bounds, and confint() reads its bounds, as for glm().
#
# The profile of coefficient j of block a at the value b refits the others
# with the engine: column j leaves the design and X_a[, j] b joins the
# block's offset; each fit starts from the nearest point of the path.
# By the envelope theorem the slope of the profile's negative
# log-likelihood is the derivative of the full likelihood in coefficient j
# at the refitted point.

# The pieces shared by the profiles of coefficients: the data d of the
# likelihood (likelihood_data()), the full problem, the optimum (refitted from the
# coefficients theta so that l_max is right to full precision) and the
# Wald standard errors se (NA allowed).
coef_profile_base <- function(d, theta, se) {
  prob <- pp_problem(d$X, d$y, d$threshold, d$npy, d$xi_min)
  opt <- engine_fit(prob, to_internal(unname(theta), prob))
  if (length(se) != length(opt$theta)) se <- rep(NA_real_, length(opt$theta))
  c(d, list(prob = prob, theta = opt$theta, value = opt$value, se = unname(se),
            hessian = opt$hessian, converged = opt$convergence$code == 0L))
}

fit_se <- function(fit) sqrt(diag(as.matrix(fit$vcov)))

# Wald intervals of all coefficients: a p x 2 matrix.
wald_intervals <- function(fit, level) {
  se <- fit_se(fit)
  zq <- stats::qnorm((1 + level) / 2)
  est <- fit$coefficients
  cbind(est - zq * se, est + zq * se)
}

# Block ("mu", "sigma", "xi") and column of coefficient k.
coef_position <- function(k, n_par) {
  blocks <- coef_blocks(n_par)
  a <- which(vapply(blocks, function(b) k %in% b, TRUE))[[1L]]
  list(block = names(blocks)[[a]], column = k - blocks[[a]][[1L]] + 1L)
}

# The profile at b of coefficient k, fitted from the original coefficients
# `start`: list(D, slope = dD/db, theta (all coefficients)), or NULL when
# the refit fails.
coef_profile_point <- function(b, start, base, k) {
  pos <- coef_position(k, base$prob$n_par)
  a <- pos$block
  X <- base$X
  column <- X[[a]][, pos$column]
  X[[a]] <- X[[a]][, -pos$column, drop = FALSE]
  fit_at <- function(b, start) {
    offsets <- design_offsets(base$X)
    offsets[[a]] <- design_offset(base$X[[a]]) + column * b
    prob <- pp_problem(X, base$y, base$threshold, base$npy, base$xi_min, offsets)
    st <- inside_support(to_internal(start, prob), prob)
    fit <- function(st) tryCatch(suppressWarnings(engine_fit(prob, st)), error = function(e) NULL)
    opt <- fit(st)
    # a neighbour's optimum far from this one: the engine's own starts
    if (!is.null(st) && (is.null(opt) || opt$convergence$code != 0L)) opt <- fit(NULL)
    if (is.null(opt) || opt$convergence$code != 0L) opt <- NULL
    # Next to the shape's bound the constrained likelihood can have two
    # optima, one on the bound and one inside: the path from a neighbour
    # follows either, so both are sought and the lower kept (not below
    # deviance 1: the other could only be lower, below any cut-off either way)
    if (near_shape_bound(base, prob, opt) && (is.null(opt) || 2 * (opt$value - base$value) > 1)) {
      opt <- lowest_fit(c(list(opt), other_starts_fits(prob, st, fit)))
    }
    opt
  }
  values <- b
  if (a == "xi" && base$prob$xi_constant && base$xi_min == -1 && b < -1 + 1e-2) {
    # the constant shape held next to -1: the fits follow the barrier path
    # that the likelihood is there (see shape_edge_fit()) down to b, and
    # -1 itself is taken 1e-9 above it, inside the support
    values <- max(b, -1 + 1e-9)
    values <- c(-1 + 10^-seq(2, 9)[-1 + 10^-seq(2, 9) > values], values)
  }
  start <- start[-k]
  for (value in values) {
    opt <- fit_at(value, start)
    if (is.null(opt)) return(NULL)
    start <- opt$theta
  }
  theta <- append(opt$theta, values[[length(values)]], after = k - 1L)
  full <- pp_objective(to_internal(theta, base$prob), base$prob, 1L)
  if (!is.finite(full$value)) return(NULL)
  g <- drop(crossprod(base$prob$A_inv, full$grad))
  list(D = 2 * (opt$value - base$value), slope = 2 * g[[k]], theta = theta)
}

# Whether the profile moves next to the shape's bound xi_min, where the
# constrained fit can fall onto the wrong one of two optima: the full fit or
# the constrained one `opt` (NULL: failed) has its shape within 1e-3 of it.
near_shape_bound <- function(base, prob, opt) {
  if (!is.finite(base$xi_min)) return(FALSE)
  close <- function(theta, p) {
    xi <- problem_shapes(to_internal(theta, p), p)
    length(xi) > 0L && min(xi) < base$xi_min + 1e-3
  }
  close(base$theta, base$prob) || is.null(opt) || close(opt$theta, prob)
}

# Fits of the constrained problem from starts other than the neighbour's
# optimum st (internal coefficients): the engine's own start, one with
# the shape at -0.5, and the neighbour with its shape moved
# onto the bound's side (1e-3 above xi_min) or away from it (by 0.25).
other_starts_fits <- function(prob, st, fit) {
  starts <- list(start_internal(prob, xi = -0.5)$theta)
  if (!is.null(st) && prob$xi_constant) {
    j <- prob$blocks$xi
    for (xi in c(prob$xi_min + 1e-3, st[[j]] + 0.25)) {
      s <- st
      s[[j]] <- xi
      starts <- c(starts, list(inside_support(s, prob)))
    }
  }
  c(list(fit(NULL)), lapply(Filter(Negate(is.null), starts), fit))
}

# The fit of least value among converged fits (NULL entries allowed).
lowest_fit <- function(fits) {
  fits <- Filter(function(f) !is.null(f) && f$convergence$code == 0L, fits)
  if (!length(fits)) return(NULL)
  fits[[which.min(vapply(fits, function(f) f$value, 0))]]
}

# A start (internal coefficients) moved inside the support by enlarging
# the scale as little as will do: 1 + xi (y - mu) / sigma -> 1 as sigma
# grows.  A neighbour's optimum lies just outside when the path moves the
# end point of the support.  NULL when that does not help.
inside_support <- function(theta, prob) {
  if (is.finite(pp_objective(theta, prob, 0L)$value)) return(theta)
  Xs <- prob$kX$sigma[, seq_len(prob$n_par[["sigma"]]), drop = FALSE]
  j <- prob$blocks$sigma[colSums(Xs != 1) == 0]
  if (length(j) != 1L) return(NULL)
  for (d in log1p(10^seq(-6, 1))) {
    th <- theta
    th[[j]] <- th[[j]] + d
    if (is.finite(pp_objective(th, prob, 0L)$value)) return(th)
  }
  NULL
}

# The limit of coefficient k on each side: the shape's lower bound xi_min
# when the shape is this one constant coefficient.
coef_limits <- function(base, k) {
  pos <- coef_position(k, base$prob$n_par)
  lower <- -Inf
  if (pos$block == "xi" && base$prob$xi_constant) lower <- base$xi_min
  c(lower = lower, upper = Inf)
}

# First step of the search: the Wald half-width, or without a covariance
# matrix the one from the Hessian's diagonal (the curvature with the
# others fixed), or a tenth of the coefficient's size.
coef_first_step <- function(base, k, crit) {
  se <- base$se[[k]]
  if (!is.finite(se) || se <= 0) {
    h <- if (is.null(base$hessian)) NA_real_ else base$hessian[k, k]
    se <- if (is.finite(h) && h > 0) 1 / sqrt(h) else 0.1 * max(abs(base$theta[[k]]), 0.1)
  }
  sqrt(crit) * se
}

# Both ends of the profile interval of coefficient k, and the points the
# searches visited: list(lower, upper, notes, visited (data frame of
# value, deviance), fits).
coef_interval <- function(base, k, crit) {
  est <- base$theta[[k]]
  limits <- coef_limits(base, k)
  step <- coef_first_step(base, k, crit)
  # Without a standard error (a fit on the shape's bound has no usable
  # Hessian) the first step can be far too small to measure the profile by:
  # let the search step much further out before it calls a side unbounded.
  reach <- if (is.finite(base$se[[k]]) && base$se[[k]] > 0) 1e4 else 1e12
  visited <- data.frame(value = est, deviance = 0)
  starts <- list(list(b = est, theta = base$theta))
  fits <- 0L
  deviance_at <- function(b) {
    near <- starts[[which.min(vapply(starts, function(s) abs(s$b - b), 0))]]
    fits <<- fits + 1L
    pt <- coef_profile_point(b, near$theta, base, k)
    if (is.null(pt)) return(NULL)
    starts[[length(starts) + 1L]] <<- list(b = b, theta = pt$theta)
    visited[nrow(visited) + 1L, ] <<- c(b, pt$D)
    pt
  }
  out <- list(notes = character(0))
  prob <- base$prob
  internal <- to_internal(base$theta, prob)
  direct <- if (base$converged && !near_edge(prob, internal)) {
    ends <- end_base(prob, internal)
    if (!is.null(ends$vcov)) {
      solve_ends(ends, coefficient_constraint(prob, k), crit, limits = limits)
    }
  }
  for (side in c("lower", "upper")) {
    if (isTRUE(direct$solved[[side]])) {
      out[[side]] <- direct[[side]]
      if (is.finite(direct[[side]]) && !direct[[side]] %in% limits) {
        visited[nrow(visited) + 1L, ] <- c(direct[[side]], crit)
      }
      next
    }
    direction <- if (side == "lower") -1 else 1
    r <- lr_bound(deviance_at, est, direction, step, crit, limit = limits[[side]],
                  max_distance = reach * step)
    out[[side]] <- r$bound
    if (!is.null(r$note)) out$notes <- c(out$notes, sprintf("%s bound: %s", side, r$note))
  }
  if (length(direct$notes)) out$notes <- c(direct$notes, out$notes)
  out$fits <- fits
  out$deviance_at <- deviance_at
  out$points <- function() visited[order(visited$value), ]
  out
}

# Coefficient indices from names or numbers (all by default).
coef_indices <- function(parm, names) {
  if (missing(parm) || is.null(parm)) return(seq_along(names))
  k <- if (is.character(parm)) match(parm, names) else parm
  if (!is.numeric(k) || anyNA(k) || any(k < 1 | k > length(names) | k != round(k))) {
    stop(sprintf("`parm` must name or number coefficients of the fit (%s)",
                 paste(names, collapse = ", ")), call. = FALSE)
  }
  as.integer(k)
}

check_profile_fit <- function(fit) {
  check_fit(fit)
  if (fit$convergence$code != 0L) {
    stop("the fit did not converge, so it has no likelihood optimum to profile",
         call. = FALSE)
  }
}

confint.pp_fit <- function(object, parm, level = 0.95, method = c("profile", "wald"), ...) {
  check_profile_fit(object)
  check_level(level)
  method <- match.arg(method)
  names <- names(object$coefficients)
  k <- coef_indices(if (missing(parm)) NULL else parm, names)
  if (method == "profile") {
    require_data(object, "profile intervals (method = \"profile\")")
    # the bounds of the profile's one search, without further points
    return(stats::confint(profile_coefficients(object, k, level, n_points = 0L)))
  }
  out <- wald_intervals(object, level)[k, , drop = FALSE]
  dimnames(out) <- list(names[k], interval_labels(level))
  if (anyNA(out) && !is.null(object$vcov_note)) attr(out, "notes") <- object$vcov_note
  out
}

# Column names of an interval table, as stats::confint() gives them.
interval_labels <- function(level) {
  probs <- c((1 - level) / 2, (1 + level) / 2)
  paste(format(100 * probs, trim = TRUE, scientific = FALSE, digits = 3), "%")
}

profile.pp_fit <- function(fitted, parm, level = 0.95, n_points = 8L, ...) {
  check_profile_fit(fitted)
  require_data(fitted, "profile()")
  check_level(level)
  if (!is.numeric(n_points) || length(n_points) != 1L || !(n_points >= 2)) {
    stop("`n_points` must be a number of at least 2", call. = FALSE)
  }
  k <- coef_indices(if (missing(parm)) NULL else parm, names(fitted$coefficients))
  profile_coefficients(fitted, k, level, n_points)
}

# Profiles of the coefficients k: for each, the search for both bounds and
# then n_points points on each side out to 1.25 times the distance of each
# bound (or twice the first step when the bound is not finite).  A
# "pp_profile" list of data frames (value, deviance, signed_root) with the
# estimate, bounds and notes as attributes.
profile_coefficients <- function(fit, k, level, n_points) {
  names <- names(fit$coefficients)
  base <- coef_profile_base(likelihood_data(fit_data(fit)), fit$coefficients, fit_se(fit))
  crit <- stats::qchisq(level, 1)
  paths <- lapply(k, function(j) {
    iv <- coef_interval(base, j, crit)
    est <- base$theta[[j]]
    for (side in c("lower", "upper")) {
      direction <- if (side == "lower") -1 else 1
      reach <- abs(iv[[side]] - est)
      if (!is.finite(reach)) reach <- 2 * coef_first_step(base, j, crit)
      limit <- coef_limits(base, j)[[side]]
      far <- est + direction * 1.25 * reach
      if (direction < 0) far <- max(far, limit) else far <- min(far, limit)
      for (b in est + (far - est) * seq_len(n_points) / n_points) iv$deviance_at(b)
    }
    v <- unique(iv$points())
    v$signed_root <- sign(v$value - est) * sqrt(pmax(v$deviance, 0))
    rownames(v) <- NULL
    structure(v, estimate = est, lower = iv$lower, upper = iv$upper, notes = iv$notes)
  })
  names(paths) <- names[k]
  structure(paths, class = "pp_profile", level = level, crit = crit)
}

# The profile intervals: the bounds the profile found, at its level.
confint.pp_profile <- function(object, parm = names(object), level = attr(object, "level"),
                               ...) {
  if (!isTRUE(all.equal(level, attr(object, "level")))) {
    stop(sprintf("`level` must be the level of the profile (%g); profile again with level = %g",
                 attr(object, "level"), level), call. = FALSE)
  }
  parm <- profiled_names(object, parm)
  out <- matrix(NA_real_, length(parm), 2L, dimnames = list(parm, interval_labels(level)))
  notes <- character(0)
  for (nm in parm) {
    p <- object[[nm]]
    out[nm, ] <- c(attr(p, "lower"), attr(p, "upper"))
    if (length(attr(p, "notes"))) notes <- c(notes, paste0(nm, ", ", attr(p, "notes")))
  }
  if (length(notes)) attr(out, "notes") <- notes
  out
}

# Names of profiled coefficients from names or numbers.
profiled_names <- function(x, parm) {
  if (is.numeric(parm)) parm <- names(x)[parm]
  if (!is.character(parm) || anyNA(parm) || !all(parm %in% names(x))) {
    stop("`parm` must name or number profiled coefficients", call. = FALSE)
  }
  parm
}

print.pp_profile <- function(x, digits = 4, ...) {
  cat(sprintf("Profile likelihood of %d coefficient(s); %g%% cut-off %.4g in deviance\n",
              length(x), 100 * attr(x, "level"), attr(x, "crit")))
  for (nm in names(x)) {
    p <- x[[nm]]
    cat(sprintf("\n%s: estimate %s, interval [%s, %s], %d points\n", nm,
                format(attr(p, "estimate"), digits = digits),
                format(attr(p, "lower"), digits = digits),
                format(attr(p, "upper"), digits = digits), nrow(p)))
    for (note in attr(p, "notes")) cat("  Note:", note, "\n")
  }
  invisible(x)
}

plot.pp_profile <- function(x, parm = names(x), type = c("deviance", "signed_root"), ...) {
  type <- match.arg(type)
  parm <- profiled_names(x, parm)
  crit <- attr(x, "crit")
  if (length(parm) > 1L) {
    old <- graphics::par(mfrow = grDevices::n2mfrow(length(parm)))
    on.exit(graphics::par(old), add = TRUE)
  }
  for (nm in parm) {
    p <- x[[nm]]
    y <- if (type == "deviance") p$deviance else p$signed_root
    graphics::plot(p$value, y, type = "l", xlab = nm,
                   ylab = if (type == "deviance") "Profile deviance" else "Signed root of deviance",
                   main = nm, ...)
    graphics::points(p$value, y, pch = 20, cex = 0.6)
    cut <- if (type == "deviance") crit else c(-1, 1) * sqrt(crit)
    graphics::abline(h = cut, lty = 2, col = "grey40")
    bounds <- c(attr(p, "lower"), attr(p, "upper"))
    graphics::abline(v = bounds[is.finite(bounds)], lty = 3, col = "grey40")
  }
  invisible(x)
}
