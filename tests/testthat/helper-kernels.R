# A plain-R reference of the three kernels, written in the kernels' fixed
# operation order so that their results can be compared with identical().
#
# Rules that make the comparison exact:
# - every predictor entry is accumulated column by column from +0.0,
#   out <- out + X[, k] * b, skipping a column whose coefficient == 0;
# - sums run in observation (row) order by plain addition in a for loop:
#   never sum() (long double) nor crossprod() / %*% (BLAS);
# - R's exp() and log() are the C library's.
# Comparisons involving NaN use isTRUE(), as C's comparisons are false then.

# Calls of the four registered routines, by name as the package's R code does.
call_eval <- function(theta, X_mu, X_sigma, X_xi, y, u, npy, do_grad, xi_min) {
  .Call("_qelvorn_nhpp_eval_cpp", theta, X_mu, X_sigma, X_xi, y, u, npy,
        do_grad, xi_min, PACKAGE = "qelvorn")
}
call_hess <- function(theta, X_mu, X_sigma, X_xi, y, u, npy, xi_min) {
  .Call("_qelvorn_nhpp_hess_cpp", theta, X_mu, X_sigma, X_xi, y, u, npy,
        xi_min, PACKAGE = "qelvorn")
}
call_hess_theta <- function(theta, X_mu, X_sigma, X_xi, y, u, npy, xi_min) {
  .Call("_qelvorn_nhpp_hess_theta_cpp", theta, X_mu, X_sigma, X_xi, y, u, npy,
        xi_min, PACKAGE = "qelvorn")
}
call_paths <- function(z, mu, sigma, xi, path_len, npy, do_deriv) {
  .Call("_qelvorn_marg_paths_cpp", z, mu, sigma, xi, path_len, npy, do_deriv,
        PACKAGE = "qelvorn")
}

# A likelihood case as one list, so that tables of cases stay readable.
eval_case <- function(case, do_grad) {
  call_eval(case$theta, case$X_mu, case$X_sigma, case$X_xi, case$y, case$u,
            case$npy, do_grad, case$xi_min)
}
hess_case <- function(case) {
  call_hess(case$theta, case$X_mu, case$X_sigma, case$X_xi, case$y, case$u,
            case$npy, case$xi_min)
}
hess_theta_case <- function(case) {
  call_hess_theta(case$theta, case$X_mu, case$X_sigma, case$X_xi, case$y,
                  case$u, case$npy, case$xi_min)
}

# One observation with mu, ls and xi given directly (1 x 1 designs holding 1).
one_obs_case <- function(mu, ls, xi, y, u = 1, npy = 1, xi_min = -Inf) {
  list(theta = c(mu, ls, xi), X_mu = matrix(1), X_sigma = matrix(1),
       X_xi = matrix(1), y = y, u = u, npy = npy, xi_min = xi_min)
}

ref_linear_predictor <- function(X, beta) {
  out <- numeric(nrow(X))
  for (k in seq_len(ncol(X))) {
    b <- beta[k]
    if (isTRUE(b == 0)) next
    out <- out + X[, k] * b
  }
  out
}

# sum over rows, in row order from 0.0, of X[i, k] * d[i], for every column k.
ref_crossprod <- function(X, d) {
  g <- numeric(ncol(X))
  for (k in seq_len(ncol(X))) {
    s <- 0
    for (i in seq_len(nrow(X))) s <- s + X[i, k] * d[i]
    g[k] <- s
  }
  g
}

ref_predictors <- function(case) {
  p_mu <- ncol(case$X_mu)
  p_sigma <- ncol(case$X_sigma)
  p_xi <- ncol(case$X_xi)
  th <- case$theta
  list(mu = ref_linear_predictor(case$X_mu, th[seq_len(p_mu)]),
       ls = ref_linear_predictor(case$X_sigma, th[p_mu + seq_len(p_sigma)]),
       xi = ref_linear_predictor(case$X_xi, th[p_mu + p_sigma + seq_len(p_xi)]))
}

# Shape screening: status 2 when any shape is not finite or |xi| < 1e-6.
ref_shapes_admissible <- function(xi) {
  for (x in xi) if (!is.finite(x) || abs(x) < 1e-6) return(FALSE)
  TRUE
}

# The per-observation pass shared by the objective and the second derivatives.
# Returns NULL for the invalid result, else the sums, the first-derivative
# arrays and, with second = TRUE, the six second derivatives together with the
# same sums taken over the magnitudes of their terms (the scale of their
# rounding errors, since the kernel may use other algebraically equal forms).
ref_pass <- function(case, pr, second = FALSE) {
  u <- case$u
  npy <- case$npy
  xi_min <- case$xi_min
  y <- case$y
  n <- length(y)
  rate_sum <- 0
  exc_sum <- 0
  d_mu <- d_ls <- d_xi <- numeric(n)
  h_names <- c("hmm", "hms", "hmx", "hss", "hsx", "hxx")
  h <- h_mag <- matrix(0, n, 6, dimnames = list(NULL, h_names))
  for (i in seq_len(n)) {
    mu <- pr$mu[i]
    ls <- pr$ls[i]
    xi <- pr$xi[i]
    sigma <- exp(ls)
    if (!is.finite(mu)) return(NULL)
    if (!(isTRUE(sigma > 0) && is.finite(sigma))) return(NULL)
    if (isTRUE((xi_min - 1e-10) > xi)) return(NULL)
    z_u <- (u - mu) / sigma
    t_u <- xi * z_u + 1
    if (!is.finite(t_u)) return(NULL)
    if (xi > 0 && t_u <= 0) return(NULL)
    dm <- 0
    ds <- 0
    dx <- 0
    if (t_u > 0) {
      L_u <- log(t_u)
      r <- exp(-L_u / xi)
      rate_sum <- rate_sum + r
      dm <- r / t_u / sigma / npy
      ds <- r / t_u * z_u / npy
      dx <- (L_u / (xi * xi) - z_u / (t_u * xi)) * r / npy
      if (second) {
        w <- r / npy
        q <- L_u / xi^2 - z_u / (xi * t_u)
        h[i, ] <- c(
          w * (1 + xi) / (sigma * t_u)^2,
          w * (z_u - 1) / (sigma * t_u^2),
          w * (q / (sigma * t_u) - z_u / (sigma * t_u^2)),
          w * (z_u^2 - z_u) / t_u^2,
          w * (z_u * q / t_u - z_u^2 / t_u^2),
          w * (q^2 + 2 * z_u / (xi^2 * t_u) - 2 * L_u / xi^3 +
                 z_u^2 / (xi * t_u^2)))
        # the same sums with every term by its magnitude
        z <- abs(z_u)
        a <- abs(xi)
        qa <- abs(L_u) / xi^2 + z / (a * t_u)
        h_mag[i, ] <- c(
          w * (1 + a) / (sigma * t_u)^2,
          w * (z + 1) / (sigma * t_u^2),
          w * (qa / (sigma * t_u) + z / (sigma * t_u^2)),
          w * (z^2 + z) / t_u^2,
          w * (z * qa / t_u + z^2 / t_u^2),
          w * (qa^2 + 2 * z / (xi^2 * t_u) + 2 * abs(L_u) / a^3 +
                 z^2 / (a * t_u^2)))
      }
    }
    if (isTRUE(y[i] > u)) {
      z_y <- (y[i] - mu) / sigma
      t_y <- xi * z_y + 1
      if (!(isTRUE(t_y > 0) && is.finite(t_y))) return(NULL)
      L_y <- log(t_y)
      c_i <- 1 / xi + 1
      exc_sum <- exc_sum + (-ls - c_i * L_y)
      dm <- dm - (xi + 1) / t_y / sigma
      ds <- ds + (1 - (xi + 1) / t_y * z_y)
      dx <- dx + (-L_y / (xi * xi) + z_y * c_i / t_y)
      if (second) {
        h[i, ] <- h[i, ] + c(
          -c_i * xi^2 / (sigma * t_y)^2,
          c_i * xi / (sigma * t_y^2),
          (z_y - 1) / (sigma * t_y^2),
          c_i * xi * z_y / t_y^2,
          z_y / (xi * t_y) - c_i * z_y / t_y^2,
          -c_i * z_y^2 / t_y^2 - 2 * z_y / (xi^2 * t_y) + 2 * L_y / xi^3)
        z <- abs(z_y)
        a <- abs(xi)
        ca <- 1 / a + 1
        h_mag[i, ] <- h_mag[i, ] + c(
          ca * xi^2 / (sigma * t_y)^2,
          ca * a / (sigma * t_y^2),
          (z + 1) / (sigma * t_y^2),
          ca * a * z / t_y^2,
          z / (a * t_y) + ca * z / t_y^2,
          ca * z^2 / t_y^2 + 2 * z / (xi^2 * t_y) + 2 * abs(L_y) / a^3)
      }
    }
    d_mu[i] <- dm
    d_ls[i] <- ds
    d_xi[i] <- dx
  }
  list(rate_sum = rate_sum, exc_sum = exc_sum,
       d_mu = d_mu, d_ls = d_ls, d_xi = d_xi, h = h, h_mag = h_mag)
}

ref_gradient <- function(case, pass) {
  c(ref_crossprod(case$X_mu, pass$d_mu),
    ref_crossprod(case$X_sigma, pass$d_ls),
    ref_crossprod(case$X_xi, pass$d_xi))
}

# Reference of nhpp_eval_cpp: the same list, element for element.
ref_eval <- function(case, do_grad) {
  pr <- ref_predictors(case)
  if (!ref_shapes_admissible(pr$xi)) return(list(status = 2L))
  pass <- ref_pass(case, pr)
  if (is.null(pass)) return(list(status = 1L, value = 1e9))
  value <- pass$rate_sum / case$npy - pass$exc_sum
  if (!do_grad) return(list(status = 0L, value = value))
  list(status = 0L, value = value, grad = ref_gradient(case, pass))
}

# Reference of nhpp_hess_cpp: the list, plus (as attribute "scale") the matrix
# of the magnitude sums of the six second derivatives, one row per observation.
ref_hess <- function(case) {
  pr <- ref_predictors(case)
  if (!ref_shapes_admissible(pr$xi)) return(list(status = 2L))
  pass <- ref_pass(case, pr, second = TRUE)
  if (is.null(pass)) return(list(status = 1L, value = 1e9))
  h <- pass$h
  out <- list(status = 0L, value = pass$rate_sum / case$npy - pass$exc_sum,
              grad = ref_gradient(case, pass))
  for (nm in colnames(h)) out[[nm]] <- h[, nm]
  attr(out, "scale") <- pass$h_mag
  out
}

# Reference of marg_paths_cpp, in its operation order:
#   h = (z - mu) / sigma; Gumbel (|xi| < 1e-6): t = exp(-h) for h < 500, else
#   exp(-500), D -= t / sigma; general: w = (h * xi) + 1, t = exp((-log(w)) / xi),
#   D -= (t / w) / sigma, w <= 0 drops the entry and flags the path if xi > 0;
#   G = exp((-S) / npy), dG = ((-G) * D) / npy when G > 0.
ref_paths <- function(z, mu, sigma, xi, path_len, npy, do_deriv) {
  paths <- length(mu) %/% path_len
  G <- numeric(paths)
  dG <- numeric(if (do_deriv) paths else 0)
  for (k in seq_len(paths)) {
    S <- 0
    D <- 0
    below <- FALSE
    for (j in (k - 1) * path_len + seq_len(path_len)) {
      h <- (z - mu[j]) / sigma[j]
      if (isTRUE(abs(xi[j]) < 1e-6)) {
        t <- exp(if (isTRUE(h < 500)) -h else -500)
        S <- S + t
        D <- D - t / sigma[j]
      } else {
        w <- (h * xi[j]) + 1
        if (isTRUE(w > 0)) {
          t <- exp((-log(w)) / xi[j])
          S <- S + t
          D <- D - (t / w) / sigma[j]
        } else if (isTRUE(xi[j] > 0)) {
          below <- TRUE
        }
      }
    }
    if (!below && is.finite(S)) {
      G[k] <- exp((-S) / npy)
      if (do_deriv) dG[k] <- if (isTRUE(G[k] > 0)) ((-G[k]) * D) / npy else 0
    }
  }
  list(G = G, dG = dG)
}

# The adjacent double below x (finite, non-zero), by stepping its bit pattern.
next_below <- function(x) {
  stopifnot(is.finite(x), x != 0)
  b <- writeBin(x, raw(), endian = "big")
  i <- 8L
  if (x > 0) {  # smaller magnitude: decrement the pattern
    while (b[i] == as.raw(0)) { b[i] <- as.raw(255); i <- i - 1L }
    b[i] <- as.raw(as.integer(b[i]) - 1L)
  } else {      # larger magnitude: increment the pattern
    while (b[i] == as.raw(255)) { b[i] <- as.raw(0); i <- i - 1L }
    b[i] <- as.raw(as.integer(b[i]) + 1L)
  }
  readBin(b, "double", endian = "big")
}

# ---- Random fixtures for the comparisons with the reference ----------------

# A design matrix with n rows and p columns: an intercept column first.
random_design <- function(n, p, spread) {
  X <- matrix(rnorm(n * p, sd = spread), n, p)
  if (p >= 1) X[, 1] <- 1
  X
}

# One random likelihood case of a given flavour.  Most cases are valid; the
# flavours steer towards the other outcomes and the IEEE corners.
random_likelihood_case <- function(flavour) {
  n <- sample(0:40, 1)
  p <- sample(0:3, 3, replace = TRUE)
  if (flavour != "no_shape_columns" && p[3] == 0) p[3] <- 1
  if (flavour == "no_shape_columns") p[3] <- 0
  X_mu <- random_design(n, p[1], 1)
  X_sigma <- random_design(n, p[2], 0.5)
  X_xi <- random_design(n, p[3], 0.3)
  xi0 <- sample(c(-1, 1), 1) * runif(1, 0.05, 0.5)
  theta <- c(c(rnorm(1), rnorm(2, sd = 0.3))[seq_len(p[1])],
             c(rnorm(1, sd = 0.3), rnorm(2, sd = 0.1))[seq_len(p[2])],
             c(xi0, rnorm(2, sd = 0.05))[seq_len(p[3])])
  u <- runif(1, -0.5, 1.5)
  y <- u + rnorm(n, sd = 1.5)
  npy <- sample(c(1, 2, 365.25), 1)
  xi_min <- sample(c(-Inf, -1, -0.5), 1)
  case <- list(theta = theta, X_mu = X_mu, X_sigma = X_sigma, X_xi = X_xi,
               y = y, u = u, npy = npy, xi_min = xi_min)
  i <- sample.int(max(n, 1), 1)
  switch(flavour,
    no_exceedance = { case$y <- pmin(y, u - abs(rnorm(n))) },
    ties = { if (n) case$y[sample.int(n, ceiling(n / 2))] <- u },
    near_zero_shape = if (n) {
      pos <- p[1] + p[2] + 1
      case$X_xi[, 1] <- 1
      if (p[3] > 1) case$X_xi[i, -1] <- 0
      case$theta[pos] <- sample(c(-1, 1), 1) * sample(c(1e-6, 9.99e-7, 1e-8), 1)
    },
    binding_xi_min = {
      xi <- ref_predictors(case)$xi
      if (n) case$xi_min <- sort(xi)[ceiling(n / 3)]
    },
    not_finite = if (n) {
      what <- sample(c("y", "X_mu", "X_sigma", "X_xi", "u", "theta"), 1)
      bad <- sample(c(NaN, Inf, -Inf, NA), 1)
      if (what == "y") case$y[i] <- bad
      if (what == "u") case$u <- bad
      if (what == "theta" && length(theta)) case$theta[sample.int(length(theta), 1)] <- bad
      if (what %in% c("X_mu", "X_sigma", "X_xi") && ncol(case[[what]]))
        case[[what]][i, sample.int(ncol(case[[what]]), 1)] <- bad
    },
    zero_coefficient = if (length(theta)) {
      # a zero coefficient whose column holds non-finite entries
      k <- sample.int(length(theta), 1)
      case$theta[k] <- sample(c(0, -0), 1)
      blocks <- rep(c("X_mu", "X_sigma", "X_xi"), p)
      col <- k - c(0, p[1], p[1] + p[2])[match(blocks[k], c("X_mu", "X_sigma", "X_xi"))]
      if (n) case[[blocks[k]]][i, col] <- sample(c(Inf, -Inf, NaN), 1)
    },
    longer_theta = { case$theta <- c(theta, rnorm(2)) },
    NULL)
  case
}

likelihood_flavours <- c("plain", "plain", "plain", "no_exceedance", "ties",
                         "near_zero_shape", "binding_xi_min", "not_finite",
                         "zero_coefficient", "longer_theta", "no_shape_columns")

random_likelihood_cases <- function(count, seed) {
  set.seed(seed)
  lapply(seq_len(count), function(k)
    random_likelihood_case(likelihood_flavours[(k - 1) %% length(likelihood_flavours) + 1]))
}

# Random path inputs: Gumbel and general forms mixed, trailing entries, and
# now and then a value outside the support or not finite.
random_paths_case <- function() {
  path_len <- sample(1:5, 1)
  m <- sample(0:30, 1)
  xi <- sample(c(0, 9.9e-7, -9.9e-7, 1e-6, -1e-6, NaN,
                 runif(6, 0.05, 0.8), -runif(6, 0.05, 0.8)), m, replace = TRUE)
  sigma <- exp(rnorm(m, sd = 0.5))
  mu <- rnorm(m)
  z <- sample(c(rnorm(4, sd = 2), 600, -720, Inf, -Inf, NaN), 1)
  npy <- sample(c(1, 2, 365.25), 1)
  if (runif(1) < 1 / 3) {  # sigma and xi end where the last whole path ends
    covered <- seq_len(m %/% path_len * path_len)
    sigma <- sigma[covered]
    xi <- xi[covered]
  }
  list(z = z, mu = mu, sigma = sigma, xi = xi, path_len = path_len, npy = npy)
}
