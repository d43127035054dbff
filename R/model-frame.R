# The model-object side of a pp_fit: the terms, factor levels and contrasts
# of its three formulas, and terms(), model.frame() and model.matrix() as for
# lm().  The data are not stored: the model frame is rebuilt from the call.

# Formula of each parameter, by the names users know, and the element of the
# fit's lists (X, terms, xlevels, contrasts) that holds it.
parameter_keys <- c(location = "mu", scale = "sigma", shape = "xi")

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

# Original row numbers of the rows a fit kept.  Fits without the record of
# dropped rows kept all of theirs.
kept_positions <- function(fit) {
  n <- if (is.null(fit$nobs)) length(fit$y) else fit$nobs
  n_all <- if (is.null(fit$n_all)) n else fit$n_all
  pos <- setdiff(seq_len(n_all), as.integer(fit$na.action))
  if (length(pos) != n) {
    stop("`fit` has inconsistent `n_all`, `na.action` and `y`", call. = FALSE)
  }
  pos
}

which_parameter <- function(which) {
  which <- match.arg(which, names(parameter_keys))
  parameter_keys[[which]]
}

check_model_pieces <- function(fit) {
  if (is.null(fit$terms) || is.null(fit$n_all)) {
    stop("`fit` does not record its formulas' terms and rows; refit it with pp_fit()",
         call. = FALSE)
  }
}

terms.pp_fit <- function(x, which = c("location", "scale", "shape"), ...) {
  check_model_pieces(x)
  x$terms[[which_parameter(which)]]
}

# As lm() without $model: the data are looked up again by the call, in the
# environment of the formula, and cut to the rows the fit kept.
model.frame.pp_fit <- function(formula, which = c("location", "scale", "shape"), ...) {
  fit <- formula
  check_model_pieces(fit)
  key <- which_parameter(which)
  tt <- fit$terms[[key]]
  n_all <- fit$n_all
  data <- NULL
  if (length(all.vars(tt))) {
    data <- eval(fit$call$data, environment(tt))
    if (!is.null(data) && (!is.data.frame(data) || nrow(data) != n_all)) {
      stop(sprintf("the data of the fit (%s) are no longer a data frame of %d rows",
                   deparse1(fit$call$data), n_all), call. = FALSE)
    }
  }
  if (is.null(data)) data <- data.frame(row.names = seq_len(n_all))
  mf <- stats::model.frame(tt, data, na.action = stats::na.pass)
  if (nrow(mf) != n_all) {
    stop(sprintf("the variables of the %s formula now have %d rows, not %d",
                 names(parameter_keys)[parameter_keys == key], nrow(mf), n_all),
         call. = FALSE)
  }
  mf <- mf[kept_positions(fit), , drop = FALSE]
  mf[] <- lapply(mf, function(v) if (is.factor(v)) droplevels(v) else v)
  attr(mf, "terms") <- tt
  attr(mf, "na.action") <- fit$na.action
  mf
}

# The design matrix rebuilt from the model frame with the fit's contrasts;
# it must have the columns of the matrix the fit used.
model.matrix.pp_fit <- function(object, which = c("location", "scale", "shape"), ...) {
  key <- which_parameter(which)
  mf <- stats::model.frame(object, which = which)
  X <- stats::model.matrix(object$terms[[key]], mf,
                           contrasts.arg = object$contrasts[[key]])
  if (!identical(colnames(X), colnames(object$X[[key]]))) {
    stop("the data of the fit have changed since it was made: the design columns differ",
         call. = FALSE)
  }
  X
}
