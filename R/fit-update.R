# update() of a pp_fit: as update.default(), except that a new location,
# scale or shape formula is read against the fit's own, so that
# update(fit, location = ~ . + dec) adds a term as it does for lm().

update.pp_fit <- function(object, ..., evaluate = TRUE) {
  call <- stats::getCall(object)
  if (is.null(call)) stop("`object` does not record its call", call. = FALSE)
  extras <- match.call(expand.dots = FALSE)$...
  for (what in intersect(names(extras), names(parameter_keys))) {
    new <- eval(extras[[what]], parent.frame())
    old <- object$formulas[[what]]
    if (inherits(new, "formula") && inherits(old, "formula")) {
      extras[[what]] <- stats::update.formula(old, new)
    }
  }
  call[names(extras)] <- extras
  # new clusters or adjustment alone: the same fit, no refit (adjust.R)
  if (evaluate && length(extras) && all(names(extras) %in% c("cluster", "adjust")) &&
      !is.null(object$X)) {
    return(update_clusters(object, extras, call, parent.frame()))
  }
  if (evaluate) eval(call, parent.frame()) else call
}
