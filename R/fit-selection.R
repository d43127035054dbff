# pp_fit(threshold = sel) for a threshold_select() result `sel`: the model
# above the chosen threshold, with the selection's series, npy, data and
# formulas unless given.  It reads only the fields of the selection object,
# so that fitting does not depend on how the threshold was chosen.

# The selection that `threshold` of pp_fit() evaluates to, or NULL when it is
# something else (a number, a column, or an expression that fails here and is
# reported by pp_fit()).
given_selection <- function(expr, data, env) {
  value <- tryCatch(eval(expr, data, env), error = function(e) NULL)
  if (inherits(value, "pp_threshold_selection")) value
}

# pp_fit() above a selected threshold: the series, npy, data, formulas,
# times and units of the selection unless given (NULL); the times only with
# the selection's series.
fit_selection <- function(selection, call, y, npy, data, location, scale, shape,
                          xi_min, start, control, keep_data, units = NULL) {
  s <- selection$settings
  times <- NULL
  if (is.null(y)) {
    y <- selection$y
    if (is.null(data)) data <- selection$data
    times <- selection$times
  }
  if (is.null(units)) units <- selection$units
  check_data_frame(data)
  formulas <- list(location = if (is.null(location)) s$formulas$location else location,
                   scale = if (is.null(scale)) s$formulas$scale else scale,
                   shape = if (is.null(shape)) s$formulas$shape else shape)
  inputs <- prepare_inputs(y, selection$threshold, if (is.null(npy)) selection$npy else npy,
                           data, formulas, xi_min, call, times)
  fit <- fit_inputs(inputs, start, pp_control(control), keep_data)
  fit$units <- units
  fit
}
