# The model-object side of a pp_fit: terms(), model.frame() and
# model.matrix() of its three formulas, as for lm().  The data are not
# stored: the model frame is rebuilt from the call.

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
  # a smooth fit's bases are those it kept (mgcv's constructors made them)
  if (!is.null(object$smooths) && !is.null(object$X)) return(object$X[[key]])
  mf <- stats::model.frame(object, which = which)
  X <- stats::model.matrix(object$terms[[key]], mf,
                           contrasts.arg = object$contrasts[[key]])
  if (!identical(colnames(X), colnames(object$X[[key]]))) {
    stop("the data of the fit have changed since it was made: the design columns differ",
         call. = FALSE)
  }
  X
}
