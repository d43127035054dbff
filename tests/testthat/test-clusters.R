# decluster() and extremal_index(): clusters against an observation-by-
# observation walk, the intervals estimator against hand-computed values and a
# process with known extremal index, the bootstrap against explicitly rebuilt
# sequences.

test_that("decluster keeps the first maximum of each cluster (hand-worked series)", {
  y <- c(5, 1, 6, 7, 1, 1, 8, NA, 9, 2, 9, 9, 1)
  # run 1: {1} {3,4} {7} | NA | {9} {11,12};  run 2: {1,3,4} {7} | NA | {9,11,12}
  d1 <- decluster(y, 4, run = 1)
  expect_equal(attr(d1, "cluster"), c(1, NA, 2, 2, NA, NA, 3, NA, 4, NA, 5, 5, NA))
  expect_equal(as.numeric(d1), c(5, 1, 4, 7, 1, 1, 8, NA, 9, 2, 9, 4, 1))
  d2 <- decluster(y, 4, run = 2)
  expect_equal(attr(d2, "cluster"), c(1, NA, 1, 1, NA, NA, 2, NA, 3, NA, 3, 3, NA))
  expect_equal(as.numeric(d2), c(4, 1, 4, 7, 1, 1, 8, NA, 9, 2, 4, 4, 1))
  expect_identical(attributes(d2)[c("threshold", "run", "n_clusters", "n_exceed")],
                   list(threshold = 4, run = 2L, n_clusters = 3L, n_exceed = 7L))
  expect_s3_class(d2, c("pp_declustered", "numeric"), exact = TRUE)
})

test_that("decluster agrees with a walk through the series", {
  set.seed(42)
  n <- 300
  y <- round(rexp(n), 1)
  y[sample(n, 25)] <- NA
  u_each <- 1 + 0.5 * sin(seq_len(n) / 10)
  cases <- expand.grid(run = c(1, 2, 5), per_obs = c(FALSE, TRUE))
  for (i in seq_len(nrow(cases))) {
    run <- cases$run[i]
    u <- if (cases$per_obs[i]) u_each else 1.2
    d <- decluster(y, u, run = run)
    ids <- ref_cluster_ids(y, u, run)
    info <- sprintf("run %d, per-observation threshold %s", run, cases$per_obs[i])
    expect_equal(attr(d, "cluster"), ids, info = info)
    expect_equal(as.numeric(d), ref_decluster(y, u, run), info = info)
    expect_equal(attr(d, "n_clusters"), max(ids, na.rm = TRUE), info = info)
    expect_equal(attr(d, "n_exceed"), sum(!is.na(ids)), info = info)
    expect_identical(attr(d, "threshold"), u, info = info)
    # every cluster keeps exactly one exceedance
    expect_equal(sum(d > rep_len(u, n), na.rm = TRUE), max(ids, na.rm = TRUE), info = info)
  }
})

test_that("a declustered series prints a summary and turns plain when changed", {
  d <- decluster(rain, 30, run = 2)
  n_clusters <- max(ref_cluster_ids(rain, 30, 2), na.rm = TRUE)
  expect_output(print(d), sprintf("17531 observations, threshold 30.*152 exceedances in %d clusters.*%s",
                                  n_clusters, format(n_clusters / 152, digits = 4)))
  plain <- as.numeric(d)
  expect_null(attributes(plain))
  changed <- list(d[1:5], d + 1, 2 * d, -d, d > 30, log1p(d), round(d), replace(d, 1, 0))
  for (x in changed) {
    expect_null(attr(x, "cluster"))
    expect_false(inherits(x, "pp_declustered"))
  }
  expect_equal(d[10:12], plain[10:12])
  expect_equal(d * 2, plain * 2)
})

test_that("pp_fit takes a declustered series and fits the cluster maxima", {
  d <- decluster(rain, 30)
  fit <- pp_fit(d, threshold = 30, npy = 365)
  expect_equal(fit$n_exceed, attr(d, "n_clusters"))
  expect_equal(nobs(fit), length(rain))
  expect_equal(coef(fit), coef(pp_fit(as.numeric(d), threshold = 30, npy = 365)))
})

test_that("pp_fit refuses a declustered series of another package, naming its class", {
  # what another package's decluster() returns: numbers with its own class
  foreign <- structure(pmin(rain, 30), class = "declustered", threshold = 30)
  expect_error(pp_fit(foreign, threshold = 30, npy = 365),
               "class \"declustered\" made by another package's decluster(), which masks",
               fixed = TRUE)
})

test_that("the intervals estimator matches hand-computed values", {
  # positions of the exceedances, their times T and the estimate by hand
  cases <- list(
    # all T <= 2: 2 (sum T)^2 / ((N - 1) sum T^2) = 2 * 36 / (4 * 10) = 1.8, capped
    list(pos = c(1, 2, 4, 5, 7), theta = 1, run = 1),
    # all T = 1: 2 * 4^2 / (4 * 4) = 2, capped (the factorial form is 0/0)
    list(pos = 4:8, theta = 1, run = 1),
    # T = 1, 1, 5: 2 * 4^2 / (3 * 12) = 8/9; N = 4, C = floor(32/9) + 1 = 4 = N
    list(pos = c(3, 4, 5, 10), theta = 8 / 9, run = 1),
    # T = 1, 4, 1, 1, 1, 6: 2 * 8^2 / (6 * 26) = 32/39; C = floor(224/39) + 1 = 6,
    # the 6th longest time is 1
    list(pos = c(1, 2, 6, 7, 8, 9, 15), theta = 32 / 39, run = 1),
    # T = 1,1,20,1,1,20,1,1,20,2,1: 2 * 58^2 / (11 * 1026); C = 8, ties at 1
    list(pos = cumsum(c(1, 1, 1, 20, 1, 1, 20, 1, 1, 20, 2, 1)),
         theta = 2 * 58^2 / (11 * 1026), run = 1),
    # T = 1, 4, 50, 6, 2, 3, 50, 50, 1, 6, 4: 2 * 166^2 / (11 * 7110);
    # C = floor(8.46) + 1 = 9, the 9th longest time is 2 (the 8th is 3): 9 clusters
    list(pos = cumsum(c(1, 1, 4, 50, 6, 2, 3, 50, 50, 1, 6, 4)),
         theta = 2 * 166^2 / (11 * 7110), run = 2),
    # T = 2, 30, 2, 2, 30, 3, 2, 30: 2 * 93^2 / (8 * 2438); C = floor(7.98) + 1 = 8,
    # the 8th longest time is 2, tied with the 5th to 7th: 5 clusters
    list(pos = cumsum(c(5, 2, 30, 2, 2, 30, 3, 2, 30)),
         theta = 2 * 93^2 / (8 * 2438), run = 2)
  )
  for (case in cases) {
    y <- numeric(max(case$pos) + 3)
    y[case$pos] <- 10
    e <- extremal_index(y, 5)
    times <- diff(case$pos)
    expect_equal(e$theta, case$theta, info = toString(case$pos))
    expect_equal(e$theta, ref_intervals_theta(times))
    expect_equal(e$run, case$run, info = toString(case$pos))
    expect_equal(e$run, ref_run_length(times, e$theta))
    expect_equal(e$n_clusters, 1 + sum(times > e$run))
    expect_equal(e$n_exceed, length(case$pos))
  }
})

test_that("the intervals estimator recovers the extremal index of a max-AR process", {
  # Over 400 simulated series of n = 20000 at the 0.98 quantile (about 400
  # exceedances) the estimate had sd 0.041 for a = 0.5 (mean 0.498) and its
  # 0.5% quantile was 0.88 for independent series (a = 0): the tolerances
  # below are about 3.5 sd.
  set.seed(7)
  x <- max_ar(20000, 0.5)
  e <- extremal_index(x, quantile(x, 0.98))
  expect_lt(abs(e$theta - 0.5), 0.15)
  # the runs estimator with the suggested run length sees the same clusters
  r <- extremal_index(x, quantile(x, 0.98), method = "runs", run = e$run)
  expect_equal(r$n_clusters, e$n_clusters)

  z <- -1 / log(runif(20000))
  expect_gt(extremal_index(z, quantile(z, 0.98))$theta, 0.85)
})

test_that("the runs estimator is clusters over exceedances, missing values breaking clusters", {
  y <- c(5, 1, 6, 7, 1, 1, 8, NA, 9, 2, 9, 9, 1)
  for (run in 1:3) {
    ids <- ref_cluster_ids(y, 4, run)
    e <- extremal_index(y, 4, method = "runs", run = run)
    expect_equal(e$theta, max(ids, na.rm = TRUE) / sum(!is.na(ids)))
    expect_equal(e$run, run)
  }
  # intervals: the time 7 -> 9 spans the missing value and is no time: T = 2, 1, 3, 2, 1
  expect_equal(extremal_index(y, 4)$theta, ref_intervals_theta(c(2, 1, 3, 2, 1)))
})

test_that("a gap ends a cluster: the estimators are those of the record's parts, pooled", {
  # a clustered record (theta = 0.5) with a long gap, as missing values and as
  # absent days; the reference cuts the record at its gaps in plain R
  set.seed(11)
  x <- max_ar(6000, 0.5)
  u <- quantile(x, 0.96)
  x[1500:4000] <- NA
  x[5000:5002] <- NA
  times <- ref_part_times(x, u)
  parts <- 3
  e <- extremal_index(x, u)
  expect_equal(e$theta, ref_intervals_theta(times))
  expect_equal(e$run, ref_run_length(times, e$theta, parts))
  expect_equal(e$n_clusters, parts + sum(times > e$run))
  # the gap leaves the estimate near that of the whole record; counting the
  # time across the gap as one time (the old way) pulls it far down
  expect_lt(abs(e$theta - 0.5), 0.15)
  expect_lt(ref_intervals_theta(diff(which(!is.na(x) & x > u))), e$theta - 0.1)

  day <- as.Date("1950-01-01") + seq_along(x) - 1
  kept <- !is.na(x)
  by_date <- extremal_index(x[kept], u, time = day[kept])
  expect_equal(by_date[c("theta", "run", "n_clusters")], e[c("theta", "run", "n_clusters")])
  # runs declustering with the suggested run: its clusters are the intervals'
  d <- decluster(x[kept], u, run = e$run, time = day[kept])
  expect_equal(attr(d, "n_clusters"), e$n_clusters)
  expect_equal(attr(d, "cluster"), ref_cluster_ids(x, u, e$run)[kept])

  # the bootstrap draws only times within the parts: its replicates are
  # reproducible and stay within [0, 1]
  set.seed(2)
  b1 <- extremal_index(x, u, R = 200)$interval
  set.seed(2)
  expect_identical(extremal_index(x, u, R = 200)$interval, b1)
  expect_true(b1[[1]] < e$theta && e$theta < b1[[2]])

  only_gaps <- c(5, NA, 6, NA, 7)
  expect_error(extremal_index(only_gaps, 4), "missing data between them")
})

test_that("the bootstrap interval matches explicitly rebuilt sequences and is reproducible", {
  set.seed(3)
  x <- max_ar(3000, 0.6)
  u <- quantile(x, 0.95)
  times <- diff(which(x > u))
  for (method in c("intervals", "runs")) {
    run <- if (method == "runs") 3 else 1
    set.seed(99)
    e <- extremal_index(x, u, method = method, run = run, R = 200, level = 0.9)
    set.seed(99)
    again <- extremal_index(x, u, method = method, run = run, R = 200, level = 0.9)
    expect_identical(e, again)
    set.seed(99)
    ref <- ref_bootstrap_theta(times, e$run, 200, method)
    expect_equal(e$interval, c(lower = quantile(ref, 0.05, names = FALSE),
                               upper = quantile(ref, 0.95, names = FALSE)), info = method)
    expect_true(e$interval[["lower"]] <= e$theta && e$theta <= e$interval[["upper"]],
                info = method)
    expect_equal(c(e$R, e$level), c(200, 0.9))
  }
  expect_output(print(e), "90% bootstrap interval \\(200 replicates\\)")
  expect_null(extremal_index(x, u)$interval)
})

test_that("bad input gives clear errors", {
  y <- c(1, 5, 9, 2, 8, NA, 7)
  cases <- list(
    list(quote(decluster("a", 1)), "`y` must be a non-empty numeric vector"),
    list(quote(decluster(y, 4, run = 0)), "`run` must be a single whole number >= 1"),
    list(quote(decluster(y, 4, run = 1.5)), "`run` must be a single whole number >= 1"),
    list(quote(decluster(y, c(1, 2))), "length 1 or length\\(y\\) = 7"),
    list(quote(decluster(y)), "`threshold` is missing"),
    list(quote(decluster(y, 10)), "no observation exceeds the threshold"),
    list(quote(extremal_index(list(1, 2), 1)), "`y` must be a non-empty numeric vector"),
    list(quote(extremal_index(y, 8)), "1 exceedance\\(s\\) of the threshold; .* at least 2"),
    list(quote(extremal_index(y, 4, method = "runs", run = 0)), "`run`"),
    list(quote(extremal_index(y, 4, R = -1)), "`R` must be a single whole number >= 0"),
    list(quote(extremal_index(y, 4, R = 10, level = 2)), "`level`"),
    list(quote(extremal_index(y, 4, method = "blocks")), "'arg' should be one of")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})
