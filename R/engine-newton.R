# Minimisation under lower bounds, for the engine and for the profiles:
# one projected-Newton routine, one nlminb wrapper and their convergence
# test.  Both work on an objective `evaluate(x, deriv)` that returns
# list(value, grad, hess) (grad for deriv >= 1, hess for deriv >= 2; value
# Inf outside the region where the objective is defined).

# Coordinates held at their bound: on the bound with the gradient pushing
# outwards (the Karush-Kuhn-Tucker condition of a lower bound).
active_set <- function(x, grad, lower) {
  is.finite(lower) & x <= lower + 1e-12 * pmax(1, abs(lower)) & grad > 0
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

# Projected Newton iterations with a backtracking line search from x, where
# the objective is `cur` (with its derivatives).  Stops with code 0 when the
# decrement over the free coordinates falls below tol; 1 after maxit
# iterations; 2 when no step decreases the objective (code 0 if the
# decrement is then below sqrt(tol)).  Where the Hessian is not positive
# definite a scaled gradient step is taken, or with indefinite = "stop"
# the iterations stop with code 3.  Returns list(x, cur, iterations, code,
# decrement).
newton_descent <- function(x, cur, evaluate, lower, tol, maxit,
                           indefinite = c("gradient", "stop")) {
  indefinite <- match.arg(indefinite)
  result <- function(iterations, code, dec) {
    list(x = x, cur = cur, iterations = iterations, code = code, decrement = dec)
  }
  for (it in seq_len(maxit)) {
    free <- !active_set(x, cur$grad, lower)
    dec <- newton_decrement(cur$grad, cur$hess, free)
    if (!is.na(dec) && dec < tol) return(result(it - 1L, 0L, dec))
    if (is.na(dec) && indefinite == "stop") return(result(it - 1L, 3L, dec))
    step <- numeric(length(x))
    R <- if (is.na(dec)) NULL else chol(cur$hess[free, free, drop = FALSE])
    step[free] <- if (is.null(R)) {
      -cur$grad[free] / pmax(abs(diag(cur$hess))[free], 1e-8)   # scaled gradient
    } else {
      -backsolve(R, backsolve(R, cur$grad[free], transpose = TRUE))
    }
    # longest step that respects the bounds
    down <- step < 0 & is.finite(lower)
    t_max <- min(1, ((lower - x) / step)[down])
    slope <- sum(cur$grad * step)
    # the full step is evaluated with its derivatives (it is usually taken);
    # shorter ones by value only
    moved <- FALSE
    t <- t_max
    for (k in 0:50) {
      cand <- pmax(x + t * step, lower)
      res <- evaluate(cand, if (k == 0L) 2L else 0L)
      f <- res$value
      if (is.finite(f) && f <= cur$value + 1e-4 * t * slope) {
        moved <- f < cur$value || t == t_max
        break
      }
      t <- t / 2
    }
    if (!moved) {
      return(result(it, if (!is.na(dec) && dec < sqrt(tol)) 0L else 2L, dec))
    }
    x <- cand
    cur <- if (is.null(res$hess)) evaluate(x, 2L) else res
  }
  free <- !active_set(x, cur$grad, lower)
  dec <- newton_decrement(cur$grad, cur$hess, free)
  result(maxit, if (!is.na(dec) && dec < tol) 0L else 1L, dec)
}

# nlminb (a trust-region Newton method) from x with the exact gradient and
# Hessian of `evaluate`; list(x, iterations).  nlminb should not ask for
# derivatives outside the region where the objective is defined; if it does
# (or fails otherwise), x is returned after 0 iterations.
nlminb_newton <- function(x, evaluate, lower, control) {
  fn <- function(x) evaluate(x, 0L)$value
  gr <- function(x) evaluate(x, 2L)$grad
  he <- function(x) evaluate(x, 2L)$hess
  r <- tryCatch(suppressWarnings(stats::nlminb(x, fn, gr, he, lower = lower,
                                      control = list(iter.max = control$maxit,
                                                     trace = as.integer(isTRUE(control$trace)),
                                                     eval.max = 2L * control$maxit,
                                                     rel.tol = 1e-14, x.tol = 1e-12))),
                error = function(e) list(par = x, iterations = 0L))
  list(x = r$par, iterations = r$iterations)
}
