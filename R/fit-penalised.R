# Penalised fits (penalties.R): the inputs of pp_fit() with their penalty,
# the fit completed with what it reports of its penalties (likelihood
# without the penalty, edf, the shape prior's unpenalised estimate, the
# smooth terms) and the lines print() and summary() give of them.

# The inputs of pp_fit() with the penalty of its smooth terms (smooths.R)
# and shape prior: inputs$penalty (NULL without either), inputs$shape_prior.
penalised_inputs <- function(inputs, shape_prior, sp) {
  prior <- shape_prior_spec(shape_prior)
  check_shape_prior_design(prior, inputs$X$xi)
  S <- smooth_penalty_inputs(inputs$smooths, sp)
  inputs$shape_prior <- prior
  inputs$sp <- sp
  inputs$penalty <- fit_penalty(S, prior, xi_position = ncol(inputs$X$mu) + ncol(inputs$X$sigma) + 1L)
  inputs
}

# A fit of penalised inputs completed: `value` and logLik() are the
# negative log-likelihood without the penalty, `penalised_value` the
# minimised objective; the covariance is the inverse of the penalised
# Hessian (for smooth terms the Bayesian covariance (H + S)^-1).  A shape
# prior records the unpenalised estimate of the shape and warns when it lies
# at or beyond the prior's upper end, which the prior then caps.
penalised_fit <- function(fit, inputs, prob, opt, control) {
  penalty <- inputs$penalty
  pen <- penalty_value(penalty, fit$coefficients)
  fit$penalised_value <- fit$value
  fit$value <- fit$value - pen
  fit$penalty <- penalty
  fit$edf <- effective_df(fit)
  prior <- penalty$prior
  if (!is.null(prior)) {
    # (the smooth terms keep their penalty: only the prior is left out)
    free_prob <- prob
    free_prob$penalty$prior <- NULL
    free <- tryCatch(suppressWarnings(engine_fit(free_prob, NULL, control)),
                     error = function(e) NULL)
    xi_free <- if (!is.null(free)) free$theta[[penalty$xi_position]] else NA_real_
    fit$shape_prior <- list(name = prior$name, log_density = prior$log_density(
      fit$coefficients[[penalty$xi_position]])[[1L]], xi_unpenalised = xi_free)
    if (isTRUE(xi_free >= prior$range[[2L]])) {
      warning(sprintf(paste("pp_fit: the unpenalised shape estimate %.3g is at or above %g,",
                            "the upper end of the shape prior's support, which caps the",
                            "penalised estimate"), xi_free, prior$range[[2L]]), call. = FALSE)
    }
  }
  if (!is.null(inputs$smooths)) fit <- smooth_fit_summaries(fit, inputs, prob, opt)
  fit
}

# The effective degrees of freedom of each coefficient, diag(F) with
# F = (H + S)^-1 H, H the Hessian of the negative log-likelihood alone and
# H + S the penalised one (whose inverse is the fit's covariance); NULL when
# the covariance is not available.
effective_df <- function(fit) {
  V <- fit$vcov
  if (anyNA(V) || is.null(fit$hessian)) return(NULL)
  H <- fit$hessian - penalty_hessian(fit$penalty, fit$coefficients)
  stats::setNames(rowSums(V * t(H)), names(fit$coefficients))
}

# The lines print() and summary() give of a fit's penalties.
print_penalties <- function(fit, digits) {
  if (is.null(fit$penalty)) return(invisible())
  if (!is.null(fit$shape_prior)) {
    sp <- fit$shape_prior
    cat(sprintf("Shape prior: %s; unpenalised shape estimate %s\n", sp$name,
                format(sp$xi_unpenalised, digits = digits)))
  }
  if (!is.null(fit$smooths)) print_smooth_terms(fit, digits)
  cat(sprintf("Penalised negative log-likelihood: %s\n",
              format(fit$penalised_value, digits = digits + 3L)))
  invisible()
}
