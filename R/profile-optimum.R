# The optimum that profile intervals are measured from, in internal
# coordinates, to the precision their ends need.

# Newton decrement below which a constrained fit counts as converged: the
# objective is then within about profile_tol / 2 of its minimum.
profile_tol <- 1e-10

# The optimum from the internal coefficients of a fit that is already
# there: a few Newton steps to profile_tol, for the price of as many
# Hessian passes (the engine's trust region takes several more to confirm
# it).  NULL, for the engine to decide, when they do not get there or the
# shape is near xi_min = -1, where the engine looks for an optimum on the
# edge of the support.
polish_optimum <- function(theta, prob) {
  cur <- pp_objective(theta, prob, 2L)
  if (!is.finite(cur$value)) return(NULL)
  if (prob$xi_min == -1 && min(problem_shapes(theta, prob)) < -1 + 1e-2) return(NULL)
  objective <- function(th, deriv) pp_objective(th, prob, deriv)
  newton <- newton_descent(theta, cur, objective, internal_bounds(prob), profile_tol, 4L,
                           indefinite = "stop")
  if (newton$code != 0L || any(active_set(newton$x, newton$cur$grad, internal_bounds(prob)))) {
    return(NULL)
  }
  newton$x
}

# The optimum from the internal coefficients theta of a fit: polished by
# Newton's method, or refitted by the engine; NULL when the engine does not
# converge.
profile_optimum <- function(prob, theta) {
  polished <- polish_optimum(theta, prob)
  if (!is.null(polished)) return(polished)
  opt <- engine_fit(prob, theta)
  if (opt$convergence$code != 0L) return(NULL)
  to_internal(opt$theta, prob)
}
