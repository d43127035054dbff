# The series panel of a pp_fit: the observations in time order with the
# threshold and the exceedances marked.  Time is the fit's own when it was
# given one (`time =`) and its data frame can still be found; otherwise
# years since the first observation, row i at (i - 1) / npy.

series_panel <- function(fit, data) {
  time <- fit_times(fit, data)
  xlab <- if (is.null(time)) "Years since the first observation" else "Time"
  if (is.null(time)) time <- (data$pos - 1) / data$npy
  above <- data$y > data$threshold
  drawn <- data.frame(time = time, y = data$y, threshold = data$threshold,
                      exceedance = above)
  list(args = list(x = time, y = data$y, type = "l", col = "grey60",
                   xlab = xlab, ylab = "Observation", main = "Data and threshold"),
       extra = function() {
         graphics::lines(time, data$threshold, col = "steelblue", lwd = 2)
         graphics::points(time[above], data$y[above], pch = 20, col = "firebrick")
       },
       drawn = drawn)
}

# The times of the kept rows of a dated fit whose time column is in its
# data frame, or NULL.
fit_times <- function(fit, data) {
  column <- data$timeline$column
  if (is.null(column)) return(NULL)
  frame <- fit_data_frame(fit)
  if (is.null(frame) || !column %in% names(frame) || nrow(frame) != data$n_all) return(NULL)
  frame[[column]][data$pos]
}
