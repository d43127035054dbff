# The end-point solver: one end of the profile-likelihood interval of any
# smooth function g of the coefficients (a coefficient, a block's level, a
# risk), solved for directly instead of by tracing the profile.
#
# With f the negative log-likelihood (internal coordinates), f^ its minimum
# and c = qchisq(level, 1) / 2, the end theta* of g on the side s (+1 upper,
# -1 lower) is the extreme of g over {f <= f^ + c}; there
#   F(theta, lambda) = ( grad f - lambda grad g ,  f - f^ - c ) = 0
# (Venzon & Moolgavkar 1988), with lambda = df_p/dg the profile's slope,
# of the sign s.  Newton's method on F needs one Hessian pass of f per
# iteration and grad g, hess g:
#   [ H_f - lambda H_g   -grad g ] [d theta ]     [ grad f - lambda grad g ]
#   [ grad f'             0      ] [d lambda] = - [ f - f^ - c             ]
# g is measured in units of its Wald standard error (g~ = (g - g^) / se), so
# that lambda and the residuals are of order one whatever g's units.
#
# Starts: a neighbour's end (sets of ends) or the Wald point
#   theta = theta^ + s q V grad g / se,  lambda = s q / se,  q = sqrt(2 c).
# When Newton's method from there fails (a step leaves the support or the
# shape's bound, the matrix is singular, the iterate reaches the wrong side
# or a point that is no constrained minimum), the end is reached by
# continuation in the signed root r = sqrt(D): F with c = r^2 / 2 is solved
# for r = r0, r0 + h, ..., q, each from the tangent of the last
# (solve_by_continuation()).

# Tolerances: Newton's iterations stop when the scaled step and the
# residual f - f^ - c are below end_step_tol; the step is then taken
# without the pass that would only confirm it (Newton's method converges
# quadratically: the error left is of the order of the square of the step).
# On the way of a continuation the corrector stops at the looser path_tol.
end_step_tol <- 1e-7
path_tol <- 1e-5

# A side on which g moves more than this many Wald standard errors from its
# estimate while the deviance stays below the cut-off is unbounded.
end_reach <- 1e12

# The optimum the ends are measured from: the fit's problem in internal
# coordinates, theta^, f^ and the Hessian there with its inverse (NULL when
# it is not positive definite: no Wald point).  `objective(theta, deriv)` is
# f with its derivatives: the fit's likelihood, or its restriction to a face
# of the shape's bound in that face's coordinates (shape-bound.R).
end_base <- function(prob, theta, objective = function(th, deriv) pp_objective(th, prob, deriv)) {
  cur <- objective(theta, 2L)
  H <- cur$hess
  R <- tryCatch(chol(H), error = function(e) NULL)
  list(prob = prob, theta = theta, value = cur$value, hess = H,
       vcov = if (!is.null(R)) chol2inv(R),
       scale = sqrt(pmax(abs(diag(H)), 1e-300)), objective = objective)
}

# One end of g on `side` ("lower" or "upper").  `constraint(theta, deriv)`
# gives list(value, grad, hess) of g at internal coefficients (NULL where g
# is not defined); `limit` bounds g on this side (the shape's bound for its
# own coefficient; a risk's H); `starts` are earlier ends (list(theta,
# lambda)) to try first.  Returns list(end, theta, lambda, status, note,
# passes): status "converged", "limit" (the deviance stays below the
# cut-off up to `limit`, the end), "unbounded" (end = +-Inf) or "failed"
# (end NA).
solve_end <- function(base, constraint, side, crit, starts = list(),
                      limit = if (side == "upper") Inf else -Inf) {
  s <- if (side == "upper") 1 else -1
  at_hat <- constraint(base$theta, 1L)
  passes <- 0L
  if (is.null(at_hat)) return(end_failed("g is not defined at the estimate", passes))
  g_hat <- at_hat$value
  se <- if (!is.null(base$vcov)) sqrt(drop(crossprod(at_hat$grad, base$vcov %*% at_hat$grad)))
  if (is.null(se) || !is.finite(se) || !(se > 0)) {
    return(end_failed("no Wald standard error of g at the estimate", passes))
  }
  q <- sqrt(crit)
  scaled <- scaled_constraint(constraint, g_hat, se)
  wald <- function(r) {
    direction <- drop(base$vcov %*% at_hat$grad) / se
    list(theta = base$theta + s * r * direction, lambda = s * r)
  }
  # (a corrector of the continuation gives up early: a shorter step in r
  # serves better than many halved Newton steps)
  solve_at <- function(start, r, tol, corrector = FALSE) {
    res <- if (corrector) {
      newton_end(base, scaled, start, r^2 / 2, s, tol, max_iter = 6L, min_step = 1 / 8)
    } else {
      newton_end(base, scaled, start, r^2 / 2, s, tol, max_iter = 12L, min_step = 1 / 1024)
    }
    passes <<- passes + res$passes
    res
  }
  finish <- function(res, at_limit = FALSE) {
    end <- g_hat + se * res$g
    if (at_limit || s * (end - limit) >= 0) {
      return(list(end = limit, theta = res$theta, lambda = res$lambda, status = "limit",
                  note = "the deviance stays below the cut-off up to the limit of the parameter",
                  passes = passes))
    }
    list(end = end, theta = res$theta, lambda = res$lambda, status = "converged", note = NULL,
         passes = passes)
  }

  # direct Newton from the neighbours' ends, then from the Wald point
  for (start in c(starts, list(wald(q)))) {
    res <- solve_at(start, q, end_step_tol)
    if (res$ok) return(finish(res))
  }
  cont <- solve_by_continuation(solve_at, wald, q, s, limit = (limit - g_hat) / se)
  if (cont$status == "converged") return(finish(cont$res))
  if (cont$status == "limit") return(finish(cont$res, at_limit = TRUE))
  if (cont$status == "unbounded") {
    far <- g_hat + se * cont$res$g
    return(list(end = s * Inf, theta = NULL, lambda = NA_real_, status = "unbounded",
                note = sprintf("no bound up to %s, where the deviance is still %.4g < %.4g",
                               format(far, digits = 6), cont$res$r^2, crit),
                passes = passes))
  }
  end_failed(cont$note, passes)
}

# g~ = (g - g_hat) / se and its derivatives, from `constraint`; NULL where g
# is not defined.
scaled_constraint <- function(constraint, g_hat, se) {
  function(theta, deriv) {
    at <- constraint(theta, deriv)
    if (is.null(at) || !is.finite(at$value)) return(NULL)
    at$value <- (at$value - g_hat) / se
    if (deriv >= 1L) at$grad <- at$grad / se
    if (deriv >= 2L) at$hess <- at$hess / se
    at
  }
}

end_failed <- function(why, passes) {
  list(end = NA_real_, theta = NULL, lambda = NA_real_, status = "failed", note = why,
       passes = passes)
}

# Newton's method on F (the header) with target f - f^ = target from
# start = list(theta, lambda), g~ as `scaled` gives it, in at most max_iter
# steps.  Steps are halved (down to min_step) while they leave the support
# or do not lower the residual
#   m = sum((grad f - lambda grad g)^2 / diag(H^)) + (f - f^ - target)^2,
# both parts in units of f.  Returns list(ok, theta, lambda, g, passes, why):
# ok when the scaled step and the deviance residual are within `tol`, the multiplier has the side's sign, g~ lies on that side and
# theta is a constrained minimum of f on {g = g(theta)}.
newton_end <- function(base, scaled, start, target, s, tol, max_iter, min_step) {
  passes <- 0L
  evaluate <- function(theta, lambda) {
    obj <- base$objective(theta, 2L)
    passes <<- passes + 1L
    if (!is.finite(obj$value)) return(NULL)
    g <- scaled(theta, 2L)
    if (is.null(g)) return(NULL)
    F1 <- obj$grad - lambda * g$grad
    F2 <- obj$value - base$value - target
    list(theta = theta, lambda = lambda, obj = obj, g = g, F1 = F1, F2 = F2,
         merit = sum((F1 / base$scale)^2) + F2^2)
  }
  fail <- function(why, cur = NULL) {
    list(ok = FALSE, theta = cur$theta, lambda = cur$lambda,
         g = if (!is.null(cur)) cur$g$value else NA_real_, passes = passes, why = why,
         iterations = max_iter)
  }
  # a start outside the support (the Wald point of a level whose lower end
  # moves an end point of the support) is pulled back towards the estimate
  cur <- NULL
  for (t in 2^-(0:6)) {
    cur <- evaluate(base$theta + t * (start$theta - base$theta), t * start$lambda)
    if (!is.null(cur)) break
  }
  if (is.null(cur)) return(fail("the start lies outside the support"))
  p <- length(cur$theta)
  for (it in seq_len(max_iter)) {
    L <- cur$obj$hess - cur$lambda * cur$g$hess
    J <- rbind(cbind(L, -cur$g$grad), c(cur$obj$grad, 0))
    step <- tryCatch(solve(J, -c(cur$F1, cur$F2)), error = function(e) NULL)
    if (is.null(step) || !all(is.finite(step))) return(fail("the Newton matrix is singular", cur))
    d_theta <- step[seq_len(p)]
    d_lambda <- step[[p + 1L]]
    size <- max(abs(d_theta) * base$scale) / sqrt(sum(base$scale^2) / p)
    if (size < tol && abs(cur$F2) < tol) {
      theta <- cur$theta + d_theta
      g <- scaled(theta, 0L)
      if (is.null(g)) return(fail("the last step leaves the support", cur))
      cur$theta <- theta
      cur$lambda <- cur$lambda + d_lambda
      cur$g$value <- g$value
      out <- check_end(cur, s, passes)
      out$iterations <- it
      out$J <- J
      return(out)
    }
    t <- 1
    repeat {
      nxt <- evaluate(cur$theta + t * d_theta, cur$lambda + t * d_lambda)
      if (!is.null(nxt) && nxt$merit < cur$merit) break
      t <- t / 2
      if (t < min_step) {
        return(fail(if (is.null(nxt)) "steps leave the support" else "steps do not lower the residual",
                    cur))
      }
    }
    cur <- nxt
  }
  fail("no convergence", cur)
}

# The checks of a converged point `cur` of newton_end() on side s.
check_end <- function(cur, s, passes) {
  out <- list(ok = FALSE, theta = cur$theta, lambda = cur$lambda, g = cur$g$value,
              passes = passes, why = NULL)
  if (!(s * cur$lambda > 0) || !(s * cur$g$value > 0)) {
    out$why <- "the solution lies on the other side of the estimate"
    return(out)
  }
  # a constrained minimum: H_f - lambda H_g positive definite on the tangent
  # space of {g = g(theta)}
  L <- cur$obj$hess - cur$lambda * cur$g$hess
  Z <- qr.Q(qr(cur$g$grad), complete = TRUE)[, -1L, drop = FALSE]
  if (ncol(Z) && is.null(tryCatch(chol(crossprod(Z, L %*% Z)), error = function(e) NULL))) {
    out$why <- "the solution is no constrained minimum of the likelihood"
    return(out)
  }
  out$ok <- TRUE
  out
}

# Continuation in the signed root r from r0 = min(0.5, q) to q: each point
# predicted along the tangent of the last, (d theta, d lambda) / dr from
#   J (theta', lambda') = (0, r),
# and corrected by Newton's method to path_tol on the way and the full
# tolerance at r = q.  The step in r is halved when the corrector fails and
# doubled when it converges within two steps.  `limit` (in units of se) and
# end_reach end the path early.  Returns list(status, res, note).
solve_by_continuation <- function(solve_at, wald, q, s, limit) {
  r <- min(0.5, q)
  res <- solve_at(wald(r), r, if (r < q) path_tol else end_step_tol)
  tries <- 0L
  while (!res$ok && tries < 4L) {
    r <- r / 4
    tries <- tries + 1L
    res <- solve_at(wald(r), r, path_tol)
  }
  if (!res$ok) return(list(status = "failed", note = paste("no start of the path:", res$why)))
  h <- r
  while (r < q) {
    if (s * res$g >= s * limit) return(list(status = "limit", res = res))
    if (abs(res$g) > end_reach) return(list(status = "unbounded", res = c(res, r = r)))
    tangent <- end_tangent(res, r)
    r_new <- min(r + h, q)
    start <- if (is.null(tangent)) res else {
      list(theta = res$theta + (r_new - r) * tangent$theta,
           lambda = res$lambda + (r_new - r) * tangent$lambda)
    }
    nxt <- solve_at(start, r_new, if (r_new < q) path_tol else end_step_tol, corrector = TRUE)
    if (!nxt$ok) {
      h <- h / 2
      if (h < 1e-6) return(list(status = "failed", note = paste("the path stalls:", nxt$why)))
      next
    }
    if (nxt$iterations <= 2L) h <- 2 * h
    res <- nxt
    r <- r_new
  }
  if (s * res$g >= s * limit) return(list(status = "limit", res = res))
  list(status = "converged", res = res)
}

# The tangent (d theta / dr, d lambda / dr) of the path at a converged
# point `res` of newton_end() at r, from its last Newton matrix; NULL when
# that is singular.
end_tangent <- function(res, r) {
  p <- length(res$theta)
  d <- tryCatch(solve(res$J, c(numeric(p), r)), error = function(e) NULL)
  if (is.null(d) || !all(is.finite(d))) return(NULL)
  list(theta = d[seq_len(p)], lambda = d[[p + 1L]])
}

# Both ends of g: list(lower, upper, notes, solved (per side: TRUE unless
# the solver failed), trail).  `trail` holds, per side, the last ends of
# neighbouring intervals (a set of periods, blocks or levels), the latest
# first; each side starts from the secant through the two latest
# (theta_1 + (theta_1 - theta_2)), then from the latest itself.  `sides`
# may name one side only.
solve_ends <- function(base, constraint, crit, trail = NULL, limits = c(-Inf, Inf),
                       sides = c("lower", "upper")) {
  out <- list(notes = character(0), solved = c(lower = FALSE, upper = FALSE)[sides],
              trail = list())
  for (side in sides) {
    seen <- trail[[side]]
    starts <- list()
    if (length(seen) >= 2L) {
      starts <- list(list(theta = 2 * seen[[1L]]$theta - seen[[2L]]$theta,
                          lambda = 2 * seen[[1L]]$lambda - seen[[2L]]$lambda))
    }
    if (length(seen)) starts <- c(starts, seen[1L])
    limit <- limits[[if (side == "lower") 1L else 2L]]
    e <- solve_end(base, constraint, side, crit, starts, limit)
    out[[side]] <- e$end
    out$solved[[side]] <- e$status != "failed"
    out$passes <- c(out$passes, e$passes)
    if (!is.null(e$note) && e$status != "failed") {
      out$notes <- c(out$notes, sprintf("%s bound: %s", side, e$note))
    }
    out$trail[[side]] <- if (e$status %in% c("converged", "limit")) {
      c(list(list(theta = e$theta, lambda = e$lambda)), seen[1L])
    } else seen
  }
  out
}
