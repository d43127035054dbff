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
