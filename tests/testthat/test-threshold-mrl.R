# mean_residual_life(): mean excesses against plain sums, the default grid,
# the plot's arguments and the errors.

test_that("mean excesses and intervals match plain sums, missing values dropped", {
  y <- c(3.1, NA, 7.4, 0.2, 12.9, 5.5, NA, 9.8, 2.2, 15.0, 6.6, 4.4)
  u <- c(0, 2.2, 5, 6.6, 9.8)      # including thresholds equal to observations
  for (level in c(0.9, 0.95)) {
    m <- mean_residual_life(y, thresholds = rev(u), level = level)
    expected <- t(vapply(u, ref_mean_excess, numeric(5), y = y, level = level))
    expect_s3_class(m, "pp_mean_residual_life")
    expect_s3_class(m, "data.frame")
    expect_named(m, c("threshold", "mean_excess", "lower", "upper", "n_exceed"))
    expect_equal(as.matrix(m), expected, ignore_attr = TRUE)
  }
})

test_that("the default grid runs from the median to the last value with 10 exceedances", {
  # 1:60: 10 values exceed 50;  with ties at the top the 11th largest value
  # (100) is exceeded by nothing, and 50 is the last with 10 above it
  for (y in list(1:60, c(1:50, rep(100, 12)))) {
    m <- mean_residual_life(y)
    expect_equal(nrow(m), 100L)
    expect_equal(range(m$threshold), c(median(y), 50))
  }

  m <- mean_residual_life(rain)
  top <- max(Filter(function(v) sum(rain > v) >= 10, sort(unique(rain), decreasing = TRUE)[1:30]))
  expect_equal(range(m$threshold), c(median(rain), top))
  expect_gte(min(m$n_exceed), 10L)
  expect_equal(as.numeric(m[100, ]), ref_mean_excess(rain, top), ignore_attr = TRUE)
})

test_that("plot draws the mean excess, and the caller's arguments win", {
  m <- mean_residual_life(rain, thresholds = seq(10, 40, by = 5))
  pdf(NULL)
  on.exit(dev.off())
  plot(m, main = "x", ylim = c(0, 50), col = "red")
  expect_equal(par("usr")[3:4], c(0, 50) + c(-2, 2))   # 4% axis extension
  plot(m)
  expect_equal(par("usr")[3:4], range(m$lower, m$upper) + c(-1, 1) * 0.04 * diff(range(m$lower, m$upper)))
  expect_output(print(m), "7 thresholds from 10 to 40, 95% normal intervals")
})

test_that("the units of the data label both axes of the plots", {
  # the strings drawn, read from the recorded display list
  drawn_text <- function(draw) {
    pdf(NULL)
    on.exit(dev.off())
    dev.control("enable")
    draw()
    unlist(lapply(recordPlot()[[1]], function(op) Filter(is.character, op[[2]])))
  }
  m <- mean_residual_life(rain, thresholds = seq(10, 40, by = 5), units = "mm")
  expect_true(all(c("Threshold (mm)", "Mean excess (mm)") %in% drawn_text(function() plot(m))))
  expect_true("Mean excess" %in% drawn_text(function() plot(mean_residual_life(rain, seq(10, 40, by = 5)))))
  ts <- threshold_stability(rain, c(25, 30, 35), 365, units = "mm")
  expect_true("Threshold (mm)" %in% drawn_text(function() plot(ts)))
  expect_true("u" %in% drawn_text(function() plot(ts, xlab = "u")))
  expect_error(mean_residual_life(rain, units = 3), "`units`")
  expect_error(threshold_stability(rain, 30, 365, units = c("mm", "in")), "`units`")
})

test_that("bad input gives clear errors", {
  y <- c(1, 5, 9, 2, 8, NA, 7)
  cases <- list(
    list(quote(mean_residual_life("a")), "`y` must be a non-empty numeric vector"),
    list(quote(mean_residual_life(c(NA_real_, NA_real_))), "no non-missing values"),
    list(quote(mean_residual_life(c(1, Inf, 3))), "infinite"),
    list(quote(mean_residual_life(y, thresholds = c(2, 8.5, 8))),
         "fewer than 2 observations exceed the threshold\\(s\\) 8, 8.5;"),
    list(quote(mean_residual_life(y, thresholds = c(2, NA))), "finite numbers"),
    list(quote(mean_residual_life(y, thresholds = 2, level = 1)), "`level`"),
    list(quote(mean_residual_life(y, thresholds = 2, level = NA)), "`level`"),
    list(quote(mean_residual_life(y)), "give `thresholds`")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})
