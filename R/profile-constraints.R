# What a profile interval is of: each constraint gives, at internal
# coefficients theta, list(value, grad, hess) of a function g of the
# coefficients (grad with deriv >= 1, hess with deriv >= 2), or NULL where g
# is not defined.  The end-point solver (profile-solve.R) takes any of them.
# Original coefficients are theta_o = A theta + c (engine-problem.R), so
# grad = A' grad_o and hess = A' hess_o A.

# A linear function a' theta_o of the original coefficients (a
# coefficient, a linear predictor at new covariates): no curvature.
linear_constraint <- function(prob, a) {
  a_internal <- drop(crossprod(prob$A, a))
  offset <- sum(a * prob$c0)
  p <- length(a_internal)
  function(theta, deriv = 2L) {
    list(value = sum(a_internal * theta) + offset, grad = a_internal,
         hess = if (deriv >= 2L) matrix(0, p, p))
  }
}

# Coefficient k of the original coefficients.
coefficient_constraint <- function(prob, k) {
  linear_constraint(prob, replace(numeric(ncol(prob$A)), k, 1))
}

# A block: design rows Xb (list mu, sigma, xi), observations per year npy,
# and the period T' whose level solves G_b = 1 - 1/T' = p.  Identical rows
# (a stationary model) are merged into one row with npy / (number of rows)
# observations per year, whose level has a closed form.
level_block <- function(Xb, npy, period, extremal_index = 1) {
  m <- nrow(Xb$mu)
  if (m > 1L && is_constant_design(Xb)) {
    Xb <- design_rows(Xb, 1L)
    npy <- npy / m
    m <- 1L
  }
  # G_b(z) = p = (1 - 1/T)^(1/theta): the block's rate sum at its level is
  # s* = -npy log p
  log_p <- log1p(-1 / period) / extremal_index
  list(X = Xb, npy = npy, period = clustered_period(period, extremal_index),
       s_target = -npy * log_p, single = m == 1L)
}

# The block's level at the original coefficients theta; NA when there is
# none.  With a guess (the level sought by the profile, which the last
# intercept met for nearby coefficients), Newton's method on
# log G(z) = log p, which is close to linear in z, usually needs one or
# two kernel calls; the bracketed solver is the fallback.  `pars` may be
# given when the caller has them.
block_level <- function(theta, block, guess = NULL, pars = parameters_at(theta, block$X)) {
  if (!all(is.finite(unlist(pars, use.names = FALSE))) || any(pars$sigma <= 0)) return(NA_real_)
  if (block$single) {
    return(level_at_term(block$s_target, pars$mu, pars$sigma, pars$xi))
  }
  if (!is.null(guess)) {
    z <- newton_level(guess, pars, block)
    if (is.finite(z)) return(z)
  }
  tryCatch(solve_block_level(block$period, pars$mu, pars$sigma, pars$xi, block$npy)$level,
           error = function(e) NA_real_)
}

newton_level <- function(z, pars, block) {
  m <- length(pars$mu)
  log_p <- -block$s_target / block$npy
  # log G is close to linear in z: Newton's method converges quadratically,
  # so a step below 1e-7 of the scale leaves an error of the order of its
  # square, and is taken without the call that would only confirm it
  scale <- abs(z) + mean(pars$sigma)
  for (i in 1:6) {
    r <- kernel_block_max(z, pars$mu, pars$sigma, pars$xi, m, block$npy, TRUE)
    if (!(r$G > 0 && r$dG > 0)) return(NA_real_)
    step <- (log(r$G) - log_p) * r$G / r$dG
    if (!is.finite(step)) return(NA_real_)
    z <- z - step
    if (abs(step) <= 1e-7 * scale) return(z)
  }
  NA_real_
}

# The level of a block (level_block()): z solves G_b(z; theta) = p; its
# derivatives by the implicit function theorem (level_derivatives()).  The
# next level's guess is the last one moved along its gradient, so that
# Newton's method on G_b usually needs one step and its check; the first
# guess is `z_start` (the level at the estimate, when known).
level_constraint <- function(prob, block, z_start = NULL) {
  last <- if (!is.null(z_start) && is.finite(z_start)) list(z = z_start, grad = NULL)
  A <- prob$A
  function(theta, deriv = 2L) {
    th <- from_internal(theta, prob)
    guess <- if (!is.null(last)) {
      last$z + if (is.null(last$grad)) 0 else sum(last$grad * (theta - last$theta))
    }
    pars <- parameters_at(th, block$X)
    z <- block_level(th, block, guess, pars)
    if (!is.finite(z)) return(NULL)
    last <<- list(z = z, theta = theta, grad = NULL)
    if (deriv == 0L) return(list(value = z))
    ld <- level_derivatives(z, th, block$X, pars = pars)
    if (is.null(ld)) return(NULL)
    grad <- drop(crossprod(A, ld$gradient))
    last$grad <<- grad
    list(value = z, grad = grad, hess = if (deriv >= 2L) crossprod(A, ld$hessian %*% A))
  }
}

# The log cumulative hazard x = log H(z), H = S(z) / npy, of a horizon
# (design rows X, npy) at the fixed level z: the risk of exceeding z is
# 1 - exp(-H), increasing in x.  grad x = S_theta / S,
# hess x = S_theta,theta / S - S_theta S_theta' / S^2 (block_term_sums()).
risk_constraint <- function(prob, X, npy, z) {
  A <- prob$A
  function(theta, deriv = 2L) {
    s <- block_term_sums(z, from_internal(theta, prob), X, deriv = deriv)
    if (is.null(s) || !(s$S > 0)) return(NULL)
    out <- list(value = log(s$S / npy))
    if (deriv >= 1L) {
      d <- s$S_theta / s$S
      out$grad <- drop(crossprod(A, d))
      if (deriv >= 2L) out$hess <- crossprod(A, (s$S_theta_theta / s$S - tcrossprod(d)) %*% A)
    }
    out
  }
}

# The log risk log p, p = 1 - exp(-H), of a horizon at the fixed level z,
# from x = log H (risk_constraint()): with q(x) = log(1 - exp(-e^x)),
#   q'(x) = H / (e^H - 1),  q''(x) = q' (1 - H / (1 - e^-H)).
log_risk_constraint <- function(prob, X, npy, z) {
  log_hazard <- risk_constraint(prob, X, npy, z)
  function(theta, deriv = 2L) {
    x <- log_hazard(theta, deriv)
    if (is.null(x)) return(NULL)
    H <- exp(x$value)
    out <- list(value = log(-expm1(-H)))
    if (deriv >= 1L) {
      q1 <- H / expm1(H)
      out$grad <- q1 * x$grad
      if (deriv >= 2L) out$hess <- q1 * x$hess + q1 * (1 - H / -expm1(-H)) * tcrossprod(x$grad)
    }
    out
  }
}

# log RR = log p1 - log p0 at the level z, between the climates `factual`
# and `counterfactual` (each list(X, npy): its rows and observations per
# year).
log_ratio_constraint <- function(prob, factual, counterfactual, z) {
  difference_constraint(log_risk_constraint(prob, factual$X, factual$npy, z),
                        log_risk_constraint(prob, counterfactual$X, counterfactual$npy, z))
}

# g1 - g0 of two constraints.
difference_constraint <- function(first, second) {
  force(first)
  force(second)
  function(theta, deriv = 2L) {
    a <- first(theta, deriv)
    b <- if (!is.null(a)) second(theta, deriv)
    if (is.null(b)) return(NULL)
    list(value = a$value - b$value, grad = if (deriv >= 1L) a$grad - b$grad,
         hess = if (deriv >= 2L) a$hess - b$hess)
  }
}

# log g of a positive constraint g: grad g / g, hess g / g - grad grad' / g^2.
log_constraint <- function(constraint) {
  force(constraint)
  function(theta, deriv = 2L) {
    a <- constraint(theta, deriv)
    if (is.null(a) || !(a$value > 0)) return(NULL)
    d <- if (deriv >= 1L) a$grad / a$value
    list(value = log(a$value), grad = d,
         hess = if (deriv >= 2L) a$hess / a$value - tcrossprod(d))
  }
}

# w = 1 + xi (z - mu) / sigma at one design row (Xrow, a design of one
# row): z lies at or beyond the row's end point of the support where
# w <= 0.  With a = z - mu and s = sigma (log sigma = l),
#   dw/dmu = -xi / s, dw/dl = -xi a / s, dw/dxi = a / s,
#   d2w/dmu dl = xi / s, d2w/dmu dxi = -1 / s, d2w/dl^2 = xi a / s,
#   d2w/dl dxi = -a / s, d2w/dmu^2 = d2w/dxi^2 = 0.
support_constraint <- function(prob, Xrow, z) {
  A <- prob$A
  rows <- lapply(Xrow, function(M) drop(M[1L, ]))
  blocks <- coef_blocks(vapply(Xrow, ncol, 1L))
  p <- ncol(A)
  function(theta, deriv = 2L) {
    pars <- parameters_at(from_internal(theta, prob), Xrow)
    a <- z - pars$mu
    s <- pars$sigma
    xi <- pars$xi
    out <- list(value = 1 + xi * a / s)
    if (deriv >= 1L) {
      first <- c(mu = -xi / s, sigma = -xi * a / s, xi = a / s)
      g <- numeric(p)
      for (k in names(first)) g[blocks[[k]]] <- first[[k]] * rows[[k]]
      out$grad <- drop(crossprod(A, g))
      if (deriv >= 2L) {
        second <- matrix(c(0, xi / s, -1 / s, xi / s, xi * a / s, -a / s, -1 / s, -a / s, 0), 3L,
                         dimnames = list(names(first), names(first)))
        H <- matrix(0, p, p)
        for (k in names(first)) for (l in names(first)) {
          H[blocks[[k]], blocks[[l]]] <- second[k, l] * tcrossprod(rows[[k]], rows[[l]])
        }
        out$hess <- crossprod(A, H %*% A)
      }
    }
    out
  }
}
