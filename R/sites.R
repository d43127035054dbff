# pp_fit_sites(): one pp_fit() per site of a long data frame, run through
# parallel_map() so that the user's future::plan() chooses where, one row of
# results per site.  Only the public interface of a fit is used (coef, vcov,
# logLik, nobs, return_levels and the documented fields), so the table does
# not depend on how pp_fit() gets its estimates.

pp_fit_sites <- function(data, site, y, threshold, npy, location = ~ 1,
                         scale = ~ 1, shape = ~ 1, periods = NULL,
                         level = 0.95, chunk_size = NULL, time = NULL,
                         interval = c("profile", "delta"), cluster = NULL, attribution = NULL, ...) {
  if (!is.data.frame(data) || nrow(data) == 0L) {
    stop("`data` must be a data frame with at least one row", call. = FALSE)
  }
  check_missing(missing(site), "site")
  check_missing(missing(y), "y")
  check_missing(missing(threshold), "threshold")
  interval <- match.arg(interval)
  # site, y, threshold and time: column names as strings or bare names, or values
  env <- parent.frame()
  site_name <- column_name(substitute(site), data)
  groups <- site_groups(column_argument(substitute(site), data, env, "site"), site_name,
                        nrow(data))
  y <- column_argument(substitute(y), data, env, "y")
  if (!is.numeric(y) || length(y) != nrow(data)) {
    stop("`y` must be a numeric column of `data` or one number per row", call. = FALSE)
  }
  threshold <- column_argument(substitute(threshold), data, env, "threshold")
  time <- column_argument(substitute(time), data, env, "time")
  if (!is.null(time)) {
    time <- as_time(time)
    parse_time(time, nrow(data), unique = FALSE)
    check_site_times(time, groups)
    if (missing(npy)) npy <- NULL
  } else if (missing(npy)) {
    stop("argument `npy` is missing: give it, or `time` to infer it", call. = FALSE)
  }
  if (!is.null(npy)) check_positive_number(npy, "npy")
  if (!is.null(periods)) {
    periods <- check_periods(periods)
    check_level(level)
  }
  if (!is.null(chunk_size) && (!is.numeric(chunk_size) || length(chunk_size) != 1L ||
                               !(chunk_size >= 1))) {
    stop("`chunk_size` must be NULL or a number of sites >= 1", call. = FALSE)
  }
  fit_args <- check_fit_args(list(...))
  # clusters (adjust.R): a column or a formula of the columns, split by site
  clusters <- if (!missing(cluster)) cluster_argument(substitute(cluster), data, env)
  if (!is.null(clusters) && (!is.null(dim(clusters)) || length(clusters) != nrow(data))) {
    stop("`cluster` must be a column of `data`, a formula of its columns or one value per row",
         call. = FALSE)
  }
  formulas <- site_formulas(list(location = location, scale = scale, shape = shape),
                            data)
  rule <- threshold_rule(threshold, data)
  rl_request <- if (!is.null(periods)) {
    list(periods = periods, level = level, interval = interval,
         stationary = all(vapply(formulas$formulas, intercept_only, TRUE)))
  }

  att_request <- attribution_request(attribution, level, interval)
  inputs <- site_inputs(data, groups$index, y, rule$rows, formulas$columns, time, clusters)
  groups$index <- NULL        # the split copies are all the fits need
  rule$rows <- NULL
  rows <- parallel_map(inputs, fit_site, npy = npy, formulas = formulas$formulas,
                       threshold = rule$rule, fit_args = fit_args, rl_request = rl_request,
                       att_request = att_request, chunk_size = chunk_size, scheduling = 4)

  table <- site_table(groups, rows, periods, attribution = !is.null(att_request))
  failed <- which(table$status != "ok")
  if (length(failed)) {
    first <- failed[[1]]
    key <- groups$keys[first]
    key <- if (is.numeric(key)) format(key) else dQuote(as.character(key), FALSE)
    warning(sprintf("pp_fit_sites: %d of %d sites have no estimates; the first, site %s: %s",
                    length(failed), nrow(table), key, table$message[[first]]),
            call. = FALSE)
  }
  table
}

# The further arguments of pp_fit() given through `...`, the same for every fit.
check_fit_args <- function(fit_args) {
  arg_names <- names(fit_args)
  if (length(fit_args) && (is.null(arg_names) || any(arg_names == "") ||
                           !all(arg_names %in% names(formals(pp_fit))))) {
    stop("the arguments in `...` must be named arguments of pp_fit(), ",
         "such as xi_min, start or control", call. = FALSE)
  }
  fit_args
}

# ---- inputs -----------------------------------------------------------------

# The site of every row as a factor `index` whose codes 1..K point into
# `keys`, the sorted distinct sites (or the used levels of a factor, in level
# order); `name` is the site column's name (or "site").
site_groups <- function(site, name, n) {
  if (is.null(name)) name <- "site"
  if (NROW(site) != n || !is.null(dim(site))) {
    stop("`site` must name a column of `data` or be a vector with one value per row",
         call. = FALSE)
  }
  if (anyNA(site)) stop("`site` has missing values", call. = FALSE)
  if (is.factor(site)) {
    site <- droplevels(site)
    keys <- factor(levels(site), levels = levels(site))
    code <- as.integer(site)
  } else {
    keys <- sort(distinct(site))
    code <- match(site, keys)
  }
  # the codes as a factor with levels 1..K, built in place for split()
  attributes(code) <- list(levels = as.character(seq_along(keys)), class = "factor")
  list(name = name, keys = keys, index = code)
}

# A time given twice within a site is an error naming the first repeat (in
# the order of the rows); the same time at two sites is the usual case.
check_site_times <- function(time, groups) {
  code <- as.integer(groups$index)
  at <- as.double(unclass(time))
  o <- order(code, at)
  same <- which(diff(code[o]) == 0L & diff(at[o]) == 0)
  if (!length(same)) return(invisible())
  rows <- cbind(pmin(o[same], o[same + 1L]), pmax(o[same], o[same + 1L]))
  first <- rows[which.min(rows[, 2L]), ]
  key <- groups$keys[code[first[[1L]]]]
  stop(sprintf("`time` has duplicated times within %s %s: the first is %s (rows %d and %d)",
               groups$name, if (is.numeric(key)) format(key) else dQuote(as.character(key), FALSE),
               format(time[[first[[1L]]]]), first[[1L]], first[[2L]]), call. = FALSE)
}

# unique(x) block by block: unique() hashes into a table of about 4 bytes
# per element times two to four, more than the column itself; blocks of a long
# table hold few sites each, so their tables stay small.
distinct <- function(x, block = 2^20) {
  n <- length(x)
  if (n <= block) return(unique(x))
  starts <- seq(1, n, by = block)
  unique(do.call(c, lapply(starts, function(s) unique(x[s:min(s + block - 1, n)]))))
}

# A threshold is a column (its values, one per row), one number, or a
# function of a site's observations.  Returns the per-row values (split by
# site later) or the rule the workers apply to each site.
threshold_rule <- function(threshold, data) {
  if (is.function(threshold)) return(list(rule = threshold))
  if (is.numeric(threshold) && length(threshold) == 1L) {
    if (!is.finite(threshold)) stop("`threshold` must be finite", call. = FALSE)
    return(list(rule = as.double(threshold)))
  }
  if (is.numeric(threshold) && length(threshold) == nrow(data)) {
    return(list(rows = as.double(threshold)))
  }
  stop("`threshold` must be a column of `data`, one number, one number per row, ",
       "or a function of a site's observations", call. = FALSE)
}

# The formulas as the workers will use them.  Their variables come from the
# columns of `data`; every other name (constants such as a reference year,
# functions such as splines::ns) is looked up now in the formula's
# environment and carried in a small environment of its own, so that a
# formula means the same in every worker and no caller's frame is shipped.
site_formulas <- function(formulas, data, data_name = "data") {
  columns <- character()
  prepared <- Map(function(f, what) {
    if (!inherits(f, "formula") || length(f) != 2L) {
      stop(sprintf("`%s` must be a one-sided formula such as ~ 1 or ~ year", what),
           call. = FALSE)
    }
    home <- environment(f)
    if (is.null(home)) home <- globalenv()
    env <- new.env(parent = baseenv())
    # (smooth constructors are read by mgcv, not looked up)
    for (nm in setdiff(all.names(f), c(names(data), if (has_smooths(f)) smooth_functions))) {
      if (!exists(nm, envir = home)) {
        stop(sprintf("`%s` in the %s formula is neither a column of `%s` nor found",
                     nm, what, data_name), call. = FALSE)
      }
      obj <- get(nm, envir = home)
      if (!is.function(obj) && NROW(obj) == nrow(data) && nrow(data) > 1L) {
        stop(sprintf("`%s` in the %s formula has one value per row: make it a column of `%s`",
                     nm, what, data_name), call. = FALSE)
      }
      if (!identical(obj, get0(nm, envir = baseenv()))) assign(nm, obj, envir = env)
    }
    columns <<- union(columns, intersect(all.vars(f), names(data)))
    environment(f) <- env
    f
  }, formulas, names(formulas))
  list(formulas = prepared, columns = columns)
}

# One element per site: its observations, its thresholds (when given per
# row), its times and its covariate columns, each split once over all sites.
site_inputs <- function(data, index, y, u, columns, time, cluster = NULL) {
  ys <- split(as.double(y), index)
  us <- if (!is.null(u)) split(u, index)
  ts <- if (!is.null(time)) split(time, index)
  cs <- if (!is.null(cluster)) split(cluster, index)
  cols <- lapply(stats::setNames(nm = columns), function(nm) split(data[[nm]], index))
  lapply(seq_len(nlevels(index)), function(i) {
    list(y = unname(ys[[i]]), u = unname(us[[i]]), time = unname(ts[[i]]),
         cluster = unname(cs[[i]]),
         columns = lapply(cols, function(v) unname(v[[i]])))
  })
}

# ---- one site (runs in a worker) --------------------------------------------

# Fits one site and returns its row as a list; the fit itself stays here.
# Errors become the row's reason; warnings are kept in its message instead of
# being relayed one by one from thousands of fits.
# `columns` are the covariates, when all sites share them.
fit_site <- function(input, npy, formulas, threshold, fit_args, rl_request,
                     columns = input$columns, cluster = input$cluster, att_request = NULL) {
  warned <- character()
  keep_warning <- function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  }
  u <- input$u
  fit <- withCallingHandlers(tryCatch({
    if (is.null(u)) u <- site_threshold(threshold, input$y)
    data <- list2DF(columns, nrow = length(input$y))
    do.call(pp_fit, c(list(y = input$y, threshold = u, npy = npy, data = data,
                           time = input$time), formulas, fit_args,
                      if (!is.null(cluster)) list(cluster = cluster)))
  }, error = identity), warning = keep_warning)

  row <- list(status = "error", convergence = NA_integer_, nobs = NA_integer_,
              n_exceed = NA_integer_, threshold = constant_value(u),
              loglik = NA_real_, coef = NULL, se = NULL, rl = NULL,
              rl_block = NA_integer_, message = NA_character_)
  if (inherits(fit, "error")) {
    row$message <- conditionMessage(fit)
    return(row)
  }
  conv <- fit$convergence
  row$convergence <- as.integer(conv$code)
  row$nobs <- as.integer(stats::nobs(fit))
  row$n_exceed <- as.integer(fit$n_exceed)
  est <- stats::coef(fit)
  # a warning that repeats the convergence message adds nothing
  warned <- warned[!vapply(warned, grepl, TRUE, pattern = conv$message, fixed = TRUE)]
  if (conv$code != 0L) {
    row$status <- "not converged"
    row$coef <- stats::setNames(rep(NA_real_, length(est)), names(est))
    row$message <- paste(c(conv$message, warned), collapse = "; ")
    return(row)
  }
  row$status <- "ok"
  row$loglik <- as.numeric(stats::logLik(fit))
  row$coef <- est
  v <- diag(stats::vcov(fit))
  row$se <- stats::setNames(ifelse(v >= 0, sqrt(abs(v)), NA_real_), names(est))
  if (!is.null(rl_request)) {
    rl <- withCallingHandlers(tryCatch(last_block_levels(fit, rl_request),
                                       error = identity), warning = keep_warning)
    if (inherits(rl, "error")) {
      warned <- c(warned, paste("return levels:", conditionMessage(rl)))
    } else {
      row[c("rl", "rl_block")] <- rl
    }
  }
  if (!is.null(att_request)) {
    att <- withCallingHandlers(tryCatch(site_attribution(fit, att_request, input$z),
                                        error = identity), warning = keep_warning)
    if (inherits(att, "error")) {
      warned <- c(warned, paste("attribution:", conditionMessage(att)))
    } else {
      row$att <- att
    }
  }
  row$message <- paste(c(conv$message, warned), collapse = "; ")
  row
}

site_threshold <- function(rule, y) {
  if (!is.function(rule)) return(rule)
  u <- rule(y)
  if (!is.numeric(u) || !(length(u) %in% c(1L, length(y)))) {
    stop("the threshold function must return one number or one per observation",
         call. = FALSE)
  }
  as.double(u)
}

# The site's threshold when it is one number, else NA.
constant_value <- function(u) {
  u <- unique(u[!is.na(u)])
  if (is.numeric(u) && length(u) == 1L) u else NA_real_
}

# Return levels with their standard errors and interval bounds, as one named
# vector grouped by quantity, and the block they belong to.  A stationary fit
# has one level per period (block NA).  A non-stationary fit has one per
# block of return_levels' default blocks (calendar years with times); only
# the last is computed and reported.  With request$newdata (the covariates of
# one or more years, labelled by request$blocks), the levels of those years,
# named request$names.
last_block_levels <- function(fit, request) {
  if (!is.null(request$newdata)) {
    rl <- stats::predict(fit, request$newdata, type = "return_level",
                         periods = request$periods, se.fit = TRUE,
                         interval = request$interval, level = request$level,
                         blocks = request$blocks)
    return(list(stats::setNames(c(rl$level, rl$se, rl$lower, rl$upper), request$names),
                NA_integer_))
  }
  if (request$stationary) {
    rl <- fit_return_levels(fit, request$periods, request$level, request$interval)
    block <- NA_integer_
  } else {
    # only the last block's design is made
    b <- fit_blocks(fit_data(fit), for_levels = TRUE)
    last <- length(b$rows)
    rl <- levels_of_blocks(fit, block_designs(b, last), request$periods, b$npy[[last]],
                           request$level, request$interval, extremal_index = 1)
    block <- as.integer(b$labels[[last]])
  }
  rl <- rl[match(request$periods, rl$period), , drop = FALSE]
  list(stats::setNames(c(rl$level, rl$se, rl$lower, rl$upper),
                       level_names(request$periods)),
       block)
}

level_names <- function(periods) {
  labels <- as.character(periods)
  c(paste0("rl:", labels), paste0("se:rl:", labels),
    paste0("lower:rl:", labels), paste0("upper:rl:", labels))
}

# ---- the table --------------------------------------------------------------

site_table <- function(groups, rows, periods, attribution = FALSE) {
  scalar <- function(what, type) vapply(rows, function(r) r[[what]], type)
  coef_names <- unique(unlist(lapply(rows, function(r) names(r$coef))))
  columns <- c(
    stats::setNames(list(groups$keys), groups$name),
    list(status = scalar("status", ""), convergence = scalar("convergence", 1L),
         nobs = scalar("nobs", 1L), n_exceed = scalar("n_exceed", 1L),
         threshold = scalar("threshold", 1), loglik = scalar("loglik", 1)),
    named_columns(rows, "coef", coef_names),
    named_columns(rows, "se", coef_names, prefix = "se:"))
  if (!is.null(periods)) {
    columns <- c(columns, named_columns(rows, "rl", level_names(periods)),
                 list(rl_block = scalar("rl_block", 1L)))
  }
  if (attribution) columns <- c(columns, named_columns(rows, "att", attribution_names))
  columns$message <- scalar("message", "")
  # the class and attributes let tidy() reshape the table to long format
  structure(list2DF(columns), class = c("pp_sites", "data.frame"), site = groups$name,
            coefficients = coef_names, periods = periods)
}

# Columns `prefix` + names from the named vectors rows[[i]][[what]], NA where
# a site lacks a name (a factor level absent at that site, a failed fit).
named_columns <- function(rows, what, names, prefix = "") {
  # paste0() of a prefix and no names would give one name
  if (!length(names)) return(list())
  m <- matrix(NA_real_, length(rows), length(names))
  for (i in seq_along(rows)) {
    v <- rows[[i]][[what]]
    if (length(v)) m[i, match(names(v), names)] <- v
  }
  stats::setNames(lapply(seq_along(names), function(j) m[, j]),
                  paste0(prefix, names))
}
