# The layer names of pp_fit_grid()'s result: syntactic, readable names that
# work with `$`, terra::subset() and NetCDF variables alike.

# mu:(Intercept) -> mu_intercept, mu:year -> mu_year, sigma:poly(year, 2)1
# -> sigma_poly_year_2_1: the parameter, then the term with every run of
# other characters made one underscore.
coefficient_layer_names <- function(coef_names) {
  parameter <- sub(":.*$", "", coef_names)
  term <- sub("^[^:]*:", "", coef_names)
  term[term == "(Intercept)"] <- "intercept"
  term <- gsub("^_+|_+$", "", gsub("[^A-Za-z0-9]+", "_", term))
  make.unique(paste(parameter, term, sep = "_"), sep = "_")
}

# The layers of the return levels as list(level, se, lower, upper), each
# year by year and period by period within a year (the order of predict()):
# rl_100_2024, se_rl_100_2024, rl_100_2024_lower, rl_100_2024_upper.
level_layer_names <- function(periods, years) {
  level <- as.vector(outer(format(periods, scientific = FALSE, trim = TRUE, drop0trailing = TRUE),
                           format(years, scientific = FALSE, trim = TRUE),
                           function(p, y) paste("rl", p, y, sep = "_")))
  list(level = level, se = paste0("se_", level), lower = paste0(level, "_lower"),
       upper = paste0(level, "_upper"))
}
