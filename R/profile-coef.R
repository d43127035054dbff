# Profile likelihood of single coefficients: profile() gives the paths and
# bounds, and confint() reads its bounds, as for glm().
#
# The ends are solved directly (interval_ends()).  The other points of a
# profile's path are constrained fits: coefficient j of block a held at b
# (column j leaves the design and X_a[, j] b joins the block's offset),
# refitted by the engine from the nearest point of the path; a constant
# shape held at b is the minimum on that face of its bound
# (face_minimum()).

# The pieces shared by the profiles of coefficients: the data d of the
# likelihood (likelihood_data()), the full problem, what the ends are
# measured from (ends_context(), at the level's cut-off crit; NULL when the
# fit cannot be brought to its optimum), the optimum's coefficients and
# value, and the Wald standard errors se (NA allowed).
coef_profile_base <- function(d, theta, se, crit, cluster = NULL) {
  prob <- pp_problem(d$X, d$y, d$threshold, d$npy, d$xi_min, penalty = d$penalty)
  ends <- adjust_context(ends_context(prob, to_internal(unname(theta), prob), crit), cluster)
  if (length(se) != length(theta)) se <- rep(NA_real_, length(theta))
  optimum <- if (is.null(ends)) to_internal(unname(theta), prob) else ends$fit$full
  hessian <- if (!is.null(ends) && is.null(ends$fit$face$xi)) {
    crossprod(prob$A_inv, ends$fit$hess %*% prob$A_inv)
  }
  c(d, list(prob = prob, ends = ends, theta = from_internal(optimum, prob),
            value = pp_objective(optimum, prob, 0L)$value + prob$n_exceed * prob$log_s,
            se = unname(se), hessian = hessian, converged = !is.null(ends)))
}

fit_se <- function(fit) sqrt(diag(as.matrix(stats::vcov(fit))))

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
# `start`: list(D, theta (all coefficients)), or NULL when the refit fails.
coef_profile_point <- function(b, start, base, k) {
  prob <- base$prob
  if (!is.null(base$ends$adjusted_objective)) {
    # the adjusted likelihood's profile: f_A minimised with coefficient k at b
    a <- drop(crossprod(prob$A, replace(numeric(ncol(prob$A)), k, 1)))
    pt <- adjusted_linear_point(base$ends, a, prob$c0[[k]], b, to_internal(start, prob))
    if (!is.null(pt)) pt$theta <- from_internal(pt$theta, prob)
    return(pt)
  }
  pos <- coef_position(k, prob$n_par)
  a <- pos$block
  if (a == "xi" && prob$xi_constant) {
    m <- face_minimum(prob, to_internal(start, prob), b)
    if (is.null(m) || !m$converged) return(NULL)
    value <- m$value + prob$n_exceed * prob$log_s
    return(list(D = 2 * (value - base$value), theta = from_internal(m$theta, prob)))
  }
  X <- base$X
  X[[a]] <- X[[a]][, -pos$column, drop = FALSE]
  offsets <- design_offsets(base$X)
  offsets[[a]] <- design_offset(base$X[[a]]) + base$X[[a]][, pos$column] * b
  held <- pp_problem(X, base$y, base$threshold, base$npy, base$xi_min, offsets,
                     penalty = held_penalty(base$penalty, k, b))
  st <- inside_support(to_internal(start[-k], held), held)
  fit <- function(st) tryCatch(suppressWarnings(engine_fit(held, st)), error = function(e) NULL)
  opt <- fit(st)
  # a neighbour's optimum far from this one: the engine's own starts
  if (!is.null(st) && (is.null(opt) || opt$convergence$code != 0L)) opt <- fit(NULL)
  if (is.null(opt) || opt$convergence$code != 0L) return(NULL)
  list(D = 2 * (opt$value - base$value), theta = append(opt$theta, b, after = k - 1L))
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

# Both ends of the profile interval of coefficient k, and the points of
# its path: list(lower, upper, notes, fits (constrained fits so far),
# deviance_at (the profile at a value, kept as a point of the path),
# points (data frame of value, deviance)).
coef_interval <- function(base, k, crit) {
  est <- base$theta[[k]]
  limits <- coef_limits(base, k)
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
  out <- list(lower = NA_real_, upper = NA_real_, notes = character(0))
  prob <- base$prob
  iv <- if (base$converged) {
    interval_ends(base$ends, coefficient_constraint(prob, k), crit, limits = limits)
  }
  for (side in c("lower", "upper")) {
    if (!isTRUE(iv$solved[[side]])) {
      # the solver did not converge (next to the shape's bound): the end is
      # sought by refits with the coefficient held
      held <- held_end(deviance_at, est, if (side == "lower") -1 else 1,
                       coef_first_step(base, k, crit), crit, limits[[side]])
      out[[side]] <- held$end
      out$notes <- c(out$notes, sprintf("%s bound: %s", side, held$note))
      next
    }
    end <- iv[[side]]
    out[[side]] <- end
    if (is.finite(end) && !end %in% limits) {
      visited[nrow(visited) + 1L, ] <- c(end, crit)
      # the end's coefficients start the path's points next to it
      th <- iv$trail[[side]][[1L]]$theta
      if (!is.null(th)) starts[[length(starts) + 1L]] <- list(b = end, theta = from_internal(th, prob))
    }
  }
  out$notes <- c(iv$notes, out$notes)
  out$fits <- fits
  out$deviance_at <- deviance_at
  out$points <- function() visited[order(visited$value), ]
  out
}

# An end of coefficient k by refits with it held (deviance_at(b), the
# engine's constrained fit), where the end-point solver did not converge:
# from the estimate the distance doubles from `first` until the deviance
# passes the cut-off (a refit that fails brings the step halfway back),
# then uniroot() on that bracket.  `limit` is the coefficient's own bound.
# list(end (NA when not found), note).
held_end <- function(deviance_at, est, direction, first, crit, limit) {
  D_at <- function(x) {
    pt <- deviance_at(est + direction * x)
    if (is.null(pt)) NA_real_ else pt$D
  }
  reach <- abs(limit - est)
  near <- 0
  x <- min(first, reach)
  for (i in 1:60) {
    D <- D_at(x)
    if (is.na(D)) {
      x <- (near + x) / 2
      if (x - near < 1e-8 * max(1, abs(est))) break
      next
    }
    if (D >= crit) {
      root <- tryCatch(stats::uniroot(function(x) D_at(x) - crit, c(near, x), tol = 1e-10 * max(1, x))$root,
                       error = function(e) NA_real_)
      if (is.na(root)) break
      return(list(end = est + direction * root,
                  note = "found by refits with the coefficient held (the end-point solver did not converge)"))
    }
    if (x >= reach) {
      return(list(end = limit, note = "the deviance stays below the cut-off up to the limit of the parameter"))
    }
    near <- x
    x <- min(2 * x, reach)
    if (x > 1e12 * max(1, first)) break
  }
  list(end = NA_real_, note = "not found")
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
  crit <- stats::qchisq(level, 1)
  base <- coef_profile_base(likelihood_data(fit_data(fit)), fit$coefficients, fit_se(fit), crit,
                            fit$cluster)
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
