# threshold_stability(): refits over a range of thresholds, warm-started.

test_that("each row equals a separate pp_fit at that threshold", {
  th <- c(25, 30, 35)
  ts <- threshold_stability(rain, th, 365)
  expect_s3_class(ts, "pp_threshold_stability")
  expect_identical(levels(ts$parameter),
                   c("mu:(Intercept)", "sigma:(Intercept)", "xi:(Intercept)"))
  for (u in th) {
    fit <- pp_fit(rain, u, 365)
    rows <- ts[ts$threshold == u, ]
    se <- sqrt(diag(vcov(fit)))
    # both are optima to a Newton decrement of 1e-10: 1e-4 standard errors
    expect_lt(max(abs(rows$estimate - coef(fit)) / se), 1e-4)
    expect_equal(rows$upper - rows$lower, unname(2 * qnorm(0.975) * se), tolerance = 1e-4)
    expect_identical(unique(rows$n_exceed), fit$n_exceed)
  }
})

test_that("covariates are allowed and a threshold whose fit fails gives NA and the reason", {
  year <- (seq_along(rain) - 1) / 365.25
  d <- data.frame(rain = rain, year = year)
  ts <- threshold_stability(rain, c(30, 80), 365, data = d, location = ~ year)
  ok <- ts[ts$threshold == 30, ]
  expect_equal(ok$estimate, unname(coef(pp_fit(rain, 30, 365, data = d, location = ~ year))),
               tolerance = 1e-5)
  bad <- ts[ts$threshold == 80, ]
  expect_true(all(is.na(bad$estimate)))
  expect_match(bad$message[1], "too few|no observation exceeds")
  expect_output(print(ts), "Thresholds without a converged fit")
  # a subset of its columns still prints
  expect_output(print(ts[ts$threshold == 30, c("threshold", "estimate")]), "estimate")
})

test_that("the plot draws one panel per coefficient and takes the user's arguments", {
  ts <- threshold_stability(rain, c(25, 30, 35), 365)
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(ts, main = "mine", xlab = "u (mm)"))
  expect_error(plot(ts, parameters = "nope"), "no such parameters")
})

test_that("bad input gives clear errors", {
  expect_error(threshold_stability(rain, numeric(0), 365), "`thresholds` must be")
  expect_error(threshold_stability(rain, c(30, NA), 365), "`thresholds` must be")
  expect_error(threshold_stability(as.character(rain), 30, 365), "`y` must be")
  expect_error(threshold_stability(rain, 30, 365, level = 2), "`level`")
})
