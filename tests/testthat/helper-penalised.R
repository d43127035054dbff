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

# One observation's negative log-likelihood in (mu, ls, xi) as an R
# expression for stats::deriv(): rate term exp(-L(u)) / npy and, for y > u,
# ls + (1 + xi) L(y), with L(z) = log1p(xi h) / xi, h = (z - mu) / exp(ls),
# or (series = TRUE, for shapes next to 0) L = sum_k (-1)^(k+1) xi^(k-1) h^k / k
# to k = 14.
ref_obs_expression <- function(y, u, npy, series = FALSE) {
  L <- function(z) {
    h <- substitute((z - mu) / exp(ls), list(z = z))
    if (!series) return(substitute(log1p(xi * h) / xi, list(h = h)))
    terms <- lapply(1:14, function(k) {
      substitute(s * xi^e * h^k / k, list(s = (-1)^(k + 1), e = k - 1, h = h, k = k))
    })
    Reduce(function(a, b) call("+", a, b), terms)
  }
  rate <- substitute(exp(-Lu) / npy, list(Lu = L(u), npy = npy))
  if (y <= u) return(rate)
  substitute(rate + ls + (1 + xi) * Ly, list(rate = rate, Ly = L(y)))
}

# The 3 x 3 second derivatives of one observation, by symbolic
# differentiation of ref_obs_expression().
ref_obs_hessian <- function(par, y, u, npy, series = FALSE) {
  f <- stats::deriv(ref_obs_expression(y, u, npy, series), c("mu", "ls", "xi"),
                    function.arg = TRUE, hessian = TRUE)
  attr(f(par[[1]], par[[2]], par[[3]]), "hessian")[1, , ]
}
