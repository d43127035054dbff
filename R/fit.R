# pp_fit(): maximum-likelihood fit of the point-process model of threshold
# exceedances, with location, log-scale and shape linear in covariates.

pp_fit <- function(y, threshold, npy, data = NULL, location = ~ 1,
                   scale = ~ 1, shape = ~ 1, xi_min = -1, start = NULL,
                   control = list()) {
  call <- match.call()
  if (missing(y)) stop("argument 'y' is missing", call. = FALSE)
  if (missing(threshold)) stop("argument 'threshold' is missing", call. = FALSE)
  if (missing(npy)) stop("argument 'npy' is missing", call. = FALSE)
  if (!is.null(data) && !is.data.frame(data)) {
    stop("'data' must be a data frame or NULL", call. = FALSE)
  }
  # y and threshold may name columns of data, as in lm()
  env <- parent.frame()
  y <- eval(substitute(y), data, env)
  threshold <- eval(substitute(threshold), data, env)
  control <- pp_control(control)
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
  threshold <- rep_len(as.double(threshold), n)

  frames <- model_frames(formulas, data, n)
  keep <- !is.na(y) & !is.na(threshold) &
    Reduce(`&`, lapply(frames, stats::complete.cases))
  if (!any(keep)) stop("no complete observations", call. = FALSE)
  X <- design_matrices(formulas, frames, keep)
  y <- as.double(y[keep])
  threshold <- threshold[keep]
  if (!all(is.finite(y))) stop("'y' has infinite values", call. = FALSE)
  if (!all(is.finite(threshold))) {
    stop("'threshold' has infinite values", call. = FALSE)
  }

  n_exceed <- sum(y > threshold)
  p <- sum(vapply(X, ncol, 1L))
  if (n_exceed == 0L) {
    stop("no observation exceeds the threshold", call. = FALSE)
  }
  if (n_exceed < p) {
    stop(sprintf("%d exceedances are too few for %d parameters", n_exceed, p),
         call. = FALSE)
  }

  model <- new_pp_model(X, y, threshold, npy, xi_min, per_observation)
  theta0 <- if (is.null(start)) {
    start_values(model, control)
  } else {
    user_start(start, model)
  }
  opt <- newton_minimise(theta0, model, control)
  xi_fitted <- drop(X$xi %*% opt$theta[model$blocks$xi])
  if (opt$convergence$code != 0L && min(xi_fitted) - xi_min < 1e-3) {
    # the likelihood keeps growing towards the bound (for xi_min = -1, an
    # upper end point approaching the largest observation)
    opt$convergence$message <- sprintf("%s; the shape is at its lower bound xi_min = %g",
                                       opt$convergence$message, xi_min)
  }
  if (opt$convergence$code != 0L) {
    warning("pp_fit: ", opt$convergence$message, call. = FALSE)
  }

  theta <- stats::setNames(opt$theta, model$names)
  H <- assemble_hessian(opt$objective$h, X)
  dimnames(H) <- list(model$names, model$names)
  V <- tryCatch(solve(H), error = function(e) {
    warning("pp_fit: the Hessian at the estimate is singular; ",
            "no standard errors", call. = FALSE)
    matrix(NA_real_, p, p, dimnames = dimnames(H))
  })
  names(opt$convergence$gradient) <- model$names

  dropped <- which(!keep)
  structure(c(list(
    coefficients = theta,
    n_par = model$n_par,
    X = X,
    y = y,
    threshold = threshold,
    npy = npy,
    xi_min = xi_min,
    value = opt$objective$value,
    hessian = H,
    vcov = V,
    convergence = opt$convergence,
    call = call,
    formulas = formulas,
    n_exceed = n_exceed,
    na.action = if (length(dropped)) structure(dropped, class = "omit"),
    n_all = n
  ), model_descriptors(frames, keep)), class = "pp_fit")
}

# ---- input checks -----------------------------------------------------------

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
  defaults <- list(maxit = 100L, tol = 1e-10, qn_maxit = 20L, trace = FALSE)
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
  frame_data <- if (is.null(data)) data.frame(row.names = seq_len(n)) else data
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

# Double design matrices of the complete rows; a rank-deficient design is an
# error, since its coefficients are not identified.
design_matrices <- function(formulas, frames, keep) {
  X <- Map(function(f, mf, what) {
    mf <- mf[keep, , drop = FALSE]
    mf[] <- lapply(mf, function(v) if (is.factor(v)) droplevels(v) else v)
    Xa <- stats::model.matrix(stats::terms(f), mf)
    storage.mode(Xa) <- "double"
    attr(Xa, "assign") <- NULL
    attr(Xa, "contrasts") <- NULL
    if (ncol(Xa) == 0L) {
      stop(sprintf("the %s formula has no terms", what), call. = FALSE)
    }
    if (!all(is.finite(Xa))) {
      stop(sprintf("the %s covariates have infinite values", what),
           call. = FALSE)
    }
    if (qr(Xa)$rank < ncol(Xa)) {
      stop(sprintf("the %s design matrix is rank deficient", what),
           call. = FALSE)
    }
    Xa
  }, formulas, frames, names(formulas))
  names(X) <- c("mu", "sigma", "xi")
  X
}

# The objective's view of the data (see pp_objective()).
new_pp_model <- function(X, y, threshold, npy, xi_min, per_observation) {
  n_par <- vapply(X, ncol, 1L)
  names(n_par) <- c("mu", "sigma", "xi")
  ends <- cumsum(n_par)
  blocks <- list(mu = seq_len(ends[[1]]),
                 sigma = ends[[1]] + seq_len(n_par[["sigma"]]),
                 xi = ends[[2]] + seq_len(n_par[["xi"]]))
  coef_names <- unlist(lapply(names(n_par), function(a) {
    cn <- colnames(X[[a]])
    if (is.null(cn)) cn <- paste0("x", seq_len(n_par[[a]]))
    paste0(a, ":", cn)
  }))
  list(X = X, y = y, threshold = threshold, npy = npy, xi_min = xi_min,
       n_par = n_par, blocks = blocks, names = coef_names,
       kernel = kernel_inputs(X$mu, y, threshold, per_observation))
}

# ---- starting values --------------------------------------------------------

# Constant point-process parameters from the exceedances.  Generalised Pareto
# moment estimates of the excesses (mean m, variance v):
#   xi = (1 - m^2 / v) / 2,  sigma_gpd = m (1 - xi),
# then the point-process parameters with the same shape that give the
# observed number of exceedances per year lambda:
#   lambda = t_u^(-1/xi),  sigma = sigma_gpd / t_u,
#   mu = u - sigma (t_u - 1) / xi   (u + sigma log(lambda) as xi -> 0).
constant_start <- function(model, xi = NULL) {
  excess <- (model$y - model$threshold)[model$y > model$threshold]
  m <- mean(excess)
  v <- if (length(excess) > 1L) stats::var(excess) else NA
  if (is.null(xi)) {
    xi <- if (is.finite(v) && v > 0) (1 - m^2 / v) / 2 else 0.1
    xi <- min(max(xi, -0.25), 0.45)
  }
  sigma_gpd <- m * (1 - xi)
  lambda <- length(excess) * model$npy / length(model$y)
  log_tu <- -xi * log(lambda)
  sigma <- sigma_gpd / exp(log_tu)
  u <- mean(model$threshold)
  mu <- if (xi == 0) u + sigma * log(lambda) else u - sigma * expm1(log_tu) / xi
  c(mu = mu, sigma = log(sigma), xi = xi)
}

# theta whose predictors are closest (least squares) to constant parameters;
# with an intercept in a formula that is the intercept alone.
project_constant <- function(par, model) {
  n <- length(model$y)
  unlist(lapply(names(model$X), function(a) {
    qr.coef(qr(model$X[[a]]), rep(par[[a]], n))
  }), use.names = FALSE)
}

is_stationary <- function(model) {
  all(vapply(model$X, function(Xa) ncol(Xa) == 1L && all(Xa == 1), TRUE))
}

# Starting theta derived from the data.  A model with covariates starts from
# the fit of the model with constant parameters, which itself starts from the
# moment estimates above (or, when those lie outside the support, from the
# same rate with shape 0.1, for which every exceedance is inside it).
start_values <- function(model, control) {
  feasible <- function(theta) is.finite(pp_objective(theta, model)$value)
  ones <- matrix(1, length(model$y), 1L, dimnames = list(NULL, "(Intercept)"))
  constant <- new_pp_model(list(mu = ones, sigma = ones, xi = ones), model$y,
                           model$threshold, model$npy, model$xi_min,
                           model$kernel$offset)
  candidates <- list(constant_start(constant),
                     constant_start(constant, xi = 0.1))
  for (par in candidates) {
    if (!is_stationary(model)) {
      if (!is.finite(pp_objective(par, constant)$value)) next
      const_fit <- newton_minimise(par, constant, control)
      par <- stats::setNames(const_fit$theta, c("mu", "sigma", "xi"))
    }
    theta <- project_constant(par, model)
    if (all(is.finite(theta)) && feasible(theta)) return(theta)
  }
  stop("could not find a starting value inside the support of the model; ",
       "supply 'start'", call. = FALSE)
}

user_start <- function(start, model) {
  p <- sum(model$n_par)
  if (!is.numeric(start) || length(start) != p || !all(is.finite(start))) {
    stop(sprintf("'start' must be %d finite numbers (location, log-scale, shape coefficients)",
                 p), call. = FALSE)
  }
  start <- as.double(start)
  if (!is.finite(pp_objective(start, model)$value)) {
    stop("'start' lies outside the support of the model for these data",
         call. = FALSE)
  }
  start
}
