# parallel_map(), the one map of the fits by site, by grid cell and of the
# threshold bootstrap: each task's random numbers come from its own stream,
# fixed by set.seed() alone, so results do not depend on the plan, the
# number of workers or the chunks.

skip_if_not_installed("future.apply")

# Two worker processes for the whole file (starting them is most of the
# cost of these tests), stopped when the file is done.
workers <- parallel::makePSOCKcluster(2L)
withr::defer(parallel::stopCluster(workers), testthat::teardown_env())

# Each of the functions `runs` under each future plan in turn (sequential,
# then the 2 workers), the plan restored afterwards; all the results in one
# list.
on_plans <- function(runs) {
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  sequential <- lapply(runs, function(run) run())
  future::plan(future::cluster, workers = workers)
  c(sequential, lapply(runs, function(run) run()))
}

test_that("a task's random numbers depend on the seed alone, not on where it runs", {
  draw <- function(i, n) c(i, stats::runif(n))
  old_kind <- RNGkind()
  on.exit(RNGkind(old_kind[[1]], old_kind[[2]], old_kind[[3]]), add = TRUE)
  run <- function(kind, ...) {
    RNGkind(kind)
    set.seed(7)
    out <- qelvorn:::parallel_map(1:5, draw, n = 3, ...)
    list(out = out, after = stats::runif(1), kind = RNGkind()[[1]])
  }
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) {
    here <- run(kind, use_futures = FALSE)
    runs <- on_plans(list(function() run(kind), function() run(kind, chunk_size = 1)))
    for (other in runs) expect_identical(other, here, info = kind)
    # the streams of future.apply's own seeding, an independent route
    set.seed(7)
    expect_identical(here$out, future.apply::future_lapply(1:5, draw, n = 3, future.seed = TRUE),
                     info = kind)
    expect_false(any(duplicated(lapply(here$out, `[`, -1))))
    # the caller's stream moved on by one draw, its kind unchanged
    set.seed(7)
    expect_identical(here$after, stats::runif(2)[[2]], info = kind)
    expect_identical(here$kind, kind)
  }
})

test_that("fits by site with a random threshold are the same on any plan and chunks", {
  set.seed(3)
  d <- data.frame(station = rep(c("a", "b", "c"), each = 1000),
                  rain = 10 + 3 * stats::rexp(3000))
  jittered <- function(y) stats::quantile(y, 0.95, names = FALSE) + stats::runif(1, 0, 0.5)
  run <- function(...) {
    set.seed(11)
    suppressWarnings(pp_fit_sites(d, "station", "rain", jittered, npy = 365, ...))
  }
  runs <- on_plans(list(run, function() run(chunk_size = 1)))
  for (other in runs[-1]) expect_identical(other, runs[[1]])
  # site i's threshold from stream i of future.apply's seeding
  set.seed(11)
  u <- future.apply::future_lapply(split(d$rain, d$station), jittered, future.seed = TRUE)
  expect_identical(runs[[1]]$threshold, unname(unlist(u)))
  fit_b <- suppressWarnings(pp_fit(d$rain[d$station == "b"], u[["b"]], npy = 365))
  expect_identical(unname(unlist(runs[[1]][2, c("mu:(Intercept)", "sigma:(Intercept)",
                                                  "xi:(Intercept)")])),
                   unname(coef(fit_b)))
})

test_that("grid cells number their streams across chunks", {
  skip_if_not_installed("terra")
  set.seed(4)
  r <- terra::rast(nrows = 2, ncols = 3, nlyrs = 800, xmin = 0, xmax = 3, ymin = 0, ymax = 2)
  y <- matrix(10 + 3 * stats::rexp(6 * 800), 6)
  y[2, ] <- NA   # a cell without values takes no stream
  terra::values(r) <- y
  jittered <- function(y) stats::quantile(y, 0.95, na.rm = TRUE, names = FALSE) +
    stats::runif(1, 0, 0.5)
  # (without the test's environment, which the workers would be sent)
  environment(jittered) <- baseenv()
  run <- function(chunk_cells) {
    set.seed(12)
    terra::values(suppressWarnings(pp_fit_grid(r, jittered, npy = 365,
                                               chunk_cells = chunk_cells)))
  }
  runs <- on_plans(list(function() run(NULL), function() run(3)))
  for (other in runs[-1]) expect_identical(other, runs[[1]])
  # the threshold function is tried once on the first cell, in the caller's
  # stream after its one draw; the five cells with values get streams 1..5
  set.seed(12)
  u <- future.apply::future_lapply(lapply(c(1, 3:6), function(i) y[i, ]), jittered,
                                   future.seed = TRUE)
  expect_identical(runs[[1]][c(1, 3:6), "threshold"], unlist(u))
})

test_that("the threshold bootstrap gives the same interval on any plan", {
  set.seed(31)
  # generalised Pareto excesses (scale 0.5, shape 0.1) above uniform values
  y <- c(stats::runif(200, 0.5, 1), 1 + 0.5 * expm1(-0.1 * log(stats::runif(800))) / 0.1)
  sel <- select_quietly(y, npy = 100, probs = seq(0, 0.8, by = 0.2), B = 10)
  run <- function() {
    set.seed(5)
    threshold_bootstrap_levels(sel, c(10, 100), R = 6, draws = 2)
  }
  runs <- on_plans(list(run))
  expect_identical(runs[[2]], runs[[1]])
  expect_equal(dim(attr(runs[[1]], "resample_levels")), c(2, 6 * 2))
})
