# The adjustment for clusters (adjust.R) where the ends of intervals are
# measured from: the context of the ends (shape-bound.R's ends_context()),
# whose base of the end-point solver (profile-solve.R) the vertical
# adjustment replaces.

# What the ends of a fit's intervals are measured from (ends_context()),
# at its own coefficients and the cut-off crit, adjusted for its clusters;
# NULL when its optimum cannot be brought to convergence.
fit_ends <- function(fit, prob, crit) {
  adjust_context(ends_context(prob, to_internal(unname(fit$coefficients), prob), crit),
                 fit$cluster)
}

# What the ends are measured from (ends_context()) with the fit's
# adjustment (`cl`, the fit's clusters): the horizontal adjustments compose
# every constraint (interval_ends()); the vertical one replaces the
# objective of the base.  Near the shape's bound the ends follow the
# bound's faces, which are restrictions of f, so there the vertical
# adjustment gives way to the Cholesky one, with a warning.
# `adjusted_objective` is f_A (the profile paths' points and anova()).
adjust_context <- function(ctx, cl) {
  if (is.null(ctx) || is.null(cl$adjusted_hessian)) return(ctx)
  prob <- ctx$prob
  adj <- internal_adjustment(cl, prob, ctx$fit$full, ctx$value)
  f <- function(th, deriv) pp_objective(th, prob, deriv)
  if (adj$type == "vertical") {
    if (!ctx$near) {
      objective <- adjusted_objective(adj, f)
      base <- end_base(prob, ctx$fit$theta, objective)
      ctx$fit <- c(base, ctx$fit[setdiff(names(ctx$fit), names(base))])
      ctx$bases <- list(ctx$fit)
      ctx$adjusted_objective <- objective
      return(ctx)
    }
    warning("the vertical adjustment is not available next to the shape's bound; ",
            "these intervals use the Cholesky adjustment", call. = FALSE)
    cl$adjust <- "cholesky"
    adj <- internal_adjustment(adjustment_matrices(cl), prob, ctx$fit$full, ctx$value)
  }
  ctx$horizontal <- adj
  ctx$adjusted_objective <- adjusted_objective(adj, f)
  ctx
}
