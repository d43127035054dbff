# Input parsing of pp_fit(): checked observations, thresholds and
# formulas, the design matrices of the complete rows, and the terms, factor
# levels and contrasts the fit records.

# Checked data of a fit (y and threshold already evaluated): the design
# matrices, y and threshold of the complete rows, and what the fit records.
prepare_inputs <- function(y, threshold, npy, data, formulas, xi_min, call, times = NULL) {
  check_npy(npy)
  check_xi_min(xi_min)
  if (!is.numeric(y) || !is.null(dim(y)) || length(y) == 0L) {
    stop("`y` must be a non-empty numeric vector", call. = FALSE)
  }
  n <- length(y)
  if (!is.numeric(threshold) || !(length(threshold) %in% c(1L, n))) {
    stop(sprintf("`threshold` must be numeric of length 1 or length(y) = %d",
                 n), call. = FALSE)
  }
  if (!is.null(data) && nrow(data) != n) {
    stop(sprintf("`data` has %d rows but `y` has %d values", nrow(data), n),
         call. = FALSE)
  }
  per_observation <- length(threshold) > 1L
  threshold <- as.double(threshold)

  # smooth terms (smooths.R) leave the formulas; their variables join the frames
  split <- split_smooth_formulas(formulas)
  frames <- model_frames(split$formulas, data, n)
  smooth_frame <- smooth_variables(split$specs, formulas, data, n)
  all_frames <- c(frames, if (!is.null(smooth_frame)) list(smooth_frame))
  # without missing values (the usual case) no row-by-row test is needed
  complete <- !anyNA(y) && !anyNA(threshold) &&
    !any(vapply(all_frames, anyNA, TRUE, recursive = TRUE))
  keep <- if (complete) TRUE else {
    !is.na(y) & !is.na(threshold) & Reduce(`&`, lapply(all_frames, stats::complete.cases))
  }
  if (!any(keep)) {
    if (all(is.na(threshold)) && !all(is.na(y))) {
      stop("`threshold` has no non-missing value", call. = FALSE)
    }
    stop("no complete observations", call. = FALSE)
  }
  all_kept <- all(keep)
  X <- design_matrices(split$formulas, frames, if (all_kept) NULL else keep)
  smooths <- if (!is.null(split$specs)) {
    smooth_design(split$specs, if (all_kept) smooth_frame else smooth_frame[keep, , drop = FALSE], X)
  }
  if (!is.null(smooths)) X <- smooths$X
  y <- if (all_kept) as.double(y) else as.double(y[keep])
  # (stripping no attributes would still copy a y shared with `data`)
  if (!is.null(attributes(y))) attributes(y) <- NULL
  if (per_observation && !all_kept) threshold <- threshold[keep]
  if (!all_finite(y)) stop("`y` has infinite values", call. = FALSE)
  if (!all_finite(threshold)) {
    stop("`threshold` has infinite values", call. = FALSE)
  }

  descriptors <- model_descriptors(frames, keep)
  # a dated record keeps the calendar year of its rows for return levels
  timeline <- if (!is.null(times)) {
    known_rows_timeline(times, keep, split$formulas, frames, descriptors)
  }
  # (rows with y missing serve no return level of a smooth fit)
  if (!is.null(smooths) && !is.null(timeline)) {
    timeline[c("extra_year", "extra_X")] <- list(timeline$year[0L], NULL)
  }
  c(list(X = X, y = y, threshold = threshold, npy = npy, xi_min = xi_min,
         call = call, formulas = formulas, n_all = n, dropped = which(!keep),
         timeline = timeline, smooths = smooths$smooths),
    descriptors)
}

# One model frame per formula, n rows, NA kept (rows are dropped jointly).
model_frames <- function(formulas, data, n) {
  # compact row names: no n strings to make or check for duplicates
  frame_data <- if (is.null(data)) {
    structure(list(), row.names = c(NA_integer_, -n), class = "data.frame")
  } else data
  lapply(names(formulas), function(what) {
    f <- formulas[[what]]
    if (!inherits(f, "formula") || length(f) != 2L) {
      stop(sprintf("`%s` must be a one-sided formula such as ~ 1 or ~ year",
                   what), call. = FALSE)
    }
    mf <- tryCatch(stats::model.frame(f, frame_data, na.action = stats::na.pass),
                   error = function(e) formula_error(e, f, what, data))
    attr(attr(mf, "terms"), "offset_classes") <- offset_classes(mf, frame_data, environment(f))
    if (nrow(mf) != n) {
      stop(sprintf("the variables of the %s formula have %d rows, not %d",
                   what, nrow(mf), n), call. = FALSE)
    }
    mf
  })
}

# Double design matrices of the complete rows (a rank-deficient design is
# refused when the engine scales it, since its coefficients are not
# identified).
design_matrices <- function(formulas, frames, keep) {
  build <- function(f, mf, what) {
    if (!is.null(keep)) mf <- mf[keep, , drop = FALSE]
    Xa <- numeric_design(stats::terms(f), mf)
    if (is.null(Xa)) {
      mf[] <- lapply(mf, function(v) if (is.factor(v)) droplevels(v) else v)
      Xa <- stats::model.matrix(stats::terms(f), mf)
      storage.mode(Xa) <- "double"
      # no row names: at n = 1e6 they would outweigh the numbers
      dimnames(Xa) <- list(NULL, colnames(Xa))
      attr(Xa, "assign") <- NULL
    }
    offset <- frame_offset(mf, what)
    # with an offset alone (~ offset(z) - 1) the parameter is the offset,
    # with no coefficient, as in glm()
    if (ncol(Xa) == 0L && is.null(offset)) {
      stop(sprintf("the %s formula has no terms: give it a coefficient (~ 1) or an offset (~ offset(z) - 1)", what), call. = FALSE)
    }
    if (length(Xa) && !all_finite(Xa)) {
      stop(sprintf("the %s covariates have infinite values", what),
           call. = FALSE)
    }
    with_offset(Xa, offset)
  }
  # a formula given twice (location = ~ x, scale = ~ x) shares one matrix,
  # built and stored once
  X <- vector("list", length(formulas))
  for (k in seq_along(formulas)) {
    same <- Position(function(f) identical(f, formulas[[k]]), formulas)
    X[[k]] <- if (same < k) X[[same]] else build(formulas[[k]], frames[[k]], names(formulas)[[k]])
  }
  names(X) <- c("mu", "sigma", "xi")
  X
}

# The error of a formula whose model frame cannot be made, naming the
# formula, and the variable that is neither a column nor an object.
formula_error <- function(e, f, what, data) {
  vars <- setdiff(all.vars(f), names(data))
  absent <- vars[!vapply(vars, exists, TRUE, envir = environment(f))]
  if (length(absent)) {
    stop(sprintf("`%s`: `%s` is neither a column of `data` nor an object%s", what, absent[[1L]],
                 closest_column(absent[[1L]], data)), call. = FALSE)
  }
  stop(sprintf("`%s`: %s", what, conditionMessage(e)), call. = FALSE)
}

# The sum of the offset() terms of a model frame, as glm() adds them to the
# linear predictor; NULL when there are none.
frame_offset <- function(mf, what) {
  index <- attr(attr(mf, "terms"), "offset")
  if (is.null(index)) return(NULL)
  for (i in index) {
    if (!is.numeric(mf[[i]])) {
      stop(sprintf("the offset of the %s formula must be numeric: `%s` is of class %s", what,
                   names(mf)[[i]], class(mf[[i]])[[1L]]), call. = FALSE)
    }
  }
  o <- stats::model.offset(mf)
  if (length(o) != nrow(mf)) {
    stop(sprintf("the offset of the %s formula must be a number per row", what), call. = FALSE)
  }
  if (!all_finite(o)) {
    stop(sprintf("the offset of the %s formula has infinite values", what), call. = FALSE)
  }
  o
}

# The classes (as .MFclass() names them) of the variables inside the
# offset() terms of a model frame, so that predict() can tell a Date in
# `newdata` from the number the fit had before the offset is evaluated;
# NULL without offsets.
offset_classes <- function(mf, data, env) {
  tt <- attr(mf, "terms")
  index <- attr(tt, "offset")
  if (is.null(index)) return(NULL)
  variables <- as.list(attr(tt, "variables"))[-1L][index]
  names <- unique(unlist(lapply(variables, all.vars)))
  vapply(stats::setNames(nm = names), function(v) {
    stats::.MFclass(eval(as.name(v), data, env))
  }, "")
}

# The design matrix of a formula whose terms are all plain numeric variables
# (no factors, interactions or matrix columns), as model.matrix() would make
# it but without its n row names; NULL for any other formula.
numeric_design <- function(tt, mf) {
  labels <- attr(tt, "term.labels")
  if (any(attr(tt, "order") != 1L) ||
      !all(labels %in% names(mf))) {
    return(NULL)
  }
  plain <- vapply(labels, function(v) {
    x <- mf[[v]]
    is.numeric(x) && is.null(dim(x)) && !is.object(x)
  }, TRUE)
  if (!all(plain)) return(NULL)
  intercept <- attr(tt, "intercept") == 1L
  n <- nrow(mf)
  cols <- c(if (intercept) "(Intercept)", labels)
  X <- matrix(1, n, length(cols), dimnames = list(NULL, cols))
  for (j in seq_along(labels)) X[, j + intercept] <- mf[[labels[[j]]]]
  X
}

# terms, xlevels and contrasts of the fitted formulas, from the model frames
# of all rows (NA kept) and the rows kept; factors lose the levels that only
# dropped rows had, as in the design matrices of the fit.  Characters become
# factors of the kept values, as model.matrix() makes them.
model_descriptors <- function(frames, keep) {
  names(frames) <- parameter_keys
  kept <- lapply(frames, function(mf) {
    if (!any(vapply(mf, function(v) is.factor(v) || is.character(v), TRUE))) {
      return(mf[0L, , drop = FALSE])
    }
    mf <- mf[keep, , drop = FALSE]
    mf[] <- lapply(mf, function(v) {
      if (is.factor(v)) droplevels(v) else if (is.character(v)) factor(v) else v
    })
    mf
  })
  terms <- lapply(frames, attr, "terms")
  list(terms = terms,
       xlevels = Map(stats::.getXlevels, terms, kept),
       # the contrasts depend only on the factors' levels, so no rows are needed
       contrasts = Map(function(tt, mf) {
         attr(stats::model.matrix(tt, mf[0L, , drop = FALSE]), "contrasts")
       }, terms, kept))
}

# The formulas as the caller meant them: a default formula was made in the
# frame `here` of the function called and would keep all of it (the data,
# the design) alive in the fit, so it moves to the caller's frame `env`.
caller_formulas <- function(formulas, here, env) {
  lapply(formulas, function(f) {
    if (inherits(f, "formula") && identical(environment(f), here)) environment(f) <- env
    f
  })
}
