# Fixtures and plain-R references of penalised fits (shape priors, smooth
# terms): the penalised negative log-likelihood written from the model's
# formula (ref_nll() of helper-model.R) plus the penalty, and its optimum.

# Xi + 1/2 ~ Beta(9, 6): the log density from dbeta() itself.
ref_beta_log_prior <- function(xi) stats::dbeta(xi + 0.5, 9, 6, log = TRUE)

# ref_nll() + (1/2) theta' S theta - log_prior(theta[j_xi]).
ref_penalised_nll <- function(theta, X, y, u, npy, S = NULL, log_prior = NULL) {
  v <- ref_nll(theta, X, y, u, npy)
  if (!is.null(S)) v <- v + drop(crossprod(theta, S %*% theta)) / 2
  if (!is.null(log_prior)) {
    j <- ncol(X[[1]]) + ncol(X[[2]]) + 1L
    v <- v - log_prior(theta[[j]])
  }
  v
}

# A 20-year daily record with a seasonal location, built once: 
# mu = 10 + 2 sin(2 pi doy / 365) + 1.5 cos(...), sigma = 2, xi = 0.1.
seasonal_record <- local({
  set.seed(3301)
  npy <- 365
  doy <- rep(seq_len(npy), 20)
  mu <- 10 + 2 * sin(2 * pi * doy / npy) + 1.5 * cos(2 * pi * doy / npy)
  y <- ref_simulate(length(doy), mu, 2, 0.1, npy)
  list(data = data.frame(y = y, doy = doy, year = rep(1:20, each = npy)),
       threshold = unname(stats::quantile(y, 0.97)), npy = npy, mu = mu)
})

# The two terms of an observation's negative log-likelihood in (mu, ls, xi)
# as R expressions for stats::deriv() in the variables mu, ls, xi, y, u, npy:
# the rate term exp(-L(u)) / npy and the exceedance term ls + (1 + xi) L(y)
# (for y > u), with L(z) = log1p(xi h) / xi, h = (z - mu) / exp(ls), or
# (series = TRUE, for shapes next to 0) L = sum_k (-1)^(k+1) xi^(k-1) h^k / k
# to k = 14.
ref_obs_expressions <- function(series = FALSE) {
  L <- function(z) {
    h <- substitute((z - mu) / exp(ls), list(z = as.name(z)))
    if (!series) return(substitute(log1p(xi * h) / xi, list(h = h)))
    terms <- lapply(1:14, function(k) {
      substitute(s * xi^e * h^k / k, list(s = (-1)^(k + 1), e = k - 1, h = h, k = k))
    })
    Reduce(function(a, b) call("+", a, b), terms)
  }
  list(rate = substitute(exp(-Lu) / npy, list(Lu = L("u"))),
       exceedance = substitute(ls + (1 + xi) * Ly, list(Ly = L("y"))))
}

# The second derivatives of the observations (vectors mu, ls, xi, y, u of
# one length) by symbolic differentiation: an n x 3 x 3 array.
ref_obs_hessians <- function(mu, ls, xi, y, u, npy, series = FALSE) {
  ex <- ref_obs_expressions(series)
  args <- c("mu", "ls", "xi", "y", "u", "npy")
  n <- length(y)
  part <- function(e, i) {
    f <- stats::deriv(e, c("mu", "ls", "xi"), function.arg = args, hessian = TRUE)
    at <- function(v) rep_len(v, n)[i]
    attr(f(at(mu), at(ls), at(xi), y[i], at(u), npy), "hessian")
  }
  H <- part(ex$rate, seq_len(n))
  above <- which(y > u)
  if (length(above)) H[above, , ] <- H[above, , , drop = FALSE] + part(ex$exceedance, above)
  H
}

# The 3 x 3 second derivatives of one observation.
ref_obs_hessian <- function(par, y, u, npy, series = FALSE) {
  ref_obs_hessians(par[[1]], par[[2]], par[[3]], y, u, npy, series)[1, , ]
}

# The Hessian of ref_nll() in theta: sum_i X_i' D2_i X_i over the blocks,
# with D2_i the symbolic second derivatives of each observation.
ref_design_hessian <- function(theta, X, y, u, npy) {
  pr <- ref_parameters(theta, X)
  D2 <- ref_obs_hessians(pr$mu, log(pr$sigma), pr$xi, y, rep_len(u, length(y)), npy)
  p <- vapply(X, ncol, 1L)
  idx <- split(seq_along(theta), rep(1:3, p))
  H <- matrix(0, length(theta), length(theta))
  for (a in 1:3) for (b in 1:3) {
    H[idx[[a]], idx[[b]]] <- crossprod(X[[a]], D2[, a, b] * X[[b]])
  }
  H
}

# The negative Laplace-approximate marginal likelihood in plain R at
# log smoothing parameters rho: the penalised optimum by Newton steps on
# the numerical gradient and the symbolic Hessian (from `start`), the
# determinants by determinant() and eigen().
#   f(b^) + log|H + S| / 2 - log|S|_+ / 2 - (p - r) log(2 pi) / 2
ref_laml <- function(rho, S_list, X, y, u, npy, start) {
  S <- Reduce(`+`, Map(function(Sk, r) exp(r) * Sk, S_list, rho))
  f <- function(th) ref_penalised_nll(th, X, y, u, npy, S = S)
  hessian <- function(b) ref_design_hessian(b, X, y, u, npy) + S
  b <- start
  for (it in 1:6) {
    g <- numDeriv::grad(f, b)
    if (max(abs(g)) < 1e-9) break
    b <- b - solve(hessian(b), g)
  }
  Hp <- hessian(b)
  ev <- eigen(S, symmetric = TRUE, only.values = TRUE)$values
  pos <- ev[ev > max(ev) * 1e-10]
  f(b) + as.numeric(determinant(Hp)$modulus) / 2 - sum(log(pos)) / 2 -
    (length(b) - length(pos)) * log(2 * pi) / 2
}
