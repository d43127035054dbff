# Documentation of the shipped data (the Rd file is man/rain.Rd).

#' Daily rainfall totals from south-west England, 1914-1962
#'
#' Daily rainfall totals at one site in south-west England, 1914-1962.
#'
#' @format A numeric vector of 17,531 consecutive daily totals in millimetres,
#'   recorded to 0.1 mm, with no missing values.  The calendar dates are not
#'   part of the series; `(seq_along(rain) - 1) / 365.25` is the time in years
#'   since the first day.
#' @source Daily rainfall totals, south-west England, 1914-1962.  Distributed
#'   with this package under the terms of the GNU General Public License,
#'   version 3.
#' @examples
#' fit <- pp_fit(rain, threshold = 30, npy = 365)
#' summary(fit)
"rain"
