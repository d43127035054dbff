# Units of the observations (such as "mm"), recorded by pp_fit(units = ) and
# carried into printed output and axis labels.

check_units <- function(units) {
  if (is.null(units)) return(NULL)
  if (!is.character(units) || length(units) != 1L || is.na(units) || !nzchar(units)) {
    stop("`units` must be NULL or one non-empty string such as \"mm\"", call. = FALSE)
  }
  units
}

# "Return level" -> "Return level (mm)"; the label alone without units.
with_units <- function(label, units) {
  if (is.null(units)) label else sprintf("%s (%s)", label, units)
}
