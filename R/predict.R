# predict(): location, scale and shape, or return levels, at new covariate
# values.

predict.pp_fit <- function(object, newdata, type = c("parameters", "return_level"),
                           periods = c(10, 50, 100), se.fit = FALSE,
                           interval = c("none", "delta", "profile"), level = 0.95,
                           blocks = NULL, extremal_index = 1, ...) {
  check_fit(object, "object")
  type <- match.arg(type)
  interval <- match.arg(interval)
  check_flag(se.fit, "se.fit")
  check_level(level)
  no_newdata <- missing(newdata) || is.null(newdata)
  X <- if (no_newdata) object$X[c("mu", "sigma", "xi")] else new_design(object, newdata)
  blocks_expr <- substitute(blocks)
  if (!is.null(blocks_expr)) {
    blocks <- column_argument(blocks_expr, if (no_newdata) fit_data_frame(object) else newdata,
                              parent.frame(), "blocks")
  }
  if (type == "parameters") {
    return(predict_parameters(object, X, se.fit || interval != "none", interval, level))
  }
  periods <- check_periods(periods)
  check_extremal_index(extremal_index)
  if (no_newdata) {
    rl <- fit_return_levels(object, periods, level,
                        interval = if (interval == "profile") "profile" else "delta",
                        blocks = blocks, extremal_index = extremal_index)
    res <- as.data.frame(unclass(rl))
    notes <- attr(rl, "notes")
  } else {
    n <- nrow(X$mu)
    years <- newdata_years(object, newdata, blocks)
    if (!is.null(years)) {
      # calendar years: absent days count as the average of the given ones
      first <- !duplicated(years$year)
      b <- block_set(object$npy, years = years$year,
                     year_days = stats::setNames(years$year_days[first], years$year[first]))
    } else {
      if (is.null(blocks)) blocks <- rep(1L, n)
      check_block_labels(blocks, n, sprintf("the %d rows of `newdata`", n))
      b <- block_set(object$npy, labels = blocks)
      short <- lengths(b$rows) < floor(object$npy)
      if (any(short)) {
        warning(sprintf(paste("a block of %d row(s) stands for %g of a year (each row is one",
                              "of npy = %g observations per year); give npy rows per block",
                              "for yearly levels"),
                        min(lengths(b$rows)), min(lengths(b$rows)) / object$npy, object$npy),
                call. = FALSE)
      }
    }
    labels <- b$labels
    b$X <- X
    res <- levels_of_blocks(object, block_designs(b), periods, b$npy, level,
                            if (interval == "profile") "profile" else "delta",
                            extremal_index)
    notes <- attr(res, "notes")
    if (length(labels) > 1L || !is.null(years)) {
      res <- data.frame(block = rep(labels, each = length(periods)), res)
    }
  }
  if (!se.fit) res$se <- NULL
  if (interval == "none") res$lower <- res$upper <- res$interval <- NULL
  rownames(res) <- NULL
  attr(res, "notes") <- if (length(notes)) notes
  res
}

# mu, sigma and xi of the rows of X, with delta-method standard errors
# (sigma's from that of log sigma: se(sigma) = sigma se(log sigma)) and
# intervals: normal ones for mu and xi and exp() of the normal one of log
# sigma, or profile-likelihood ones.
predict_parameters <- function(fit, X, with_se, interval, level) {
  eta <- linear_predictors(unname(fit$coefficients), X)
  res <- data.frame(mu = eta$mu, sigma = exp(eta$sigma), xi = eta$xi)
  if (!with_se) return(res)
  se <- lapply(c(mu = "mu", sigma = "sigma", xi = "xi"), function(a) predictor_se(fit, a, X[[a]]))
  res$se_mu <- se$mu
  res$se_sigma <- res$sigma * se$sigma
  res$se_xi <- se$xi
  if (interval == "none") return(res)
  if (interval == "delta") {
    zq <- stats::qnorm((1 + level) / 2)
    bounds <- lapply(c(mu = "mu", sigma = "sigma", xi = "xi"), function(a) {
      cbind(eta[[a]] - zq * se[[a]], eta[[a]] + zq * se[[a]])
    })
  } else {
    bounds <- predictor_profiles(fit, X, se, level)
    notes <- attr(bounds, "notes")
  }
  bounds$sigma <- exp(bounds$sigma)
  for (a in names(bounds)) {
    res[[paste0(a, "_lower")]] <- bounds[[a]][, 1]
    res[[paste0(a, "_upper")]] <- bounds[[a]][, 2]
  }
  if (interval == "profile" && length(notes)) attr(res, "notes") <- notes
  res
}

# Profile intervals of the linear predictors x' b_a at the rows x of X: with
# the constant column j0 of block a, eta = x' b_a = gamma becomes the
# coefficient of a column of ones when the other columns are moved to
# X_a[, -j0] - x[-j0], so its profile is that of one coefficient.
# The ends are solved directly for the linear constraint x' b_a
# (linear_constraint()); only where the solver leaves a side open (next to
# the shape's bound) is the row refitted as described.
predictor_profiles <- function(fit, X, se, level) {
  d <- likelihood_data(fit_data(fit))
  theta <- unname(fit$coefficients)
  blocks <- coef_blocks(fit$n_par)
  crit <- stats::qchisq(level, 1)
  notes <- character(0)
  prob <- pp_problem(d$X, d$y, d$threshold, d$npy, d$xi_min, penalty = d$penalty)
  ends <- fit_ends(fit, prob, crit)
  out <- lapply(c(mu = "mu", sigma = "sigma", xi = "xi"), function(a) {
    Xa <- d$X[[a]]
    j0 <- unname(which(constant_columns(Xa) & Xa[1L, ] != 0))
    bounds <- matrix(NA_real_, nrow(X[[a]]), 2L)
    idx <- blocks[[a]]
    offsets <- rep_len(design_offset(X[[a]]), nrow(X[[a]]))
    trail <- NULL
    open <- rep(TRUE, nrow(X[[a]]))
    if (!is.null(ends)) {
      for (i in seq_len(nrow(X[[a]]))) {
        coefs <- numeric(length(theta))
        coefs[idx] <- unname(X[[a]][i, ])
        iv <- interval_ends(ends, linear_constraint(prob, coefs), crit, trail)
        trail <- iv$trail
        if (!all(iv$solved)) next
        open[[i]] <- FALSE
        bounds[i, ] <- c(iv$lower, iv$upper) + offsets[[i]]
        if (length(iv$notes)) notes <<- c(notes, sprintf("%s at row %d, %s", a, i, iv$notes))
      }
    }
    if (!any(open)) return(bounds)
    if (!is.null(ends$adjusted_objective)) {
      # (the refits below know only the unadjusted likelihood)
      notes <<- c(notes, sprintf("no cluster-adjusted profile interval for %s at row %d", a,
                                 which(open)))
      return(bounds)
    }
    if (length(j0) != 1L) {
      notes <<- c(notes, sprintf("no profile interval for %s: its formula has no intercept", a))
      return(bounds)
    }
    c0 <- Xa[[1L, j0]]
    for (i in which(open)) {
      x <- unname(X[[a]][i, ])
      if (!isTRUE(all.equal(x[[j0]], c0))) {
        notes <<- c(notes, sprintf("no profile interval for %s at row %d", a, i))
        next
      }
      dd <- d
      dd$X[[a]] <- Xa
      dd$X[[a]][, -j0] <- Xa[, -j0, drop = FALSE] - rep(x[-j0], each = nrow(Xa))
      dd$X[[a]][, j0] <- 1
      th <- theta
      th[idx[[j0]]] <- sum(x * theta[idx])
      se_all <- rep(NA_real_, length(theta))
      se_all[idx[[j0]]] <- se[[a]][[i]]
      base <- coef_profile_base(dd, th, se_all, crit)
      iv <- coef_interval(base, idx[[j0]], crit)
      # the interval is that of x' b; the row's offset is known
      bounds[i, ] <- c(iv$lower, iv$upper) + offsets[[i]]
      if (length(iv$notes)) notes <<- c(notes, sprintf("%s at row %d, %s", a, i, iv$notes))
    }
    bounds
  })
  attr(out, "notes") <- notes
  out
}

# The calendar years of the rows of `newdata` when the fit took its times
# from a column that `newdata` has too and no `blocks` are given; else NULL.
newdata_years <- function(fit, newdata, blocks) {
  column <- fit$timeline$column
  if (!is.null(blocks) || is.null(column) || !column %in% names(newdata)) return(NULL)
  parse_time(newdata[[column]], nrow(newdata), paste0("newdata$", column), unique = FALSE)
}
