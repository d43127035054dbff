# Designs of new data: the design matrices (list mu, sigma, xi) of the rows
# of a data frame, built from a fit's terms, factor levels and contrasts,
# for predictions and design-life horizons.

# Design matrices (list mu, sigma, xi) of the rows of newdata, built from
# the fit's terms with its factor levels and contrasts, as predict.lm does.
new_design <- function(fit, newdata) {
  if (!is.data.frame(newdata)) stop("`newdata` must be a data frame", call. = FALSE)
  if (nrow(newdata) == 0L) stop("`newdata` has no rows", call. = FALSE)
  newdata <- newdata_time_helpers(fit, newdata)
  what <- stats::setNames(names(parameter_keys), parameter_keys)
  terms <- fit$terms
  xlevels <- fit$xlevels
  X <- lapply(names(what), function(a) {
    tt <- stats::delete.response(terms[[a]])
    absent <- setdiff(all.vars(tt), names(newdata))
    # constants of the formula (pi, an origin) come from its environment
    env <- environment(tt)
    if (!is.null(env)) {
      absent <- absent[!vapply(absent, function(v) {
        exists(v, envir = env) && length(get(v, envir = env)) == 1L
      }, TRUE)]
    }
    if (length(absent)) {
      stop(sprintf("`newdata` lacks the %s covariate(s) %s", what[[a]],
                   paste(absent, collapse = ", ")), call. = FALSE)
    }
    xlev <- xlevels[[a]]
    for (v in intersect(names(xlev), names(newdata))) {
      unseen <- setdiff(unique(as.character(newdata[[v]][!is.na(newdata[[v]])])), xlev[[v]])
      if (length(unseen)) {
        stop(sprintf("factor `%s` has level(s) not seen in the fit: %s", v,
                     paste(unseen, collapse = ", ")), call. = FALSE)
      }
    }
    # the variables inside offset() terms are checked before they are used
    offset_classes <- attr(terms[[a]], "offset_classes")
    if (length(offset_classes)) {
      given <- intersect(names(offset_classes), names(newdata))
      tryCatch(stats::.checkMFClasses(offset_classes, newdata[given]), error = function(e) {
        stop("`newdata`: ", conditionMessage(e), call. = FALSE)
      })
    }
    mf <- tryCatch(stats::model.frame(tt, newdata, na.action = stats::na.pass, xlev = xlev),
                   error = function(e) {
                     stop(sprintf("`newdata`: the %s formula cannot be evaluated: %s", what[[a]],
                                  conditionMessage(e)), call. = FALSE)
                   })
    # a Date where a number was fitted, as predict.lm() checks it
    classes <- attr(tt, "dataClasses")
    if (!is.null(classes)) {
      tryCatch(stats::.checkMFClasses(classes, mf), error = function(e) {
        stop("`newdata`: ", conditionMessage(e), call. = FALSE)
      })
    }
    M <- stats::model.matrix(tt, mf, contrasts.arg = fit$contrasts[[a]])
    storage.mode(M) <- "double"
    # the columns of smooth terms (smooths.R)
    if (!is.null(fit$smooths)) M <- cbind(M, smooth_new_columns(fit$smooths$terms, a, newdata))
    fitted_columns <- sub(paste0("^", a, ":"), "",
                          names(fit$coefficients)[startsWith(names(fit$coefficients),
                                                             paste0(a, ":"))])
    if (!identical(as.character(colnames(M)), fitted_columns)) {
      stop(sprintf("the %s design of `newdata` does not match the fit's columns (%s)",
                   what[[a]], paste(fitted_columns, collapse = ", ")), call. = FALSE)
    }
    offset <- stats::model.offset(mf)
    if (anyNA(M) || anyNA(offset)) {
      stop(sprintf("`newdata` has missing %s covariates", what[[a]]), call. = FALSE)
    }
    dimnames(M) <- list(NULL, colnames(M))
    with_offset(M, offset)
  })
  names(X) <- names(what)
  X
}
