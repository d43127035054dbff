# Smooth terms, s() and te() (and ti(), t2()), in the location, scale and
# shape formulas, built by mgcv's constructors: a formula is split into its
# parametric part and its smooths (mgcv::interpret.gam); each smooth's basis
# (mgcv::smoothCon, with mgcv's identifiability constraints absorbed)
# becomes columns of its parameter's design matrix, and its penalty
# matrices S_k join the penalty (1/2) sum_k lambda_k theta' S_k theta
# (penalties.R).  New data get their columns from mgcv::PredictMat.

smooth_functions <- c("s", "te", "ti", "t2")

# Does formula f call a smooth constructor?  (Calls only: a variable may be
# named s.)
has_smooths <- function(f) {
  calls_smooth <- function(e) {
    if (!is.call(e)) return(FALSE)
    head <- e[[1L]]
    if (is.name(head) && as.character(head) %in% smooth_functions) return(TRUE)
    any(vapply(as.list(e)[-1L], calls_smooth, TRUE))
  }
  calls_smooth(f)
}

# The formulas without their smooths (list location/scale/shape formulas)
# and each formula's smooth specifications (mgcv's "*.smooth.spec"
# objects); specs is NULL when no formula has a smooth.
split_smooth_formulas <- function(formulas) {
  if (!any(vapply(formulas, has_smooths, TRUE))) return(list(formulas = formulas, specs = NULL))
  require_mgcv()
  specs <- list()
  for (a in names(formulas)) {
    f <- formulas[[a]]
    if (!has_smooths(f)) next
    g <- tryCatch(mgcv::interpret.gam(f), error = function(e) {
      stop(sprintf("`%s`: %s", a, conditionMessage(e)), call. = FALSE)
    })
    pf <- g$pf
    environment(pf) <- environment(f)
    formulas[[a]] <- pf
    specs[[a]] <- g$smooth.spec
  }
  list(formulas = formulas, specs = specs)
}

require_mgcv <- function() {
  if (!requireNamespace("mgcv", quietly = TRUE)) {
    stop("smooth terms need the package mgcv", call. = FALSE)
  }
}

# The variables of the smooth specifications, as a data frame of n rows
# (columns of `data` or objects of the formulas' environments).
smooth_variables <- function(specs, formulas, data, n) {
  if (is.null(specs)) return(NULL)
  out <- list()
  for (a in names(specs)) {
    env <- environment(formulas[[a]])
    for (spec in specs[[a]]) {
      vars <- c(spec$term, if (!identical(spec$by, "NA")) spec$by)
      for (v in setdiff(vars, names(out))) {
        value <- tryCatch(eval(parse(text = v)[[1L]], data, env), error = function(e) {
          stop(sprintf("`%s`: the variable `%s` of %s is neither a column of `data` nor an object",
                       a, v, spec$label), call. = FALSE)
        })
        if (NROW(value) != n) {
          stop(sprintf("`%s`: the variable `%s` of %s has %d rows, not %d", a, v, spec$label,
                       NROW(value), n), call. = FALSE)
        }
        out[[v]] <- value
      }
    }
  }
  as.data.frame(out, optional = TRUE, stringsAsFactors = TRUE)
}

# The smooths of each parameter, constructed on the rows kept: a list
# (mu, sigma, xi) of lists of mgcv smooth objects, each without its basis
# matrix but with `columns` (its columns in the parameter's design) and
# `basis` (that matrix, dropped once the design is built).
construct_smooths <- function(specs, frame, n_parametric) {
  parameter <- c(mu = "location", sigma = "scale", xi = "shape")
  keys <- c(location = "mu", scale = "sigma", shape = "xi")
  out <- list()
  for (a in names(specs)) {
    key <- keys[[a]]
    first <- n_parametric[[key]]
    built <- list()
    for (spec in specs[[a]]) {
      sms <- tryCatch(
        mgcv::smoothCon(spec, data = frame, knots = NULL, absorb.cons = TRUE,
                        scale.penalty = TRUE, n = nrow(frame)),
        error = function(e) {
          stop(sprintf("the %s term %s: %s", parameter[[key]], spec$label,
                       conditionMessage(e)), call. = FALSE)
        })
      for (sm in sms) {
        k <- ncol(sm$X)
        sm$columns <- first + seq_len(k)
        first <- first + k
        built[[length(built) + 1L]] <- sm
      }
    }
    out[[key]] <- built
  }
  out
}

# The design matrices with each parameter's smooth columns appended, named
# as mgcv names coefficients (label.1, label.2, ...).
add_smooth_columns <- function(X, smooths) {
  for (key in names(smooths)) {
    cols <- lapply(smooths[[key]], function(sm) smooth_basis_columns(sm, sm$X))
    offset <- attr(X[[key]], "offset", exact = TRUE)
    M <- do.call(cbind, c(list(X[[key]]), cols))
    storage.mode(M) <- "double"
    X[[key]] <- with_offset(M, offset)
  }
  X
}

smooth_basis_columns <- function(sm, B) {
  colnames(B) <- paste0(sm$label, ".", seq_len(ncol(B)))
  B
}

# The smooths as the fit keeps them: without their n x k basis.
strip_smooths <- function(smooths) {
  lapply(smooths, function(list_a) lapply(list_a, function(sm) {
    sm$X <- NULL
    sm
  }))
}

# The smooth columns of parameter `key` for the rows of newdata
# (mgcv::PredictMat), or NULL when the parameter has no smooth.
smooth_new_columns <- function(smooths, key, newdata) {
  list_a <- smooths[[key]]
  if (!length(list_a)) return(NULL)
  cols <- lapply(list_a, function(sm) {
    absent <- setdiff(c(sm$term, if (!identical(sm$by, "NA")) sm$by), names(newdata))
    if (length(absent)) {
      stop(sprintf("`newdata` lacks the variable(s) %s of the smooth %s",
                   paste(absent, collapse = ", "), sm$label), call. = FALSE)
    }
    smooth_basis_columns(sm, mgcv::PredictMat(sm, newdata))
  })
  do.call(cbind, cols)
}

# ---- penalties ----------------------------------------------------------------

# The penalty matrices of the smooths, each embedded in the whole
# coefficient vector (p x p), in the order location, scale, shape and, within
# a smooth, mgcv's order; with the smooth's label.
smooth_penalty_matrices <- function(smooths, n_par) {
  offsets <- c(mu = 0L, sigma = n_par[["mu"]], xi = n_par[["mu"]] + n_par[["sigma"]])
  p <- sum(n_par)
  out <- list()
  for (key in names(smooths)) {
    for (sm in smooths[[key]]) {
      pos <- offsets[[key]] + sm$columns
      for (k in seq_along(sm$S)) {
        S <- matrix(0, p, p)
        S[pos, pos] <- sm$S[[k]]
        # (named with the parameter: the location and the scale may both have s(doy))
        term <- paste0(key, ":", sm$label)
        out[[length(out) + 1L]] <- list(S = S, label = if (length(sm$S) > 1L) {
          paste0(term, "[", k, "]")
        } else term, term = term, key = key, positions = pos)
      }
    }
  }
  out
}

# Checked smoothing parameters: `sp` NULL or one non-negative number per
# penalty matrix.
check_sp <- function(sp, penalties) {
  m <- length(penalties)
  if (is.null(sp)) return(NULL)
  labels <- vapply(penalties, `[[`, "", "label")
  if (!is.numeric(sp) || length(sp) != m) {
    stop(sprintf("`sp` must have one smoothing parameter per penalty: %d (%s), not %d",
                 m, paste(labels, collapse = ", "), length(sp)), call. = FALSE)
  }
  if (anyNA(sp) || any(!is.finite(sp)) || any(sp < 0)) {
    stop("`sp` must be finite and non-negative", call. = FALSE)
  }
  stats::setNames(as.double(sp), labels)
}

# sum_k lambda_k S_k
combined_penalty <- function(penalties, sp) {
  S <- penalties[[1L]]$S * sp[[1L]]
  for (k in seq_along(penalties)[-1L]) S <- S + penalties[[k]]$S * sp[[k]]
  S
}

# The smooth part of the penalty of pp_fit()'s inputs: S_lambda (NULL
# without smooths).  The smoothing parameters are checked here; without
# `sp` they are chosen by the fit (select_smoothness(), smoothness.R), and
# S_lambda here is that of lambda = 1.
smooth_penalty_inputs <- function(smooths, sp) {
  if (is.null(smooths)) {
    if (!is.null(sp)) stop("`sp` is given but no formula has a smooth term", call. = FALSE)
    return(NULL)
  }
  penalties <- smooths$penalties
  combined_penalty(penalties, if (is.null(sp)) rep(1, length(penalties)) else check_sp(sp, penalties))
}

# ---- what a smooth fit reports ----------------------------------------------

# The effective degrees of freedom of the coefficients, diag((H + S)^-1 H)
# with H the Hessian of the negative log-likelihood alone, per smooth term,
# and the smoothing parameters.
smooth_fit_summaries <- function(fit, inputs, prob, opt) {
  fit$smooths <- list(terms = inputs$smooths$terms, penalties = lapply(
    inputs$smooths$penalties, function(pen) pen[c("label", "term", "key", "positions")]),
    sp = check_sp(inputs$sp, inputs$smooths$penalties))
  fit$edf_terms <- smooth_term_edf(fit)
  sel <- inputs$smoothness
  if (!is.null(sel)) {
    V <- sel$vcov_corrected
    if (!is.null(V)) dimnames(V) <- dimnames(fit$vcov)
    sel$vcov_corrected <- V
    fit$smoothness <- sel
  }
  fit
}

smooth_term_edf <- function(fit) {
  edf <- fit$edf
  if (is.null(edf)) return(NULL)
  terms <- unique(vapply(fit$smooths$penalties, `[[`, "", "term"))
  vapply(stats::setNames(nm = terms), function(tm) {
    pos <- unique(unlist(lapply(Filter(function(p) p$term == tm, fit$smooths$penalties),
                                `[[`, "positions")))
    sum(edf[pos])
  }, 1)
}

print_smooth_terms <- function(fit, digits) {
  e <- fit$edf_terms
  cat("Smooth terms (effective degrees of freedom):",
      paste(sprintf("%s %s", names(e), format(e, digits = digits)), collapse = ", "), "\n")
  sp <- fit$smooths$sp
  how <- if (is.null(fit$smoothness)) "given" else sprintf("chosen by LAML, %s",
    format(fit$smoothness$laml, digits = digits + 3L))
  cat(sprintf("Smoothing parameters (%s): %s\n", how,
              paste(sprintf("%s %s", names(sp), format(sp, digits = digits)), collapse = ", ")))
}

# The design matrices X (parametric columns) completed by the smooths of
# `specs` on the rows of `frame`: list(X, smooths = list(terms (the smooth
# objects without their bases), penalties (smooth_penalty_matrices()))).
smooth_design <- function(specs, frame, X) {
  n_parametric <- vapply(X, ncol, 1L)
  built <- construct_smooths(specs, frame, n_parametric)
  X <- add_smooth_columns(X, built)
  n_par <- vapply(X, ncol, 1L)
  terms <- strip_smooths(built)
  list(X = X, smooths = list(terms = terms, penalties = smooth_penalty_matrices(terms, n_par)))
}

# Coefficient names of formulas with smooth terms on the covariates `data`
# (as pp_fit() names them), for outputs laid out before any fit.
smooth_coefficient_names <- function(formulas, data) {
  names(formulas) <- names(parameter_keys)
  split <- split_smooth_formulas(formulas)
  n <- nrow(data)
  X <- lapply(split$formulas, function(f) {
    stats::model.matrix(f, stats::model.frame(f, if (ncol(data)) data else data.frame(row = seq_len(n))))
  })
  names(X) <- parameter_keys
  X <- smooth_design(split$specs, smooth_variables(split$specs, split$formulas, data, n), X)$X
  unlist(Map(function(M, a) paste0(a, ":", colnames(M)), X, parameter_keys), use.names = FALSE)
}
