# Smoothness selection: the smoothing parameters lambda_k = exp(rho_k) of a
# fit with smooth terms maximise the Laplace approximation of the marginal
# likelihood (LAML; Wood, Pya & Saefken 2016).  With f(beta) the penalised
# negative log-likelihood (shape prior included), beta^ its minimum, H_p its
# Hessian there (= H + S_lambda, H the Hessian of the rest) and r the rank of
# S_lambda, the negative LAML is
#   V(rho) = f(beta^) + log|H_p| / 2 - log|S_lambda|_+ / 2 - (p - r) log(2 pi) / 2
# and its exact gradient, with V_b = H_p^-1 and db^/drho_k = -V_b lambda_k S_k beta^,
#   dV/drho_k = lambda_k beta^' S_k beta^ / 2 + tr(V_b (lambda_k S_k + dH/drho_k)) / 2
#               - lambda_k tr(S_lambda^+ S_k) / 2,
# where dH along a direction v needs the third derivatives of each
# observation's contribution in its predictors (third_derivs_cpp):
#   tr(V_b dH[v]) = sum_i sum_{a,b,c} D3_i[a,b,c] (x_ci' v_c) (x_ai' V_ab x_bi) = g' v,
#   g_c = t(X_c) W_c,  W_ci = sum_{a<=b} m_ab q_ab,i D3_i[a,b,c],
# q_ab,i = x_ai' V_ab x_bi and m_ab = 1 (a = b) or 2.  The outer minimum is
# found by nlminb on that gradient; the outer Hessian comes from central
# differences of the gradient (an exact one would need fourth derivatives),
# and gives the covariance corrected for the uncertainty of rho,
#   V_b + J V_rho J',  J = db^/drho.
# Everything here is in the original coefficients of the fit.

# Newton decrement of the inner fits during the outer search.
search_tol <- 1e-8

# rho is kept within this distance of its start: a smooth whose lambda runs
# to infinity (a straight line) or to 0 has a flat LAML there.
rho_reach <- 20

# The position of (a, b, c) (each 1 = mu, 2 = log sigma, 3 = xi) among the
# ten columns of third_derivs_cpp.
third_column <- local({
  cols <- rbind(c(1, 1, 1), c(1, 1, 2), c(1, 1, 3), c(1, 2, 2), c(1, 2, 3),
                c(1, 3, 3), c(2, 2, 2), c(2, 2, 3), c(2, 3, 3), c(3, 3, 3))
  idx <- array(0L, c(3, 3, 3))
  for (k in seq_len(nrow(cols))) {
    for (perm in list(c(1, 2, 3), c(1, 3, 2), c(2, 1, 3), c(2, 3, 1), c(3, 1, 2), c(3, 2, 1))) {
      idx[matrix(cols[k, perm], 1)] <- k
    }
  }
  idx
})

# The smoothing parameters of pp_fit() chosen by LAML: list(inputs (with
# their penalty and sp set), prob, opt (the engine's fit at the chosen sp),
# smoothness (what the fit reports of the selection)).
select_smoothness <- function(prob, inputs, start, control) {
  penalties <- inputs$smooths$penalties
  # the outer search needs inner optima to about sqrt(search_tol) in the
  # coefficients; at large n the default decrement is below rounding and
  # each inner fit would end in a long line search (the chosen point is
  # refitted to the default below)
  ctx <- laml_context(prob, inputs, penalties, utils::modifyList(control,
                      list(tol = max(control$tol, search_tol))))
  # lambda = 1 first: its Hessian gives each lambda_k a start that weighs
  # S_k as much as the data do on its coefficients
  first <- laml_evaluate(numeric(length(penalties)), ctx, start)
  if (is.null(first)) stop("the fit with smoothing parameters 1 failed", call. = FALSE)
  H <- first$hess_like
  rho0 <- vapply(penalties, function(pen) {
    pos <- pen$positions
    log(max(sum(abs(diag(H)[pos])), 1e-8) / max(sum(diag(pen$S)[pos]), 1e-300))
  }, 1)
  cache <- new.env()
  cache$last <- first
  evaluate <- function(rho) {
    if (!is.null(cache$last) && identical(cache$last$rho, rho)) return(cache$last)
    warm <- if (!is.null(cache$last)) to_internal(cache$last$opt$theta, prob)
    res <- laml_evaluate(rho, ctx, warm)
    if (!is.null(res)) cache$last <- res
    res
  }
  fn <- function(rho) {
    res <- evaluate(rho)
    if (is.null(res)) Inf else res$value
  }
  gr <- function(rho) evaluate(rho)$grad
  outer <- stats::nlminb(rho0, fn, gr, lower = rho0 - rho_reach, upper = rho0 + rho_reach,
                         control = list(rel.tol = 1e-10, x.tol = 1e-8, iter.max = 200))
  warm <- to_internal(cache$last$opt$theta, prob)
  ctx$control <- control
  best <- laml_evaluate(outer$par, ctx, warm)
  if (is.null(best)) stop("smoothness selection failed: no fit at the chosen smoothing parameters",
                          call. = FALSE)
  cache$last <- best
  hess_rho <- outer_hessian(best, evaluate)
  corrected <- corrected_covariance(best, hess_rho)
  sp <- stats::setNames(exp(best$rho), vapply(penalties, `[[`, "", "label"))
  inputs$sp <- unname(sp)
  inputs$penalty$S <- combined_penalty(penalties, sp)
  prob$penalty <- inputs$penalty
  list(inputs = inputs, prob = prob, opt = best$opt,
       smoothness = list(method = "LAML", laml = -best$value, grad = best$grad,
                         hessian = hess_rho, iterations = outer$iterations,
                         convergence = outer$convergence, message = outer$message,
                         at_limit = abs(best$rho - rho0) > rho_reach - 1e-6,
                         vcov_corrected = corrected))
}

# What every LAML evaluation shares: the problem, the data in the original
# coefficients, the penalties and the rank of S_lambda.
laml_context <- function(prob, inputs, penalties, control) {
  positions <- sort(unique(unlist(lapply(penalties, `[[`, "positions"))))
  # the rank of S_lambda is that of the sum of the scaled S_k for any lambda > 0
  total <- Reduce(`+`, lapply(penalties, function(pen) pen$S / max(abs(pen$S))))
  ev <- eigen(total[positions, positions, drop = FALSE], symmetric = TRUE, only.values = TRUE)$values
  rank <- sum(ev > max(ev) * 1e-10)
  list(prob = prob, X = inputs$X, y = inputs$y, threshold = inputs$threshold,
       npy = inputs$npy, penalties = penalties, positions = positions, rank = rank,
       control = control, p = sum(vapply(inputs$X, ncol, 1L)))
}

# The negative LAML and its gradient at rho: list(rho, value, grad, opt,
# hess_like, v (the columns db^/drho_k)), or NULL when the inner fit fails or
# its Hessian is not positive definite.
laml_evaluate <- function(rho, ctx, start) {
  lambda <- exp(rho)
  prob <- ctx$prob
  prob$penalty$S <- combined_penalty(ctx$penalties, lambda)
  opt <- tryCatch(suppressWarnings(engine_fit(prob, start, ctx$control, warm = !is.null(start))),
                  error = function(e) NULL)
  if (is.null(opt) || opt$convergence$code != 0L || anyNA(opt$vcov)) return(NULL)
  beta <- opt$theta
  Hp <- opt$hessian
  V <- opt$vcov
  S <- prob$penalty$S
  R <- tryCatch(chol(Hp), error = function(e) NULL)
  if (is.null(R)) return(NULL)
  pos <- ctx$positions
  es <- eigen(S[pos, pos, drop = FALSE], symmetric = TRUE)
  r <- ctx$rank
  U <- es$vectors[, seq_len(r), drop = FALSE]
  e <- es$values[seq_len(r)]
  S_plus <- matrix(0, ctx$p, ctx$p)
  S_plus[pos, pos] <- U %*% (t(U) / e)
  value <- opt$value + sum(log(diag(R))) - sum(log(e)) / 2 - (ctx$p - r) * log(2 * pi) / 2
  g <- third_derivative_trace(beta, V, ctx, prob$penalty)
  m <- length(rho)
  v <- matrix(0, ctx$p, m)
  grad <- numeric(m)
  for (k in seq_len(m)) {
    Sk <- ctx$penalties[[k]]$S
    Skb <- drop(Sk %*% beta)
    v[, k] <- -lambda[[k]] * drop(V %*% Skb)
    grad[[k]] <- (lambda[[k]] * sum(beta * Skb) + lambda[[k]] * sum(V * Sk) + sum(g * v[, k]) -
                    lambda[[k]] * sum(S_plus * Sk)) / 2
  }
  list(rho = rho, value = value, grad = grad, opt = opt, v = v,
       hess_like = Hp - S)
}

# g with tr(V_b dH[v]) = g' v for every direction v (see the top of the
# file): the likelihood's third derivatives, and the shape prior's (by a
# central difference of its second derivative) when there is one.
third_derivative_trace <- function(beta, V, ctx, penalty) {
  X <- ctx$X
  pars <- parameters_at(beta, X)
  d3 <- kernel_third_derivs(pars$mu, pars$sigma, pars$xi, ctx$y, ctx$threshold, ctx$npy)
  if (d3$status != 0L) stop("internal error: the fit lies outside the support", call. = FALSE)
  D <- d3$d3
  blocks <- coef_blocks(vapply(X, ncol, 1L))
  keys <- c("mu", "sigma", "xi")
  n <- length(ctx$y)
  q <- function(a, b) {
    ia <- blocks[[a]]
    ib <- blocks[[b]]
    if (!length(ia) || !length(ib)) return(numeric(n))
    rowSums((X[[a]] %*% V[ia, ib, drop = FALSE]) * X[[b]])
  }
  W <- matrix(0, n, 3)
  for (a in 1:3) {
    for (b in a:3) {
      qab <- q(keys[[a]], keys[[b]])
      m_ab <- if (a == b) 1 else 2
      for (c in 1:3) W[, c] <- W[, c] + m_ab * qab * D[, third_column[a, b, c]]
    }
  }
  g <- unlist(lapply(1:3, function(c) {
    if (!length(blocks[[c]])) return(numeric(0))
    drop(crossprod(X[[keys[[c]]]], W[, c]))
  }))
  prior <- penalty$prior
  if (!is.null(prior)) {
    j <- penalty$xi_position
    h <- 1e-5
    d3_log_prior <- (prior$log_density(beta[[j]] + h)[[3L]] -
                       prior$log_density(beta[[j]] - h)[[3L]]) / (2 * h)
    g[[j]] <- g[[j]] - V[j, j] * d3_log_prior
  }
  g
}

# The outer Hessian of the negative LAML at the chosen rho, by central
# differences of its exact gradient (NULL when a neighbour fails).
outer_hessian <- function(best, evaluate, h = 1e-4) {
  m <- length(best$rho)
  G <- matrix(NA_real_, m, m)
  for (k in seq_len(m)) {
    e <- replace(numeric(m), k, h)
    up <- evaluate(best$rho + e)
    down <- evaluate(best$rho - e)
    if (is.null(up) || is.null(down)) return(NULL)
    G[, k] <- (up$grad - down$grad) / (2 * h)
  }
  (G + t(G)) / 2
}

# V_b + J V_rho J' with J = db^/drho and V_rho the inverse outer Hessian
# (only where that Hessian is positive definite; a rho at its limit has a
# flat LAML and no uncertainty to add).
corrected_covariance <- function(best, hess_rho) {
  V <- best$opt$vcov
  if (is.null(hess_rho)) return(NULL)
  ev <- eigen(hess_rho, symmetric = TRUE)
  keep <- ev$values > max(abs(ev$values)) * 1e-8
  if (!any(keep)) return(V)
  U <- ev$vectors[, keep, drop = FALSE]
  V_rho <- U %*% (t(U) / ev$values[keep])
  J <- best$v
  out <- V + J %*% V_rho %*% t(J)
  (out + t(out)) / 2
}

# The negative LAML of a smooth fit's model at smoothing parameters sp, with
# its gradient in rho = log(sp): list(value, grad, coefficients).
smooth_laml <- function(fit, sp) {
  d <- fit_data(fit)
  penalties <- smooth_penalty_matrices(fit$smooths$terms, fit$n_par)
  if (length(sp) != length(penalties)) stop("`sp` must have one value per penalty", call. = FALSE)
  prob <- pp_problem(d$X, d$y, d$threshold, d$npy, d$xi_min, penalty = d$penalty)
  inputs <- list(X = d$X, y = d$y, threshold = d$threshold, npy = d$npy)
  ctx <- laml_context(prob, inputs, penalties, pp_control(list()))
  res <- laml_evaluate(log(sp), ctx, to_internal(unname(fit$coefficients), prob))
  if (is.null(res)) stop("the fit at these smoothing parameters failed", call. = FALSE)
  list(value = res$value, grad = res$grad, coefficients = res$opt$theta)
}
