# Clusters of exceedances: runs declustering and the extremal index.

# Exceedances of y over u and their clusters: a cluster starts at an
# exceedance and ends after `run` consecutive observations at or below the
# threshold, or at a missing value (y or u NA).  Returns the positions of the
# exceedances and the cluster (1, 2, ...) of each.
runs_clusters <- function(y, u, run) {
  missing <- is.na(y) | is.na(u)
  pos <- which(!missing & y > u)
  missing_before <- cumsum(missing)[pos]
  new <- c(TRUE, diff(pos) - 1L >= run | diff(missing_before) > 0L)
  list(position = pos, cluster = cumsum(new))
}

decluster <- function(y, threshold, run = 1, time = NULL) {
  y <- check_series(y)
  n <- length(y)
  u <- check_series_threshold(threshold, n)
  run <- check_run(run)
  if (!is.null(time)) {
    # on the grid of the times, where absent days end clusters as NA do
    pos <- time_grid(time, n)
    full <- decluster(on_grid(y, pos), on_grid(u, pos), run)
    return(structure(as.numeric(full)[pos], threshold = threshold, run = run,
                     cluster = attr(full, "cluster")[pos],
                     n_clusters = attr(full, "n_clusters"), n_exceed = attr(full, "n_exceed"),
                     class = c("pp_declustered", "numeric")))
  }
  cl <- runs_clusters(y, u, run)
  pos <- cl$position
  if (length(pos) == 0L) {
    stop("no observation exceeds the threshold", call. = FALSE)
  }
  # the first largest value of each cluster stays; the others move down to
  # the threshold, where they no longer count as exceedances
  ord <- order(cl$cluster, -y[pos])
  kept <- ord[!duplicated(cl$cluster[ord])]
  lowered <- pos[-kept]
  out <- y
  out[lowered] <- u[lowered]
  cluster <- rep(NA_integer_, n)
  cluster[pos] <- cl$cluster
  structure(out, threshold = threshold, run = run, cluster = cluster,
            n_clusters = length(kept), n_exceed = length(pos),
            class = c("pp_declustered", "numeric"))
}

# A declustered series made by another package's decluster() (which masks
# this one when that package is attached later) has another class and
# meaning of its attributes: refused, naming its class.
check_foreign_declustered <- function(y) {
  if (is.object(y) && !inherits(y, "pp_declustered") &&
      any(grepl("declust", class(y), ignore.case = TRUE))) {
    stop(sprintf(paste("`y` is a declustered series of class \"%s\" made by another package's",
                       "decluster(), which masks this package's; decluster it with",
                       "qelvorn::decluster()"), class(y)[[1L]]), call. = FALSE)
  }
}

print.pp_declustered <- function(x, digits = 4, ...) {
  u <- attr(x, "threshold")
  n_missing <- sum(is.na(x))
  cat(sprintf("Declustered series (runs declustering, run length %d)\n", attr(x, "run")))
  cat(sprintf("  %d observations%s, threshold %s\n", length(x),
              if (n_missing) sprintf(" (%d missing)", n_missing) else "",
              if (length(u) == 1L) format(u, digits = digits) else
                sprintf("per observation (%s to %s)",
                        format(min(u, na.rm = TRUE), digits = digits),
                        format(max(u, na.rm = TRUE), digits = digits))))
  cat(sprintf("  %d exceedances in %d clusters; extremal index (runs estimate) %s\n",
              attr(x, "n_exceed"), attr(x, "n_clusters"),
              format(attr(x, "n_clusters") / attr(x, "n_exceed"), digits = digits)))
  invisible(x)
}

# Subsetting, assignment and arithmetic give plain numbers: the attributes
# describe the whole declustered series and would be wrong for the result.
`[.pp_declustered` <- function(x, ...) as.numeric(x)[...]

`[<-.pp_declustered` <- function(x, ..., value) {
  x <- as.numeric(x)
  x[...] <- value
  x
}

Ops.pp_declustered <- function(e1, e2) {
  plain <- function(e) if (inherits(e, "pp_declustered")) as.numeric(e) else e
  if (missing(e2)) get(.Generic)(plain(e1)) else get(.Generic)(plain(e1), plain(e2))
}

Math.pp_declustered <- function(x, ...) get(.Generic)(as.numeric(x), ...)

# ---- extremal index ----------------------------------------------------------

extremal_index <- function(y, threshold, method = c("intervals", "runs"),
                           run = 1, R = 0, level = 0.95, time = NULL) {
  y <- check_series(y)
  n <- length(y)
  u <- check_series_threshold(threshold, n)
  if (!is.null(time)) {
    # on the grid of the times: absent days count as missing values
    pos <- time_grid(time, n)
    y <- on_grid(y, pos)
    u <- on_grid(u, pos)
  }
  method <- match.arg(method)
  run <- check_run(run)
  if (!is.numeric(R) || length(R) != 1L || !is.finite(R) || R < 0 || R != round(R)) {
    stop("`R` must be a single whole number >= 0 (bootstrap replicates)",
         call. = FALSE)
  }
  check_level(level)

  if (method == "runs") {
    cl <- runs_clusters(y, u, run)
    pos <- cl$position
    cluster <- cl$cluster
  } else {
    pos <- which(!is.na(y) & !is.na(u) & y > u)
  }
  n_exceed <- length(pos)
  if (n_exceed < 2L) {
    stop(sprintf("%d exceedance(s) of the threshold; the extremal index needs at least 2",
                 n_exceed), call. = FALSE)
  }
  times <- gap_free_times(pos, is.na(y) | is.na(u))
  segments <- 1L + sum(is.na(times))
  if (method == "intervals") {
    if (segments == n_exceed) {
      stop("every two successive exceedances have missing data between them: no",
           " inter-exceedance time to estimate the extremal index from", call. = FALSE)
    }
    theta <- intervals_theta(colSums(time_stats(times[!is.na(times)])))
    run <- intervals_run_length(times[!is.na(times)], theta, segments)
    cluster <- cumsum(c(TRUE, is.na(times) | times > run))
  } else {
    theta <- max(cluster) / n_exceed
  }
  interval <- if (R > 0) {
    bootstrap_extremal_index(times, cluster, method, as.integer(R), level)
  }
  structure(list(theta = theta, method = method, run = run,
                 n_exceed = n_exceed, n_clusters = max(cluster),
                 interval = interval, R = as.integer(R), level = level),
            class = "pp_extremal_index")
}

# The inter-exceedance times of the exceedances at `pos`, NA for a time that
# spans missing data (a missing value, or an absent time on the grid): such a
# time ends a cluster and is no time of the estimators, so a record with gaps
# gives the estimators of the times of its parts, pooled.
gap_free_times <- function(pos, missing) {
  times <- diff(pos)
  times[diff(cumsum(missing)[pos]) > 0L] <- NA
  times
}

# Per-time terms of the intervals estimator; sums of the columns over a set of
# inter-exceedance times are all it needs.
time_stats <- function(times) {
  cbind(k = 1, s1 = times, s2 = times^2, a = times - 1,
        b = (times - 1) * (times - 2), big = times > 2)
}

# Intervals estimator (Ferro and Segers, 2003) from the column sums of
# time_stats() (a vector, or a matrix with one row per set of times).
#
# For a high threshold exceeded with probability p, p T tends to 0 with
# probability 1 - theta and to an exponential variable of mean 1/theta with
# probability theta, so E(pT) -> 1 and E((pT)^2) -> 2/theta:
#   theta = 2 E(T)^2 / E(T^2),
#   theta1 = 2 (sum T)^2 / ((N - 1) sum T^2).
# T is discrete: for independent exceedances it is geometric, and theta1 tends
# to 2/(2 - p) rather than 1.  The geometric law has E(T - 1) = (1 - p)/p and
# E((T - 1)(T - 2)) = 2 (1 - p)^2 / p^2, so replacing the moments by these
# factorial ones is exact there:
#   theta2 = 2 (sum (T - 1))^2 / ((N - 1) sum (T - 1)(T - 2)).
# theta2 needs some T > 2 (otherwise its denominator is 0); theta1 is used
# when none is.  Both are capped at 1.
intervals_theta <- function(sums) {
  if (is.null(dim(sums))) sums <- t(sums)
  k <- sums[, "k"]
  theta1 <- 2 * sums[, "s1"]^2 / (k * sums[, "s2"])
  theta2 <- 2 * sums[, "a"]^2 / (k * sums[, "b"])
  pmin(1, ifelse(sums[, "big"] > 0, theta2, theta1))
}

# Ferro and Segers' declustering: with C = floor(theta N) + 1 clusters
# (at most N), the C - 1 longest inter-exceedance times separate clusters.
# A record in `segments` parts (split by missing data) has segments - 1 of
# those separations already, so the C - segments longest times separate the
# rest.  The run length is the smallest r >= 1 such that at most
# C - segments times exceed r: the (C - segments + 1)-th longest time (the
# longest when the parts alone make C clusters), or 1 when C = N.  Times tied
# with it stay within clusters, so ties give fewer than C clusters.
intervals_run_length <- function(times, theta, segments = 1L) {
  N <- length(times) + segments
  # the small offset keeps an exact product theta N from rounding down
  C <- min(floor(theta * N + 1e-9) + 1, N)
  if (C < N) sort(times, decreasing = TRUE)[max(1L, C - segments + 1L)] else 1L
}

# Ferro and Segers' bootstrap: the C - 1 inter-cluster times and the C
# clusters (each with its set of intra-cluster times) are drawn with
# replacement and put back together, and theta is estimated from the rebuilt
# times.  Percentile interval.
bootstrap_extremal_index <- function(times, cluster, method, R, level) {
  C <- max(cluster)
  k <- length(times)
  # a time across missing data separates clusters but is not drawn: the
  # rebuilt record keeps its parts' number of separations
  between <- cluster[-1L] != cluster[-(k + 1L)]
  segments <- 1L + sum(is.na(times))
  stats <- time_stats(times)
  inter <- stats[between & !is.na(times), , drop = FALSE]
  intra <- matrix(0, C, ncol(stats), dimnames = list(NULL, colnames(stats)))
  if (any(!between)) {
    s <- rowsum(stats[!between, , drop = FALSE], cluster[-(k + 1L)][!between])
    intra[as.integer(rownames(s)), ] <- s
  }
  draw_sums <- function(m, size) {
    idx <- sample.int(nrow(m), size * R, replace = TRUE)
    vapply(colnames(m), function(j) colSums(matrix(m[idx, j], size)), numeric(R))
  }
  sums <- if (nrow(inter)) draw_sums(inter, nrow(inter)) else 0
  sums <- sums + draw_sums(intra, C)
  if (R == 1L) sums <- t(sums)
  theta <- if (method == "intervals") intervals_theta(sums) else C / (sums[, "k"] + segments)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  stats::setNames(stats::quantile(theta, probs, names = FALSE), c("lower", "upper"))
}

print.pp_extremal_index <- function(x, digits = 3, ...) {
  cat(sprintf("Extremal index (%s estimator): %s\n", x$method,
              format(x$theta, digits = digits)))
  if (!is.null(x$interval)) {
    cat(sprintf("  %g%% bootstrap interval (%d replicates): %s to %s\n",
                100 * x$level, x$R, format(x$interval[[1]], digits = digits),
                format(x$interval[[2]], digits = digits)))
  }
  cat(sprintf("  %d exceedances in %d clusters; %s %d\n", x$n_exceed, x$n_clusters,
              if (x$method == "intervals") "suggested run length" else "run length",
              x$run))
  invisible(x)
}
