# The series panel of a pp_fit: the observations in time order with the
# threshold and the exceedances marked; time in years since the first
# observation (row i at (i - 1) / npy).

series_panel <- function(pieces) {
  time <- (pieces$pos - 1) / pieces$npy
  above <- pieces$y > pieces$threshold
  drawn <- data.frame(time = time, y = pieces$y, threshold = pieces$threshold,
                      exceedance = above)
  list(args = list(x = time, y = pieces$y, type = "l", col = "grey60",
                   xlab = "Years since the first observation", ylab = "Observation",
                   main = "Data and threshold"),
       extra = function() {
         graphics::lines(time, pieces$threshold, col = "steelblue", lwd = 2)
         graphics::points(time[above], pieces$y[above], pch = 20, col = "firebrick")
       },
       drawn = drawn)
}
