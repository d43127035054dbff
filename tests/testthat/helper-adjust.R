# Plain-R references for likelihoods adjusted for clusters (Chandler & Bate
# 2007), from the plain-R likelihood ref_nll() of helper-model.R and
# numerical derivatives (numDeriv): the scores of each cluster, the
# sandwich and the adjusted negative log-likelihood of each adjustment.

# A max-autoregressive series X_t = max(a X_{t-1}, (1 - a) Z_t), Z_t unit
# Frechet, whose extremal index is 1 - a; on the log scale its margins are
# standard Gumbel.
ref_armax <- function(n, a) {
  z <- -1 / log(stats::runif(n))
  x <- numeric(n)
  x[1] <- z[1]
  for (t in 2:n) x[t] <- max(a * x[t - 1], (1 - a) * z[t])
  log(x)
}

# The gradient of ref_nll over the rows of each cluster (a matrix, one row
# per cluster), by numDeriv.
ref_cluster_scores <- function(theta, X, y, u, npy, cluster) {
  u <- rep_len(u, length(y))
  groups <- split(seq_along(y), factor(cluster, levels = unique(cluster)))
  t(vapply(groups, function(rows) {
    Xc <- lapply(X, function(M) M[rows, , drop = FALSE])
    numDeriv::grad(function(th) ref_nll(th, Xc, y[rows], u[rows], npy), theta)
  }, numeric(length(theta))))
}

# The sandwich H^-1 V H^-1 and its parts at theta (the fit's estimate).
ref_sandwich <- function(theta, X, y, u, npy, cluster) {
  H <- numDeriv::hessian(function(th) ref_nll(th, X, y, u, npy), theta)
  U <- ref_cluster_scores(theta, X, y, u, npy, cluster)
  V <- crossprod(U)
  Hi <- solve(H)
  list(H = H, V = V, S = Hi %*% V %*% Hi)
}

# The adjusted negative log-likelihood of Chandler & Bate at theta, from
# the estimate theta_hat and the reference sandwich `ref`: vertical scaling
# of f - f^ by d'K d / d'H d, or f at theta_hat + C (theta - theta_hat)
# with C = M_H^-1 M_K (M'M = the matrix; Cholesky or symmetric root).
ref_adjusted_nll <- function(theta, theta_hat, ref, type, nll) {
  K <- solve(ref$S)
  H <- ref$H
  d <- theta - theta_hat
  if (type == "vertical") {
    k <- drop(t(d) %*% K %*% d) / drop(t(d) %*% H %*% d)
    return(nll(theta_hat) + k * (nll(theta) - nll(theta_hat)))
  }
  root <- if (type == "cholesky") chol else function(M) {
    e <- eigen(M, symmetric = TRUE)
    e$vectors %*% diag(sqrt(e$values)) %*% t(e$vectors)
  }
  C <- solve(root(H)) %*% root(K)
  nll(theta_hat + drop(C %*% d))
}

# A clustered fixture: 30 years of 100 days of a series with extremal
# index 0.5 and a linear trend in the location, the threshold its 95%
# quantile, clusters by year.
adjust_fixture <- local({
  cache <- NULL
  function() {
    if (!is.null(cache)) return(cache)
    set.seed(301)
    npy <- 100
    n <- 30 * npy
    year <- (seq_len(n) - 1) %/% npy
    d <- data.frame(y = ref_armax(n, 0.5) + 0.02 * year, year = year, t = year / 10)
    u <- unname(stats::quantile(d$y, 0.95))
    cache <<- list(d = d, u = u, npy = npy)
    cache
  }
})
