# The covariance matrices of a fit with clusters: vcov(fit, type =), and
# the internal coordinates' covariance that standard errors of predictors
# use (adjust.R computes both).

vcov.pp_fit <- function(object, type = c("default", "sandwich", "model"), ...) {
  type <- match.arg(type)
  if (type == "default") type <- if (is.null(object$cluster)) "model" else "sandwich"
  if (type == "model") return(object$vcov)
  if (is.null(object$cluster)) {
    stop("type = \"sandwich\" needs clusters: fit with `cluster`, or update(fit, cluster = ...)",
         call. = FALSE)
  }
  S <- object$cluster$sandwich
  if (is.null(S)) {
    S <- object$vcov
    S[] <- NA_real_
  }
  S
}

# The covariance of the engine's internal coefficients that standard errors
# use: the sandwich's for a fit with clusters.
internal_vcov <- function(fit) {
  S <- fit$cluster$internal_sandwich
  if (is.null(S)) fit$internal$vcov else S
}
