# Risk over a design life: the horizon is the rows of a future period
# (`newdata`, every observation of every year with its covariates), grouped
# into years.  With H_t(z) = sum_{j in year t} t_j(z) / npy,
#   G_t(z) = exp(-H_t(z))          the distribution of year t's maximum,
#   G(z)   = exp(-H(z)),  H = sum_t H_t, that of the horizon's maximum.
# The design-life level solves G(z) = 1 - prob: it is the level of one block
# made of the whole horizon at period 1/prob, so its intervals come from
# the block-level machinery (levels_of_blocks()).  The risk 1 - G(z) at a
# given z has as profile interval the set of r whose design-life level
# interval at prob = r contains z: the same constrained fits, with z held
# and the block's target moved (risk_interval()).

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
# NULL (with a warning) when the fit has no location intercept to eliminate.
risk_profiles <- function(fit, X, npy, z, H, se_x, conf_level) {
  base <- level_profile_base(fit)
  if (is.na(base$k0) || !base$converged) {
    warning("profile intervals of the risk need a converged fit with an intercept in ",
            "the location formula; giving delta-method intervals instead", call. = FALSE)
    return(NULL)
  }
  crit <- stats::qchisq(conf_level, 1)
  lower <- upper <- rep(NA_real_, length(z))
  notes <- character(0)
  warm <- NULL
  ends <- end_base(base$prob, base$theta)
  direct <- !is.null(ends$vcov) && !near_edge(base$prob, base$theta)
  trail <- NULL
  # in increasing z, each search starting from the bounds of the last
  for (i in order(z)) {
    if (!is.finite(H[[i]])) {
      notes <- c(notes, sprintf("z = %s: the risk is 1 at the estimate (z is below the lower end point); no interval",
                                format(z[[i]], digits = 6)))
      next
    }
    if (H[[i]] > 0) {
      iv <- if (direct) solved_risk_interval(ends, X, npy, z[[i]], crit, trail)
      if (!is.null(iv)) trail <- iv$trail
      if (is.null(iv) || !all(iv$solved)) {
        old <- risk_interval(base, X, npy, z[[i]], log(H[[i]]), se_x[[i]], crit, warm)
        # a search started from the last level's bounds that did not end is
        # run again from this level's estimate alone
        if (!is.null(warm) && (is.na(old$lower) || is.na(old$upper))) {
          old <- risk_interval(base, X, npy, z[[i]], log(H[[i]]), se_x[[i]], crit)
        }
        if (is.null(iv)) iv <- old else {
          for (side in names(iv$solved)[!iv$solved]) {
            iv[[side]] <- old[[side]]
            iv$notes <- c(iv$notes, grep(paste0("^(no )?", side, " bound"), old$notes, value = TRUE))
          }
          iv$warm <- old$warm
        }
      }
    } else {
      # z above the fitted upper end point: the risk is 0 at the estimate and
      # the profile deviance falls to 0 as the risk does, so the interval
      # starts at 0 and its upper end is searched from a negligible risk
      iv <- risk_interval(base, X, npy, z[[i]], log(min_hazard), NA_real_, crit,
                          sides = "upper")
      iv$lower <- 0
    }
    warm <- utils::modifyList(as.list(warm), iv$warm)
    iv <- ends_near_bounds(iv, -expm1(-H[[i]]))
    lower[[i]] <- iv$lower
    upper[[i]] <- iv$upper
    if (length(iv$notes)) {
      notes <- c(notes, paste0(sprintf("z = %s, ", format(z[[i]], digits = 6)), iv$notes))
    }
  }
  list(lower = lower, upper = upper, notes = notes)
}

# An end the searches did not find, of a risk within 0.01 of 0 or 1 at the
# estimate: the end lies between the estimate and that bound, so it is the
# bound, with a note that says so (the constrained fits fail before the
# deviance reaches the cut-off when the risk is that close to its bound).
ends_near_bounds <- function(iv, risk) {
  near <- c(lower = risk <= 0.01, upper = risk >= 0.99)
  bound <- c(lower = 0, upper = 1)
  for (side in c("lower", "upper")) {
    if (!is.na(iv[[side]]) || !near[[side]]) next
    iv[[side]] <- bound[[side]]
    iv$notes <- c(grep(sprintf("^%s bound of the risk: not found", side), iv$notes,
                       value = TRUE, invert = TRUE),
                  sprintf(paste("%s bound of the risk: not found; the risk at the estimate is",
                                "%s, so the bound lies between it and %g and is given as %g"),
                          side, format(risk, digits = 4), bound[[side]], bound[[side]]))
  }
  iv
}

# Both ends of the risk at z by the end-point solver on x = log H
# (risk_constraint()), from the ends of the last level (`trail`):
# list(lower, upper (risks), notes, solved, trail, warm).  x is searched
# between log(min_hazard) and log(max_hazard); an end at one of those is a
# risk of 0 or 1, with a note.
solved_risk_interval <- function(ends, X, npy, z, crit, trail) {
  limits <- log(c(min_hazard, max_hazard))
  iv <- solve_ends(ends, risk_constraint(ends$prob, X, npy, z), crit, trail, limits)
  iv$notes <- character(0)
  iv$warm <- list()
  for (side in c("lower", "upper")) {
    x <- iv[[side]]
    if (!iv$solved[[side]]) next
    if (x %in% limits) {
      iv$notes <- c(iv$notes, sprintf(
        "no %s bound of the risk: the profile deviance stays below the cut-off %s",
        side, if (side == "lower") "down to risks near 0" else "up to risks near 1"))
      iv[[side]] <- if (side == "lower") 0 else 1
    } else {
      iv[[side]] <- -expm1(-exp(x))
    }
  }
  iv
}

# Largest cumulative hazard H searched: a risk of 1 - exp(-35) is 1 in
# double precision; the upper bound of a risk that is 0 at the estimate is
# searched from H = min_hazard.
max_hazard <- 35
min_hazard <- 1e-12

# Both ends of the profile interval of the risk at z.  The search runs on
# x = log H, H = -log(1 - risk), along which the profile deviance is close to
# quadratic.  At x the constraint is G(z) = exp(-exp(x)): the block of all
# horizon rows at period 1/risk, with z held (level_profile_point()).  By
# the envelope theorem dD/dx = dD/dz * dz_b/dx at the constrained optimum,
# with dz_b/dx = H G / G'(z) the shift of the block's level when x moves at
# fixed coefficients (G(z_b) = exp(-exp(x))); the same factor turns the
# tangent of the path of optima in z into one in x.
risk_interval <- function(base, X, npy, z, x_hat, se_x, crit, warm = NULL,
                          sides = c("lower", "upper")) {
  step <- if (is.finite(se_x) && se_x > 0) sqrt(crit) * se_x else 0.5
  block_at <- function(x) level_block(X, npy, -1 / expm1(-exp(x)))
  # the constrained fit at the estimate and the tangent of the path there
  constrained_fit <- function(x, block, starts) {
    for (th in starts) {
      pt <- level_profile_point(z, th, base, block)
      if (!is.null(pt) && pt$converged) break
    }
    if (is.null(pt) || !pt$converged) return(NULL)
    pars <- parameters_at(from_internal(pt$theta, base$prob), block$X)
    r <- kernel_block_max(z, pars$mu, pars$sigma, pars$xi, nrow(block$X$mu), block$npy, TRUE)
    dz_dx <- exp(x) * r$G / r$dG
    if (!is.finite(dz_dx)) return(NULL)
    list(D = pt$D, slope = pt$slope * dz_dx, theta = pt$theta, tangent = pt$tangent * dz_dx)
  }
  at_estimate <- constrained_fit(x_hat, block_at(x_hat), list(base$theta))
  if (is.null(at_estimate) || at_estimate$D >= crit) {
    return(list(lower = NA_real_, upper = NA_real_, warm = list(),
                notes = "no constrained fit at the estimate of the risk; no interval"))
  }
  visited <- list(list(x = x_hat, theta = base$theta, tangent = at_estimate$tangent))
  # from the nearest point of the path so far; when no start converges, a
  # fit halfway there first brings a nearer start (heavy tails move the
  # constrained optimum far)
  fit_from <- function(x, depth) {
    v <- visited[[which.min(vapply(visited, function(v) abs(v$x - x), 0))]]
    starts <- list(v$theta, base$theta)
    if (!is.null(v$tangent)) starts <- c(list(v$theta + v$tangent * (x - v$x)), starts)
    pt <- constrained_fit(x, block_at(x), starts)
    if (is.null(pt) && depth < 6L && abs(x - v$x) > 1e-8 * max(1, abs(x))) {
      if (!is.null(fit_from((x + v$x) / 2, depth + 1L))) pt <- fit_from(x, depth + 1L)
    }
    if (!is.null(pt)) {
      visited[[length(visited) + 1L]] <<- list(x = x, theta = pt$theta, tangent = pt$tangent)
    }
    pt
  }
  deviance_at <- function(x) {
    if (exp(x) > max_hazard * (1 + 1e-9) || exp(x) == 0) return(NULL)
    fit_from(x, 0L)
  }
  out <- list(notes = character(0), warm = list())
  for (side in sides) {
    direction <- if (side == "lower") -1 else 1
    # a nearby level's bound lay `ratio` standard errors out: start there
    w <- warm[[side]]
    first <- step
    if (!is.null(w) && is.finite(se_x) && se_x > 0) {
      first <- w$ratio * se_x
      visited <- c(visited, list(list(x = x_hat + direction * first, theta = w$theta,
                                      tangent = NULL)))
    }
    b <- lr_bound(deviance_at, x_hat, direction, first, crit, max_distance = 40,
                  limit = if (side == "upper") log(max_hazard) else -Inf,
                  predicted_end = TRUE)
    if (side == "upper" && isTRUE(b$bound >= log(max_hazard))) b$bound <- Inf
    if (is.finite(b$bound) && is.finite(se_x) && se_x > 0) {
      near <- visited[[which.min(vapply(visited, function(v) abs(v$x - b$bound), 0))]]
      out$warm[[side]] <- list(theta = near$theta, ratio = abs(b$bound - x_hat) / se_x)
    }
    risk <- if (is.na(b$bound)) NA_real_ else -expm1(-exp(b$bound))
    if (is.na(b$bound)) {
      out$notes <- c(out$notes, sprintf("%s bound of the risk: not found (%s)", side, b$note))
    } else if (!is.finite(b$bound)) {
      out$notes <- c(out$notes, sprintf(
        "no %s bound of the risk: the profile deviance stays below the cut-off %s",
        side, if (side == "lower") "down to risks near 0" else "up to risks near 1"))
    }
    out[[side]] <- risk
  }
  out
}
