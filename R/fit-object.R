# The fit of parsed data (fit_inputs(): the engine's estimate, checked and
# warned about) and the one constructor of "pp_fit" objects, new_pp_fit().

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
  prob <- pp_problem(X, y, threshold, inputs$npy, inputs$xi_min, penalty = inputs$penalty)
  n_exceed <- prob$n_exceed
  p <- sum(vapply(X, ncol, 1L))
  if (n_exceed == 0L) {
    stop("no observation exceeds the threshold", call. = FALSE)
  }
  if (n_exceed < p) {
    stop(sprintf("%d exceedances are too few for %d parameters", n_exceed, p),
         call. = FALSE)
  }
  if (n_exceed < max(30L, 10L * p)) warn_weak_fit(n_exceed, p)

  theta0 <- if (!is.null(start)) {
    user_start(start, prob)
  } else if (!is.null(warm)) {
    to_internal(warm, prob)
  }
  if (!is.null(inputs$smooths) && is.null(inputs$sp)) {
    # smoothing parameters chosen by the fit (smoothness.R)
    sel <- select_smoothness(prob, inputs, theta0, control)
    inputs <- sel$inputs
    inputs$smoothness <- sel$smoothness
    prob <- sel$prob
    opt <- sel$opt
  } else {
    opt <- engine_fit(prob, theta0, control, warm = is.null(start) && !is.null(theta0))
  }
  if (opt$convergence$code != 0L) {
    warning("pp_fit: ", opt$convergence$message, call. = FALSE)
  }
  fit <- new_pp_fit(inputs, list(coefficients = opt$theta, value = opt$value,
                                 hessian = opt$hessian, vcov = opt$vcov,
                                 vcov_note = opt$vcov_note, internal = opt$internal,
                                 convergence = opt$convergence),
                    keep_data = keep_data)
  if (!is.null(inputs$penalty)) fit <- penalised_fit(fit, inputs, prob, opt, control)
  fit
}

# The one constructor of "pp_fit" objects.  `inputs` holds the data of the
# fit and what it records of the call (prepare_inputs()); `estimate` holds
# the coefficients, the negative log-likelihood `value`, the Hessian and
# covariance matrix in the coefficients, `vcov_note` (why the covariance is
# NA, or NULL), the engine's `internal` map and covariance (by default the
# identity map and vcov) and `convergence` (code, iterations, message,
# gradient).  The fit keeps y and the design matrices unless keep_data is
# FALSE.
new_pp_fit <- function(inputs, estimate, keep_data = TRUE) {
  X <- inputs$X
  y <- inputs$y
  threshold <- inputs$threshold
  if (!is.list(X) || !identical(names(X), c("mu", "sigma", "xi")) ||
      !all(vapply(X, function(M) is.matrix(M) && nrow(M) == length(y), TRUE))) {
    stop("`inputs$X` must be the design matrices mu, sigma and xi with a row per observation",
         call. = FALSE)
  }
  n_par <- vapply(X, ncol, 1L)
  p <- sum(n_par)
  theta <- estimate$coefficients
  V <- estimate$vcov
  H <- estimate$hessian
  if (!is.numeric(theta) || length(theta) != p || !is.matrix(V) || any(dim(V) != p) ||
      !(is.null(H) || (is.matrix(H) && all(dim(H) == p)))) {
    stop(sprintf("the estimate must have %d coefficients and a %d x %d covariance matrix",
                 p, p, p), call. = FALSE)
  }
  internal <- estimate$internal
  if (is.null(internal)) internal <- list(A = diag(p), vcov = unname(V))
  convergence <- estimate$convergence
  coef_names <- coefficient_names(X)
  theta <- stats::setNames(as.double(theta), coef_names)
  if (!is.null(H)) dimnames(H) <- list(coef_names, coef_names)
  dimnames(V) <- list(coef_names, coef_names)
  if (!is.null(convergence$gradient)) names(convergence$gradient) <- coef_names

  structure(list(
    coefficients = theta,
    n_par = n_par,
    X = if (keep_data) X,
    y = if (keep_data) y,
    threshold = if (keep_data || length(threshold) == 1L) threshold,
    npy = inputs$npy,
    xi_min = inputs$xi_min,
    value = estimate$value,
    hessian = H,
    vcov = V,
    vcov_note = estimate$vcov_note,
    internal = internal,
    convergence = convergence,
    call = inputs$call,
    formulas = inputs$formulas,
    terms = inputs$terms,
    xlevels = inputs$xlevels,
    contrasts = inputs$contrasts,
    n_exceed = sum(y > threshold),
    nobs = length(y),
    n_all = inputs$n_all,
    keep_data = keep_data,
    na.action = if (length(inputs$dropped)) structure(inputs$dropped, class = "omit"),
    timeline = if (!is.null(inputs$timeline) && !keep_data) {
      utils::modifyList(inputs$timeline, list(extra_X = NULL))
    } else inputs$timeline
  ), class = "pp_fit")
}

# A warning of class "pp_weak_fit", so that callers can tell it apart.
warn_weak_fit <- function(n_exceed, p) {
  message <- sprintf(paste("pp_fit: only %d exceedances for %d coefficients (fewer than 30,",
                           "or fewer than 10 per coefficient): the estimates and intervals",
                           "are unreliable"), n_exceed, p)
  warning(structure(class = c("pp_weak_fit", "warning", "condition"),
                    list(message = message, call = NULL)))
}

coefficient_names <- function(X) {
  unlist(lapply(c("mu", "sigma", "xi"), function(a) {
    cn <- colnames(X[[a]])
    # (a block of an offset alone has no coefficient)
    if (!ncol(X[[a]])) return(character(0))
    if (is.null(cn)) cn <- paste0("x", seq_len(ncol(X[[a]])))
    paste0(a, ":", cn)
  }))
}

# A start given in the coefficients of the fit, mapped to the engine's
# internal coordinates.
user_start <- function(start, prob) {
  p <- sum(prob$n_par)
  if (!is.numeric(start) || length(start) != p || !all(is.finite(start))) {
    stop(sprintf("`start` must be %d finite numbers (location, log-scale, shape coefficients)",
                 p), call. = FALSE)
  }
  theta <- to_internal(as.double(start), prob)
  if (!is.finite(pp_objective(theta, prob, 0L)$value)) {
    stop("`start` lies outside the support of the model for these data",
         call. = FALSE)
  }
  theta
}
