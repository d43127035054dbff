# Arguments that name a column of a data frame: `y`, `threshold`, `time`,
# `blocks` and `site` may each be a column name as a string, a bare column
# name, or the values themselves.

# The values of such an argument.  `expr` is the argument as written
# (substitute()), `env` the frame it was written in, `what` its name for
# messages.
column_argument <- function(expr, data, env, what) {
  value <- tryCatch(eval(expr, data, env), error = function(e) {
    if (is.name(expr)) {
      stop(sprintf("`%s`: `%s` is %s%s", what, as.character(expr),
                   if (is.null(data)) "not found" else "neither a column of `data` nor an object",
                   closest_column(as.character(expr), data)), call. = FALSE)
    }
    stop(sprintf("`%s` could not be evaluated: %s", what, conditionMessage(e)),
         call. = FALSE)
  })
  named_column(value, data, what)
}

# A single string stands for the column of that name.
named_column <- function(value, data, what) {
  if (!is.character(value) || length(value) != 1L || is.na(value)) return(value)
  if (is.null(data)) {
    stop(sprintf("`%s` = \"%s\" names a column, but no `data` is given", what, value),
         call. = FALSE)
  }
  if (value %in% names(data)) return(data[[value]])
  # a one-row table may have a site or block given as one string
  if (nrow(data) == 1L) return(value)
  stop(sprintf("`%s` = \"%s\" is not a column of `data`%s", what, value,
               closest_column(value, data)), call. = FALSE)
}

# "; did you mean `x`?" for the nearest column name within two edits.
closest_column <- function(name, data) {
  if (is.null(data) || !length(names(data))) return("")
  d <- utils::adist(name, names(data), ignore.case = TRUE)[1L, ]
  if (min(d) > 2) return("")
  sprintf("; did you mean `%s`?", names(data)[[which.min(d)]])
}

# The column name that `expr` (an argument as written) gives, or NULL when
# it gives values.
column_name <- function(expr, data) {
  name <- if (is.character(expr) && length(expr) == 1L) expr else
    if (is.name(expr)) as.character(expr)
  if (!is.null(name) && !is.null(data) && name %in% names(data)) name
}

# The data frame a fit was made with, looked up again by its call (NULL when
# there is none or it is gone).
fit_data_frame <- function(fit) {
  expr <- fit$call$data
  if (is.null(expr)) return(NULL)
  env <- environment(fit$terms[[1L]])
  if (is.null(env)) env <- globalenv()
  data <- tryCatch(eval(expr, env), error = function(e) NULL)
  if (is.data.frame(data)) data
}
