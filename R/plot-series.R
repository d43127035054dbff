# The series panel of a pp_fit: the observations in time order with the
# threshold and the exceedances marked.  Time is the fit's own when it was
# given one (`time =`) and its data frame can still be found; otherwise
# years since the first observation, row i at (i - 1) / npy.

series_panel <- function(fit, data) {
  time <- fit_times(fit, data)
  xlab <- if (is.null(time)) "Years since the first observation" else "Time"
  if (is.null(time)) time <- (data$pos - 1) / data$npy
  above <- data$y > data$threshold
  # the lines break where the record has a gap (the months a seasonal record
  # does not cover, absent or dropped days): `segment` numbers the runs
  segment <- series_segments(as.double(time))
  drawn <- data.frame(time = time, y = data$y, threshold = data$threshold,
                      exceedance = above, segment = segment)
  broken <- function(v) with_breaks(v, segment)
  list(args = list(x = broken(time), y = broken(data$y), type = "l", col = "grey60",
                   xlab = xlab, ylab = "Observation", main = "Data and threshold"),
       extra = function() {
         graphics::lines(broken(time), broken(data$threshold), col = "steelblue", lwd = 2)
         graphics::points(time[above], data$y[above], pch = 20, col = "firebrick")
       },
       drawn = drawn)
}

# The run of every time: a new run starts after a step longer than 1.5
# times the median step (a gap).
series_segments <- function(t) {
  steps <- diff(t)
  if (!length(steps)) return(rep(1L, length(t)))
  cumsum(c(TRUE, steps > 1.5 * stats::median(steps)))
}

# v with an NA between runs, so that lines() leaves the gaps open.
with_breaks <- function(v, segment) {
  starts <- which(diff(segment) != 0L) + 1L
  if (!length(starts)) return(v)
  at <- c(seq_along(v), starts - 0.5)
  c(v, v[rep(NA_integer_, length(starts))])[order(at)]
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
