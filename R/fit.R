# pp_fit(): maximum-likelihood fit of the point-process model of threshold
# exceedances, with location, log-scale and shape linear in covariates.

pp_fit <- function(y, threshold, npy, data = NULL, location = ~ 1,
                   scale = ~ 1, shape = ~ 1, xi_min = -1, start = NULL,
                   control = list(), keep_data = TRUE, units = NULL) {
  call <- match.call()
  units <- check_units(units)
  if (missing(y)) stop("argument 'y' is missing", call. = FALSE)
  if (missing(npy)) stop("argument 'npy' is missing", call. = FALSE)
  if (!is.null(data) && !is.data.frame(data)) {
    stop("'data' must be a data frame or NULL", call. = FALSE)
  }
  # y and threshold may name columns of data, as in lm()
  env <- parent.frame()
  y <- eval(substitute(y), data, env)
  if (missing(threshold)) {
    # a declustered series carries its threshold
    threshold <- attr(y, "threshold", exact = TRUE)
    if (is.null(threshold)) stop("argument 'threshold' is missing", call. = FALSE)
  } else {
    threshold <- eval(substitute(threshold), data, env)
  }
  if (!isTRUE(keep_data) && !identical(keep_data, FALSE)) {
    stop("'keep_data' must be TRUE or FALSE", call. = FALSE)
  }
  control <- pp_control(control)
  # a default formula was made in this frame and would keep all of it (the
  # data, the design) alive in the fit
  here <- environment()
  location <- caller_formula(location, here, env)
  scale <- caller_formula(scale, here, env)
  shape <- caller_formula(shape, here, env)
  inputs <- prepare_inputs(y, threshold, npy, data, location, scale, shape, xi_min, call)
  fit <- fit_inputs(inputs, start, control, keep_data)
  fit$units <- units
  fit
}

# Checked data of a fit (y and threshold already evaluated): the design
# matrices, y and threshold of the complete rows, and what the fit records.
prepare_inputs <- function(y, threshold, npy, data, location, scale, shape, xi_min, call) {
  check_npy(npy)
  check_xi_min(xi_min)
  if (!is.numeric(y) || !is.null(dim(y)) || length(y) == 0L) {
    stop("'y' must be a non-empty numeric vector", call. = FALSE)
  }
  n <- length(y)
  if (!is.numeric(threshold) || !(length(threshold) %in% c(1L, n))) {
    stop(sprintf("'threshold' must be numeric of length 1 or length(y) = %d",
                 n), call. = FALSE)
  }
  if (!is.null(data) && nrow(data) != n) {
    stop(sprintf("'data' has %d rows but 'y' has %d values", nrow(data), n),
         call. = FALSE)
  }
  formulas <- list(location = location, scale = scale, shape = shape)
  per_observation <- length(threshold) > 1L
  threshold <- as.double(threshold)

  frames <- model_frames(formulas, data, n)
  keep <- !is.na(y) & !is.na(threshold) &
    Reduce(`&`, lapply(frames, stats::complete.cases))
  if (!any(keep)) stop("no complete observations", call. = FALSE)
  all_kept <- all(keep)
  X <- design_matrices(formulas, frames, if (all_kept) NULL else keep)
  y <- if (all_kept) as.double(y) else as.double(y[keep])
  attributes(y) <- NULL
  if (per_observation && !all_kept) threshold <- threshold[keep]
  if (!all(is.finite(y))) stop("'y' has infinite values", call. = FALSE)
  if (!all(is.finite(threshold))) {
    stop("'threshold' has infinite values", call. = FALSE)
  }

  c(list(X = X, y = y, threshold = threshold, npy = npy, xi_min = xi_min,
               call = call, formulas = formulas,
               n_all = n, dropped = which(!keep)),
         model_descriptors(frames, keep))
}

# The fit of parsed data: `inputs` holds the design matrices X, y and the
# threshold of the complete rows, npy, xi_min and what the object records of
# the call.  `start` is in the coefficients of the fit; `warm`, also, is a
# start from a neighbouring fit (the engine falls back to its own start when
# it lies outside the support).
fit_inputs <- function(inputs, start = NULL, control = pp_control(list()),
                       keep_data = TRUE, warm = NULL) {
  X <- inputs$X
  y <- inputs$y
  threshold <- inputs$threshold
  n_exceed <- sum(y > threshold)
  p <- sum(vapply(X, ncol, 1L))
  if (n_exceed == 0L) {
    stop("no observation exceeds the threshold", call. = FALSE)
  }
  if (n_exceed < p) {
    stop(sprintf("%d exceedances are too few for %d parameters", n_exceed, p),
         call. = FALSE)
  }

  prob <- pp_problem(X, y, threshold, inputs$npy, inputs$xi_min)
  theta0 <- if (!is.null(start)) {
    user_start(start, prob)
  } else if (!is.null(warm)) {
    to_internal(warm, prob)
  }
  opt <- engine_fit(prob, theta0, control, warm = is.null(start) && !is.null(theta0))
  if (opt$convergence$code != 0L) {
    warning("pp_fit: ", opt$convergence$message, call. = FALSE)
  }

  coef_names <- coefficient_names(X)
  theta <- stats::setNames(opt$theta, coef_names)
  H <- opt$hessian
  V <- opt$vcov
  if (!is.null(H)) dimnames(H) <- list(coef_names, coef_names)
  dimnames(V) <- list(coef_names, coef_names)
  if (!is.null(opt$convergence$gradient)) names(opt$convergence$gradient) <- coef_names

  structure(list(
    coefficients = theta,
    n_par = prob$n_par,
    X = if (keep_data) X,
    y = if (keep_data) y,
    threshold = if (keep_data || length(threshold) == 1L) threshold,
    npy = inputs$npy,
    xi_min = inputs$xi_min,
    value = opt$value,
    hessian = H,
    vcov = V,
    vcov_note = opt$vcov_note,
    internal = opt$internal,
    convergence = opt$convergence,
    call = inputs$call,
    formulas = inputs$formulas,
    terms = inputs$terms,
    xlevels = inputs$xlevels,
    contrasts = inputs$contrasts,
    n_exceed = n_exceed,
    nobs = length(y),
    n_all = inputs$n_all,
    keep_data = keep_data,
    na.action = if (length(inputs$dropped)) structure(inputs$dropped, class = "omit")
  ), class = "pp_fit")
}

coefficient_names <- function(X) {
  unlist(lapply(c("mu", "sigma", "xi"), function(a) {
    cn <- colnames(X[[a]])
    if (is.null(cn)) cn <- paste0("x", seq_len(ncol(X[[a]])))
    paste0(a, ":", cn)
  }))
}

# ---- input checks -----------------------------------------------------------

caller_formula <- function(f, here, env) {
  if (inherits(f, "formula") && identical(environment(f), here)) environment(f) <- env
  f
}

check_npy <- function(npy) {
  if (!is.numeric(npy) || length(npy) != 1L || !is.finite(npy) || npy <= 0) {
    stop("'npy' must be one positive number (observations per year)",
         call. = FALSE)
  }
}

# Shapes near zero are evaluated at xi +- 2 xi_shift (see pp_objective()),
# so the lower bound must leave room below zero.
check_xi_min <- function(xi_min) {
  if (!is.numeric(xi_min) || length(xi_min) != 1L || is.na(xi_min) ||
      xi_min > -0.01) {
    stop("'xi_min' must be one number <= -0.01 (it may be -Inf)",
         call. = FALSE)
  }
}

pp_control <- function(control) {
  defaults <- list(maxit = 100L, tol = 1e-10, trace = FALSE)
  if (!is.list(control)) stop("'control' must be a list", call. = FALSE)
  unknown <- setdiff(names(control), names(defaults))
  if (length(unknown)) {
    stop("unknown control settings: ", paste(unknown, collapse = ", "),
         call. = FALSE)
  }
  utils::modifyList(defaults, control)
}

# ---- design -----------------------------------------------------------------

# One model frame per formula, n rows, NA kept (rows are dropped jointly).
model_frames <- function(formulas, data, n) {
  # compact row names: no n strings to make or check for duplicates
  frame_data <- if (is.null(data)) {
    structure(list(), row.names = c(NA_integer_, -n), class = "data.frame")
  } else data
  lapply(names(formulas), function(what) {
    f <- formulas[[what]]
    if (!inherits(f, "formula") || length(f) != 2L) {
      stop(sprintf("'%s' must be a one-sided formula such as ~ 1 or ~ year",
                   what), call. = FALSE)
    }
    mf <- stats::model.frame(f, frame_data, na.action = stats::na.pass)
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
  X <- Map(function(f, mf, what) {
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
    if (ncol(Xa) == 0L) {
      stop(sprintf("the %s formula has no terms", what), call. = FALSE)
    }
    if (!all(is.finite(Xa))) {
      stop(sprintf("the %s covariates have infinite values", what),
           call. = FALSE)
    }
    Xa
  }, formulas, frames, names(formulas))
  names(X) <- c("mu", "sigma", "xi")
  X
}

# The design matrix of a formula whose terms are all plain numeric variables
# (no factors, interactions or matrix columns), as model.matrix() would make
# it but without its n row names; NULL for any other formula.
numeric_design <- function(tt, mf) {
  labels <- attr(tt, "term.labels")
  if (!is.null(attr(tt, "offset")) || any(attr(tt, "order") != 1L) ||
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
  X <- matrix(0, n, length(cols), dimnames = list(NULL, cols))
  if (intercept) X[, 1L] <- 1
  for (j in seq_along(labels)) X[, j + intercept] <- mf[[labels[[j]]]]
  X
}

# A start given in the coefficients of the fit, mapped to the engine's
# internal coordinates.
user_start <- function(start, prob) {
  p <- sum(prob$n_par)
  if (!is.numeric(start) || length(start) != p || !all(is.finite(start))) {
    stop(sprintf("'start' must be %d finite numbers (location, log-scale, shape coefficients)",
                 p), call. = FALSE)
  }
  theta <- to_internal(as.double(start), prob)
  if (!is.finite(pp_objective(theta, prob, 0L)$value)) {
    stop("'start' lies outside the support of the model for these data",
         call. = FALSE)
  }
  theta
}
