# Return levels whose intervals carry the uncertainty of the threshold
# choice (Algorithm 2 of Murphy, Tawn and Varty): the series is resampled in
# blocks of consecutive observations (whole years by default, so that
# clusters of extremes stay together), the threshold chosen again on each
# resample and the model refitted; then, at that threshold, `draws` times,
# new excesses are drawn from the refit and the model fitted to them
# (threshold-parametric.R).  The levels of the original blocks from all these
# fits are pooled, and the interval is their percentile interval.

threshold_bootstrap_levels <- function(selection, periods = c(10, 50, 100), level = 0.95,
                                       R = 200, block_length = NULL, B = NULL,
                                       blocks = NULL, extremal_index = 1, draws = 20) {
  if (!inherits(selection, "pp_threshold_selection")) {
    stop("`selection` must be a threshold selection from threshold_select()", call. = FALSE)
  }
  periods <- check_periods(periods)
  check_level(level)
  R <- check_count(R, "R")
  if (!is.numeric(draws) || length(draws) != 1L || !is.finite(draws) || draws < 0 ||
      draws != round(draws)) {
    stop("`draws` must be one whole number >= 0", call. = FALSE)
  }
  n <- length(selection$y)
  if (is.null(block_length)) block_length <- max(1, round(selection$npy))
  block_length <- check_count(block_length, "block_length")
  if (block_length > n) {
    stop(sprintf("`block_length` (%d) is longer than the series (%d)", block_length, n),
         call. = FALSE)
  }
  settings <- selection$settings
  if (!is.null(B)) settings$B <- check_count(B, "B")

  fit <- pp_fit(threshold = selection)
  estimate <- fit_return_levels(fit, periods, level, interval = "delta", blocks = blocks,
                                extremal_index = extremal_index)
  levels_at <- function(theta) {
    # the coefficients on the designs of the original fit
    at_original <- fit
    at_original$coefficients[] <- theta
    fit_return_levels(at_original, periods, level, interval = "delta", blocks = blocks,
                      extremal_index = extremal_index)$level
  }
  no_levels <- matrix(NA_real_, nrow(estimate), max(1L, draws))
  one_resample <- function(r) {
    rows <- block_resample(n, block_length)
    tryCatch({
      y <- selection$y[rows]
      data <- if (!is.null(selection$data)) selection$data[rows, , drop = FALSE]
      chosen <- select_threshold(y, data, settings)
      inputs <- exceedance_inputs(prepare_inputs(y, chosen$threshold, settings$npy, data,
                                                 settings$formulas, settings$xi_min, NULL))
      refit <- quiet_fit(inputs, coef(fit))
      if (is.null(refit)) stop("no fit")
      thetas <- if (draws == 0L) as.matrix(coef(refit)) else {
        parametric_refits(inputs, refit, draws)
      }
      levels <- apply(thetas, 2, function(theta) {
        if (anyNA(theta)) return(rep(NA_real_, nrow(estimate)))
        tryCatch(levels_at(theta), error = function(e) rep(NA_real_, nrow(estimate)))
      })
      list(levels = matrix(levels, nrow(estimate)),
           threshold = if (length(chosen$threshold) == 1L) chosen$threshold else NA_real_)
    }, error = function(e) list(levels = no_levels, threshold = NA_real_))
  }
  results <- parallel_map(seq_len(R), one_resample)
  resample_failed <- vapply(results, function(x) all(is.na(x$levels)), TRUE)
  levels <- do.call(cbind, lapply(results, `[[`, "levels"))
  failed <- colSums(is.na(levels)) > 0
  if (sum(!failed) < 2L) {
    stop("fewer than two bootstrap resamples gave a fit; the interval cannot be formed",
         call. = FALSE)
  }
  levels <- levels[, !failed, drop = FALSE]
  alpha <- (1 - level) / 2
  bounds <- apply(levels, 1, stats::quantile, probs = c(alpha, 1 - alpha), names = FALSE)
  res <- estimate
  res$se <- apply(levels, 1, stats::sd)
  res$lower <- bounds[1, ]
  res$upper <- bounds[2, ]
  res$interval <- "threshold-bootstrap"
  notes <- sprintf(paste("percentile intervals from %d resamples of the series in blocks of",
                         "%d observations, the threshold chosen again on each%s"),
                   sum(!resample_failed), block_length,
                   if (draws > 0L) sprintf(", and %d draws of new excesses at each", draws)
                   else "")
  if (any(resample_failed)) {
    notes <- c(notes, sprintf("%d resample(s) gave no fit and were left out",
                              sum(resample_failed)))
  }
  lost_draws <- sum(failed) - sum(resample_failed) * max(1L, draws)
  if (lost_draws > 0) {
    notes <- c(notes, sprintf("%d draw(s) of new excesses gave no fit and were left out",
                              lost_draws))
  }
  attr(res, "notes") <- notes
  attr(res, "resample_thresholds") <- vapply(results[!resample_failed], `[[`, 0, "threshold")
  attr(res, "resample_levels") <- levels
  res
}

# Row indices of a resample of n rows made of whole non-overlapping blocks of
# `block_length` rows (the last block of the series may be shorter), drawn
# until they fill n rows, the last drawn cut to fit.
block_resample <- function(n, block_length) {
  starts <- seq(1L, n, by = block_length)
  rows <- integer(0)
  while (length(rows) < n) {
    picked <- starts[sample.int(length(starts), length(starts), replace = TRUE)]
    rows <- c(rows, unlist(lapply(picked, function(s) s:min(n, s + block_length - 1L)),
                           use.names = FALSE))
  }
  rows[seq_len(n)]
}

# Inputs of a stationary model with one threshold cut to their exceedances,
# with npy * k / n observations per year: the rate term n t(u) / npy is
# k t(u) / (npy k / n), so the likelihood and its maximum are the same, and
# each of the many refits of the bootstrap costs the exceedances alone.
# Other inputs are returned as they are.
exceedance_inputs <- function(inputs) {
  if (!is_constant_design(inputs$X) || length(unique(inputs$threshold)) != 1L) return(inputs)
  above <- which(inputs$y > inputs$threshold[[1L]])
  if (!length(above)) return(inputs)
  inputs$npy <- inputs$npy * length(above) / length(inputs$y)
  inputs$X <- design_rows(inputs$X, above)
  inputs$y <- inputs$y[above]
  inputs$threshold <- inputs$threshold[[1L]]
  inputs
}
