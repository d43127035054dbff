# Smoothness selection by the Laplace-approximate marginal likelihood: its
# value and exact gradient against plain R, and the chosen smoothing
# parameters as its optimum.

laml_case <- local({
  rec <- seasonal_record
  d <- rec$data[rec$data$year <= 8, ]
  list(d = d, u = rec$threshold, npy = rec$npy)
})

test_that("the LAML and its gradient in log sp equal a plain-R Laplace approximation", {
  cs <- laml_case
  d <- cs$d
  sp <- c(2, 0.5)
  fit <- suppressWarnings(pp_fit(y, cs$u, cs$npy, data = d, location = ~ s(doy, bs = "cc", k = 6),
                                 scale = ~ s(year, bs = "cr", k = 4), sp = sp))
  got <- qelvorn:::smooth_laml(fit, sp)
  B1 <- mgcv::smoothCon(mgcv::s(doy, bs = "cc", k = 6), d, absorb.cons = TRUE)[[1]]
  B2 <- mgcv::smoothCon(mgcv::s(year, bs = "cr", k = 4), d, absorb.cons = TRUE)[[1]]
  n <- nrow(d)
  X <- list(cbind(1, B1$X), cbind(1, B2$X), matrix(1, n, 1))
  p <- ncol(X[[1]]) + ncol(X[[2]]) + 1
  embed <- function(S, pos) {
    M <- matrix(0, p, p)
    M[pos, pos] <- S
    M
  }
  S_list <- list(embed(B1$S[[1]], 1 + seq_len(ncol(B1$X))),
                 embed(B2$S[[1]], ncol(X[[1]]) + 1 + seq_len(ncol(B2$X))))
  start <- unname(coef(fit))
  laml <- function(rho) ref_laml(rho, S_list, X, d$y, cs$u, cs$npy, start)
  rho <- log(sp)
  expect_equal(got$value, laml(rho), tolerance = 1e-8)
  h <- 1e-3
  num <- vapply(1:2, function(k) {
    e <- replace(numeric(2), k, h)
    (laml(rho + e) - laml(rho - e)) / (2 * h)
  }, 0)
  expect_equal(got$grad, num, tolerance = 1e-4)
  expect_gt(max(abs(num)), 0.01)
})

test_that("without sp the smoothing parameters minimise the LAML and are reported", {
  cs <- laml_case
  # (the weak-fit warning counts coefficients, not effective degrees of freedom)
  fit <- suppressWarnings(pp_fit(y, cs$u, cs$npy, data = cs$d,
                                 location = ~ s(doy, bs = "cc", k = 8)))
  sel <- fit$smoothness
  expect_identical(sel$method, "LAML")
  expect_lt(max(abs(sel$grad)), 1e-4)
  sp <- fit$smooths$sp
  # the plain-R LAML is no lower a little to either side
  B <- mgcv::smoothCon(mgcv::s(doy, bs = "cc", k = 8), cs$d, absorb.cons = TRUE)[[1]]
  n <- nrow(cs$d)
  X <- list(cbind(1, B$X), matrix(1, n, 1), matrix(1, n, 1))
  p <- ncol(X[[1]]) + 2
  S1 <- matrix(0, p, p)
  S1[1 + seq_len(ncol(B$X)), 1 + seq_len(ncol(B$X))] <- B$S[[1]]
  laml <- function(rho) ref_laml(rho, list(S1), X, cs$d$y, cs$u, cs$npy, unname(coef(fit)))
  at <- laml(log(sp))
  expect_equal(-sel$laml, at, tolerance = 1e-8)
  expect_gt(laml(log(sp) - 0.3), at)
  expect_gt(laml(log(sp) + 0.3), at)
  # the corrected covariance adds the uncertainty of sp
  Vc <- sel$vcov_corrected
  expect_true(all(diag(Vc) >= diag(vcov(fit)) - 1e-12))
  out <- capture.output(print(fit))
  expect_true(any(grepl("Smoothing parameters \\(chosen by LAML", out)))
})
