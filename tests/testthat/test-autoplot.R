# autoplot() methods: the same content as the base plots, drawn to a file.

skip_if_not_installed("ggplot2")

npy <- 365
set.seed(8301)
days <- data.frame(year = (seq_len(25 * npy) - 1) / npy)
days$season <- 2 * pi * days$year
days$y <- ref_simulate(nrow(days), 20 + 0.1 * days$year + 3 * cos(days$season), 3, 0.1, npy)
u <- unname(quantile(days$y, 0.98))
fits <- list(
  stationary = pp_fit(y, u, npy, data = days, units = "mm"),
  trend = pp_fit(y, u, npy, data = days, location = ~ year, units = "mm"),
  seasonal = pp_fit(y, u, npy, data = days, location = ~ year + cos(season) + sin(season)))

# Renders a ggplot into a PNG file and returns the data of its layers.
render <- function(p) {
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file, width = 800, height = 600)
  print(p)
  grDevices::dev.off()
  expect_gt(file.size(file), 3000)
  ggplot2::ggplot_build(p)$data
}

test_that("autoplot() of fits draws each panel with the data of the base plot", {
  for (fit in fits) {
    plots <- ggplot2::autoplot(fit, which = fit_panel_names)
    expect_s3_class(plots, "pp_ggplots")
    expect_identical(names(plots), fit_panel_names)
    base <- fit_panels(fit, fit_panel_names, NULL, 0.95, 100)
    for (w in fit_panel_names) {
      expect_s3_class(plots[[w]], "ggplot")
      layers <- render(plots[[w]])
      expect_identical(plots[[w]]$labels$y, base[[w]]$args$ylab)
      if (w == "occurrence") {
        points <- layers[[2]]
        expect_equal(points$y, base[[w]]$drawn$empirical)
      }
      if (w == "levels_over_time") {
        expect_equal(layers[[2]]$y, base[[w]]$drawn$levels$level)
        expect_equal(layers[[1]]$ymax, base[[w]]$drawn$levels$upper)
        expect_equal(layers[[3]]$y, base[[w]]$drawn$maxima$maximum)
      }
    }
  }
  one <- ggplot2::autoplot(fits$stationary)
  expect_s3_class(one, "ggplot")
  expect_identical(one$labels$y, "Return level (mm)")
  lean <- update(fits$stationary, keep_data = FALSE)
  expect_error(ggplot2::autoplot(lean, which = "series"), "needs the data of the fit")
})

test_that("autoplot() of return levels, threshold stability, mean residual life and profiles", {
  rl <- return_levels(fits$stationary, c(2, 10, 100), interval = "delta")
  layers <- render(ggplot2::autoplot(rl))
  expect_equal(layers[[1]]$y, rl$level)
  expect_equal(layers[[1]]$ymax, rl$upper)
  by_year <- return_levels(fits$trend, c(10, 100), interval = "delta")
  layers <- render(ggplot2::autoplot(by_year))
  expect_equal(sort(layers[[2]]$y), sort(by_year$level))

  stab <- threshold_stability(days$y, u + c(-1, 0, 1), npy = npy)
  layers <- render(ggplot2::autoplot(stab))
  expect_equal(sort(layers[[2]]$y), sort(stab$estimate))

  mrl <- mean_residual_life(days$y, thresholds = u + 0:3)
  layers <- render(ggplot2::autoplot(mrl))
  expect_equal(layers[[2]]$y, mrl$mean_excess)

  prof <- profile(fits$stationary, parm = 3, n_points = 3)
  layers <- render(ggplot2::autoplot(prof))
  expect_equal(layers[[1]]$y, prof[[1]]$deviance)
  expect_equal(sort(layers[[4]]$xintercept),
               c(attr(prof[[1]], "lower"), attr(prof[[1]], "upper")))
  layers <- render(ggplot2::autoplot(prof, type = "signed_root"))
  expect_equal(layers[[1]]$y, prof[[1]]$signed_root)
})

test_that("a set of panels prints, plots and saves on one page", {
  plots <- ggplot2::autoplot(fits[[1]], which = fit_panel_names)
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  ggplot2::ggsave(file, plots, width = 6, height = 5, dpi = 50)
  expect_gt(file.size(file), 3000)
  # one page: the device records one new page for print() and plot()
  for (draw in list(print, plot)) {
    pdf_file <- tempfile(fileext = ".pdf")
    grDevices::pdf(pdf_file)
    draw(plots)
    grDevices::dev.off()
    expect_identical(length(grep("/Type /Page\\b", readLines(pdf_file, warn = FALSE))), 1L)
    unlink(pdf_file)
  }
  two <- plots[c("probability", "quantile")]
  expect_s3_class(two, "pp_ggplots")
  expect_identical(names(two), c("probability", "quantile"))
})
