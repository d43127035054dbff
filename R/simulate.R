# New series from a fitted point-process model, at the fit's covariates and
# thresholds.
#
# Observation i has distribution H_i(y) = exp(-t_i(y) / npy), with
# t_i(y) = (1 + xi_i (y - mu_i) / sigma_i)^(-1/xi_i), so it exceeds u_i with
# probability p_i = 1 - exp(-t_i(u_i) / npy).  Given an exceedance, inverting
# the conditional distribution (H_i(y) - H_i(u_i)) / p_i at a uniform V gives
#   t_i(y) = -npy log(1 - (1 - V) p_i),
# and y from level_at_term().  Below the threshold the model says nothing:
# those values are the threshold itself.

# t_i(u_i), the rate term at the threshold: 0 above the upper end point of a
# negative shape, Inf below the lower end point of a positive one.
threshold_rate <- function(u, mu, sigma, xi) {
  h <- (u - mu) / sigma
  w <- 1 + xi * h
  out <- ifelse(xi > 0, Inf, 0)
  inside <- w > 0
  out[inside] <- exp(-log(w[inside]) / xi[inside])
  gumbel <- abs(xi) < gumbel_shape_limit
  out[gumbel] <- exp(-h[gumbel])
  out
}

simulate_series <- function(data, pars) {
  u <- data$threshold
  p <- -expm1(-threshold_rate(u, pars$mu, pars$sigma, pars$xi) / data$npy)
  y <- u
  above <- which(stats::runif(data$n) < p)
  if (length(above)) {
    s <- -data$npy * log1p(-stats::runif(length(above)) * p[above])
    y[above] <- pmax(level_at_term(s, pars$mu[above], pars$sigma[above], pars$xi[above]),
                     u[above])
  }
  y
}

# The random-number handling of stats:::simulate.lm.
simulate.pp_fit <- function(object, nsim = 1, seed = NULL, ...) {
  if (!is.numeric(nsim) || length(nsim) != 1L || !is.finite(nsim) || nsim < 1 ||
      nsim != round(nsim)) {
    stop("`nsim` must be one positive whole number", call. = FALSE)
  }
  data <- fit_data(object)
  pars <- pp_parameters(object)
  if (!exists(".Random.seed", envir = .GlobalEnv, inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    rng_state <- get(".Random.seed", envir = .GlobalEnv)
  } else {
    old_seed <- get(".Random.seed", envir = .GlobalEnv)
    set.seed(seed)
    rng_state <- structure(seed, kind = as.list(RNGkind()))
    on.exit(assign(".Random.seed", old_seed, envir = .GlobalEnv))
  }
  sims <- lapply(seq_len(nsim), function(k) simulate_series(data, pars))
  names(sims) <- paste0("sim_", seq_len(nsim))
  out <- as.data.frame(sims, row.names = as.character(data$pos))
  attr(out, "seed") <- rng_state
  out
}
