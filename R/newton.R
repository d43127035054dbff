# Minimising the negative log-likelihood: Newton's method with the exact
# Hessian and a backtracking line search, and a few quasi-Newton (BFGS)
# iterations with the exact gradient wherever the Hessian is not positive
# definite.  No numerical derivatives.

# Backtracking along `step` from theta (value f0, gradient g): halve the step
# until the point lies inside the support (a finite value) and the decrease
# satisfies Armijo's condition f <= f0 + 1e-4 * t * g'step.  NULL when no
# step length down to 2^-40 is accepted.
line_search <- function(theta, f0, g, step, model) {
  slope <- sum(g * step)
  t <- 1
  for (k in 0:40) {
    candidate <- theta + t * step
    f <- pp_objective(candidate, model)$value
    if (is.finite(f) && f <= f0 + 1e-4 * t * slope) {
      return(list(theta = candidate, value = f, t = t))
    }
    t <- t / 2
  }
  NULL
}

# BFGS from theta for at most `maxit` iterations.  Outside the support the
# value is Inf, which optim's line search treats as a rejected point.  The
# last evaluation is remembered because optim asks for value and gradient
# at the same point separately.
quasi_newton <- function(theta, model, maxit) {
  last <- list(theta = NULL, res = NULL)
  evaluate <- function(th) {
    if (!identical(th, last$theta)) {
      last <<- list(theta = th, res = pp_objective(th, model))
    }
    last$res
  }
  opt <- stats::optim(theta, function(th) evaluate(th)$value,
                      function(th) evaluate(th)$grad, method = "BFGS",
                      control = list(maxit = maxit))
  opt$par
}

# Newton iteration from a point inside the support.  Stops when the Newton
# decrement g' H^-1 g (twice the predicted decrease of the objective) falls
# below control$tol.  Returns the estimate, the objective there (with the
# per-observation second derivatives) and the convergence record.
newton_minimise <- function(theta, model, control) {
  cur <- pp_objective(theta, model, hessian = TRUE)
  if (!is.finite(cur$value)) {
    stop("the starting value lies outside the support of the model",
         call. = FALSE)
  }
  code <- 1L
  message <- "iteration limit reached"
  iterations <- 0L
  while (iterations < control$maxit) {
    iterations <- iterations + 1L
    H <- assemble_hessian(cur$h, model$X)
    R <- tryCatch(chol(H), error = function(e) NULL)
    moved <- FALSE
    if (!is.null(R)) {
      step <- -backsolve(R, backsolve(R, cur$grad, transpose = TRUE))
      decrement <- -sum(cur$grad * step)
      if (control$trace) {
        cat(sprintf("iter %3d  value %.10g  decrement %.3g\n", iterations,
                    cur$value, decrement))
      }
      if (decrement < control$tol) {
        code <- 0L
        message <- "converged: Newton decrement below tol"
        break
      }
      ls <- line_search(theta, cur$value, cur$grad, step, model)
      if (!is.null(ls)) {
        theta <- ls$theta
        moved <- TRUE
      } else if (decrement < sqrt(control$tol)) {
        # no representable decrease is left along the Newton direction
        code <- 0L
        message <- "converged: no further decrease along the Newton step"
        break
      }
    }
    if (!moved) {
      if (control$trace) cat(sprintf("iter %3d  quasi-Newton steps\n", iterations))
      next_theta <- quasi_newton(theta, model, control$qn_maxit)
      next_value <- pp_objective(next_theta, model)$value
      if (!(is.finite(next_value) && next_value < cur$value)) {
        code <- 2L
        message <- "stopped: neither Newton nor quasi-Newton steps decrease the objective"
        break
      }
      theta <- next_theta
    }
    cur <- pp_objective(theta, model, hessian = TRUE)
  }
  list(theta = theta, objective = cur,
       convergence = list(code = code, iterations = iterations,
                          message = message, gradient = cur$grad))
}
