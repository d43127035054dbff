# The shape's lower bound xi >= xi_min of a constant shape, in one place:
# the ends of profile intervals (profile-solve.R) whose profile reaches it,
# on the bound's faces (shape-faces.R).
#
# The ends: from each base (the fit's optimum, inside or on its face; the
# optimum on the face; a second optimum inside when the fit's lies on the
# face with xi_min = -1: near the bound the likelihood can have one on each
# side) the end of g is followed in the root rho of the deviance from that
# base (rho^2 = D - D_base) by continuation with events: a row that
# reaches the edge or its kink is pinned, a pin or the bound whose
# multiplier leaves its range is released, a path that reaches the bound
# moves onto its face.  The end is the most extreme of the bases' ends:
# the extreme of g over the set where the deviance is below the cut-off.

# A fit whose shape lies within this of xi_min is on the bound.
on_bound_tol <- 1e-6

# ---- bases -----------------------------------------------------------------------

# A base of the ends: an optimum theta of f on `face` (bound_face(prob)
# for one inside), with f, its Hessian and their inverse there in the
# face's coordinates (end_base()).
face_base <- function(face, theta, floor = face$prob$xi_min) {
  base <- if (is.null(face$xi)) end_base(face$prob, theta) else {
    end_base(face$prob, face_coordinates(face, theta), face_objective(face))
  }
  base$face <- face
  base$full <- theta
  base$floor <- floor
  base
}


# Whether a fit with internal coefficients theta and covariance V (NULL:
# none) is near the shape's bound: its shape is within three Wald
# half-widths of xi_min, or it has no Wald point (then its ends are
# followed from it as near the bound, whatever the bound).
near_bound <- function(prob, theta, V, crit) {
  if (is.null(V)) return(TRUE)
  if (!prob$xi_constant || !is.finite(prob$xi_min)) return(FALSE)
  j <- prob$blocks$xi
  theta[[j]] - 3 * sqrt(crit * V[j, j]) < prob$xi_min
}

# What the ends of a fit are measured from (internal coefficients theta
# near its optimum): list(prob, value (f^), fit (the optimum's base), near,
# bases (the optima whose deviance is below the cut-off, the fit's first)),
# or NULL when the optimum cannot be brought to convergence.  On the bound
# the fit's optimum is polished on its face, elsewhere by
# profile_optimum(); near the bound with xi_min = -1 a fit inside has a
# second optimum on the face's edge, and a fit on the edge may have a
# second one inside.
ends_context <- function(prob, theta, crit) {
  j <- prob$blocks$xi
  bounded <- prob$xi_constant && is.finite(prob$xi_min)
  on_bound <- function(theta) bounded && theta[[j]] <= prob$xi_min + on_bound_tol
  if (!on_bound(theta)) {
    theta <- profile_optimum(prob, theta)
    if (is.null(theta)) return(NULL)
  }
  ctx <- list(prob = prob, near = FALSE)
  if (on_bound(theta)) {
    m <- face_minimum(prob, theta, prob$xi_min)
    if (is.null(m) || !m$converged) return(NULL)
    ctx$fit <- face_base(m$face, m$theta)
    ctx$near <- TRUE
  } else {
    ctx$fit <- face_base(bound_face(prob), theta)
    ctx$near <- near_bound(prob, theta, ctx$fit$vcov, crit)
  }
  ctx$value <- ctx$fit$value
  ctx$bases <- list(ctx$fit)
  ctx$slices <- new.env(parent = emptyenv())
  if (!ctx$near || !bounded) return(ctx)
  # the minimum on the bound's face (f there: bound_value)
  inside <- is.null(ctx$fit$face$xi)
  on_face <- if (inside) face_minimum(prob, theta, prob$xi_min)
  ctx$bound_value <- if (!inside) ctx$value else if (isTRUE(on_face$converged)) on_face$value else NA_real_
  if (prob$xi_min == -1) {
    other <- if (!inside) inside_optimum(prob, theta) else if (!is.null(on_face)) edge_optimum(prob, on_face)
    if (!is.null(other) && 2 * (other$value - ctx$value) < crit) {
      ctx$bases <- c(ctx$bases, list(other))
    }
  }
  ctx
}

# The minimum m on the bound xi = -1 (face_minimum()) next to a fit
# inside, as a base when it is an optimum of the bounded problem: an
# exceedance pinned to the edge (whose shape multiplier is infinite), or
# the shape's multiplier positive.  NULL otherwise.
edge_optimum <- function(prob, m) {
  if (!m$converged) return(NULL)
  if (!on_edge(m$face) && !(pp_objective(m$theta, prob, 1L)$grad[[prob$blocks$xi]] > 0)) {
    return(NULL)
  }
  base <- face_base(m$face, m$theta)
  if (is.null(base$vcov)) return(NULL)
  base
}

# An optimum inside the support next to a fit on the edge at xi = -1
# (internal theta): the engine's minimum from the lowest point of the
# shape's profile at -0.75, -0.5 and -0.25 (the minima with the shape held
# there), kept when it converges with its shape clear of the bound and a
# Wald point.  NULL when it does not.
inside_optimum <- function(prob, theta) {
  lowest <- NULL
  for (xi in c(-0.75, -0.5, -0.25)) {
    m <- face_minimum(prob, if (is.null(lowest)) theta else lowest$theta, xi)
    if (!is.null(m) && m$converged && (is.null(lowest) || m$value < lowest$value)) lowest <- m
  }
  if (is.null(lowest)) return(NULL)
  opt <- minimise_internal(lowest$theta, prob, pp_control(list()), warm = TRUE)
  if (is.null(opt) || opt$code != 0L || opt$theta[[prob$blocks$xi]] < -1 + 1e-3) return(NULL)
  base <- face_base(bound_face(prob), opt$theta)
  if (is.null(base$vcov)) return(NULL)
  base
}

# The inverse of a symmetric H with its eigenvalues replaced by their
# magnitudes (at least 1e-8 of the largest); NULL when H is 0 or not finite.
magnitude_inverse <- function(H) {
  if (is.null(H) || !all(is.finite(H))) return(NULL)
  e <- eigen(H, symmetric = TRUE)
  d <- abs(e$values)
  if (!(max(d) > 0)) return(NULL)
  e$vectors %*% (t(e$vectors) / pmax(d, 1e-8 * max(d)))
}

# ---- the end from one base -------------------------------------------------------

# The end of g on side s (+1, -1) from `base`, its path followed from the
# base in rho (the header) to rho_end = sqrt(crit - D_base): Newton's
# method from `starts` (earlier ends: list(theta (internal), lambda (per
# unit of g), xi, pins)) and from the Wald point on the base's face, then
# continuation with events.  g~ = (g - g_b) / se, with g_b and se those of
# the base on its face.  With `first` = list(face, theta), a point of the
# path where g is not stationary on the face (the base itself on a face
# with one pin or the bound released, or a constrained minimum just above
# the bound), the path starts there, rho measured from f^, and se is the
# unit of g that makes lambda one there.  Returns list(end, theta, lambda
# (per unit of g), xi, pins, status, note, passes) as solve_end() does.
base_end <- function(ctx, base, constraint, s, crit, starts, limit, first = NULL, path = TRUE) {
  prob <- ctx$prob
  passes <- 0L
  reference <- if (is.null(first)) base$value else ctx$value
  rho_end <- sqrt(max(crit - 2 * (reference - ctx$value), 0))
  origin <- if (is.null(first)) list(face = base$face, theta = base$full) else first
  on_face <- face_constraint(origin$face, constraint)(face_coordinates(origin$face, origin$theta), 1L)
  if (is.null(on_face)) return(end_failed("g is not defined at the optimum", passes))
  g_b <- on_face$value
  # without a Wald point (a Hessian that is not positive definite), the
  # path leaves along the direction of its eigenvalues' magnitudes
  V <- if (is.null(base$vcov) && is.null(first)) magnitude_inverse(base$hess) else base$vcov
  if (is.null(first)) {
    se <- if (!is.null(V)) sqrt(drop(crossprod(on_face$grad, V %*% on_face$grad)))
    if (is.null(se) || !is.finite(se) || !(se > 0)) {
      return(end_failed("no Wald standard error of g at the optimum", passes))
    }
  } else {
    grad_f <- face_objective(origin$face)(face_coordinates(origin$face, origin$theta), 1L)$grad
    lambda <- sum(grad_f * on_face$grad) / sum(on_face$grad^2)
    if (!(s * lambda > 0)) return(end_failed("the path leaves on the other side", passes))
    se <- 1 / abs(lambda)
  }
  scaled <- scaled_constraint(constraint, g_b, se)
  limit_g <- (limit - g_b) / se
  scale <- sqrt(prob$n_exceed)
  # Newton's method on the face at rho from start = list(theta (the
  # face's), lambda); on the way of the path (tol > end_step_tol) it gives
  # up early, as solve_end()'s corrector does
  correct <- function(face, start, rho, tol) {
    solver <- list(objective = face_objective(face), value = reference, theta = start$theta,
                   scale = rep(scale, length(face$free)))
    on_way <- tol > end_step_tol
    res <- newton_end(solver, face_constraint(face, scaled), start, rho^2 / 2, s, tol,
                      max_iter = if (on_way) 6L else 12L, min_step = if (on_way) 1 / 8 else 1 / 1024)
    passes <<- passes + res$passes
    res$face <- face
    if (res$ok) res <- with_multipliers(res)
    res
  }
  # a converged point stands when its pins and the bound hold; else
  # `release` says which does not (face_release())
  with_multipliers <- function(res) {
    face <- res$face
    if (is.null(face$xi) || face$xi != base$floor) return(res)
    th <- face_point(face, res$theta)$theta
    obj <- pp_objective(th, prob, 1L)
    passes <<- passes + 1L
    res$release <- face_release(face, th, obj$grad - res$lambda * scaled(th, 1L)$grad, base$floor)
    if (!identical(res$release$k, 0L)) {
      res$ok <- FALSE
      res$why <- "a pin or the bound does not hold"
    }
    res
  }
  # the corner met from phi on `face` (xi = -1) by Newton's step for F at
  # rho (profile-solve.R), or where its matrix is singular (f flat along
  # the face) by the direction in which g moves to side s without moving f:
  # list(face (with it pinned), theta), or NULL
  walk_from <- function(face, phi, lambda, rho) {
    at_f <- face_objective(face)(phi, 2L)
    at_g <- face_constraint(face, scaled)(phi, 2L)
    if (is.null(at_g) || !is.finite(at_f$value)) return(NULL)
    J <- rbind(cbind(at_f$hess - lambda * at_g$hess, -at_g$grad), c(at_f$grad, 0))
    F <- c(at_f$grad - lambda * at_g$grad, at_f$value - reference - rho^2 / 2)
    step <- tryCatch(solve(J, -F), error = function(e) NULL)
    d <- if (!is.null(step) && all(is.finite(step))) step[seq_along(phi)] else {
      s * (at_g$grad - sum(at_g$grad * at_f$grad) / max(sum(at_f$grad^2), 1e-300) * at_f$grad)
    }
    if (!any(d != 0)) return(NULL)
    w <- flat_corner(face, phi, d)
    w
  }
  finish <- function(res, status = "converged") {
    th <- face_point(res$face, res$theta)$theta
    end <- g_b + se * res$g
    note <- NULL
    if (status == "limit" || s * (end - limit) >= 0) {
      end <- limit
      status <- "limit"
      note <- "the deviance stays below the cut-off up to the limit of the parameter"
    }
    list(end = end, theta = th, lambda = res$lambda / se, xi = res$face$xi,
         pins = res$face$pins, status = status, note = note, passes = passes)
  }

  for (st in starts) {
    if (length(st$theta) != length(base$full)) next
    face <- bound_face(prob, st$xi, st$pins, st$theta)
    if (is.null(face)) next
    res <- correct(face, list(theta = face_coordinates(face, st$theta), lambda = st$lambda * se),
                   rho_end, end_step_tol)
    if (res$ok) return(finish(res))
  }
  if (!path) return(end_failed("Newton's method from the starts does not converge", passes))
  wald <- function(rho) {
    direction <- drop(V %*% on_face$grad) / se
    list(theta = base$theta + s * rho * direction, lambda = s * rho)
  }
  cur <- NULL
  if (is.null(first)) {
    res <- correct(base$face, wald(rho_end), rho_end, end_step_tol)
    if (res$ok) return(finish(res))
  } else {
    # the first point as it is (no tangent: the path leaves it as the
    # square root of the distance in g)
    phi <- face_coordinates(origin$face, origin$theta)
    cur <- list(face = origin$face, theta = phi, lambda = s, g = 0,
                rho = sqrt(max(2 * (face_objective(origin$face)(phi, 0L)$value - ctx$value), 0)))
  }
  path <- bound_path(ctx, base, correct, walk_from, wald, cur, rho_end, s, limit_g)
  if (path$status %in% c("converged", "limit")) return(finish(path$res, path$status))
  if (path$status == "unbounded") {
    far <- g_b + se * path$res$g
    return(list(end = s * Inf, theta = NULL, lambda = NA_real_, status = "unbounded",
                note = sprintf("no bound up to %s, where the deviance is still %.4g < %.4g",
                               format(far, digits = 6),
                               2 * (reference - ctx$value) + path$rho^2, crit),
                passes = passes))
  }
  end_failed(path$note, passes)
}

# Continuation in rho from the point `cur` (NULL: from the base, with the
# Wald points `wald(rho)` for the first point) to rho_end, each point predicted along the tangent of the
# last and corrected by `correct` (base_end()).  Events on the way: a
# predicted point with the shape below xi_min or an exceedance outside the
# support at xi = -1 is moved back to where that happens (linearly between
# the two points) and corrected on the face that holds it; a corrected
# point whose pin or bound has a negative multiplier is corrected again
# without it.  Returns list(status, res, rho, note).
bound_path <- function(ctx, base, correct, walk_from, wald, cur, rho_end, s, limit_g) {
  prob <- ctx$prob
  j <- prob$blocks$xi
  # the slack of every constraint an event can add on `face` at theta:
  # named by the shape ("xi") or the row (its corner, corner_slacks())
  slacks <- function(face, theta) {
    if (!prob$xi_constant) return(numeric(0))
    if (is.null(face$xi)) return(c(xi = theta[[j]] - base$floor))
    if (face$xi != -1) return(numeric(0))
    free <- setdiff(seq_len(prob$n), face$pins)
    stats::setNames(corner_slacks(prob, theta, free), free)
  }
  # the faces to go on on from a corner (`name` from slacks()) reached at
  # theta, each with theta on it: the bound's face for the shape; for a
  # row, the face with it pinned as well, the same face (the path crosses
  # a kink), or the row pinned instead of another (where g is constant on
  # the face with both, the row takes over)
  holding <- function(face, name, theta, beyond) {
    if (name == "xi") {
      theta[[j]] <- base$floor
      if (base$floor == -1) return(Filter(Negate(is.null), list(onto_edge(prob, theta))))
      return(list(list(face = bound_face(prob, base$floor), theta = theta)))
    }
    row <- as.integer(name)
    sets <- c(list(c(face$pins, row)), if (prob$y[[row]] <= 0) list(face$pins),
              lapply(seq_along(face$pins), function(k) c(face$pins[-k], row)))
    out <- list()
    for (pins in sets) {
      f <- bound_face(prob, -1, pins, theta)
      # (across a kink from just beyond it, where its far side's rate term
      # holds)
      at <- if (identical(pins, face$pins)) beyond else theta
      th <- if (!is.null(f)) face_point(f, face_coordinates(f, at))$theta
      if (!is.null(th)) out <- c(out, list(list(face = f, theta = th)))
    }
    out
  }
  start_at <- function(face, theta, lambda) {
    list(theta = face_coordinates(face, theta), lambda = lambda)
  }
  # one step from point `cur` (NULL: the base) towards rho_new: the
  # corrected point (at rho_new, or where it meets a corner), or NULL
  step_to <- function(cur, rho_new, tol) {
    if (is.null(cur)) {
      face <- base$face
      pred <- wald(rho_new)
      rho <- 0
      from <- base$full
    } else {
      face <- cur$face
      tangent <- end_tangent(cur, cur$rho)
      rho <- cur$rho
      pred <- if (is.null(tangent)) cur[c("theta", "lambda")] else {
        list(theta = cur$theta + (rho_new - rho) * tangent$theta,
             lambda = cur$lambda + (rho_new - rho) * tangent$lambda)
      }
      from <- face_point(face, cur$theta)$theta
    }
    to <- face_point(face, pred$theta)$theta
    if (is.null(to)) return(NULL)
    w_from <- slacks(face, from)
    w_to <- slacks(face, to)
    # (a row already at its kink, one of several identical ones, stays)
    crossed <- which((w_to < 0) != (w_from < 0) & abs(w_from) > 2 * edge_inside)
    at <- rho_new
    if (length(crossed)) {
      # the first corner met, and the point predicted there
      frac <- w_from[crossed] / (w_from[crossed] - w_to[crossed])
      k <- crossed[[which.min(frac)]]
      tau <- min(frac)
      rho_corner <- rho + tau * (rho_new - rho)
      lambda <- if (is.null(cur)) s * rho_corner else cur$lambda + tau * (pred$lambda - cur$lambda)
      res <- list(ok = FALSE)
      beyond <- from + (tau + 1e-3 * (1 - tau)) * (to - from)
      for (on in holding(face, names(w_to)[[k]], from + tau * (to - from), beyond)) {
        # held at the corner, or across a kink on to the step's end
        at <- if (identical(on$face$pins, face$pins)) rho_new else rho_corner
        res <- correct(on$face, start_at(on$face, on$theta, lambda), at, tol)
        if (res$ok) break
      }
    } else {
      res <- correct(face, pred, at, tol)
    }
    if (!res$ok && isTRUE(res$release$k != 0L)) {
      # a pin or the bound to release: again on the face without it
      wider <- release_pin(res$face, res$release, face_point(res$face, res$theta)$theta)
      if (is.null(wider$face)) return(NULL)
      lambda <- res$lambda
      res <- correct(wider$face, start_at(wider$face, wider$theta, lambda), at, tol)
      if (!res$ok && identical(wider$face$xi, -1)) {
        # the released face's Newton step meets another corner at once (a
        # row takes over from the released one), or f is flat along the
        # released face (a singular Newton matrix): the path goes on at the
        # corner met by that step, or by the direction in which g moves to
        # side s without moving f
        walk <- walk_from(wider$face, face_coordinates(wider$face, wider$theta), lambda, at)
        if (!is.null(walk)) res <- correct(walk$face, start_at(walk$face, walk$theta, lambda), at, tol)
      }
    }
    if (!res$ok && identical(face$xi, -1) && rho_new - rho < 0.02) {
      # several corners at once (a short step still fails): the faces of
      # the pins and the rows nearest their corners, the nearest changes
      # first
      at <- rho_new
      res <- corners_nearby(face, from, if (is.null(cur)) s * rho else cur$lambda, at, tol)
    }
    if (!res$ok) return(NULL)
    res$rho <- at
    res
  }
  # the first face around theta (on `face`, xi = -1) on which the path's
  # point at rho holds: of the pins and the three rows nearest their
  # corners, every set of at most as many as location and scale
  # coordinates, those that change the fewest pins first
  corners_nearby <- function(face, theta, lambda, rho, tol) {
    free <- setdiff(seq_len(prob$n), face$pins)
    w <- abs(corner_slacks(prob, theta, free))
    rows <- c(face$pins, free[order(w)[seq_len(min(3L, length(free)))]])
    most <- min(length(rows), length(prob$blocks$mu) + length(prob$blocks$sigma))
    sets <- unlist(lapply(seq_len(most), function(m) utils::combn(rows, m, simplify = FALSE)),
                   recursive = FALSE)
    changes <- vapply(sets, function(p) length(union(setdiff(p, face$pins), setdiff(face$pins, p))), 0)
    res <- list(ok = FALSE)
    for (pins in sets[order(changes)][sort(changes) > 0]) {
      f <- bound_face(prob, -1, pins, theta)
      th <- if (!is.null(f)) face_point(f, face_coordinates(f, theta))$theta
      if (is.null(th)) next
      res <- correct(f, start_at(f, th, lambda), rho, tol)
      if (res$ok) break
    }
    res
  }

  rho <- if (is.null(cur)) 0 else cur$rho
  h <- min(0.5, rho_end - rho)
  out <- function(status, note = NULL) list(status = status, res = cur, rho = rho, note = note)
  while (rho < rho_end) {
    rho_new <- min(rho + h, rho_end)
    nxt <- step_to(cur, rho_new, if (rho_new < rho_end) path_tol else end_step_tol)
    if (is.null(nxt)) {
      h <- h / 2
      if (h < 1e-3) return(out("failed", "the path stalls"))
      next
    }
    if (nxt$iterations <= 3L && nxt$rho == rho_new) h <- 2 * h
    cur <- nxt
    rho <- nxt$rho
    if (s * cur$g >= s * limit_g) return(out("limit"))
    if (abs(cur$g) > end_reach) return(out("unbounded"))
  }
  out("converged")
}

# ---- both ends -------------------------------------------------------------------

# The end of g on `side` ("lower", "upper") near the bound: the most
# extreme of the ends from the context's bases that lies beyond the fit's
# estimate.  `starts`: earlier ends of the same base, per base.  Where g
# is constant on a base's face (a coefficient that the pins fix, or the
# shape), its path leaves the base on the face with one pin or the bound
# released; a g of the shape alone has xi_min as its lower end (the
# deviance on the face is below the cut-off), and with pins its upper end
# is followed from the profile's point just above the bound.  Returns
# solve_end()'s list with the base of the end.
bound_end <- function(ctx, constraint, side, crit, starts, limit) {
  s <- if (side == "upper") 1 else -1
  prob <- ctx$prob
  j <- prob$blocks$xi
  at_fit <- constraint(ctx$fit$full, 1L)
  if (is.null(at_fit)) return(end_failed("g is not defined at the estimate", 0L))
  g_hat <- at_fit$value
  shape_only <- all(at_fit$grad[-j] == 0)
  if (shape_only && s * at_fit$grad[[j]] < 0 &&
      isTRUE(2 * (ctx$bound_value - ctx$value) <= crit)) {
    # towards the bound, where the deviance is below the cut-off: g there
    th <- ctx$fit$full
    th[[j]] <- prob$xi_min
    return(list(end = constraint(th, 0L)$value, status = "limit", passes = 0L,
                note = "the deviance stays below the cut-off up to the limit of the parameter"))
  }
  best <- NULL
  passes <- 0L
  consider <- function(e, i) {
    passes <<- passes + e$passes
    # an end from another base on the estimate's other side says nothing
    if (e$status == "failed" || !(s * (e$end - g_hat) > 0 || e$status == "limit")) return()
    e$base <- i
    if (is.null(best) || s * e$end > s * best$end) best <<- e
  }
  for (i in seq_along(ctx$bases)) {
    base <- ctx$bases[[i]]
    face <- base$face
    on_face <- face_constraint(face, constraint)(base$theta, 1L)
    if (is.null(face$xi) || is.null(on_face) || any(on_face$grad != 0)) {
      consider(base_end(ctx, base, constraint, s, crit, starts[[i]], limit), i)
    } else if (shape_only && on_edge(face)) {
      consider(above_bound_end(ctx, base, constraint, s, crit, limit), i)
    } else {
      for (first in leaving_points(face, base$full, constraint, s)) {
        consider(base_end(ctx, base, constraint, s, crit, starts[[i]], limit, first = first), i)
      }
    }
  }
  # an end on the edge can hide a lower branch of the profile inside the
  # support (the constrained optimum jumps off the edge as g moves), which
  # the paths on the edge do not see: its end is sought over slices of the
  # shape (slice_search())
  on_edge_fit <- identical(ctx$fit$face$xi, -1)
  if ((identical(best$xi, -1) || (is.null(best) && on_edge_fit)) && !shape_only) {
    against <- if (is.null(best)) -s * Inf else best$end - 0.5 * (best$end - g_hat)
    inside <- slice_search(ctx, constraint, s, crit, limit, against)
    passes <- passes + inside$passes
    if (!is.null(inside$end)) consider(inside$end, if (is.null(best)) 1L else best$base)
  }
  if (is.null(best)) return(end_failed("no end from the optima near the shape's bound", passes))
  best$passes <- passes
  best
}

# The end of g on side s inside the support next to a fit on the edge at
# xi = -1: E(x), the end of g with the shape held at x (a smooth problem:
# the slice's minimum and the path from it, held on the slice), over
# x = -0.95, -0.85, ..., -0.1 while the slice's deviance is below the
# cut-off; where the most extreme of those passes `against` (the end on the
# edge, less a little), refined around it by golden sections, and from
# that slice's end Newton's method with the shape free gives the end
# inside, where E is stationary (the shape's multiplier 0).  The slices'
# minima are kept in the context (they do not depend on g).  list(end (as
# base_end() gives it, NULL when none), passes).
slice_search <- function(ctx, constraint, s, crit, limit, against) {
  prob <- ctx$prob
  passes <- 0L
  trail <- list()
  slice <- function(x) {
    key <- format(x, digits = 15)
    if (!exists(key, envir = ctx$slices, inherits = FALSE)) {
      near <- mget(ls(ctx$slices), envir = ctx$slices)
      near <- Filter(Negate(is.null), near)
      from <- if (length(near)) {
        near[[which.min(abs(vapply(near, function(b) b$face$xi, 0) - x))]]$full
      } else ctx$fit$full
      m <- face_minimum(prob, from, x)
      base <- if (isTRUE(m$converged)) face_base(m$face, m$theta, floor = -Inf)
      assign(key, if (!is.null(base$vcov)) base, envir = ctx$slices)
    }
    base <- get(key, envir = ctx$slices)
    if (is.null(base)) return(NULL)
    # (a slice beyond the shape's interval)
    if (!(2 * (base$value - ctx$value) < crit)) return(list(beyond = TRUE))
    # (the last slice's end, moved onto this one, starts it)
    e <- base_end(ctx, base, constraint, s, crit, lapply(trail, function(t) replace(t, "xi", x)), limit)
    passes <<- passes + e$passes
    if (!(e$status %in% c("converged", "limit"))) return(NULL)
    trail <<- list(list(theta = e$theta, lambda = e$lambda, xi = x, pins = integer(0)))
    e
  }
  grid <- c(-0.95, -0.85, -0.7, -0.5, -0.3, -0.1)
  ends <- list()
  for (x in grid) {
    e <- slice(x)
    if (isTRUE(e$beyond)) break
    if (!is.null(e)) ends[[length(ends) + 1L]] <- c(e, list(x = x))
  }
  if (!length(ends)) return(list(end = NULL, passes = passes))
  value <- vapply(ends, function(e) s * e$end, 0)
  i <- which.max(value)
  if (!(value[[i]] > s * against)) return(list(end = NULL, passes = passes))
  # golden sections between the neighbours of the most extreme (beyond the
  # last slice that reaches below the cut-off, the next on the grid)
  best <- ends[[i]]
  at <- match(best$x, grid)
  lo <- if (at > 1L) grid[[at - 1L]] else -1 + 1e-3
  hi <- if (at < length(grid)) grid[[at + 1L]] else grid[[at]]
  for (k in 1:8) {
    if (hi - lo < 1e-3) break
    x <- if (best$x - lo > hi - best$x) best$x - 0.382 * (best$x - lo) else best$x + 0.382 * (hi - best$x)
    e <- slice(x)
    if (is.null(e) || isTRUE(e$beyond)) e <- list(end = -s * Inf)
    e$x <- x
    if (s * e$end > s * best$end) {
      if (x < best$x) hi <- best$x else lo <- best$x
      best <- e
    } else {
      if (x < best$x) lo <- x else hi <- x
    }
  }
  # with the shape free, from the slice's end
  base <- face_base(bound_face(prob), best$theta)
  start <- list(list(theta = best$theta, lambda = best$lambda, xi = NULL, pins = integer(0)))
  inside <- list(face = bound_face(prob), value = ctx$value, full = best$theta, floor = prob$xi_min,
                 vcov = base$vcov, hess = base$hess, theta = best$theta)
  e <- base_end(ctx, inside, constraint, s, crit, start, limit, path = FALSE)
  passes <- passes + if (is.null(e)) 0L else e$passes
  if (is.null(e) || !(e$status %in% c("converged", "limit")) || !is.null(e$xi)) {
    return(list(end = NULL, passes = passes))
  }
  list(end = e, passes = passes)
}

# Where the path of g on side s leaves theta on `face`, a face on which g
# is constant: list of list(face, theta), theta on a face with one pin (or
# the bound) released on which f rises as g moves to side s.  Where f does
# not change along the released face to first order (a flat direction:
# integer covariates can make a sum of location columns vanish), the
# profile's deviance stays where it is as g moves, up to the corner that
# ends the flat part: the points leaving from there (at most 4 corners on).
leaving_points <- function(face, theta, constraint, s, depth = 0L) {
  prob <- face$prob
  released <- if (length(face$pins)) {
    lapply(seq_along(face$pins), function(k) bound_face(prob, -1, face$pins[-k], theta))
  } else list(bound_face(prob))
  out <- list()
  for (wider in Filter(Negate(is.null), released)) {
    phi <- face_coordinates(wider, theta)
    at_f <- face_objective(wider)(phi, 2L)
    at_g <- face_constraint(wider, constraint)(phi, 1L)
    if (is.null(at_g$grad) || is.null(at_f$grad) || !any(at_g$grad != 0)) next
    if (max(abs(at_f$grad)) > 1e-8 * prob$n_exceed) {
      out <- c(out, list(list(face = wider, theta = theta)))
      next
    }
    if (depth >= 4L || is.null(wider$xi)) next
    # along the flat direction: the tangent d of the minima of f with g
    # moved, H d + mu grad g = 0, grad g' d = s
    q <- length(phi)
    K <- rbind(cbind(at_f$hess, at_g$grad), c(at_g$grad, 0))
    d <- tryCatch(solve(K, c(numeric(q), s))[seq_len(q)], error = function(e) NULL)
    if (is.null(d) || !all(is.finite(d))) next
    walk <- flat_corner(wider, phi, d)
    if (!is.null(walk)) out <- c(out, leaving_points(walk$face, walk$theta, constraint, s, depth + 1L))
  }
  out
}

# The corner that a direction d from phi on `face` (xi = -1) meets:
# list(face (with it pinned), theta), or NULL.
flat_corner <- function(face, phi, d) {
  d <- 10 * d / max(abs(d))
  corner <- first_corner(face, phi, d)
  if (is.null(corner)) return(NULL)
  th <- face_point(face, phi + corner$t * d)$theta
  if (is.null(th)) return(NULL)
  vertex <- bound_face(face$prob, -1, c(face$pins, corner$row), th)
  if (is.null(vertex)) return(NULL)
  th <- face_point(vertex, face_coordinates(vertex, th))$theta
  if (is.null(th)) return(NULL)
  list(face = vertex, theta = th)
}

# The end of g (a function of the shape alone) on side s away from the
# bound, from a base on the face: its path starts at the profile's point
# with the shape 1e-2 above the bound (closer when the deviance there is
# already beyond the cut-off), the minimum with the shape held there, and
# goes on inside.
above_bound_end <- function(ctx, base, constraint, s, crit, limit) {
  prob <- ctx$prob
  m <- NULL
  for (d in 10^-(2:6)) {
    m <- face_minimum(prob, base$full, prob$xi_min + d)
    if (!is.null(m) && m$converged && 2 * (m$value - ctx$value) < crit) break
    m <- NULL
  }
  if (is.null(m)) return(end_failed("no point of the shape's profile just above its bound", 0L))
  inside <- list(face = bound_face(prob), value = m$value, full = m$theta, floor = prob$xi_min)
  base_end(ctx, inside, constraint, s, crit, list(), limit,
           first = list(face = inside$face, theta = m$theta))
}

# Both ends of g (as solve_ends()), near the shape's bound (ctx from
# ends_context()) or, away from it, by solve_ends() from the fit's optimum.
# `trail` holds per side and base the last ends of neighbouring intervals.
interval_ends <- function(ctx, constraint, crit, trail = NULL, limits = c(-Inf, Inf),
                          sides = c("lower", "upper")) {
  # (the horizontal adjustments for clusters map g, adjust.R)
  constraint <- adjusted_constraint(ctx$horizontal, constraint)
  if (!ctx$near) return(solve_ends(ctx$fit, constraint, crit, trail, limits, sides))
  out <- list(notes = character(0), solved = c(lower = FALSE, upper = FALSE)[sides],
              trail = list())
  for (side in sides) {
    seen <- trail[[side]]
    starts <- lapply(seq_along(ctx$bases), function(i) {
      mine <- Filter(function(t) t$base == i, seen)
      if (length(mine) >= 2L) {
        secant <- mine[[1L]]
        secant$theta <- 2 * mine[[1L]]$theta - mine[[2L]]$theta
        secant$lambda <- 2 * mine[[1L]]$lambda - mine[[2L]]$lambda
        mine <- c(list(secant), mine[1L])
      }
      mine
    })
    limit <- limits[[if (side == "lower") 1L else 2L]]
    e <- bound_end(ctx, constraint, side, crit, starts, limit)
    out[[side]] <- e$end
    out$solved[[side]] <- e$status != "failed"
    out$passes <- c(out$passes, e$passes)
    if (!is.null(e$note) && e$status != "failed") {
      out$notes <- c(out$notes, sprintf("%s bound: %s", side, e$note))
    }
    out$trail[[side]] <- if (!is.null(e$theta) && e$status %in% c("converged", "limit")) {
      c(list(list(theta = e$theta, lambda = e$lambda, xi = e$xi, pins = e$pins, base = e$base)),
        Filter(function(t) t$base == e$base, seen)[1L], Filter(function(t) t$base != e$base, seen))
    } else seen
  }
  out
}
