# threshold_select(): the threshold chosen by the expected quantile
# discrepancy (EQD).  For each candidate u, the model is fitted above u and,
# B times, refitted to a resample; d(u) is the mean over the resamples of the
# mean absolute difference between the refitted model's quantiles and the
# resample's empirical quantiles at j / (m + 1), j = 1..m.  The candidate
# with the smallest d(u) is chosen.
#
# A constant threshold with constant parameters works on the excesses, which
# are generalised Pareto (gpd_newton()).  With covariates in the model, or a
# threshold that depends on covariates (quantile regression at each level of
# `probs`), the point-process model is fitted to all observations, the
# observations are resampled, and the discrepancy is measured on the standard
# exponential scale of the refitted model.

threshold_select <- function(y, thresholds = NULL, npy, data = NULL, location = ~ 1,
                             scale = ~ 1, shape = ~ 1, threshold_formula = NULL,
                             probs = seq(0, 0.95, by = 0.05), B = 100,
                             n_quantiles = 500, min_exceed = 10, xi_min = -1,
                             time = NULL, units = NULL) {
  call <- match.call()
  check_missing(missing(y), "y")
  check_data_frame(data)
  units <- check_units(units)
  env <- parent.frame()
  y <- column_argument(substitute(y), data, env, "y")
  formulas <- caller_formulas(list(location = location, scale = scale, shape = shape,
                                   threshold = threshold_formula), environment(), env)
  threshold_formula <- formulas$threshold
  formulas$threshold <- NULL
  # times as pp_fit() takes them: npy from the dates, `year` and `doy` for
  # the formulas; the fit made from the choice keeps them
  time_expr <- substitute(time)
  times <- NULL
  if (!is.null(time_expr)) {
    dated <- dated_record(time_expr, data, env, if (!missing(npy)) npy, NROW(y),
                          c(formulas, list(threshold_formula)))
    times <- dated$times
    npy <- dated$npy
    data <- dated$data
  } else if (missing(npy)) {
    stop("argument `npy` is missing: give it, or `time` to infer it", call. = FALSE)
  }
  check_npy(npy)
  check_xi_min(xi_min)
  if (!is.numeric(y) || !is.null(dim(y)) || length(y) == 0L) {
    stop("`y` must be a non-empty numeric vector", call. = FALSE)
  }
  if (!is.null(data) && nrow(data) != length(y)) {
    stop(sprintf("`data` has %d rows but `y` has %d values", nrow(data), length(y)),
         call. = FALSE)
  }
  if (!is.numeric(probs) || length(probs) == 0L || anyNA(probs) ||
      any(probs < 0 | probs >= 1)) {
    stop("`probs` must be probabilities in [0, 1)", call. = FALSE)
  }
  B <- check_count(B, "B")
  n_quantiles <- check_count(n_quantiles, "n_quantiles")
  min_exceed <- check_count(min_exceed, "min_exceed")
  if (!is.null(threshold_formula) && !is.null(thresholds)) {
    stop("give `thresholds` or `threshold_formula`, not both", call. = FALSE)
  }
  for (what in names(formulas)) {
    f <- formulas[[what]]
    if (!inherits(f, "formula") || length(f) != 2L) {
      stop(sprintf("`%s` must be a one-sided formula such as ~ 1 or ~ year", what),
           call. = FALSE)
    }
  }
  settings <- list(thresholds = thresholds, npy = npy, formulas = formulas,
                   threshold_formula = threshold_formula, probs = probs, B = B,
                   n_quantiles = n_quantiles, min_exceed = min_exceed, xi_min = xi_min)
  sel <- select_threshold(y, data, settings)
  sel$call <- call
  sel$times <- times
  sel$units <- units
  warn_candidates(sel)
  sel
}

# Warnings (class "pp_threshold_candidates") on the candidates of a
# selection: fewer than 10 (distinct) ones, unless the user gave the
# thresholds, or a choice at the lowest or highest of those with a
# discrepancy (the best threshold may lie beyond them).
warn_candidates <- function(sel) {
  tab <- sel$candidates
  warn <- function(message) {
    warning(structure(class = c("pp_threshold_candidates", "warning", "condition"),
                      list(message = paste("threshold_select:", message), call = NULL)))
  }
  if (nrow(tab) < 10L && is.null(sel$settings$thresholds)) {
    warn(sprintf(paste("only %d distinct candidate thresholds (ties in the data, or few",
                       "`probs`); give `thresholds` or finer `probs`"), nrow(tab)))
  }
  usable <- which(is.finite(tab$d))
  if (sel$chosen %in% range(usable)) {
    end <- if (sel$chosen == min(usable)) "lowest" else "highest"
    warn(sprintf(paste("the choice is the %s candidate with a discrepancy; the best",
                       "threshold may lie %s the candidates: widen `probs` or `thresholds`"),
                 end, if (end == "lowest") "below" else "above"))
  }
}

# The selection for checked inputs (also the step repeated on each
# bootstrap resample of the series).
select_threshold <- function(y, data, settings) {
  p <- seq_len(settings$n_quantiles) / (settings$n_quantiles + 1)
  candidates <- threshold_candidates(y, data, settings)
  constant_model <- all(vapply(settings$formulas, intercept_only, TRUE))
  # the excesses' fits bound the shape at -1, the default xi_min; another
  # bound is the point-process engine's
  gpd_route <- constant_model && is.null(settings$threshold_formula) &&
    settings$xi_min == -1
  scores <- if (gpd_route) {
    gpd_discrepancies(y[!is.na(y)], candidates$thresholds, p, settings)
  } else {
    pp_discrepancies(y, data, candidates$thresholds, p, settings)
  }
  table <- data.frame(prob = candidates$probs, d = scores$d, n_exceed = scores$n_exceed,
                      n_resamples = scores$n_resamples)
  if (all(lengths(candidates$thresholds) == 1L)) {
    table <- data.frame(threshold = unlist(candidates$thresholds), table)
  }
  usable <- which(is.finite(table$d))
  if (length(usable) < 2L) {
    stop(sprintf(paste("fewer than two usable candidates (%d with more than",
                       "`min_exceed` = %d exceedances and a fit): widen `probs`",
                       "or lower the thresholds"),
                 length(usable), settings$min_exceed), call. = FALSE)
  }
  best <- usable[which.min(table$d[usable])]
  structure(list(threshold = candidates$thresholds[[best]], chosen = best,
                 candidates = table, coefficients = candidates$coefficients[[best]],
                 y = y, data = data, npy = settings$npy, settings = settings,
                 route = if (gpd_route) "excesses" else "point process"),
            class = "pp_threshold_selection")
}

# Candidate thresholds: `thresholds` as given, the sample quantiles of y
# (type 7) at `probs` (of the values above the point mass at the low end of
# the data, dry days, if there is one), or the quantile regressions of y on
# the threshold formula at `probs` (one threshold per observation, NA where
# a covariate is).
threshold_candidates <- function(y, data, settings) {
  probs <- sort(unique(settings$probs))
  if (!is.null(settings$thresholds)) {
    u <- settings$thresholds
    if (!is.numeric(u) || length(u) == 0L || !all(is.finite(u))) {
      stop("`thresholds` must be a non-empty vector of finite numbers", call. = FALSE)
    }
    u <- sort(unique(as.double(u)))
    return(list(thresholds = as.list(u), probs = rep(NA_real_, length(u)),
                coefficients = vector("list", length(u))))
  }
  if (is.null(settings$threshold_formula)) {
    u <- unname(stats::quantile(above_point_mass(y), probs, na.rm = TRUE))
    keep <- !duplicated(u)
    return(list(thresholds = as.list(u[keep]), probs = probs[keep],
                coefficients = vector("list", sum(keep))))
  }
  X <- threshold_design(settings$threshold_formula, data, length(y))
  ok <- !is.na(y) & stats::complete.cases(X)
  if (!requireNamespace("quantreg", quietly = TRUE)) {
    stop("`threshold_formula` needs the package 'quantreg'", call. = FALSE)
  }
  coefs <- lapply(probs, function(tau) {
    # "Solution may be nonunique" is usual for quantile regression
    suppressWarnings(quantreg::rq.fit(X[ok, , drop = FALSE], y[ok], tau = tau)$coefficients)
  })
  list(thresholds = lapply(coefs, function(b) drop(X %*% b)), probs = probs,
       coefficients = coefs)
}

# The design matrix of the threshold formula, with a row per observation
# (NA rows kept).
threshold_design <- function(f, data, n) {
  if (!inherits(f, "formula") || length(f) != 2L) {
    stop("`threshold_formula` must be a one-sided formula such as ~ year", call. = FALSE)
  }
  frame_data <- if (is.null(data)) {
    structure(list(), row.names = c(NA_integer_, -n), class = "data.frame")
  } else data
  mf <- tryCatch(stats::model.frame(f, frame_data, na.action = stats::na.pass),
                 error = function(e) {
                   missing_vars <- setdiff(all.vars(f), c(names(frame_data),
                                                          ls(environment(f))))
                   stop(sprintf("`threshold_formula` uses %s: %s",
                                if (length(missing_vars)) {
                                  paste("variables not found in `data`:",
                                        paste(missing_vars, collapse = ", "))
                                } else "variables that cannot be evaluated",
                                conditionMessage(e)), call. = FALSE)
                 })
  if (nrow(mf) != n) {
    stop(sprintf("the variables of `threshold_formula` have %d rows, not %d", nrow(mf), n),
         call. = FALSE)
  }
  X <- stats::model.matrix(stats::terms(f), mf)
  X <- X[match(seq_len(n), as.integer(rownames(X))), , drop = FALSE]
  dimnames(X) <- list(NULL, colnames(X))
  X
}

check_count <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 1 || x != round(x)) {
    stop(sprintf("`%s` must be one whole number >= 1", name), call. = FALSE)
  }
  as.integer(x)
}

# ---- excesses of a constant threshold ---------------------------------------

# d(u) of each constant candidate from the excesses, each resample's fit
# started from the fit to all excesses.  Every resample has a fit, the
# maximum with the shape at least -1 (inside, or on the edge of the
# support: gpd_newton_columns()), so d(u) is the mean over all B; leaving
# out resamples without an interior maximum would bias d at thresholds with
# few excesses, whose resamples have many ties.  The B resamples of a candidate are
# drawn at once (the same draws, in the same order, as B calls of
# sample.int(k, k, replace = TRUE)) and kept as the columns of a matrix:
# with the excesses sorted once, repeating each excess as often as it was
# drawn gives every resample already sorted.
gpd_discrepancies <- function(y, thresholds, p, settings) {
  B <- settings$B
  log_survival <- log1p(-p)
  rows <- lapply(thresholds, function(u) {
    x <- y[y > u] - u
    k <- length(x)
    if (k <= settings$min_exceed) return(c(NA_real_, k, 0))
    start <- gpd_newton(x)$theta
    offset <- rep(k * (seq_len(B) - 1L), each = k)
    draws <- sample.int(k, k * B, replace = TRUE) + offset
    ord <- order(x)
    counts <- tabulate(draws, k * B)[ord + offset]
    S <- rep.int(rep.int(x[ord], B), counts)
    dim(S) <- c(k, B)
    fit <- gpd_newton_columns(S, start)
    gaps <- abs(gpd_quantile_matrix(log_survival, fit$sigma, fit$xi) -
                  type7_quantile_matrix(S, type7_plan(p, k)))
    d <- colSums(gaps) / length(p)
    c(mean(d), k, B)
  })
  discrepancy_table(rows, settings$B)
}

# A candidate has a discrepancy only when at least half of its B resamples
# gave a fit, so that a mean over a few lucky resamples is not compared with
# full ones.
discrepancy_table <- function(rows, B) {
  m <- do.call(rbind, rows)
  d <- m[, 1]
  d[m[, 3] < B / 2] <- NA_real_
  list(d = d, n_exceed = as.integer(m[, 2]), n_resamples = as.integer(m[, 3]))
}

# ---- the point-process model ------------------------------------------------

# d(u) of each candidate (a number or a threshold per observation) on the
# standard exponential scale: the rows (y, threshold, covariates) are
# resampled, the point-process model refitted from the fit to all rows, and
# the resample's exceedances e transformed by the refit compared with the
# Exp(1) quantiles -log(1 - p).
pp_discrepancies <- function(y, data, thresholds, p, settings) {
  f <- settings$formulas
  q_exp <- -log1p(-p)
  warm <- NULL
  rows <- lapply(thresholds, function(u) {
    inputs <- prepare_inputs(y, u, settings$npy, data, f, settings$xi_min, NULL)
    n <- length(inputs$y)
    u_rows <- rep_len(inputs$threshold, n)
    k <- sum(inputs$y > u_rows)
    if (k <= settings$min_exceed) return(c(NA_real_, k, 0))
    fit <- quiet_fit(inputs, warm)
    if (is.null(fit)) return(c(NA_real_, k, 0))
    warm <<- coef(fit)
    d <- vapply(seq_len(settings$B), function(b) {
      idx <- sample.int(n, n, replace = TRUE)
      resample <- inputs
      resample$X <- design_rows(inputs$X, idx)
      resample$y <- inputs$y[idx]
      resample$threshold <- u_rows[idx]
      if (sum(resample$y > resample$threshold) <= settings$min_exceed) return(NA_real_)
      refit <- quiet_fit(resample, coef(fit))
      if (is.null(refit)) return(NA_real_)
      e <- sort.int(exceedances_exponential(refit, resample))
      mean(abs(type7_quantiles(e, type7_plan(p, length(e))) - q_exp))
    }, 0)
    c(mean(d, na.rm = TRUE), k, sum(!is.na(d)))
  })
  discrepancy_table(rows, settings$B)
}

# A fit that converged or stopped with the shape at its lower bound (the
# constrained maximum, typical of a threshold far too low), or NULL.
quiet_fit <- function(inputs, warm) {
  fit <- tryCatch(suppressWarnings(fit_inputs(inputs, warm = warm, keep_data = FALSE)),
                  error = function(e) NULL)
  if (is.null(fit) || !all(is.finite(coef(fit)))) return(NULL)
  if (fit$convergence$code == 0L || isTRUE(fit$convergence$at_bound)) fit
}

# The exceedances of `inputs` on the standard exponential scale of `fit`.
exceedances_exponential <- function(fit, inputs) {
  pars <- parameters_at(unname(coef(fit)), inputs$X)
  standard_exceedances(list(y = inputs$y, threshold = rep_len(inputs$threshold,
                                                              length(inputs$y)),
                            pos = seq_along(inputs$y)), pars)
}

# ---- methods ----------------------------------------------------------------

print.pp_threshold_selection <- function(x, digits = 4, ...) {
  tab <- x$candidates
  cat(sprintf("Threshold selection by the expected quantile discrepancy (%s, B = %d, %d quantiles)\n",
              x$route, x$settings$B, x$settings$n_quantiles))
  if (length(x$threshold) == 1L) {
    cat(sprintf("Chosen threshold: %s%s (%d exceedances%s)\n",
                format(x$threshold, digits = digits),
                if (is.null(x$units)) "" else paste0(" ", x$units), tab$n_exceed[x$chosen],
                if (is.na(tab$prob[x$chosen])) "" else
                  sprintf(", sample quantile %g", tab$prob[x$chosen])))
  } else {
    cat(sprintf("Chosen threshold: the %g quantile regression on %s (%d exceedances)\n",
                tab$prob[x$chosen], deparse(x$settings$threshold_formula[[2]]),
                tab$n_exceed[x$chosen]))
    print(signif(x$coefficients, digits))
  }
  wet <- if (is.null(x$settings$thresholds) && is.null(x$settings$threshold_formula)) {
    above_point_mass(x$y)
  }
  if (length(wet) && length(wet) < sum(!is.na(x$y))) {
    cat(sprintf(paste("Candidates: quantiles of the %d values above the point mass at %s",
                      "(%.0f%% of the data)\n"), length(wet), format(min(x$y, na.rm = TRUE)),
                100 * (1 - length(wet) / sum(!is.na(x$y)))))
  }
  if (!is.null(x$units) && !is.null(tab$threshold)) cat(sprintf("Thresholds in %s\n", x$units))
  tab$chosen <- ifelse(seq_len(nrow(tab)) == x$chosen, "*", "")
  print(tab, digits = digits, row.names = FALSE)
  unusable <- sum(!is.finite(tab$d))
  if (unusable) {
    cat(sprintf("(%d candidate(s) without a discrepancy: at most %d exceedances or no fit)\n",
                unusable, x$settings$min_exceed))
  }
  invisible(x)
}

# d against the candidate threshold (or the quantile level of a threshold
# that depends on covariates), the choice marked; arguments in `...` take
# precedence over the defaults.
plot.pp_threshold_selection <- function(x, ...) {
  tab <- x$candidates
  by_level <- is.null(tab$threshold)
  at <- if (by_level) tab$prob else tab$threshold
  ok <- is.finite(tab$d)
  defaults <- list(x = at[ok], y = tab$d[ok], type = "b", pch = 20,
                   xlab = if (by_level) "Quantile level of the threshold" else
                     with_units("Threshold", x$units),
                   ylab = if (identical(x$route, "excesses")) {
                     "Expected quantile discrepancy"
                   } else "Expected quantile discrepancy (exponential scale)",
                   main = "Threshold selection")
  do.call(graphics::plot, utils::modifyList(defaults, list(...)))
  graphics::abline(v = at[x$chosen], lty = 2, col = "grey40")
  graphics::points(at[x$chosen], tab$d[x$chosen], pch = 19, col = "red", cex = 1.4)
  invisible(x)
}

# The values of y above the point mass at its low end: the smallest value,
# when it is repeated in at least 1 % of the values (a record of dry days
# at 0), is no candidate threshold, nor are quantiles that fall on it.
above_point_mass <- function(y) {
  y <- y[!is.na(y)]
  low <- min(y)
  at_low <- sum(y == low)
  if (at_low > 1L && at_low >= 0.01 * length(y) && at_low < length(y)) y[y > low] else y
}
