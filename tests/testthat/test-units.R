# Units of the data in every print, plot label and tidy table that shows a
# level, a threshold or a data value; log-scale coefficients named as such.

test_that("levels, risks and thresholds carry the units of the fit", {
  fit <- pp_fit(y, threshold = u, npy = 100, data = data.frame(x = risk_trend$x, y = risk_trend$y,
                                                               u = risk_trend$u),
                location = ~ x, units = "in")
  rl <- return_levels(fit, 50, interval = "delta")
  dl <- design_life_level(fit, risk_trend$future, prob = c(0.1, 0.5), interval = "delta")
  risk <- exceedance_risk(fit, c(16, 18), risk_trend$future, interval = "delta")
  prints <- list(return_levels = list(rl, "Levels in in"), subset = list(rl[1:2, ], "Levels in in"),
                 design_life_level = list(dl, "Levels in in"),
                 exceedance_risk = list(risk, "z in in"),
                 summary = list(summary(fit), "units: in\\)"),
                 fit = list(fit, "Units of the data: in"))
  for (name in names(prints)) {
    expect_output(print(prints[[name]][[1]]), prints[[name]][[2]], info = name)
  }
  expect_false(any(grepl("[Dd]ata in in", capture.output(print(summary(fit)), print(fit)))))

  expect_identical(unique(tidy(rl)$units), "in")
  expect_null(tidy(return_levels(risk_trend$fit, 50, interval = "delta"))$units)
  mrl <- mean_residual_life(risk_trend$y, thresholds = quantile(risk_trend$y, c(0.8, 0.9)), units = "in")
  expect_identical(unique(tidy(mrl)$units), "in")
  # the scale's coefficients are those of its logarithm
  expect_identical(tidy(fit)$parameter, c("location", "location", "log_scale", "shape"))

  pdf(NULL)
  on.exit(grDevices::dev.off())
  dl_years <- design_life_level(fit, risk_trend$future, prob = 0.1, lengths = 1:5,
                                interval = "delta")
  expect_identical(plot(dl_years)$ylab, "Design-life level (in)")
  expect_identical(plot(risk)$xlab, "Level z (in)")
})
