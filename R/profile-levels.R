# Profile likelihood of a block's return level.
#
# The profile at a level z minimises the negative log-likelihood subject to
# G_b(z; theta) = p, G_b the distribution of the block's maximum and
# p = (1 - 1/T)^(1/extremal_index).  The location intercept is eliminated:
# raising it by d raises every mu_j, and so the block's level, by d, so for
# given other coefficients phi the intercept that meets the constraint is
#   beta(phi) = beta_0 + (z - z_b(beta_0, phi)) / s
# from the level z_b at any beta_0 (s: the shift of mu per unit of the
# intercept).  The profile minimises f(phi) = l(beta(phi), phi), whose
# gradient and Hessian follow from the chain rule with the first and second
# derivatives of beta, that is of the level (level_derivatives()):
#   grad f = g_phi + g_beta beta_phi,
#   hess f = H_phiphi + H_phibeta beta_phi' + beta_phi H_betaphi
#            + H_betabeta beta_phi beta_phi' + g_beta beta_phiphi,
#   beta_phi = -z_phi / z_beta,  beta_phiphi = -z_phiphi / z_beta  (z_betabeta = z_betaphi = 0).
# Everything is done in the engine's internal coordinates, so the
# minimisation does not depend on the units of the data or covariates.
# By the envelope theorem the profile's slope is dl_p/dz = g_beta / z_beta.

# The pieces shared by all level profiles of a fit: the problem in
# internal coordinates, its optimum (refitted from the fit's coefficients
# so that l_max is the optimum to full precision) and the position of the
# location intercept.
level_profile_base <- function(fit) {
  d <- likelihood_data(fit_data(fit))
  prob <- pp_problem(d$X, d$y, d$threshold, d$npy, d$xi_min, penalty = d$penalty)
  start <- to_internal(unname(fit$coefficients), prob)
  polished <- polish_optimum(start, prob)
  if (is.null(polished)) {
    opt <- engine_fit(prob, start)
    theta <- to_internal(opt$theta, prob)
    converged <- opt$convergence$code == 0L
  } else {
    theta <- polished
    converged <- TRUE
  }
  best <- pp_objective(theta, prob, 0L)$value
  # the log-scale intercept's coordinate among the profiled ones (without
  # the location intercept), to widen a start that the level moved outside
  # the support next to the shape's bound (level_profile_point())
  X_sigma <- prob$kX$sigma[, seq_len(prob$n_par[["sigma"]]), drop = FALSE]
  js <- prob$blocks$sigma[colSums(X_sigma != 1) == 0] - 1L
  list(prob = prob, theta = theta, value = best, lower = internal_bounds(prob),
       k0 = location_intercept(prob), mu_rows = prob$blocks$mu,
       js = js, converged = converged)
}

# The internal coordinate of the location's intercept (NA without one).
location_intercept <- function(prob) {
  X_mu <- prob$kX$mu[, seq_len(prob$n_par[["mu"]]), drop = FALSE]
  ones <- constant_columns(X_mu) & X_mu[1L, ] == 1
  if (any(ones)) which(ones)[[1L]] else NA_integer_
}

# The objective f(phi) of the profile at level z, as a closure over the
# last intercept found (which only serves as the point where the block's
# level is evaluated): evaluate(phi, deriv) gives list(value, theta (the
# full internal coefficients), and for deriv = 2 grad, hess and slope =
# dl_p/dz).
level_objective <- function(z, start, base, block) {
  prob <- base$prob
  k0 <- base$k0
  A <- prob$A
  beta <- start[[k0]]
  # mu of every block row moves by this much per unit of the intercept
  shift <- sum(A[base$mu_rows, k0] * block$X$mu[1L, ])
  complete <- function(phi) {
    th <- append(phi, beta, after = k0 - 1L)
    zb <- block_level(from_internal(th, prob), block, guess = z)
    if (!is.finite(zb)) return(NULL)
    th[[k0]] <- beta + (z - zb) / shift
    th
  }
  cache <- list(phi = NULL, res = NULL)
  function(phi, deriv) {
    if (identical(phi, cache$phi) && (deriv == 0L || !is.null(cache$res$grad))) {
      return(cache$res)
    }
    out <- list(value = Inf)
    th <- complete(phi)
    if (!is.null(th)) {
      obj <- pp_objective(th, prob, deriv)
      out <- list(value = obj$value, theta = th)
      if (deriv >= 1L && is.finite(obj$value)) {
        ld <- level_derivatives(z, from_internal(th, prob), block$X)
        if (is.null(ld)) {
          out$value <- Inf
        } else {
          zg <- drop(crossprod(A, ld$gradient))
          zH <- crossprod(A, ld$hessian %*% A)
          zb <- zg[[k0]]
          b1 <- -zg[-k0] / zb
          b2 <- -zH[-k0, -k0, drop = FALSE] / zb
          g <- obj$grad
          H <- obj$hess
          cross <- tcrossprod(H[-k0, k0], b1)
          out$grad <- g[-k0] + g[[k0]] * b1
          out$hess <- H[-k0, -k0, drop = FALSE] + cross + t(cross) +
            H[k0, k0] * tcrossprod(b1) + g[[k0]] * b2
          out$slope <- g[[k0]] / zb
          # d grad f / dz at fixed phi (beta moves by 1/zb; b1 does not move)
          out$grad_z <- (H[-k0, k0] + H[k0, k0] * b1) / zb
        }
      }
      if (is.finite(out$value)) beta <<- th[[k0]]
    }
    cache <<- list(phi = phi, res = out)
    out
  }
}

# The profile at level z, minimised from the internal coefficients `start`.
# Returns list(D, slope = dD/dz, theta (internal), tangent, converged), or
# NULL when `start` gives no point inside the support.  A minimum that is
# not reached with the constant shape next to xi_min = -1 lies on the edge
# of the support: the minima with the shape held at -1 + eps, eps -> 0,
# lead there (see shape_edge_fit()).
level_profile_point <- function(z, start, base, block) {
  k0 <- base$k0
  lower <- base$lower[-k0]
  evaluate <- level_objective(z, start, base, block)
  phi <- start[-k0]
  js <- base$js
  if (!is.finite(evaluate(phi, 2L)$value)) {
    phi <- widened_inside(phi, evaluate, js)
    if (is.null(phi)) return(NULL)
  }
  m <- profile_minimum(phi, evaluate, lower, predict_tol)
  j <- base$prob$blocks$xi - 1L
  if (base$prob$xi_constant && base$prob$xi_min == -1 && m$phi[[j]] < -1 + 0.3 &&
      !isTRUE(m$converged && 2 * (m$res$value - m$drop - base$value) < 1)) {
    # next to the bound the constrained likelihood can have two minima, one
    # on the edge and one inside, and the start decides which is found:
    # both are sought and the lower kept (not below deviance 1: the other
    # could only be lower, and below any cut-off either way)
    tries <- list(m, level_edge_minimum(m$phi, evaluate, lower, j, js))
    if (m$phi[[j]] < -1 + 1e-2) {
      inside <- m$phi
      inside[[j]] <- inside[[j]] + 0.25
      if (is.finite(evaluate(inside, 2L)$value)) {
        tries <- c(tries, list(profile_minimum(inside, evaluate, lower)))
      }
    }
    converged <- Filter(function(t) isTRUE(t$converged) && is.finite(t$res$value), tries)
    m <- if (length(converged)) {
      converged[[which.min(vapply(converged, function(t) t$res$value - t$drop, 0))]]
    } else tries[[2L]]
  }
  res <- m$res
  if (!is.finite(res$value)) return(NULL)
  # the tangent of the path of optima, d phi / dz = -hess^-1 d grad / dz
  # (zero for coordinates held at their bound), to predict the next start
  tangent <- numeric(length(m$phi))
  R <- tryCatch(chol(res$hess[m$free, m$free, drop = FALSE]), error = function(e) NULL)
  if (!is.null(R)) {
    tangent[m$free] <- -backsolve(R, backsolve(R, res$grad_z[m$free], transpose = TRUE))
  }
  # at a predicted minimum (predicted_minimum()), the slope dl_p/dz there:
  # the slope at phi moves by d^2 f / dz dphi = grad_z along the step
  slope <- res$slope + if (is.null(m$step)) 0 else sum(res$grad_z * m$step)
  list(D = 2 * (res$value - m$drop - base$value), slope = 2 * slope, theta = res$theta,
       tangent = append(tangent, 0, after = k0 - 1L), converged = m$converged)
}

# The minimum on the edge of the support next to xi_min = -1 (coordinate j
# the constant shape), from phi: the minima with the shape held at
# -1 + eps, eps -> 0, each from the last, the first with the shape moved
# onto -1 + eps and, when that leaves the support, the log-scale
# intercept (coordinate js, if any) enlarged as little as will do.  A step
# that stalls still gives the next its start; the result (as
# profile_minimum() gives it) counts as converged when the last one does.
# When rounding stalls the steepest barriers (eps below 1e-7: the Hessian
# loses its definiteness in rounding), a path with a converged step within
# 1e-6 of the bound (as shape_edge_fit() asks) counts as converged: its
# last point, whose Newton steps still went downhill from that step, is
# the result, so that the deviance does not jump between points of a path
# whose steps stall at different eps.
level_edge_minimum <- function(phi, evaluate, lower, j, js) {
  m <- settled <- NULL
  for (eps in 10^-seq(2, 9)) {
    lower[[j]] <- -1 + eps
    if (is.null(m)) {
      phi[[j]] <- -1 + eps
      if (!is.finite(evaluate(phi, 0L)$value)) phi <- widened_inside(phi, evaluate, js)
      if (is.null(phi)) break
    } else {
      phi[[j]] <- max(phi[[j]], -1 + eps)
    }
    if (!is.finite(evaluate(phi, 2L)$value)) break
    m <- profile_minimum(phi, evaluate, lower)
    if (is.finite(m$res$value)) phi <- m$phi
    # the barrier's curvature grows as 1 / eps: a decrement of 1e-10 is
    # below what rounding lets Newton's method reach there
    m$converged <- isTRUE(m$decrement < edge_tol)
    if (m$converged && eps <= 1e-6) settled <- m
  }
  if (is.null(m)) return(list(converged = FALSE, res = list(value = Inf)))
  if (!m$converged && !is.null(settled)) {
    if (!(m$res$value <= settled$res$value)) return(settled)
    m$converged <- TRUE
  }
  m
}

# phi moved inside the support of the profile objective `evaluate` by
# enlarging the log-scale intercept (coordinate js) as little as will do:
# 1 + xi (y - mu) / sigma -> 1 as sigma grows.  NULL when that does not help.
widened_inside <- function(phi, evaluate, js) {
  if (length(js) != 1L) return(NULL)
  for (d in log1p(10^seq(-6, 1))) {
    wider <- phi
    wider[[js]] <- wider[[js]] + d
    if (is.finite(evaluate(wider, 0L)$value)) return(wider)
  }
  NULL
}

# The minimum of the profile objective `evaluate` over phi >= lower from
# phi: Newton steps, and nlminb's trust region when they do not get there.
# list(phi, res (the objective there with derivatives), free (coordinates
# off their bound), decrement, drop, converged).  With predict_tol > 0 the
# iterations stop at the first point whose decrement is below it and whose
# full Newton step stays inside the bounds: the minimum is then
# res$value - drop, drop = decrement / 2, the quadratic model's
# prediction, without the pass that would only confirm it.
profile_minimum <- function(phi, evaluate, lower, predict_tol = 0) {
  cur <- evaluate(phi, 2L)
  # one Newton step at a time (as newton_descent(..., 8L) takes them), to
  # look for a predictable minimum after each
  previous <- NA_real_
  for (it in 1:8) {
    early <- predicted_minimum(phi, cur, lower, predict_tol, previous)
    if (!is.null(early$minimum)) return(early$minimum)
    previous <- early$decrement
    newton <- newton_descent(phi, cur, evaluate, lower, profile_tol, 1L, indefinite = "stop")
    phi <- newton$x
    cur <- newton$cur
    if (newton$code != 1L) break
  }
  # code 0: the decrement is below profile_tol, or no step lowers the
  # objective any more and the decrement is below sqrt(profile_tol) (a
  # stall in rounding, as the engine accepts it)
  if (newton$code != 0L) {
    # nlminb's trust region when plain Newton steps do not get there;
    # outside the support nlminb may still ask for derivatives: a flat,
    # unit-curvature answer there, where its value is Inf anyway
    p <- length(phi)
    flat <- function(phi, deriv) {
      res <- evaluate(phi, deriv)
      if (deriv >= 1L && is.null(res$grad)) {
        res$grad <- numeric(p)
        res$hess <- diag(p)
      }
      res
    }
    phi <- nlminb_newton(phi, flat, lower, pp_control(list()))$x
    res <- evaluate(phi, 2L)
    if (is.finite(res$value)) {
      newton <- newton_descent(phi, res, evaluate, lower, profile_tol, 4L, indefinite = "stop")
      phi <- newton$x
    }
  }
  res <- evaluate(phi, 2L)
  if (!is.finite(res$value)) {
    return(list(phi = phi, res = res, free = rep(TRUE, length(phi)), decrement = NA_real_,
                converged = FALSE))
  }
  free <- !active_set(phi, res$grad, lower)
  dec <- newton_decrement(res$grad, res$hess, free)
  list(phi = phi, res = res, free = free, decrement = dec, drop = 0,
       converged = !is.na(dec) && (newton$code == 0L || dec < stall_tol))
}

# The minimum predicted at phi (objective `cur`, reached by a Newton step
# from a point with decrement `previous`): list(minimum, decrement), the
# minimum (as profile_minimum() gives it) when the decrement over the free
# coordinates is below tol, the step to it showed Newton's quadratic
# convergence (the decrement fell by more than 1e3; far out in a heavy
# tail rounding stalls it, and then the decrement says nothing of the
# distance to the minimum), and the full Newton step keeps the free
# coordinates inside their bounds; else NULL.
predicted_minimum <- function(phi, cur, lower, tol, previous) {
  if (!(tol > 0)) return(list(minimum = NULL, decrement = NA_real_))
  free <- !active_set(phi, cur$grad, lower)
  dec <- newton_decrement(cur$grad, cur$hess, free)
  out <- list(minimum = NULL, decrement = dec)
  if (is.na(dec) || dec >= tol || !isTRUE(dec < 1e-3 * previous)) return(out)
  step <- numeric(length(phi))
  if (any(free)) {
    step[free] <- -solve(cur$hess[free, free, drop = FALSE], cur$grad[free])
    if (any(phi[free] + step[free] < lower[free])) return(out)
  }
  out$minimum <- list(phi = phi, res = cur, free = free, decrement = dec, drop = dec / 2,
                      step = step, converged = TRUE)
  out
}

# Newton decrement below which the minimum of a level profile's point is
# predicted from the last evaluation (predicted_minimum()).  The quadratic
# model's error in the objective is of the order of decrement^(3/2), about
# 3e-11 here, far below the tolerance 1e-7 on the deviance of the search
# for a bound (lr_bound()); the coefficients are then within about
# sqrt(decrement) of the minimum, close enough to start the next point.
predict_tol <- 1e-7

# Newton decrement accepted where nlminb ends and no Newton step follows
# (an indefinite Hessian nearby): the deviance is then within about
# stall_tol of its profile, the tolerance of the search for a bound
# (lr_bound()).  Far out in a heavy tail the eliminated intercept is huge
# next to the scale, and rounding leaves decrements of 1e-9.
stall_tol <- 1e-7


# Profile intervals of the levels of the blocks with design rows `designs`
# (named by the blocks' labels, or by position when unnamed; npy: one
# number, or one per block), for every period: list(lower, upper, notes)
# in the order block by block, period by period within a block, or NULL
# (with a warning) when the location has no intercept or the fit cannot be
# brought to its optimum.  The ends are solved (interval_ends()) through
# the periods in increasing order and the blocks in turn, each from the
# ends of the previous block (or period); the levels at the estimate
# (`estimates`, when given, in the same order) start each block's solves.
profile_levels <- function(fit, designs, periods, npy, conf_level, extremal_index, se,
                           estimates = NULL) {
  d <- likelihood_data(fit_data(fit))
  prob <- pp_problem(d$X, d$y, d$threshold, d$npy, d$xi_min, penalty = d$penalty)
  if (is.na(location_intercept(prob))) {
    warning("profile intervals of return levels need an intercept in the location ",
            "formula; giving delta-method intervals instead", call. = FALSE)
    return(NULL)
  }
  crit <- stats::qchisq(conf_level, 1)
  ends <- ends_context(prob, to_internal(unname(fit$coefficients), prob), crit)
  if (is.null(ends)) {
    warning("the fit could not be brought to a converged optimum; giving ",
            "delta-method intervals instead", call. = FALSE)
    return(NULL)
  }
  theta_hat <- from_internal(ends$fit$full, prob)
  n_periods <- length(periods)
  n <- length(designs) * n_periods
  lower <- upper <- rep(NA_real_, n)
  notes <- character(0)
  npy <- rep_len(npy, length(designs))
  # notes name a block by its label (a calendar year) when the designs have names
  labels <- if (is.null(names(designs))) seq_along(designs) else names(designs)
  trail_first <- NULL
  for (i in order(periods)) {
    trail <- trail_first
    for (b in seq_along(designs)) {
      k <- (b - 1L) * n_periods + i
      block <- level_block(designs[[b]], npy[[b]], periods[[i]], extremal_index)
      # (the delta method's level, when given, is the guess of the solve)
      est <- block_level(theta_hat, block, if (!is.null(estimates)) estimates[[k]])
      iv <- interval_ends(ends, level_constraint(prob, block, est), crit, trail)
      trail <- iv$trail
      if (b == 1L) trail_first <- trail
      lower[[k]] <- if (iv$solved[["lower"]]) iv$lower else NA_real_
      upper[[k]] <- if (iv$solved[["upper"]]) iv$upper else NA_real_
      open <- names(iv$solved)[!iv$solved]
      iv_notes <- c(iv$notes, sprintf("%s bound: not found", open))
      if (length(iv_notes)) {
        where <- if (length(designs) > 1L) sprintf("block %s, period %g", labels[[b]], periods[[i]]) else
          sprintf("period %g", periods[[i]])
        notes <- c(notes, paste0(where, ", ", iv_notes))
      }
    }
  }
  list(lower = lower, upper = upper, notes = notes)
}
