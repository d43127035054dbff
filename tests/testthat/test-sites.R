# pp_fit_sites(): one row per site, equal to separate pp_fit() calls, on any
# future backend.

skip_if_not_installed("future.apply")

# Four sites of two years of daily data from the point-process model with
# a location trend; site "c" has no observation at all, so its fit fails.
# By inversion, y = mu + sigma ((-npy log U)^(-xi) - 1) / xi has distribution
# G^(1/npy), G the GEV distribution, as the model's observations do.
sites_fixture <- function() {
  set.seed(7)
  one <- function(site, mu0, trend) {
    n <- 2 * 365
    year <- (seq_len(n) - 1) %/% 365
    mu <- mu0 + trend * year
    data.frame(station = site, year = year,
               rain = mu + 5 * expm1(-0.1 * log(-365 * log(stats::runif(n)))) / 0.1,
               u = mu0 - 10)
  }
  d <- rbind(one("a", 30, 0.5), one("b", 28, -0.5), one("c", 30, 0), one("d", 32, 1))
  d$rain[d$station == "c"] <- NA
  d
}

# The value of expr and the messages of every warning it gave.
with_warnings <- function(expr) {
  warned <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = warned)
}

# The fit of one site made directly.  (pp_fit() looks its threshold up in
# `data` first, so the local name must not be a column.)
# The small fixture draws the weak-fit warning, which `quiet` silences.
site_fit <- function(d, site, threshold, npy = 365, ..., quiet = TRUE) {
  sub <- d[d$station == site, ]
  site_u <- if (is.function(threshold)) threshold(sub$rain) else
    if (is.character(threshold)) sub[[threshold]] else threshold
  fit <- function() pp_fit(sub$rain, threshold = site_u, npy = npy, data = sub, ...)
  if (quiet) suppressWarnings(fit(), classes = "pp_weak_fit") else fit()
}

test_that("each site's row equals a separate pp_fit, whatever the threshold", {
  d <- sites_fixture()
  thresholds <- list(column = "u", number = 17,
                     "function" = function(y) stats::quantile(y, 0.95, na.rm = TRUE))
  for (kind in names(thresholds)) {
    # not `u`: a bare name is looked up among the columns first
    thr <- thresholds[[kind]]
    run <- with_warnings(pp_fit_sites(d, "station", "rain", threshold = thr, npy = 365,
                                      location = ~ year))
    res <- run$value
    expect_identical(res$station, c("a", "b", "c", "d"), info = kind)
    expect_identical(run$warnings, paste(
      "pp_fit_sites: 1 of 4 sites have no estimates; the first, site \"c\":",
      "no complete observations"), info = kind)
    for (s in c("a", "b", "d")) {
      direct <- with_warnings(site_fit(d, s, thr, location = ~ year, quiet = FALSE))
      fit <- direct$value
      row <- res[res$station == s, ]
      est <- coef(fit)
      expect_identical(unlist(row[names(est)]), est, info = kind)
      expect_identical(unlist(row[paste0("se:", names(est))]),
                       stats::setNames(sqrt(diag(vcov(fit))), paste0("se:", names(est))),
                       info = kind)
      expect_identical(row$loglik, as.numeric(logLik(fit)), info = kind)
      expect_identical(c(row$nobs, row$n_exceed, row$convergence),
                       c(nobs(fit), fit$n_exceed, fit$convergence$code), info = kind)
      expect_identical(row$status, "ok")
      expect_identical(row$message, paste(c(fit$convergence$message, direct$warnings),
                                          collapse = "; "))
    }
    bad <- res[res$station == "c", ]
    expect_identical(bad$status, "error")
    expect_identical(bad$message,
                     tryCatch(site_fit(d, "c", thr, location = ~ year), error = conditionMessage))
    expect_true(all(is.na(unlist(bad[c("convergence", "loglik", "mu:(Intercept)",
                                       "se:mu:year")]))))
  }
  # the threshold the function gave is reported
  expect_identical(res$threshold[1], unname(thresholds[["function"]](d$rain[d$station == "a"])))
  # one threshold per row is a column by another name
  by_column <- suppressWarnings(pp_fit_sites(d, "station", "rain", "u", npy = 365))
  expect_identical(suppressWarnings(pp_fit_sites(d, "station", "rain", d$u, npy = 365)),
                   by_column)
})

test_that("return levels are those of return_levels(), the last year for a trend", {
  d <- sites_fixture()
  d <- d[d$station != "c", ]
  periods <- c(10, 100)
  cols <- function(res, s) {
    row <- res[res$station == s, ]
    matrix(unlist(row[grep("rl:", names(row), fixed = TRUE)]), ncol = 4)
  }
  flat <- pp_fit_sites(d, "station", "rain", "u", npy = 365, periods = periods, level = 0.9)
  trend <- pp_fit_sites(d, "station", "rain", "u", npy = 365, location = ~ year,
                        periods = periods)
  for (s in c("a", "b", "d")) {
    rl <- return_levels(site_fit(d, s, "u"), periods, level = 0.9)
    expect_identical(cols(flat, s), unname(as.matrix(rl[c("level", "se", "lower", "upper")])))
    fit <- site_fit(d, s, "u", location = ~ year)
    rl <- return_levels(fit, periods)
    last <- rl[rl$block == max(rl$block), ]
    got <- cols(trend, s)
    expect_equal(got[, 1:2], unname(as.matrix(last[c("level", "se")])), tolerance = 1e-10)
    # only the last year is profiled here, after the earlier years there:
    # the upper ends agree; the lower ends there may be lost by a search
    # started from the previous year, so here they must only be finite
    expect_equal(got[, 4], last$upper, tolerance = 1e-6)
    expect_true(all(is.finite(got[, 3]) & got[, 3] < got[, 1]))
  }
  expect_identical(flat$rl_block, rep(NA_integer_, 3))
  expect_identical(trend$rl_block, rep(2L, 3))
  # with a non-whole npy, year k holds the rows i with floor((i - 1) / npy) = k - 1
  odd <- pp_fit_sites(d, "station", "rain", "u", npy = 365.25, location = ~ year,
                      periods = periods)
  rl <- return_levels(site_fit(d, "a", "u", npy = 365.25, location = ~ year), periods,
                      interval = "delta")
  last <- rl[rl$block == max(rl$block), ]
  expect_equal(cols(odd, "a")[, 1:2], unname(as.matrix(last[c("level", "se")])),
               tolerance = 1e-10)
})

test_that("results and progress do not depend on the backend or the chunks", {
  skip_if_not_installed("progressr")
  d <- sites_fixture()
  old_options <- options(progressr.enable = TRUE)
  on.exit(options(old_options), add = TRUE)
  run <- function(...) {
    updates <- 0L
    out <- withCallingHandlers(
      with_warnings(pp_fit_sites(d, "station", "rain", "u", npy = 365, location = ~ year,
                                 periods = 50, ...)),
      progression = function(p) if (identical(p$type, "update")) updates <<- updates + 1L)
    c(out, updates = updates)
  }
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  one <- run()
  by_site <- run(chunk_size = 1)
  future::plan(future::multisession, workers = 2)
  two <- run()
  future::plan(future::sequential)
  for (other in list(by_site, two)) {
    expect_identical(other$value, one$value)
    # the one warning is the failed site's: no random-number check fires
    expect_identical(other$warnings, one$warnings)
    expect_identical(other$updates, 4L)
  }
  expect_length(one$warnings, 1L)
})

test_that("a fit that does not converge gives its reason and no estimates", {
  d <- sites_fixture()
  d <- d[d$station %in% c("a", "b"), ]
  # tol = 0: no Newton decrement is small enough, so the iteration limit ends it
  run <- with_warnings(pp_fit_sites(d, "station", "rain", 20, npy = 365,
                                    control = list(maxit = 1, tol = 0)))
  ref <- suppressWarnings(site_fit(d, "a", 20, control = list(maxit = 1, tol = 0)))
  expect_true(ref$convergence$code != 0L)
  row <- run$value[1, ]
  expect_identical(row$status, "not converged")
  expect_identical(row$convergence, ref$convergence$code)
  # followed by the weak-fit warning of the small record
  expect_match(row$message, paste0("^", ref$convergence$message, "; pp_fit: only 18"))
  expect_true(all(is.na(unlist(row[c("loglik", names(coef(ref)))]))))
  expect_match(run$warnings, "2 of 2 sites have no estimates")
})

test_that("sites come as a column or a vector, keep their type and order", {
  d <- sites_fixture()
  d <- d[d$station != "c", ]
  # a factor with an unused level, in non-alphabetical level order
  f <- factor(d$station, levels = c("zz", "d", "b", "a"))
  res <- pp_fit_sites(d, f, "rain", "u", npy = 365)
  expect_identical(res$site, factor(c("d", "b", "a"), levels = c("d", "b", "a")))
  expect_identical(res[["mu:(Intercept)"]][3], coef(site_fit(d, "a", "u"))[[1]])
  d$id <- match(d$station, c("d", "a", "b")) * 10L
  expect_identical(pp_fit_sites(d, "id", "rain", "u", npy = 365)$id, c(10L, 20L, 30L))
})

test_that("coefficients a site lacks are NA, and formula constants travel", {
  d <- sites_fixture()
  d <- d[d$station != "c", ]
  # the second year is "late" at sites a and d, "mid" at site b
  d$era <- factor(ifelse(d$year == 0, "early", ifelse(d$station == "b", "mid", "late")))
  origin <- 1                        # a constant of the formula, not a column
  res <- pp_fit_sites(d, "station", "rain", "u", npy = 365,
                      location = ~ era, scale = ~ I(year - origin))
  expect_identical(is.na(res[["mu:eralate"]]), c(FALSE, TRUE, FALSE))
  expect_identical(is.na(res[["se:mu:eramid"]]), c(TRUE, FALSE, TRUE))
  ref <- site_fit(d, "a", "u", location = ~ era, scale = ~ I(year - origin))
  expect_identical(unlist(res[1, names(coef(ref))]), coef(ref))
})

test_that("bad arguments stop before any fit with a clear error", {
  d <- sites_fixture()
  per_row <- d$year
  cases <- list(
    list(list(site = "nope"), "`site` = \"nope\" is not a column of `data`"),
    list(list(site = 1:3), "`site` must name a column"),
    list(list(y = "station"), "`y` must be a numeric column"),
    list(list(y = "rian"), "`y` = \"rian\" is not a column of `data`; did you mean `rain`?"),
    list(list(threshold = "nope"), "`threshold` = \"nope\" is not a column of `data`"),
    list(list(threshold = c(1, 2)), "`threshold` must be a column of `data`"),
    list(list(time = "station"), "`time` is text that is not an ISO date \\(row 1 is \"a\"\\)"),
    list(list(time = as.complex(seq_len(nrow(d)))), "`time` must be a Date, a POSIXct or a vector of decimal years"),
    list(list(interval = "wald"), "'arg' should be one of"),
    list(list(npy = 0), "`npy` must be a single positive"),
    list(list(location = ~ nope), "`nope` in the location formula is neither"),
    list(list(scale = ~ per_row), "`per_row` in the scale formula has one value per row"),
    list(list(shape = "~ 1"), "`shape` must be a one-sided formula"),
    list(list(periods = 1), "greater than 1"),
    list(list(periods = 10, level = 2), "`level` must be a single number"),
    list(list(chunk_size = 0), "`chunk_size` must be NULL"),
    list(list(contol = list(maxit = 5)), "must be named arguments of pp_fit")
  )
  good <- list(data = d, site = "station", y = "rain", threshold = 20, npy = 365)
  for (cs in cases) {
    expect_error(do.call(pp_fit_sites, utils::modifyList(good, cs[[1]])), cs[[2]],
                 info = cs[[2]])
  }
  d$station[5] <- NA
  expect_error(pp_fit_sites(d, "station", "rain", 20, 365), "`site` has missing values")
})

test_that("all sites failing still give the table, with every status and reason", {
  d <- sites_fixture()
  run <- with_warnings(pp_fit_sites(d, "station", "rain", threshold = 1000, npy = 365,
                                    periods = 10))
  expect_identical(run$value$status, rep("error", 4))
  expect_identical(run$value$message[1:2], rep("no observation exceeds the threshold", 2))
  expect_identical(run$value$rl_block, rep(NA_integer_, 4))
  expect_match(run$warnings, "4 of 4 sites have no estimates")
  failing <- with_warnings(pp_fit_sites(d, "station", "rain", npy = 365,
                                        threshold = function(y) stop("no threshold")))
  expect_identical(failing$value$message, rep("no threshold", 4))
})

# The level z of a block with covariate x at the fit's coefficients:
# exp(-scale sum_j t_j(z) / npy) = 1 - 1/T, scale = expected / present rows.
site_block_level <- function(fit, x, T, scale = 1) {
  cf <- unname(coef(fit))
  ref_block_level(T, cf[1] + cf[2] * x, exp(cf[3]), cf[4], fit$npy / scale)
}

# Two sites of three years of daily data with a location trend.
dated_sites <- function() {
  set.seed(11)
  date <- seq(as.Date("2001-01-01"), as.Date("2003-12-31"), by = "day")
  year <- as.integer(format(date, "%Y")) - 2002
  one <- function(site, mu0) {
    data.frame(station = site, date = date, year = year, u = mu0 - 12,
               rain = ref_simulate(length(date), mu0 + 0.5 * year, 4, 0.1, 365.25))
  }
  rbind(one("a", 30), one("b", 28))
}

test_that("a site's level belongs to the block rl_block names, with or without dates", {
  d <- dated_sites()
  # the end of site a's record is missing: its last year keeps rows 731-1060
  d$rain[d$station == "a"][1061:1095] <- NA
  res <- pp_fit_sites(d, "station", "rain", "u", npy = 365, location = ~ year,
                      periods = 50, interval = "delta")
  expect_identical(res$rl_block, c(3L, 3L))
  a <- d[d$station == "a", ]
  fit <- site_fit(d, "a", "u", location = ~ year)
  expect_equal(res$`rl:50`[1], site_block_level(fit, a$year[731:1060], 50), tolerance = 1e-8)
  expect_equal(res$`lower:rl:50`, res$`rl:50` - qnorm(0.975) * res$`se:rl:50`)

  # dated: bare names, npy from the dates, calendar years; the dropped days
  # and missing values of 2003 count as its average day (the year is one
  # year of its present rows)
  d <- d[-(1000:1020), ]
  dated <- pp_fit_sites(d, station, rain, threshold = u, location = ~ year, time = date,
                        periods = 50, interval = "delta")
  expect_identical(dated$rl_block, c(2003L, 2003L))
  a <- d[d$station == "a", ]
  fit <- pp_fit(rain, threshold = u, data = a, location = ~ year, time = date)
  expect_identical(fit$npy, 365.25)
  expect_identical(dated[["mu:year"]][1], coef(fit)[["mu:year"]])
  in_2003 <- format(a$date, "%Y") == "2003"
  expect_equal(dated$`rl:50`[1],
               site_block_level(fit, a$year[in_2003], 50, scale = fit$npy / sum(in_2003)),
               tolerance = 1e-8)
})

test_that("the last block of a site is the last of return_levels' blocks, found alone", {
  # trailing partial years, missing rows at the end or inside, npy not whole
  set.seed(2)
  cases <- list(list(n = 1000, npy = 365, na = integer(0)),
                list(n = 1095, npy = 365, na = 1061:1095),
                list(n = 1100, npy = 365, na = c(5:40, 1090:1100)),
                list(n = 800, npy = 182.625, na = 700:731))
  periods <- c(10, 100)
  request <- list(periods = periods, level = 0.95, interval = "delta", stationary = FALSE)
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    d <- data.frame(year = seq_len(cs$n) / cs$npy)
    d$y <- ref_simulate(cs$n, 20 + d$year, 3, 0.1, cs$npy)
    d$y[cs$na] <- NA
    fit <- pp_fit(y, threshold = unname(stats::quantile(d$y, 0.9, na.rm = TRUE)),
                  npy = cs$npy, data = d, location = ~ year)
    all <- return_levels(fit, periods, interval = "delta")
    last <- all[all$block == max(all$block), ]
    site <- qelvorn:::last_block_levels(fit, request)
    expect_identical(site[[2]], as.integer(max(all$block)), info = sprintf("case %d", k))
    expect_equal(unname(site[[1]]), c(last$level, last$se, last$lower, last$upper),
                 tolerance = 1e-12, info = sprintf("case %d", k))
    # the last whole year of the record, as plain R counts it
    year <- floor((seq_len(cs$n) - 1) / cs$npy)
    whole <- year < floor(cs$n / cs$npy)
    expect_identical(max(all$block), max(year[whole & !is.na(d$y)]) + 1,
                     info = sprintf("case %d", k))
  }
})

test_that("attribution columns are risk_ratio() of each site's own fit", {
  d <- sites_fixture()
  d <- d[d$station != "c", ]
  att <- list(z = function(y) max(y), factual = data.frame(year = 1),
              counterfactual = data.frame(year = 0))
  res <- pp_fit_sites(d, "station", "rain", "u", npy = 365, location = ~ year, attribution = att)
  expect_true(all(c("rr", "rr_lower", "rr_upper", "p1", "p0") %in% names(res)))
  for (s in c("a", "d")) {
    fit <- site_fit(d, s, "u", location = ~ year)
    rr <- risk_ratio(fit, max(d$rain[d$station == s]), att$factual, att$counterfactual)$table
    row <- res[res$station == s, ]
    expect_equal(unlist(row[c("rr", "rr_lower", "rr_upper", "p1", "p0")]),
                 unlist(rr[c("rr", "lower", "upper", "p1", "p0")]), tolerance = 1e-8,
                 ignore_attr = TRUE, info = s)
  }
  expect_error(pp_fit_sites(d, "station", "rain", "u", npy = 365, attribution = list(z = "a")),
               "`attribution\\$z`")
})
