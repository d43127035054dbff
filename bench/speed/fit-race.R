# A whole fit against the pure-R peers, in one run: qelvorn's pp_fit + vcov
# against extRemes' fevd(type = "PP") + parcov.fevd and ismev's pp.fit (which
# returns its covariance), model location = ~ x, scale = ~ x, 5 % exceedances.
# Reports the elapsed time (median of `reps` runs for qelvorn, one run for a
# peer at n = 1e6), the ratio, the negative log-likelihood each reached
# (extRemes and ismev report it on the same data) and the share of qelvorn's
# fit spent in the compiled routines (Rprof, self time of .Call).
# The peers are installed into a scratch library for this benchmark only:
#   Rscript -e 'install.packages(c("extRemes", "ismev"), lib = "/tmp/peers")'
# Usage: QELVORN_PEERS=/tmp/peers Rscript bench/speed/fit-race.R [n ...]
suppressPackageStartupMessages(library(qelvorn))
peers <- Sys.getenv("QELVORN_PEERS", "/tmp/peers")
.libPaths(c(.libPaths(), peers))
have_extremes <- requireNamespace("extRemes", quietly = TRUE)
have_ismev <- requireNamespace("ismev", quietly = TRUE)
args <- commandArgs(trailingOnly = TRUE)
ns <- if (length(args)) as.numeric(args) else c(1e4, 1e5, 1e6)

simulate <- function(n) {
  set.seed(1)
  x <- stats::runif(n)
  e <- -365 * log(stats::runif(n))
  data.frame(y = 10 + 2 * x + exp(0.5 + 0.3 * x) * expm1(-0.1 * log(e)) / 0.1, x = x)
}
elapsed <- function(expr) system.time(expr, gcFirst = TRUE)[["elapsed"]]

rows <- list()
for (n in ns) {
  d <- simulate(n)
  u <- unname(stats::quantile(d$y, 0.95))
  reps <- if (n <= 1e5) 5L else 3L
  times <- replicate(reps, elapsed({
    fit <- pp_fit(y, u, 365, data = d, location = ~ x, scale = ~ x)
    V <- vcov(fit)
  }))
  prof <- tempfile()
  utils::Rprof(prof, interval = 0.002)
  fit <- pp_fit(y, u, 365, data = d, location = ~ x, scale = ~ x)
  utils::Rprof(NULL)
  by_self <- utils::summaryRprof(prof)$by.self
  kernel_share <- sum(by_self[grepl(".Call", rownames(by_self), fixed = TRUE), "self.pct"]) / 100
  t_ext <- nll_ext <- t_ismev <- nll_ismev <- NA
  if (have_extremes) {
    t_ext <- elapsed({
      e <- extRemes::fevd(y, d, threshold = u, type = "PP", location.fun = ~ x,
                          scale.fun = ~ x, use.phi = TRUE, time.units = "365/year")
      pc <- extRemes::parcov.fevd(e)
    })
    nll_ext <- e$results$value
  }
  if (have_ismev && n <= 1e5) {
    X <- cbind(d$x)
    t_ismev <- elapsed(utils::capture.output(
      m <- ismev::pp.fit(d$y, u, npy = 365, ydat = X, mul = 1, sigl = 1, siglink = exp)))
    nll_ismev <- m$nllh
  }
  rows[[length(rows) + 1L]] <- data.frame(
    n = n, qelvorn_s = stats::median(times), extRemes_s = t_ext,
    ratio_extRemes = t_ext / stats::median(times), ismev_s = t_ismev,
    ratio_ismev = t_ismev / stats::median(times),
    nll_qelvorn = fit$value, nll_extRemes = nll_ext, nll_ismev = nll_ismev,
    code = fit$convergence$code, iterations = fit$convergence$iterations,
    kernel_share = kernel_share)
  print(rows[[length(rows)]], digits = 8)
}
res <- do.call(rbind, rows)
print(res, digits = 6)
