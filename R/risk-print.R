# Print methods of design-life levels and exceedance risks.

print.pp_design_life <- function(x, digits = 4, ...) {
  kind <- if (identical(attr(x, "interval"), "profile")) "profile-likelihood" else "normal"
  cat(sprintf("Design-life levels: G(z) = 1 - prob for the maximum over the horizon, %g%% %s intervals\n",
              100 * attr(x, "conf_level"), kind))
  print_horizon(attr(x, "n_rows"), attr(x, "n_years"), attr(x, "npy"),
                attr(x, "calendar_years"))
  if (!is.null(attr(x, "units"))) cat(sprintf("Levels in %s\n", attr(x, "units")))
  table <- as.data.frame(unclass(x))
  if (length(unique(table$years)) == 1L) table$years <- NULL
  attributes(table) <- attributes(table)[c("names", "row.names", "class")]
  print(table, digits = digits, row.names = FALSE, ...)
  notes <- attr(x, "notes")
  if (length(notes)) cat(paste0("Note: ", notes, "\n"), sep = "")
  invisible(x)
}

print.pp_exceedance_risk <- function(x, digits = 4, ...) {
  kind <- if (identical(x$interval, "profile")) "profile-likelihood" else "normal"
  cat(sprintf("Risk that the maximum over the horizon exceeds z, %g%% %s intervals\n",
              100 * x$conf_level, kind))
  print_horizon(x$n_rows, x$n_years, x$npy, x$calendar_years)
  if (!is.null(x$units)) cat(sprintf("z in %s\n", x$units))
  print(x$table, digits = digits, row.names = FALSE, ...)
  cat("expected_events: expected number of years whose maximum exceeds z\n")
  cat(sprintf("  it is 1 at z = %s\n", format(x$one_event_level, digits = digits)))
  cat("waiting_time: expected years to the first year whose maximum exceeds z,",
      "assuming the last year of the horizon repeats after it ends\n")
  cat("Each year's risk: $by_year\n")
  if (length(x$notes)) cat(paste0("Note: ", x$notes, "\n"), sep = "")
  invisible(x)
}

print_horizon <- function(n_rows, n_years, npy, calendar_years) {
  if (is.null(calendar_years)) {
    cat(sprintf("Horizon: %d rows in %d years (npy = %g)\n", n_rows, n_years, npy))
  } else {
    cat(sprintf("Horizon: the %d years %d to %d, each an average year of the fit (%g row%s a year)\n",
                n_years, min(calendar_years), max(calendar_years), npy, if (npy == 1) "" else "s"))
  }
}
