# A cross-check of the adjustment for clusters against the peer package
# chandwich (Northrop & Chandler), which adjusts any independence
# log-likelihood given per-cluster contributions, with numerical
# derivatives.  chandwich is never a dependency: install it into a scratch
# library and put that on the library path, e.g.
#
#   Rscript -e 'install.packages("chandwich", lib = "/tmp/peers")'
#   R_LIBS=/tmp/peers:$R_LIBS Rscript bench/studies/cluster-chandwich.R
#
# chandwich is given the package's own per-cluster log-likelihood (the
# kernel's value over each cluster's rows); it finds the Hessian by optimHess
# and the scores by numDeriv at the estimate it is given, and adjusts by its
# own code.  Compared: the sandwich, the adjusted log-likelihood at a few
# coefficient vectors, the profile intervals of each coefficient and the
# adjusted likelihood-ratio test of a trend, for each adjustment.  Writes
# cluster-chandwich-results.md.

suppressPackageStartupMessages({
  library(qelvorn)
  library(chandwich)
})
dir <- if (dir.exists("bench/studies")) "bench/studies" else "."
qv <- asNamespace("qelvorn")

# 30 years of daily values of a max-autoregressive series with extremal
# index 0.5 (Gumbel margins) and a trend, all exceedances of the 98% quantile
set.seed(42)
npy <- 365
n <- 30 * npy
a <- 0.5
z <- -1 / log(runif(n))
w <- log(c(z[1], (1 - a) * z[-1]))
t <- seq_len(n)
year <- (t - 1) %/% npy
d <- data.frame(y = cummax(w - t * log(a)) + t * log(a) + 0.03 * year, dec = year / 10,
                year = year)
u <- unname(quantile(d$y, 0.98))
fit <- pp_fit(y, u, npy, data = d, location = ~ dec, cluster = year)
small <- pp_fit(y, u, npy, data = d, cluster = year)

# the package's per-cluster log-likelihood at original coefficients
prob <- qv$pp_problem(fit$X, fit$y, fit$threshold, fit$npy, fit$xi_min, scaling = FALSE)
last <- cumsum(fit$cluster$size)
first <- last - fit$cluster$size + 1L
cluster_prob <- lapply(seq_along(first), function(k) qv$row_problem(prob, first[k]:last[k]))
loglik_clusters <- function(pars) {
  vapply(cluster_prob, function(p) -qv$pp_objective(pars, p, 0L)$value, 0)
}
G <- length(cluster_prob)
mle <- unname(coef(fit))
types <- c("cholesky", "spectral", "vertical")

lines <- c("# The adjustment for clusters against chandwich", "",
           sprintf("Run on %s with chandwich %s (a scratch library, not a dependency): `Rscript bench/studies/cluster-chandwich.R`.",
                   format(Sys.Date()), as.character(utils::packageVersion("chandwich"))),
           "", sprintf("Data: 30 years of daily values of a max-autoregressive series (extremal index 0.5) with a trend, %d exceedances of the 98%% quantile, %d yearly clusters; model location ~ dec (4 coefficients).",
                       fit$n_exceed, G), "")

ch <- adjust_loglik(loglik_clusters, cluster = seq_len(G), p = 4, mle = mle,
                    par_names = c("mu0", "mu1", "ls", "xi"))
S_ch <- vcov(ch, adjusted = TRUE)
rel <- max(abs(S_ch - unname(vcov(fit))) / sqrt(outer(diag(S_ch), diag(S_ch))))
lines <- c(lines, "## Sandwich", "",
           sprintf("Largest difference between the sandwich covariances, relative to the standard errors: %.2g (chandwich's derivatives are numerical).", rel),
           "")

set.seed(1)
se <- sqrt(diag(vcov(fit)))
thetas <- lapply(1:5, function(i) mle + rnorm(4) * se)
ll_max <- -fit$value
lines <- c(lines, "## Adjusted log-likelihood", "",
           "The drop of the adjusted log-likelihood from its maximum at five coefficient vectors about one standard error from the estimate:", "",
           "| adjustment | qelvorn | chandwich | largest relative difference |", "| --- | --- | --- | --- |")
for (type in types) {
  f <- update(fit, adjust = type)
  ours <- vapply(thetas, function(th) -qv$adjusted_nll(f, th)$value - ll_max, 0)
  theirs <- vapply(thetas, function(th) ch(th, type = type) - ch(mle, type = type), 0)
  lines <- c(lines, sprintf("| %s | %s | %s | %.2g |", type, paste(sprintf("%.4f", ours), collapse = ", "),
                            paste(sprintf("%.4f", theirs), collapse = ", "),
                            max(abs(ours - theirs) / abs(theirs))))
}

lines <- c(lines, "", "## Profile intervals (95%)", "",
           "| adjustment | coefficient | qelvorn | chandwich |", "| --- | --- | --- | --- |")
for (type in types) {
  f <- update(fit, adjust = type)
  ci <- confint(f)
  cc <- conf_intervals(ch, type = type, conf = 95)$prof_CI
  for (k in 1:4) {
    lines <- c(lines, sprintf("| %s | %s | [%.5f, %.5f] | [%.5f, %.5f] |", type, names(coef(fit))[k],
                              ci[k, 1], ci[k, 2], cc[k, 1], cc[k, 2]))
  }
}

lines <- c(lines, "", "## Adjusted likelihood-ratio test of the trend", "",
           "| adjustment | qelvorn anova() | chandwich compare_models() |", "| --- | --- | --- |")
for (type in types) {
  ours <- anova(small, update(fit, adjust = type))$Chisq[[2]]
  theirs <- compare_models(ch, fixed_pars = 2, type = type)$alrts
  lines <- c(lines, sprintf("| %s | %.5f | %.5f |", type, ours, theirs))
}
unadjusted <- anova(update(small, cluster = NULL), update(fit, cluster = NULL))$Chisq[[2]]
lines <- c(lines, "", sprintf("The unadjusted statistic is %.5f.", unadjusted))
writeLines(lines, file.path(dir, "cluster-chandwich-results.md"))
cat(lines, sep = "\n")
