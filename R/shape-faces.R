# The faces of the shape's lower bound xi >= xi_min of a constant shape and
# the minima of the likelihood on them, for the fit on the bound
# (engine.R) and the ends of intervals that reach it (shape-bound.R).
#
# A face of the bound holds the shape at xi_min.  With xi_min > -1 the
# likelihood is smooth there, and the face is the problem without the
# shape's coordinate.  At xi = -1 (internal coordinates, threshold 0) an
# exceedance's density is 1 / sigma_k below the support's end point
# e_k = mu_k + sigma_k, and the rate term of row i is (e_i)_+ / (npy
# sigma_i):
#   f = sum_i (e_i)_+ / (npy sigma_i) + sum_{exceedances} log sigma_k,
# subject to e_k >= y_k.  For fixed scales f is piecewise linear in the
# location, so its optima lie on corners: exceedances on the edge of the
# support (e_k = y_k) and rows whose end point is the threshold (e_i = 0,
# where the rate term has a kink).  A face at xi = -1 pins such rows,
#   mu_i + a_i sigma_i = c_i,  c_i = max(y_i, 0),
# each eliminating a location coordinate (linearly, for fixed scales);
# a_i = 1 -+ edge_inside holds an exceedance just inside the support and a
# row at the threshold just on the side where its rate term is 0, where
# the kernels evaluate them.  The rest is smooth: at xi = -1 exactly the
# exceedance term is log sigma_k, whatever w_k = (e_k - y_k) / sigma_k.
# The coordinates of a face, phi, are the internal coefficients without
# the shape and the eliminated ones; f and g follow by the chain rule.
#
# Which face an optimum or an end lies on is decided by the multipliers of
# the KKT conditions of min f - lambda g over the bound, the support and
# the kinks: with G = grad f - lambda grad g (f without the pinned rows'
# rate terms),
#   nu_xi = G_xi >= 0                      (the shape at xi_min, no pin),
#   nu = M^-T G_E,  M = d pins / d theta_E:
#     nu_k >= 0                            (an exceedance on the edge),
#     -1 / (npy sigma_i) <= nu_i <= 0      (a row at the threshold: the
#                                           kink's subgradient),
# so that moving the shape up, an exceedance inside or a row off its kink
# would not lower f - lambda g.  An exceedance on the edge makes the
# shape's multiplier infinite (the density term -(1 + xi) log w rises
# without bound as xi leaves -1).
#

# A pinned row lies this fraction of its scale off its corner.
edge_inside <- 1e-12

# Newton decrement at which a minimum on a face has converged.
face_tol <- 1e-10

# ---- faces -------------------------------------------------------------------

# The face with the shape held at `xi` (NULL: the shape free, no face) and
# the rows `pins` pinned to their corners (xi = -1 only), next to theta.
# Each pin eliminates a location coordinate, or a log-scale one where the
# pins' location rows are fewer than the pins (a scale trend with two
# exceedances on the edge).  NULL when the pins' constraints are not
# independent at theta.
bound_face <- function(prob, xi = NULL, pins = integer(0), theta = NULL) {
  p <- sum(prob$n_par)
  b <- prob$blocks
  face <- list(prob = prob, xi = xi, pins = pins, j = b$xi, p = p, E = integer(0))
  if (length(pins)) {
    p_mu <- length(b$mu)
    p_s <- length(b$sigma)
    Xm <- prob$kX$mu[pins, seq_len(p_mu), drop = FALSE]
    Xs <- prob$kX$sigma[pins, seq_len(p_s), drop = FALSE]
    # the pins' Jacobian d c / d (theta_mu, theta_sigma) at theta (qr()
    # moves dependent columns to the end, in order: location first)
    sigma <- if (is.null(theta)) 1 else row_scales(prob, theta, pins)
    qx <- qr(cbind(Xm, sigma * Xs))
    if (qx$rank < length(pins)) return(NULL)
    face$E <- c(b$mu, b$sigma)[sort(qx$pivot[seq_along(pins)])]
    column <- function(a, p_a) if (prob$offset[[a]]) prob$kX[[a]][pins, p_a + 1L] else numeric(length(pins))
    y <- prob$y[pins]
    face$pinned <- list(Xm = Xm, Xs = Xs, off_mu = column("mu", p_mu),
                        off_sigma = column("sigma", p_s), corner = pmax(y, 0),
                        a = ifelse(y > 0, 1 - edge_inside, 1 + edge_inside))
    # the last eliminated coordinates: the start of the next solution
    face$memory <- new.env(parent = emptyenv())
  }
  face$free <- setdiff(seq_len(p), c(if (!is.null(xi)) face$j, face$E))
  face
}

# The pins' residuals c = mu + a sigma - corner at theta and their Jacobian
# C = d c / d theta.
pin_residuals <- function(face, theta) {
  pk <- face$pinned
  b <- face$prob$blocks
  sigma <- exp(drop(pk$Xs %*% theta[b$sigma]) + pk$off_sigma)
  C <- matrix(0, length(face$pins), face$p)
  C[, b$mu] <- pk$Xm
  C[, b$sigma] <- pk$a * sigma * pk$Xs
  list(c = drop(pk$Xm %*% theta[b$mu]) + pk$off_mu + pk$a * sigma - pk$corner, C = C,
       sigma = sigma)
}

# The internal coefficients at face coordinates phi, and (deriv >= 1) the
# Jacobian T = d theta / d phi and (deriv >= 2) the curvature of each
# eliminated coordinate, d^2 theta_E[e] / d phi^2, by the implicit function
# theorem on the pins c(theta) = 0:
#   T_E = -C_E^-1 C_phi,
#   d^2 theta_E / d phi^2 = -C_E^-1 (T' hess c_k T)_k,
#   hess c_k = a_k sigma_k xs_k xs_k' (in the log-scale coordinates).
# theta_E solves the pins by Newton's method from the last solution (one
# step when only location coordinates are eliminated: then c is linear in
# them).  theta is NULL where that fails.
face_point <- function(face, phi, deriv = 0L) {
  theta <- numeric(face$p)
  theta[face$free] <- phi
  if (!is.null(face$xi)) theta[face$j] <- face$xi
  pk <- face$pinned
  E <- face$E
  if (!is.null(pk)) {
    if (!is.null(face$memory$theta_E)) theta[E] <- face$memory$theta_E
    for (it in 1:30) {
      r <- pin_residuals(face, theta)
      d <- tryCatch(solve(r$C[, E, drop = FALSE], r$c), error = function(e) NULL)
      if (is.null(d) || !all(is.finite(d))) return(list(theta = NULL))
      theta[E] <- theta[E] - d
      if (max(abs(d)) <= 1e-14 * max(1, abs(theta[E]))) break
    }
    r <- pin_residuals(face, theta)
    if (!(max(abs(r$c)) <= 1e-12 * max(1, abs(pk$corner)))) return(list(theta = NULL))
    face$memory$theta_E <- theta[E]
  }
  out <- list(theta = theta)
  if (deriv >= 1L) {
    q <- length(face$free)
    Tm <- matrix(0, face$p, q)
    Tm[cbind(face$free, seq_len(q))] <- 1
    if (!is.null(pk)) {
      C_inv <- solve(r$C[, E, drop = FALSE])
      Tm[E, ] <- -C_inv %*% r$C[, face$free, drop = FALSE]
      if (deriv >= 2L) {
        # xs_k' T_sigma, one row per pin
        XT <- pk$Xs %*% Tm[face$prob$blocks$sigma, , drop = FALSE]
        w <- pk$a * r$sigma
        out$curvature <- lapply(seq_along(E), function(e) -crossprod(XT, C_inv[e, ] * w * XT))
      }
      out$C_inv <- C_inv
    }
    out$T <- Tm
  }
  out
}

# list(value, grad, hess) in face coordinates from the same at theta.
face_reduce <- function(face, pt, at, deriv) {
  if (deriv == 0L || is.null(at$grad)) return(list(value = at$value))
  out <- list(value = at$value, grad = drop(crossprod(pt$T, at$grad)))
  if (deriv >= 2L) {
    H <- crossprod(pt$T, at$hess %*% pt$T)
    for (e in seq_along(face$E)) H <- H + at$grad[[face$E[[e]]]] * pt$curvature[[e]]
    out$hess <- (H + t(H)) / 2
  }
  out
}

# f on the face: function(phi, deriv) as pp_objective() gives it.
face_objective <- function(face) {
  function(phi, deriv) {
    pt <- face_point(face, phi, deriv)
    if (is.null(pt$theta)) return(list(value = Inf))
    at <- pp_objective(pt$theta, face$prob, deriv)
    if (!is.finite(at$value)) return(list(value = Inf))
    face_reduce(face, pt, at, deriv)
  }
}

# A constraint (profile-constraints.R) on the face.
face_constraint <- function(face, constraint) {
  function(phi, deriv = 2L) {
    pt <- face_point(face, phi, deriv)
    if (is.null(pt$theta)) return(NULL)
    at <- constraint(pt$theta, deriv)
    if (is.null(at)) return(NULL)
    face_reduce(face, pt, at, deriv)
  }
}

# The face's coordinates of theta (on or next to it; its eliminated
# coordinates start the solution of the pins).
face_coordinates <- function(face, theta) {
  if (!is.null(face$memory)) face$memory$theta_E <- theta[face$E]
  theta[face$free]
}

# Whether the pins and the bound hold at theta on the face (header), from
# G = grad f - lambda grad g~ there (the bound: the shape held at `floor`,
# xi_min or a shadow of it): list(k, rise), k = 0 when they do, else
# the index of the pin to release (the one furthest outside its range), or
# -1 for the bound, NA when the multipliers cannot be had; rise when the
# released row's end point is to rise past its kink.
face_release <- function(face, theta, G, floor = face$prob$xi_min) {
  prob <- face$prob
  if (length(face$pins)) {
    C_E <- pin_residuals(face, theta)$C[, face$E, drop = FALSE]
    nu <- tryCatch(drop(solve(t(C_E), G[face$E])), error = function(e) NA_real_)
    if (!all(is.finite(nu))) return(list(k = NA_integer_, rise = FALSE))
    # a row at the threshold: the kink of its rate term and of the rows
    # with the same end point (identical design rows)
    width <- vapply(face$pins, function(i) {
      if (prob$y[[i]] > 0) return(Inf)
      w <- corner_slacks(prob, theta)
      same <- prob$y <= 0 & abs(w - w[[i]]) <= 1e-9
      sum(1 / (prob$npy * row_scales(prob, theta)[same]))
    }, 0)
    outside <- ifelse(prob$y[face$pins] > 0, pmax(-nu, 0), pmax(nu, -width - nu, 0))
    if (any(outside > 0)) {
      k <- which.max(outside)
      return(list(k = k, rise = is.finite(width[[k]]) && nu[[k]] < 0))
    }
  }
  if (!is.null(face$xi) && face$xi == floor && !on_edge(face) && G[[face$j]] < 0) {
    return(list(k = -1L, rise = FALSE))
  }
  list(k = 0L, rise = FALSE)
}

# The face without the pin or bound that does not hold at theta (release
# from face_release()), and the point on it to go on from: a row whose end
# point rises past its kink starts just above it, where its rate term
# counts.
release_pin <- function(face, release, theta) {
  prob <- face$prob
  if (release$k < 0L) return(list(face = bound_face(prob), theta = theta))
  if (release$rise) {
    above <- face
    above$pinned$a[[release$k]] <- 1 - edge_inside
    th <- face_point(above, face_coordinates(above, theta))$theta
    if (!is.null(th)) theta <- th
  }
  list(face = bound_face(prob, -1, face$pins[-release$k], theta), theta = theta)
}

# Whether the face pins an exceedance to the support's edge.
on_edge <- function(face) any(face$prob$y[face$pins] > 0)

# ---- the corners at xi = -1 ------------------------------------------------------

# sigma_i of every row at theta.
row_scales <- function(prob, theta, rows = seq_len(prob$n)) {
  kt <- kernel_theta(theta, prob)
  exp(drop(prob$kX$sigma[rows, , drop = FALSE] %*% kt[prob$kernel_blocks$sigma]))
}

# (e_i - c_i) / sigma_i of every row (c_i = max(y_i, 0)) at theta with the
# shape at -1 (whatever theta's own shape): an exceedance's distance from
# the support's edge, a row's from the kink of its rate term.
corner_slacks <- function(prob, theta, rows = seq_len(prob$n)) {
  kt <- kernel_theta(theta, prob)
  mu <- drop(prob$kX$mu[rows, , drop = FALSE] %*% kt[prob$kernel_blocks$mu])
  sigma <- row_scales(prob, theta, rows)
  (mu + sigma - pmax(prob$y[rows], 0)) / sigma
}

# theta with the shape at -1 moved onto the support's edge: exceedances
# within `tol` of the edge or outside it are pinned, the most violated
# first, as long as their location rows stay independent.  Returns the
# face and theta on it, or NULL.
onto_edge <- function(prob, theta, tol = 1e-6, pins = integer(0)) {
  theta[prob$blocks$xi] <- -1
  rows <- which(prob$y > 0)
  # rows on the edge with the pins without a pin of their own: ties (the
  # same value and design row as a pinned one), whose constraint the pins
  # already hold
  tied <- integer(0)
  repeat {
    face <- bound_face(prob, -1, pins, theta)
    if (is.null(face)) return(NULL)
    theta <- face_point(face, face_coordinates(face, theta))$theta
    if (is.null(theta)) return(NULL)
    w <- corner_slacks(prob, theta, rows)
    w[match(c(pins, tied), rows)] <- Inf
    k <- which.min(w)
    if (!length(k) || w[[k]] >= tol) return(list(face = face, theta = theta))
    if (w[[k]] > -tol && is.null(bound_face(prob, -1, c(pins, rows[[k]]), theta))) {
      tied <- c(tied, rows[[k]])
    } else {
      pins <- c(pins, rows[[k]])
    }
  }
}

# The first corner that the step from phi on an xi = -1 face meets, at a
# fraction t of it: list(t, row), or NULL when it meets none.  An
# exceedance meets the edge, another row its kink (from either side).
first_corner <- function(face, phi, step) {
  prob <- face$prob
  free <- setdiff(seq_len(prob$n), face$pins)
  w0 <- corner_slacks(prob, face_point(face, phi)$theta, free)
  # a row already at its corner (one of several identical ones) stays
  moving <- abs(w0) > 2 * edge_inside
  crossed <- function(t) {
    th <- face_point(face, phi + t * step)$theta
    if (is.null(th)) return(moving)
    w <- corner_slacks(prob, th, free)
    w[!is.finite(w)] <- -1
    moving & (w < 0) != (w0 < 0)
  }
  at_hi <- crossed(1)
  if (!any(at_hi)) return(NULL)
  lo <- 0
  hi <- 1
  while (hi - lo > 1e-14) {
    mid <- (lo + hi) / 2
    at_mid <- crossed(mid)
    if (any(at_mid)) {
      hi <- mid
      at_hi <- at_mid
    } else lo <- mid
  }
  list(t = hi, row = free[[which(at_hi)[[1L]]]])
}

# ---- minima on a face ------------------------------------------------------------

# The minimum of f with the shape held at xi (xi_min or any value above it,
# for the shape's own profile) from theta: Newton steps on the face, and at
# xi = -1 an active set of pins: a step that meets a corner stops there
# and pins it; a pin whose multiplier is outside its range at the face's
# minimum is released.  Returns list(face, theta, phi, value, hess (on the
# face), converged) or NULL when theta cannot be brought inside the
# support.
face_minimum <- function(prob, theta, xi, maxit = 200L) {
  edge <- xi == -1
  if (edge) {
    on <- onto_edge(prob, theta)
    if (is.null(on)) return(NULL)
    face <- on$face
    theta <- on$theta
  } else {
    theta[prob$blocks$xi] <- xi
    theta <- inside_support(theta, prob)
    if (is.null(theta)) return(NULL)
    face <- bound_face(prob, xi)
  }
  objective <- face_objective(face)
  phi <- face_coordinates(face, theta)
  cur <- objective(phi, 2L)
  if (!is.finite(cur$value)) return(NULL)
  result <- function(converged) {
    list(face = face, theta = face_point(face, phi)$theta, phi = phi, value = cur$value,
         hess = cur$hess, converged = converged)
  }
  move_to <- function(new_face, th) {
    face <<- new_face
    objective <<- face_objective(face)
    phi <<- face_coordinates(face, th)
    cur <<- objective(phi, 2L)
  }
  for (it in seq_len(maxit)) {
    # (with as many pins as location and scale coordinates the face is a point)
    R <- if (!length(phi)) matrix(0, 0L, 0L) else tryCatch(chol(cur$hess), error = function(e) NULL)
    step <- if (!length(phi)) numeric(0) else if (!is.null(R)) {
      -backsolve(R, backsolve(R, cur$grad, transpose = TRUE))
    } else {
      # not convex on this face (a location direction in which f is linear
      # up to a corner): a step of the Hessian regularised so that it is at
      # most about 1 long (in internal coordinates, a median excess)
      ev <- eigen(cur$hess, symmetric = TRUE, only.values = TRUE)$values
      tau <- max(0, -min(ev)) + sqrt(sum(cur$grad^2))
      -solve(cur$hess + diag(tau, length(phi)), cur$grad)
    }
    decrement <- -sum(step * cur$grad)
    if (!is.null(R) && decrement < face_tol) {
      if (!edge || !length(face$pins)) return(result(TRUE))
      th <- face_point(face, phi)$theta
      release <- face_release(face, th, pp_objective(th, prob, 1L)$grad)
      if (identical(release$k, 0L)) return(result(TRUE))
      if (is.na(release$k)) return(result(FALSE))
      wider <- release_pin(face, release, th)
      move_to(wider$face, wider$theta)
      next
    }
    # a step that meets a corner ends there with the row pinned
    corner <- if (edge) first_corner(face, phi, step)
    t_max <- if (is.null(corner)) 1 else corner$t
    if (!is.null(corner)) {
      th <- face_point(face, phi + t_max * step)$theta
      wider <- if (!is.null(th)) bound_face(prob, -1, c(face$pins, corner$row), th)
      if (!is.null(wider)) {
        nxt <- face_objective(wider)(face_coordinates(wider, th), 0L)
        if (is.finite(nxt$value) && nxt$value <= cur$value - 1e-4 * t_max * decrement) {
          move_to(wider, th)
          next
        }
      }
    }
    t <- t_max
    moved <- FALSE
    for (k in 0:50) {
      nxt <- objective(phi + t * step, 0L)
      if (is.finite(nxt$value) && nxt$value <= cur$value - 1e-4 * t * decrement) {
        moved <- TRUE
        break
      }
      t <- t / 2
    }
    if (!moved) return(result(!is.null(R) && decrement < sqrt(face_tol)))
    phi <- phi + t * step
    cur <- objective(phi, 2L)
    if (!is.finite(cur$value)) return(NULL)
  }
  result(FALSE)
}
