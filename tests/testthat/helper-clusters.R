# Plain-R references for threshold choice and declustering, written as
# observation-by-observation loops rather than the package's vectorised code.

# Mean excess over u with its normal interval, by explicit sums.
ref_mean_excess <- function(y, u, level = 0.95) {
  e <- numeric(0)
  for (v in y) if (!is.na(v) && v > u) e <- c(e, v - u)
  n <- length(e)
  m <- sum(e) / n
  s <- sqrt(sum((e - m)^2) / (n - 1))
  z <- qnorm(1 - (1 - level) / 2)
  c(threshold = u, mean_excess = m, lower = m - z * s / sqrt(n),
    upper = m + z * s / sqrt(n), n_exceed = n)
}

# Cluster id of every exceedance (NA elsewhere), walking the series: a
# cluster opens at an exceedance and closes after `run` consecutive values at
# or below the threshold, or at a missing value.
ref_cluster_ids <- function(y, u, run) {
  u <- rep_len(u, length(y))
  id <- rep(NA_integer_, length(y))
  current <- 0L
  open <- FALSE
  below <- 0L
  for (i in seq_along(y)) {
    if (is.na(y[i]) || is.na(u[i])) {
      open <- FALSE
    } else if (y[i] > u[i]) {
      if (!open) current <- current + 1L
      open <- TRUE
      below <- 0L
      id[i] <- current
    } else if (open) {
      below <- below + 1L
      if (below >= run) open <- FALSE
    }
  }
  id
}

# The series with every exceedance but the first maximum of its cluster set
# to the threshold.
ref_decluster <- function(y, u, run) {
  u <- rep_len(u, length(y))
  id <- ref_cluster_ids(y, u, run)
  out <- y
  for (k in unique(id[!is.na(id)])) {
    members <- which(id == k)
    lower <- members[-which.max(y[members])]
    out[lower] <- u[lower]
  }
  out
}

# Intervals estimator of Ferro and Segers (2003) from inter-exceedance times.
ref_intervals_theta <- function(times) {
  k <- length(times)
  theta <- if (max(times) <= 2) {
    2 * sum(times)^2 / (k * sum(times^2))
  } else {
    2 * sum(times - 1)^2 / (k * sum((times - 1) * (times - 2)))
  }
  min(1, theta)
}

# Smallest run r >= 1 with at most C - 1 inter-exceedance times above it,
# C = min(floor(theta N) + 1, N), by counting upwards.  A record in `parts`
# parts (split by missing data) has parts - 1 separations already: at most
# C - parts times above r (none, when the parts alone make C clusters).
ref_run_length <- function(times, theta, parts = 1) {
  N <- length(times) + parts
  C <- min(floor(theta * N + 1e-9) + 1, N)
  if (C == N) return(1)
  r <- 1
  while (sum(times > r) > max(0, C - parts)) r <- r + 1
  r
}

# The inter-exceedance times of each part of a record cut at its missing
# values, pooled: no time spans a gap.
ref_part_times <- function(y, u) {
  part <- cumsum(is.na(y))
  unlist(lapply(split(seq_along(y), part), function(i) {
    diff(i[!is.na(y[i]) & y[i] > u])
  }), use.names = FALSE)
}

# Bootstrap replicates of the extremal index rebuilt as explicit sequences of
# inter-exceedance times.  Clusters are separated by times > run (no missing
# values in the series).  The draws are made in the package's order: the
# inter-cluster times of all replicates, then the clusters of all replicates.
ref_bootstrap_theta <- function(times, run, R, method) {
  cluster <- cumsum(c(TRUE, times > run))
  C <- max(cluster)
  inter <- times[times > run]
  intra <- split(times[times <= run],
                 factor(cluster[-length(cluster)][times <= run], levels = seq_len(C)))
  i_inter <- if (C > 1) matrix(sample.int(C - 1, (C - 1) * R, replace = TRUE), C - 1)
  i_cluster <- matrix(sample.int(C, C * R, replace = TRUE), C)
  vapply(seq_len(R), function(r) {
    rebuilt <- c(unlist(intra[i_cluster[, r]]), inter[i_inter[, r]])
    if (method == "intervals") {
      ref_intervals_theta(rebuilt)
    } else {
      (1 + sum(rebuilt > run)) / (length(rebuilt) + 1)
    }
  }, 0)
}

# Max-autoregressive process X_t = max(a X_{t-1}, (1 - a) Z_t) with unit
# Frechet Z_t; its margins are unit Frechet and its extremal index is 1 - a.
max_ar <- function(n, a) {
  z <- -1 / log(runif(n))
  x <- numeric(n)
  x[1] <- z[1]
  for (t in 2:n) x[t] <- max(a * x[t - 1], (1 - a) * z[t])
  x
}
