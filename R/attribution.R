# Event attribution: how much more likely a level has become between two
# climates (risk_ratio()) and how much more intense an event of the same
# rarity (intensity_change()), with profile-likelihood intervals through
# the end-point solver (profile-solve.R, shape-bound.R).
#
# A climate is a set of design rows grouped into years (climate_rows()):
# with H(z) = sum_j t_j(z) / npy over its rows, the probability that its
# maximum exceeds z is p = 1 - exp(-H(z)).  The risk ratio is
# RR = p1 / p0, factual over counterfactual; its interval is that of
# log RR = log p1 - log p0 (log_ratio_constraint()).  The change in
# intensity compares the two climates' levels z1, z0 at the same
# probability of exceedance: z1 - z0, or z1 / z0 through log z1 - log z0.

risk_ratio <- function(fit, z, factual = NULL, counterfactual = NULL,
                       interval = c("profile", "delta"), level = 0.95, event = NULL) {
  interval <- match.arg(interval)
  check_level(level)
  check_fit(fit)
  require_data(fit, "risk ratios")
  if (!is.null(event)) {
    if (!missing(z)) stop("give `z` or `event`, not both", call. = FALSE)
    ev <- check_event(fit, event)
    z <- ev$value
    if (!is.null(factual)) stop("with `event`, the factual climate is the event's own year: leave `factual` out", call. = FALSE)
    factual <- lapply(ev$year, identity)
  } else {
    if (missing(z)) stop("`z` must be given (or `event`)", call. = FALSE)
    check_number_vector(z, "z")
    factual <- list(factual)
  }
  check_above_threshold(fit, z)
  facts <- lapply(factual, climate_rows, fit = fit, name = "factual")
  counter <- climate_rows(fit, counterfactual, "counterfactual")
  facts <- rep_len(facts, length(z))
  for (f in facts) {
    if (f$n_years != counter$n_years) {
      stop(sprintf(paste("`factual` and `counterfactual` must have the same number of years",
                         "(%d and %d)"), f$n_years, counter$n_years), call. = FALSE)
    }
  }
  problem <- attribution_problem(fit)
  theta <- unname(fit$coefficients)
  p1 <- vapply(seq_along(z), function(i) climate_risk(z[[i]], theta, facts[[i]]), 0)
  p0 <- vapply(z, climate_risk, 0, theta = theta, climate = counter)
  same <- vapply(facts, same_climate, TRUE, counter)
  constraints <- lapply(seq_along(z), function(i) {
    log_ratio_constraint(problem$prob, facts[[i]], counter, z[[i]])
  })
  iv <- attribution_intervals(problem, constraints, same, interval, level,
                              reach = function(i, side, ends, crit) {
                                climate <- if (side == "upper") counter else facts[[i]]
                                support_reach(ends, problem$prob, climate, z[[i]], side, crit)
                              },
                              defined = p1 > 0 & p0 > 0)
  notes <- iv$notes
  rr <- p1 / p0
  lower <- exp(iv$lower)
  upper <- exp(iv$upper)
  for (i in seq_along(z)) {
    what <- sprintf("z = %s", format(z[[i]], digits = 6))
    if (same[[i]]) {
      rr[[i]] <- lower[[i]] <- upper[[i]] <- 1
      notes <- c(notes, sprintf("%s: the two climates have the same rows, so RR = 1 at every coefficient; interval [1, 1]",
                                what))
    } else if (p0[[i]] == 0 || p1[[i]] == 0) {
      # z above a climate's upper end point at the estimate: log RR is
      # infinite there, and no profile through it starts from the estimate;
      # the side of the estimate itself is its value
      lower[[i]] <- upper[[i]] <- NA_real_
      if (p1[[i]] > 0) {
        upper[[i]] <- Inf
        low <- if (iv$interval == "profile") {
          lower_end_above_support(problem, constraints[[i]], counter, z[[i]], level)
        } else list(end = NA_real_, note = "lower bound not computed")
        lower[[i]] <- exp(low$end)
        why <- paste("the counterfactual climate's upper end point (p0 = 0, RR infinite): upper bound infinite,",
                     low$note)
      } else if (p0[[i]] > 0) {
        lower[[i]] <- 0
        why <- "the factual climate's upper end point (p1 = 0, RR = 0): lower bound 0, upper bound not computed"
      } else {
        rr[[i]] <- NaN
        why <- "the upper end points of both climates (RR undefined): no interval"
      }
      notes <- c(notes, sprintf("%s: at the estimate z lies above %s", what, why))
    }
  }
  labels <- vapply(facts, `[[`, "", "label")
  table <- data.frame(z = z, factual = labels, counterfactual = counter$label,
                      p1 = p1, p0 = p0, rr = rr, lower = lower, upper = upper,
                      se_log_rr = iv$se, stringsAsFactors = FALSE)
  if (!is.null(event)) table$time <- ev$time
  structure(list(table = table, conf_level = level, interval = iv$interval,
                 n_years = counter$n_years, notes = notes),
            class = "pp_risk_ratio")
}

intensity_change <- function(fit, prob = NULL, period = NULL, factual = NULL,
                             counterfactual = NULL, type = c("difference", "ratio"),
                             interval = c("profile", "delta"), level = 0.95) {
  type <- match.arg(type)
  interval <- match.arg(interval)
  check_level(level)
  check_fit(fit)
  require_data(fit, "changes in intensity")
  if (is.null(prob) == is.null(period)) {
    stop("give one of `prob` (the probability that the climate's maximum exceeds the level) or `period`",
         call. = FALSE)
  }
  period <- if (is.null(period)) 1 / check_probs(prob) else check_periods(period)
  fact <- climate_rows(fit, factual, "factual")
  counter <- climate_rows(fit, counterfactual, "counterfactual")
  if (fact$n_years != counter$n_years) {
    stop(sprintf("`factual` and `counterfactual` must have the same number of years (%d and %d)",
                 fact$n_years, counter$n_years), call. = FALSE)
  }
  problem <- attribution_problem(fit)
  prob_int <- problem$prob
  theta <- unname(fit$coefficients)
  blocks <- lapply(period, function(T) {
    list(factual = level_block(fact$X, fact$npy, T), counterfactual = level_block(counter$X, counter$npy, T))
  })
  z1 <- vapply(blocks, function(b) block_level(theta, b$factual), 0)
  z0 <- vapply(blocks, function(b) block_level(theta, b$counterfactual), 0)
  if (type == "ratio" && any(!(z1 > 0 & z0 > 0), na.rm = TRUE)) {
    stop("`type = \"ratio\"` needs positive levels in both climates; use the difference",
         call. = FALSE)
  }
  constraints <- lapply(seq_along(period), function(i) {
    first <- level_constraint(prob_int, blocks[[i]]$factual, z1[[i]])
    second <- level_constraint(prob_int, blocks[[i]]$counterfactual, z0[[i]])
    if (type == "ratio") {
      first <- log_constraint(first)
      second <- log_constraint(second)
    }
    difference_constraint(first, second)
  })
  same <- rep(same_climate(fact, counter), length(period))
  iv <- attribution_intervals(problem, constraints, same, interval, level,
                              defined = is.finite(z1) & is.finite(z0))
  change <- if (type == "ratio") z1 / z0 else z1 - z0
  lower <- if (type == "ratio") exp(iv$lower) else iv$lower
  upper <- if (type == "ratio") exp(iv$upper) else iv$upper
  neutral <- if (type == "ratio") 1 else 0
  change[same] <- lower[same] <- upper[same] <- neutral
  notes <- iv$notes
  if (any(same)) {
    notes <- c(notes, sprintf("the two climates have the same rows, so z1 = z0 at every coefficient; interval [%g, %g]",
                              neutral, neutral))
  }
  table <- data.frame(period = period, prob = 1 / period, z1 = z1, z0 = z0, change = change,
                      lower = lower, upper = upper, se = iv$se)
  names(table)[names(table) == "se"] <- if (type == "ratio") "se_log_ratio" else "se"
  structure(list(table = table, type = type, conf_level = level, interval = iv$interval,
                 factual = fact$label, counterfactual = counter$label,
                 n_years = fact$n_years, notes = notes),
            class = "pp_intensity_change")
}

# ---- climates ----------------------------------------------------------------

# The design rows of a climate, compacted (compact_horizon()):
# list(X, npy, n_years, label).  A climate is a data frame of covariates,
# one row per year (each row holding all year); calendar years of a dated
# fit (each an average year of the fit, years_horizon()); or
# list(newdata, blocks), the rows of every observation (horizon_rows()).
# NULL stands for the one year of a fit without covariates.
climate_rows <- function(fit, climate, name) {
  if (is.null(climate)) {
    if (!all(vapply(parameter_keys, constant_parameter, TRUE, fit = fit))) {
      stop(sprintf("`%s` must be given: the fit's formulas have covariates, so a climate needs their values",
                   name), call. = FALSE)
    }
    climate <- data.frame(row = 1)
  }
  if (is.data.frame(climate)) {
    if (nrow(climate) == 0L) stop(sprintf("`%s` has no rows", name), call. = FALSE)
    X <- tryCatch(new_design(fit, climate), error = function(e) {
      stop(sprintf("`%s`: %s", name, sub("^`newdata`:? ?", "", conditionMessage(e))), call. = FALSE)
    })
    rows <- list(X = X, npy = 1, n_years = nrow(climate),
                 label = if (nrow(climate) == 1L) row_label(climate) else sprintf("newdata (%d years)", nrow(climate)))
  } else if (is.numeric(climate)) {
    if (is.null(fit$timeline)) {
      stop(sprintf(paste("`%s` as calendar years needs a fit made with `time =`;",
                         "otherwise give a data frame of covariates, one row per year"), name),
           call. = FALSE)
    }
    if (length(climate) == 0L || anyNA(climate) || any(climate != round(climate)) ||
        any(diff(climate) != 1)) {
      stop(sprintf("`%s` must be consecutive calendar years, such as 1920 or 2030:2039", name),
           call. = FALSE)
    }
    h <- years_horizon(fit, NULL, climate)
    rows <- list(X = h$X, npy = h$npy, n_years = length(h$years),
                 label = if (length(climate) == 1L) as.character(climate) else
                   sprintf("%d-%d", min(climate), max(climate)))
  } else if (is.list(climate) && is.data.frame(climate$newdata)) {
    h <- horizon_rows(fit, climate$newdata, climate$blocks)
    rows <- list(X = h$X, npy = h$npy, n_years = length(h$years),
                 label = sprintf("newdata (%d rows, %d years)", nrow(climate$newdata), length(h$years)))
  } else {
    stop(sprintf(paste("`%s` must be a data frame of covariates (one row per year),",
                       "calendar years of a dated fit, or list(newdata, blocks)"), name), call. = FALSE)
  }
  compact <- compact_horizon(rows$X, rows$npy)
  rows$X <- compact$X
  rows$npy <- compact$npy
  rows
}

# A one-row climate named by its covariates: "x = 49".
row_label <- function(row) {
  if (!ncol(row) || identical(names(row), "row")) return("newdata")
  paste(sprintf("%s = %s", names(row), vapply(row, function(v) format(v[[1L]], digits = 6), "")),
        collapse = ", ")
}

# Whether two climates have the same rows (in any order) and observations
# per year: their risks and levels are then equal at every coefficient.
same_climate <- function(a, b) {
  rows <- function(cl) {
    M <- do.call(cbind, lapply(cl$X, function(A) cbind(unclass(A), design_offset(A))))
    M <- matrix(M, nrow(cl$X$mu))
    M[do.call(order, as.data.frame(M)), , drop = FALSE]
  }
  a$npy == b$npy && identical(dim(rows(a)), dim(rows(b))) && all(rows(a) == rows(b))
}

# p = 1 - exp(-H(z)) of a climate at the original coefficients theta.
climate_risk <- function(z, theta, climate) {
  H <- sum(exceedance_terms(z, parameters_at(theta, climate$X))) / climate$npy
  -expm1(-H)
}

# An observed event: list(value, time), each of one or more entries, time
# a Date, POSIXct or decimal year.  list(value, year, time).
check_event <- function(fit, event) {
  if (!is.list(event) || is.null(event$value) || is.null(event$time)) {
    stop("`event` must be a list(value, time), such as list(value = 4.63, time = as.Date(\"1997-07-28\"))",
         call. = FALSE)
  }
  check_number_vector(event$value, "event$value")
  if (length(event$time) != length(event$value)) {
    stop("`event$time` must have one time per value", call. = FALSE)
  }
  if (is.null(fit$timeline)) {
    stop("`event` needs a fit made with `time =`, whose years give the event's climate", call. = FALSE)
  }
  times <- parse_time(event$time, length(event$value), "event$time")
  list(value = as.double(event$value), year = times$year, time = event$time)
}

# The model describes exceedances of the threshold only.
check_above_threshold <- function(fit, z) {
  u <- min(fit$threshold)
  if (any(z < u)) {
    stop(sprintf("`z` must not lie below the threshold (%s): the model describes exceedances only",
                 format(u, digits = 6)), call. = FALSE)
  }
}

# ---- intervals ---------------------------------------------------------------

# The fit's problem in internal coordinates and its coefficients there.
attribution_problem <- function(fit) {
  prob <- fit_problem(fit)
  list(prob = prob, theta = to_internal(unname(fit$coefficients), prob))
}

# Intervals of g for each constraint (internal coordinates): list(lower,
# upper, se (delta method), interval, notes).  Rows where the two climates
# are the same (`same`) need no search; rows where g is not defined at the
# estimate (`defined` FALSE) get none.  With the profile, the ends are
# solved in turn, each from the ends of the last (interval_ends()); where a
# side is left open, `reach(i, side)` (when given) decides whether g is
# unbounded on that side (given the ends' context and the cut-off):
# list(unbounded, note).
attribution_intervals <- function(problem, constraints, same, interval, level,
                                  reach = NULL, defined = rep(TRUE, length(constraints))) {
  n <- length(constraints)
  crit <- stats::qchisq(level, 1)
  zq <- stats::qnorm((1 + level) / 2)
  searched <- which(!same & defined)
  # the profile's optimum (polished), whose Hessian serves the delta method
  # too, away from the shape's bound; else the Hessian at the fit's estimate
  ends <- if (interval == "profile" && length(searched)) ends_context(problem$prob, problem$theta, crit)
  base <- if (!is.null(ends) && !ends$near) ends$fit else end_base(problem$prob, problem$theta)
  est <- se <- rep(NA_real_, n)
  for (i in searched) {
    at <- constraints[[i]](base$theta, 1L)
    if (is.null(at)) next
    est[[i]] <- at$value
    if (!is.null(base$vcov)) se[[i]] <- sqrt(drop(crossprod(at$grad, base$vcov %*% at$grad)))
  }
  out <- list(lower = est - zq * se, upper = est + zq * se, se = se, interval = interval,
              notes = character(0))
  if (interval == "delta" || !length(searched)) return(out)
  if (is.null(ends)) {
    warning("the fit could not be brought to a converged optimum; giving delta-method intervals instead",
            call. = FALSE)
    out$interval <- "delta"
    return(out)
  }
  out$lower[searched] <- out$upper[searched] <- NA_real_
  trail <- NULL
  for (i in searched) {
    iv <- interval_ends(ends, constraints[[i]], crit, trail)
    trail <- iv$trail
    notes <- iv$notes
    for (side in c("lower", "upper")) {
      end <- iv[[side]]
      open <- !iv$solved[[side]] || !is.finite(end)
      if (open && !is.null(reach)) {
        r <- reach(i, side, ends, crit)
        if (isTRUE(r$unbounded)) {
          end <- if (side == "lower") -Inf else Inf
          notes <- c(grep(paste0("^", side, " bound"), notes, value = TRUE, invert = TRUE),
                     sprintf("%s bound: %s", side, r$note))
        } else if (!iv$solved[[side]]) {
          end <- NA_real_
          notes <- c(notes, sprintf("%s bound: not found", side))
        }
      } else if (!iv$solved[[side]]) {
        end <- NA_real_
        notes <- c(notes, sprintf("%s bound: not found", side))
      }
      out[[side]][[i]] <- end
    }
    if (length(notes) && n > 1L) notes <- sprintf("row %d, %s", i, notes)
    out$notes <- c(out$notes, notes)
  }
  out
}

# Whether the climate's risk reaches 0 inside the confidence region: a
# risk ratio whose profile deviance stays below the cut-off as the
# counterfactual's (side "upper") or factual's (side "lower") risk falls to
# 0 has that side infinite.  The risk at z is 0 where z lies at or above
# the upper end point of every row, 1 + xi_j (z - mu_j) / sigma_j <= 0
# with xi_j < 0.  The row with the largest such w at the estimate reaches
# it last; the lower end of w's own profile interval, limited at 0, says
# whether some coefficients within the cut-off put it there, and the risk
# of the climate at that end is then checked to be 0.
support_reach <- function(ends, prob, climate, z, side, crit) {
  pars <- parameters_at(from_internal(ends$fit$full, prob), climate$X)
  w <- 1 + pars$xi * (z - pars$mu) / pars$sigma
  j <- which.max(w)
  no <- list(unbounded = FALSE)
  g <- support_constraint(prob, design_rows(climate$X, j), z)
  iv <- interval_ends(ends, g, crit, limits = c(0, Inf))
  if (!iv$solved[["lower"]] || !(iv$lower <= 0)) return(no)
  th <- iv$trail$lower[[1L]]
  if (!ends$near && !is.null(th$theta)) {
    reached <- from_internal(th$theta, prob)
    if (climate_risk(z, reached, climate) > 0) return(no)
  }
  which_climate <- if (side == "upper") "counterfactual" else "factual"
  list(unbounded = TRUE, note = sprintf(paste(
    "infinite: coefficients within the cut-off put z at or above the %s climate's upper",
    "end point (its risk 0), and the profile deviance of log RR does not cross the cut-off"),
    which_climate))
}

# The lower end of log RR where z lies above the counterfactual's upper end
# point at the estimate (p0 = 0, RR infinite there): the least log RR over
# the part of the confidence region {D <= crit} where p0 > 0.  The row of
# the counterfactual whose w = 1 + xi (z - mu) / sigma is largest reaches
# z last; where w's profile interval stays at or below 0, p0 = 0 over the
# whole region and the lower end is infinite too.  Otherwise the end-point
# equations of the lower end of log RR (newton_end()) are solved from the
# upper end of w's interval, where the region reaches furthest into p0 > 0,
# with g scaled by its delta standard error there.  list(end (log RR),
# note).
lower_end_above_support <- function(problem, constraint, counterfactual, z, level) {
  crit <- stats::qchisq(level, 1)
  prob <- problem$prob
  failed <- list(end = NA_real_, note = "lower bound not found")
  ends <- ends_context(prob, problem$theta, crit)
  if (is.null(ends) || ends$near || is.null(ends$fit$vcov)) return(failed)
  base <- ends$fit
  pars <- parameters_at(from_internal(base$full, prob), counterfactual$X)
  j <- which.max(1 + pars$xi * (z - pars$mu) / pars$sigma)
  w <- interval_ends(ends, support_constraint(prob, design_rows(counterfactual$X, j), z), crit)
  if (!w$solved[["upper"]]) return(failed)
  if (w$upper <= 0) {
    return(list(end = Inf, note = "and p0 = 0 over the whole confidence region: lower bound infinite too"))
  }
  theta <- w$trail$upper[[1L]]$theta
  at <- constraint(theta, 1L)
  if (is.null(at)) return(failed)
  se <- sqrt(drop(crossprod(at$grad, base$vcov %*% at$grad)))
  if (!is.finite(se) || !(se > 0)) return(failed)
  # the multiplier that best meets grad f = lambda grad g at the start
  grad_f <- base$objective(theta, 1L)$grad
  lambda <- sum(grad_f * at$grad) * se / sum(at$grad^2)
  if (!(lambda < 0)) lambda <- -1
  res <- newton_end(base, scaled_constraint(constraint, at$value, se),
                    list(theta = theta, lambda = lambda), crit / 2, -1, end_step_tol,
                    max_iter = 50L, min_step = 1 / 1024)
  if (!res$ok) return(failed)
  list(end = at$value + se * res$g,
       note = "lower bound from the part of the confidence region where p0 > 0")
}
