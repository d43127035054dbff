test_that("the one-observation example gives the closed-form value and gradient", {
  r <- .Call("_qelvorn_nhpp_eval_cpp", c(0, 0, 1), matrix(1), matrix(1), matrix(1),
             3, 1, 1, TRUE, -1, PACKAGE = "qelvorn")
  expect_identical(r$status, 0L)
  expect_equal(r$value, 0.5 + 4 * log(2), tolerance = 1e-15)
  expect_equal(r$grad, c(-0.25, -0.25, 1.25 - 1.5 * log(2)), tolerance = 1e-15)
})
