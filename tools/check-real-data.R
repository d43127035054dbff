# Profile intervals on real data sets of other extreme-value packages,
# each end beside a brute-force profile of the plain-R likelihood (the
# nuisance coefficients re-optimised by nlminb from several starts).  The
# peers are read from a scratch library, never a dependency:
#   QELVORN_PEERS=/path/to/peers Rscript tools/check-real-data.R
# (the package itself from .libPaths() or QELVORN_LIB).
.libPaths(c(Sys.getenv("QELVORN_LIB"), Sys.getenv("QELVORN_PEERS"), .libPaths()))
library(qelvorn)
crit <- stats::qchisq(0.95, 1)

# the brute-force profiles: nll_of(), coef_deviance(), level_deviance(),
# nested_level_deviance(), shared with bench/speed/profile-engine.R
local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  tools_dir <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[[1]]))) else "tools"
  sys.source(file.path(tools_dir, "..", "bench", "speed", "profile-reference.R"), envir = globalenv())
})
report <- function(name, ends, deviances) {
  cat(sprintf("%-40s end %12.6g  brute-force deviance %.5f (cut-off %.5f)\n", name, ends, deviances, crit))
}

cat("evd oxford, threshold 88: confint\n")
ox <- as.numeric(evd::oxford)
fit <- pp_fit(ox, threshold = 88, npy = 1)
ci <- confint(fit); print(ci)
f <- nll_of(ox, 88, 1, matrix(1, length(ox)), matrix(1, length(ox)))
for (k in 1:3) for (j in 1:2) if (is.finite(ci[k, j]) && !(k == 3 && ci[k, j] == -1)) {
  report(paste(rownames(ci)[k], j), ci[k, j], coef_deviance(fit, f, k, ci[k, j]))
}
# the ends whose path goes to the shape's bound, from starts there inside the
# support: the end point mu + sigma just above the largest value M
M <- max(ox)
edge_deviance <- function(b) {
  g <- function(p) f(c(b, p))
  starts <- lapply(c(-0.9, -0.99, -0.999), function(x) {
    c(log((M - b) / -x) + 1e-3, x)
  })
  2 * (best_of(g, starts, c(-Inf, -1)) - fit$value)
}
report("mu:(Intercept) 1, from the bound", ci[1, 1], edge_deviance(ci[1, 1]))


cat("\nevd lisbon, threshold 95, location ~ t\n")
li <- as.numeric(evd::lisbon); tt <- seq_along(li)
fit <- pp_fit(li, threshold = 95, npy = 1, location = ~ tt)
print(coef(fit)); cat("value", fit$value, "|", fit$convergence$message, "\n")
f <- nll_of(li, 95, 1, cbind(1, tt), matrix(1, length(li)))
cat("plain-R value at the fit", f(unname(coef(fit))), "\n")
ci <- confint(fit)
print(ci); print(attr(ci, "notes"))
for (k in seq_len(nrow(ci))) for (j in 1:2) {
  if (is.finite(ci[k, j]) && ci[k, j] != -1) {
    report(paste(rownames(ci)[k], j), ci[k, j], coef_deviance(fit, f, k, ci[k, j]))
  }
}

cat("\nextRemes PORTw, TMX1 ~ AOindex in location and scale, threshold 12\n")
data(PORTw, package = "extRemes")
fit <- pp_fit(TMX1, threshold = 12, npy = 1, data = PORTw, location = ~ AOindex, scale = ~ AOindex)
t0 <- proc.time()[[3]]
rl <- return_levels(fit, c(10, 100))
cat(sprintf("%d ends in %.1f s, %d not finite, %d notes\n", 2 * nrow(rl), proc.time()[[3]] - t0,
            sum(!is.finite(c(rl$lower, rl$upper))), length(attr(rl, "notes"))))
X <- cbind(1, PORTw$AOindex)
f <- nll_of(PORTw$TMX1, 12, 1, X, X)
for (i in c(10, 25)) for (T in c(10, 100)) {
  r <- rl[rl$block == i & rl$period == T, ]
  for (z in c(r$lower, r$upper)) report(sprintf("year %d, T = %g", i, T), z, level_deviance(fit, f, X, X, i, T, z))
}

cat("\nismev fremantle, SeaLevel ~ year + SOI, threshold 1.3: return levels of every year\n")
data(fremantle, package = "ismev")
fr <- fremantle; fr$yr <- fr$Year - 1897
fit <- pp_fit(SeaLevel, threshold = 1.3, npy = 1, data = fr, location = ~ yr + SOI)
t0 <- proc.time()[["user.self"]]
rl <- return_levels(fit, c(10, 100))
cat(sprintf("%d ends in %.1f s CPU, %d not finite, %d notes\n", 2 * nrow(rl),
            proc.time()[["user.self"]] - t0, sum(!is.finite(c(rl$lower, rl$upper))),
            length(attr(rl, "notes"))))
print(attr(rl, "notes"))
X <- cbind(1, fr$yr, fr$SOI); Z <- matrix(1, nrow(fr))
f <- nll_of(fr$SeaLevel, 1.3, 1, X, Z)
# year 2 (the reproducer's, upper end 1.92787), years whose 10-year upper
# end lies on the shape's bound, and the three years whose upper end was
# open or missing before the edge minima stalled in rounding were accepted
for (i in c(2, 22, 28, 41, 26, 32, 56)) for (T in 10) {
  r <- rl[rl$block == i & rl$period == T, ]
  for (z in c(r$lower, r$upper)) {
    if (is.finite(z)) report(sprintf("year %d, T = %g", i, T), z, level_deviance(fit, f, X, Z, i, T, z))
  }
}

cat("\nextRemes Tphap, MaxT ~ Year, threshold 110, npy 62: predict over two years\n")
data(Tphap, package = "extRemes")
fit <- pp_fit(MaxT, threshold = 110, npy = 62, data = Tphap, location = ~ Year)
nd <- Tphap[Tphap$Year %in% c(48, 90), ]
p <- predict(fit, nd, type = "return_level", periods = 100, interval = "profile", blocks = nd$Year)
print(p)
X <- cbind(1, Tphap$Year); Z <- matrix(1, nrow(Tphap))
f <- nll_of(Tphap$MaxT, 110, 62, X, Z)
for (b in 1:2) {
  i <- which(Tphap$Year == c(48, 90)[b])[1]
  for (z in c(p$lower[b], p$upper[b])) report(sprintf("year %d, T = 100", c(48, 90)[b]), z, level_deviance(fit, f, X, Z, i, 100, z))
}

cat("\nextRemes damage above 10, npy 144/70: periods c(10, 100, 1000, 5000)\n")
data(damage, package = "extRemes")
fit <- pp_fit(Dam, threshold = 10, npy = 144 / 70, data = damage)
t0 <- proc.time()[["user.self"]]
rl <- return_levels(fit, c(10, 100, 1000, 5000)); print(rl)
cat(sprintf("%.1f s CPU\n", proc.time()[["user.self"]] - t0))
# brute force for a stationary level far out in the tail: nested searches
# in (mu, xi), the scale following from the level
f <- nll_of(damage$Dam, 10, 144 / 70, matrix(1, nrow(damage)), matrix(1, nrow(damage)))
nested_deviance <- function(z, T) nested_level_deviance(f, fit$value, z, T)
for (k in seq_len(nrow(rl))) for (z in c(rl$lower[k], rl$upper[k])) {
  if (is.finite(z)) report(sprintf("damage, T = %g", rl$period[k]), z, nested_deviance(z, rl$period[k]))
}
