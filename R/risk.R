# Risk over a design life: the horizon is the rows of a future period
# (`newdata`, every observation of every year with its covariates), grouped
# into years.  With H_t(z) = sum_{j in year t} t_j(z) / npy,
#   G_t(z) = exp(-H_t(z))          the distribution of year t's maximum,
#   G(z)   = exp(-H(z)),  H = sum_t H_t, that of the horizon's maximum.
# The design-life level solves G(z) = 1 - prob: it is the level of one block
# made of the whole horizon at period 1/prob, so its intervals come from
# the block-level machinery (levels_of_blocks()).  The risk 1 - G(z) at a
# given z has as profile interval the set of r whose design-life level
# interval at prob = r contains z; its ends are solved on log H at z held
# (risk_profiles()).

design_life_level <- function(fit, newdata, prob = 0.05, interval = c("profile", "delta"),
                              level = 0.95, lengths = NULL, blocks = NULL, years = NULL) {
  prob <- check_probs(prob)
  interval <- match.arg(interval)
  check_level(level)
  check_fit(fit)
  require_data(fit, "design-life levels and exceedance risks")
  horizon <- horizon_rows(fit, newdata, blocks, years)
  n_years <- length(horizon$years)
  if (is.null(lengths)) {
    lengths <- n_years
  } else {
    if (!is.numeric(lengths) || length(lengths) == 0L || anyNA(lengths) ||
        any(lengths != round(lengths)) || any(lengths < 1 | lengths > n_years)) {
      stop(sprintf("`lengths` must be whole numbers of years between 1 and %d, the years of the horizon",
                   n_years), call. = FALSE)
    }
    lengths <- sort(unique(as.integer(lengths)))
  }
  # the horizon of the first k years, for every length k, on its distinct rows
  designs <- lapply(lengths, function(k) {
    rows <- which(horizon$year_of_row <= k)
    compact_horizon(design_rows(horizon$X, rows), horizon$npy)
  })
  res <- design_life_levels(fit, designs, lengths, prob, level, interval)
  out <- data.frame(years = rep(lengths, each = length(prob)),
                    prob = rep(prob, times = length(lengths)),
                    level = res$level, se = res$se, lower = res$lower, upper = res$upper)
  structure(out, class = c("pp_design_life", "data.frame"), conf_level = level,
            interval = res$interval[[1L]], n_rows = nrow(horizon$X$mu),
            n_years = n_years, npy = horizon$npy,
            calendar_years = if (!is.null(years)) horizon$years,
            notes = attr(res, "notes"), units = fit$units)
}

# The levels of the horizons `designs` (each list(X, npy), the first k years
# for k in `lengths`) at every prob, by levels_of_blocks(), with notes
# labelled by length and prob.  The searches start from the bound of the
# neighbouring length or prob; a bound that such a search leaves NA is
# searched again on its own, from the level's estimate.
design_life_levels <- function(fit, designs, lengths, prob, level, interval) {
  X <- lapply(designs, `[[`, "X")
  npy <- vapply(designs, `[[`, 0, "npy")
  res <- levels_of_blocks(fit, X, 1 / prob, npy, level, interval, 1)
  notes <- relabel_period_notes(attr(res, "notes"), lengths, length(prob))
  several <- length(designs) > 1L
  label <- function(b, j) {
    paste0(if (several) sprintf("%d years, ", lengths[[b]]), sprintf("prob %.4g, ", prob[[j]]))
  }
  if (interval == "profile" && (several || length(prob) > 1L)) {
    for (i in which(is.na(res$lower) | is.na(res$upper))) {
      b <- (i - 1L) %/% length(prob) + 1L
      j <- (i - 1L) %% length(prob) + 1L
      again <- levels_of_blocks(fit, X[b], 1 / prob[[j]], npy[[b]], level, interval, 1)
      if (is.na(res$lower[[i]])) res$lower[[i]] <- again$lower
      if (is.na(res$upper[[i]])) res$upper[[i]] <- again$upper
      # the search again replaces the first one's notes; it may end without any
      ours <- startsWith(notes, label(b, j))
      again_notes <- sub("^period [0-9.e+-]+, ", "", attr(again, "notes"))
      notes <- c(notes[!ours], if (length(again_notes)) paste0(label(b, j), again_notes))
    }
  }
  attr(res, "notes") <- notes
  res
}

# The profile machinery labels its notes by block and period; here a block
# is the first k years of the horizon and a period is 1/prob.
relabel_period_notes <- function(notes, lengths, n_prob) {
  if (!length(notes)) return(character(0))
  with_block <- grepl("^block [0-9]+, ", notes)
  k <- as.integer(sub("^block ([0-9]+), .*", "\\1", notes[with_block]))
  notes[with_block] <- paste0(lengths[k], " years, ", sub("^block [0-9]+, ", "", notes[with_block]))
  period <- regmatches(notes, regexpr("period [0-9.e+-]+", notes))
  for (p in unique(period)) {
    notes <- sub(p, sprintf("prob %.4g", 1 / as.numeric(sub("period ", "", p))), notes,
                 fixed = TRUE)
  }
  notes
}

exceedance_risk <- function(fit, z, newdata, interval = c("profile", "delta"), level = 0.95,
                            blocks = NULL, years = NULL) {
  check_number_vector(z, "z")
  interval <- match.arg(interval)
  check_level(level)
  check_fit(fit)
  require_data(fit, "design-life levels and exceedance risks")
  horizon <- horizon_rows(fit, newdata, blocks, years)
  npy <- horizon$npy
  theta <- unname(fit$coefficients)
  pars <- parameters_at(theta, horizon$X)
  n_years <- length(horizon$years)
  zq <- stats::qnorm((1 + level) / 2)

  # H_t(z) for every year (rows) and level (columns)
  H_year <- vapply(z, function(zi) {
    c(rowsum(exceedance_terms(zi, pars), horizon$year_of_row, reorder = TRUE)) / npy
  }, numeric(n_years))
  H_year <- matrix(H_year, n_years, length(z))
  H <- colSums(H_year)
  risk <- -expm1(-H)
  # delta method on x = log H: dx/dtheta = (dS/dtheta) / S; the normal
  # interval of x maps to one of the risk inside (0, 1)
  se_x <- vapply(seq_along(z), function(i) {
    if (!(H[[i]] > 0 && is.finite(H[[i]]))) return(NA_real_)
    s <- block_term_sums(z[[i]], theta, horizon$X, deriv = 1L)
    if (is.null(s)) return(NA_real_)
    J <- s$S_theta / (npy * H[[i]])
    sqrt(drop(crossprod(J, unname(fit$vcov) %*% J)))
  }, 0)
  lower <- -expm1(-exp(log(H) - zq * se_x))
  upper <- -expm1(-exp(log(H) + zq * se_x))
  notes <- character(0)
  if (interval == "profile") {
    compact <- compact_horizon(horizon$X, npy)
    prof <- risk_profiles(fit, compact$X, compact$npy, z, H, se_x, level)
    if (is.null(prof)) {
      interval <- "delta"
    } else {
      lower <- prof$lower
      upper <- prof$upper
      notes <- prof$notes
    }
  }
  table <- data.frame(z = z, risk = risk, se = exp(-H) * H * se_x, lower = lower,
                      upper = upper, expected_events = colSums(-expm1(-H_year)),
                      waiting_time = apply(H_year, 2L, expected_waiting_time))
  by_year <- data.frame(year = rep(horizon$years, times = length(z)),
                        z = rep(z, each = n_years), risk = c(-expm1(-H_year)))
  structure(list(table = table, by_year = by_year,
                 one_event_level = one_event_level(pars, horizon$year_of_row, npy),
                 conf_level = level, interval = interval, n_rows = nrow(horizon$X$mu),
                 n_years = n_years, npy = npy,
                 calendar_years = if (!is.null(years)) horizon$years, notes = notes,
                 units = fit$units),
            class = "pp_exceedance_risk")
}

# t_j(z) = (1 + xi_j h_j)^(-1/xi_j), h_j = (z - mu_j) / sigma_j, with its
# Gumbel limit exp(-h_j); 0 above a negative shape's upper end point and
# Inf below a positive shape's lower end point.
exceedance_terms <- function(z, pars) {
  h <- (z - pars$mu) / pars$sigma
  xi <- pars$xi
  w <- 1 + xi * h
  out <- exp(-log(pmax(w, 0)) / xi)
  out[w <= 0] <- ifelse(xi[w <= 0] < 0, 0, Inf)
  gumbel <- abs(xi) < gumbel_shape_limit
  out[gumbel] <- exp(-h[gumbel])
  out
}

# Expected waiting time, in years, to the first year whose maximum exceeds
# z: E W = sum_{x >= 0} P(no exceedance in years 1..x) = 1 + sum_{x >= 1} P_x,
# P_x = prod_{t <= x} G_t.  After the horizon's n years the last year is
# taken to repeat, G_t = G_n for t > n, so the tail is a geometric series:
#   E W = 1 + sum_{x=1}^{n-1} P_x + P_n / (1 - G_n).
expected_waiting_time <- function(H_year) {
  n <- length(H_year)
  P <- exp(-cumsum(H_year))
  1 + sum(P[-n]) + P[[n]] / -expm1(-H_year[[n]])
}

# The level z whose expected number of exceeding years is one,
# sum_t (1 - G_t(z)) = 1.  That number falls with z; it is at most
# H(z) = sum_t H_t(z), so the level where H = 1 lies above the root, and
# steps down from there bracket it.  NA for a horizon of one year (the
# number reaches 1 only where G = 0).
one_event_level <- function(pars, year_of_row, npy) {
  if (length(unique(year_of_row)) < 2L) return(NA_real_)
  events <- function(z) {
    sum(-expm1(-rowsum(exceedance_terms(z, pars), year_of_row) / npy)) - 1
  }
  hi <- tryCatch(solve_block_level(-1 / expm1(-1), pars$mu, pars$sigma, pars$xi, npy)$level,
                 error = function(e) NA_real_)
  if (!is.finite(hi)) return(NA_real_)
  step <- mean(pars$sigma)
  lo <- hi - step
  for (k in 1:60) {
    if (events(lo) >= 0) break
    step <- 2 * step
    lo <- hi - step
  }
  if (events(lo) < 0) return(NA_real_)
  if (events(hi) >= 0) return(hi)
  stats::uniroot(events, c(lo, hi), tol = 1e-10 * (abs(hi) + mean(pars$sigma)))$root
}

# Profile intervals of the risk at every z: list(lower, upper, notes), or
# NULL (with a warning) when the fit's optimum cannot be brought to
# convergence.  The ends are solved on x = log H (risk_constraint()), in
# increasing z, each from the ends of the last; an end at log(min_hazard)
# or log(max_hazard) is a risk of 0 or 1, with a note.  Where the risk is 0
# at the estimate (z above every row's upper end point) x is not defined
# there: the interval starts at 0 and its upper end comes from the levels'
# upper ends (zero_risk_upper()).
risk_profiles <- function(fit, X, npy, z, H, se_x, conf_level) {
  prob <- fit_problem(fit)
  crit <- stats::qchisq(conf_level, 1)
  ctx <- fit_ends(fit, prob, crit)
  if (is.null(ctx)) {
    warning("the fit could not be brought to a converged optimum; giving ",
            "delta-method intervals of the risk instead", call. = FALSE)
    return(NULL)
  }
  limits <- log(c(min_hazard, max_hazard))
  lower <- upper <- rep(NA_real_, length(z))
  notes <- character(0)
  trail <- NULL
  for (i in order(z)) {
    at <- sprintf("z = %s, ", format(z[[i]], digits = 6))
    if (!is.finite(H[[i]])) {
      notes <- c(notes, paste0(at, "the risk is 1 at the estimate (z is below the lower end point); no interval"))
      next
    }
    if (H[[i]] > 0) {
      iv <- interval_ends(ctx, risk_constraint(prob, X, npy, z[[i]]), crit, trail, limits)
      trail <- iv$trail
      iv_notes <- character(0)
      for (side in c("lower", "upper")) {
        x <- iv[[side]]
        if (!iv$solved[[side]]) {
          near <- near_bound_end(side, -expm1(-H[[i]]))
          iv_notes <- c(iv_notes, near$note)
          x <- near$x
        } else if (x %in% limits) {
          iv_notes <- c(iv_notes, sprintf(
            "no %s bound of the risk: the profile deviance stays below the cut-off %s",
            side, if (side == "lower") "down to risks near 0" else "up to risks near 1"))
          x <- if (side == "lower") -Inf else Inf
        }
        if (side == "lower") lower[[i]] <- -expm1(-exp(x)) else upper[[i]] <- -expm1(-exp(x))
      }
    } else {
      up <- zero_risk_upper(ctx, X, npy, z[[i]], crit)
      lower[[i]] <- 0
      upper[[i]] <- up$risk
      iv_notes <- up$note
    }
    if (length(iv_notes)) notes <- c(notes, paste0(at, iv_notes))
  }
  list(lower = lower, upper = upper, notes = notes)
}

# An end the solver did not find: of a risk within 0.01 of 0 or 1 at the
# estimate, the end lies between the estimate and that bound, so it is the
# bound (x = -Inf or Inf), with a note that says so; otherwise NA.
# list(x, note).
near_bound_end <- function(side, risk) {
  bound <- if (side == "lower") 0 else 1
  if (abs(risk - bound) > 0.01) {
    return(list(x = NA_real_, note = sprintf("%s bound of the risk: not found", side)))
  }
  list(x = if (side == "lower") -Inf else Inf,
       note = sprintf(paste("%s bound of the risk: not found; the risk at the estimate is %s,",
                            "so the bound lies between it and %g and is given as %g"),
                      side, format(risk, digits = 4), bound, bound))
}

# The upper end of the risk at z where it is 0 at the estimate.  A risk of
# at least p at z means a level at risk p (the horizon's level whose risk
# is p) of at least z, so the risk's upper end is the p at which the
# levels' upper end U(p) falls to z: U decreases in x = log H(p); its root
# is bracketed by steps up from H = min_hazard and found by uniroot(), each
# U(x) an upper end solved from the last.  list(risk, note).
zero_risk_upper <- function(ctx, X, npy, z, crit) {
  trail <- NULL
  upper_level <- function(x) {
    block <- level_block(X, npy, -1 / expm1(-exp(x)))
    iv <- interval_ends(ctx, level_constraint(ctx$prob, block), crit, trail, sides = "upper")
    trail <<- iv$trail
    if (!iv$solved[["upper"]]) NA_real_ else iv$upper
  }
  not_found <- list(risk = NA_real_, note = "upper bound of the risk: not found")
  x_lo <- log(min_hazard)
  u_lo <- upper_level(x_lo) - z
  if (is.na(u_lo)) return(not_found)
  if (u_lo < 0) {
    return(list(risk = 0, note = sprintf(
      "the risk is 0 at the estimate and the profile's risks stay below %g", min_hazard)))
  }
  # bracket: x rises in steps of 4 (H by a factor e^4) until U falls below z
  x_hi <- NA_real_
  u_hi <- NA_real_
  x <- x_lo
  while (is.na(x_hi)) {
    x <- min(x + 4, log(max_hazard))
    u <- upper_level(x) - z
    if (is.na(u)) return(not_found)
    if (u < 0) {
      x_hi <- x
      u_hi <- u
    } else if (x >= log(max_hazard)) {
      return(list(risk = 1, note = "no upper bound of the risk: the profile deviance stays below the cut-off up to risks near 1"))
    } else {
      x_lo <- x
      u_lo <- u
    }
  }
  # the root on the bracket [x_lo, x_hi] (U - z: + at x_lo, - at x_hi)
  root <- tryCatch(stats::uniroot(function(x) upper_level(x) - z, c(x_lo, x_hi),
                                  f.lower = u_lo, f.upper = u_hi, tol = 1e-12)$root,
                   error = function(e) NA_real_)
  if (is.na(root)) return(not_found)
  list(risk = -expm1(-exp(root)), note = character(0))
}

# Largest cumulative hazard H searched: a risk of 1 - exp(-35) is 1 in
# double precision; below min_hazard a risk is taken as 0.
max_hazard <- 35
min_hazard <- 1e-12
