# Speed of level_derivatives(), the gradient and Hessian in theta of a
# block's level, which every constrained Newton step of a design-life or
# risk profile needs: the R code it had before block_terms_cpp (per-row
# vectors of the nine derivatives of t_j and their assembly by crossprod(),
# kept below as old_level_derivatives()) against the package's
# level_derivatives() on top of the compiled sums.  With the package
# installed:
#
#   Rscript bench/speed/level-derivatives.R   # writes bench/speed/level-derivatives-results.md
#
# The block: 50 years of distinct daily rows (18,250) after the rain record,
# under a fit of the rain data with a location trend in time and a seasonal
# scale (threshold 30, 365 observations per year); the level is the block's
# 0.05 design-life level.  Rounds alternate old and new; each round times
# enough calls to take about 0.2 s, and the table gives the median over 5
# rounds of the time per call, and their ratio.

suppressPackageStartupMessages(library(qelvorn))
ns <- asNamespace("qelvorn")
parameters_at <- get("parameters_at", ns)
assemble_hessian <- get("assemble_hessian", ns)
level_derivatives <- get("level_derivatives", ns)

# ---- the R code replaced (R/level-derivatives.R before block_terms_cpp) ----
old_log_term_derivatives <- function(h, xi) {
  w <- 1 + xi * h
  u <- xi * h
  lw <- log1p(u)
  l <- -lw / xi
  l_x <- lw / xi^2 - h / (xi * w)
  l_xx <- 2 * h / (xi^2 * w) - 2 * lw / xi^3 + h^2 / (xi * w^2)
  small <- abs(u) < 0.1
  if (any(small)) {
    us <- u[small]
    hs <- h[small]
    m <- 20:0
    s_l <- s_x <- s_xx <- 0
    for (k in m) {
      s_l <- s_l * us + (-1)^k / (k + 1)
      s_x <- s_x * us + (-1)^k * (k + 1) / (k + 2)
      s_xx <- s_xx * us + (-1)^k * (k + 2) * (k + 1) / (k + 3)
    }
    l[small] <- -hs * s_l
    l_x[small] <- hs^2 * s_x
    l_xx[small] <- -hs^3 * s_xx
  }
  list(l = l, h = -1 / w, hh = xi / w^2, xh = h / w^2, x = l_x, xx = l_xx)
}

old_level_derivatives <- function(z, theta, Xb) {
  pars <- parameters_at(theta, Xb)
  sigma <- pars$sigma
  h <- (z - pars$mu) / sigma
  w <- 1 + pars$xi * h
  if (any(w <= 0 & pars$xi > 0)) return(NULL)
  live <- w > 0
  n <- length(h)
  zero <- numeric(n)
  d <- list(mu = zero, sigma = zero, xi = zero, hmm = zero, hms = zero, hmx = zero,
            hss = zero, hsx = zero, hxx = zero)
  if (any(live)) {
    every <- all(live)
    hl <- if (every) h else h[live]
    sl <- if (every) sigma else sigma[live]
    ld <- old_log_term_derivatives(hl, if (every) pars$xi else pars$xi[live])
    l_m <- -ld$h / sl
    l_s <- -ld$h * hl
    l_x <- ld$x
    l_mm <- ld$hh / sl^2
    l_ms <- (ld$hh * hl + ld$h) / sl
    l_ss <- ld$hh * hl^2 + ld$h * hl
    l_mx <- -ld$xh / sl
    l_sx <- -ld$xh * hl
    t <- exp(ld$l)
    live_d <- list(mu = t * l_m, sigma = t * l_s, xi = t * l_x,
                   hmm = t * (l_mm + l_m^2), hms = t * (l_ms + l_m * l_s),
                   hmx = t * (l_mx + l_m * l_x), hss = t * (l_ss + l_s^2),
                   hsx = t * (l_sx + l_s * l_x), hxx = t * (ld$xx + l_x^2))
    d <- if (every) live_d else lapply(live_d, function(v) replace(zero, live, v))
  }
  S_z <- -sum(d$mu)
  if (!(S_z < 0)) return(NULL)
  S_t <- c(crossprod(Xb$mu, d$mu), crossprod(Xb$sigma, d$sigma), crossprod(Xb$xi, d$xi))
  S_tt <- assemble_hessian(d, Xb)
  S_tz <- -c(crossprod(Xb$mu, d$hmm), crossprod(Xb$sigma, d$hms), crossprod(Xb$xi, d$hmx))
  S_zz <- sum(d$hmm)
  z_t <- -S_t / S_z
  cross <- tcrossprod(S_tz, z_t)
  z_tt <- -(S_tt + cross + t(cross) + S_zz * tcrossprod(z_t)) / S_z
  list(gradient = z_t, hessian = (z_tt + t(z_tt)) / 2)
}

# ---- the block ----
data(rain)
season <- function(year) data.frame(year = year, s = sin(2 * pi * year), c = cos(2 * pi * year))
d <- season((seq_along(rain) - 1) / 365.25)
fit <- pp_fit(rain, threshold = 30, npy = 365, data = d, location = ~ year, scale = ~ s + c)
theta <- unname(coef(fit))
horizon <- season(48 + (seq_len(50 * 365) - 1) / 365)
Xb <- list(mu = model.matrix(~ year, horizon), sigma = model.matrix(~ s + c, horizon),
           xi = model.matrix(~ 1, horizon))
Xb <- lapply(Xb, function(M) { attr(M, "assign") <- NULL; M })
pars <- parameters_at(theta, Xb)
z <- get("solve_block_level", ns)(20, pars$mu, pars$sigma, pars$xi, 365)$level

old <- old_level_derivatives(z, theta, Xb)
new <- level_derivatives(z, theta, Xb)
rel <- function(a, b) max(abs(a - b)) / max(abs(b))
agree <- c(gradient = rel(new$gradient, old$gradient), hessian = rel(new$hessian, old$hessian))

# ---- timing ----
per_call <- function(f, calls) {
  t0 <- proc.time()[["elapsed"]]
  for (i in seq_len(calls)) f()
  (proc.time()[["elapsed"]] - t0) / calls
}
calls_for <- function(f) {
  t1 <- per_call(f, 3L)
  max(3L, as.integer(ceiling(0.2 / max(t1, 1e-6))))
}
run_old <- function() old_level_derivatives(z, theta, Xb)
run_new <- function() level_derivatives(z, theta, Xb)
n_old <- calls_for(run_old)
n_new <- calls_for(run_new)
rounds <- 5L
times <- matrix(NA_real_, rounds, 2L, dimnames = list(NULL, c("old", "new")))
for (r in seq_len(rounds)) {
  gc()
  times[r, "old"] <- per_call(run_old, n_old)
  times[r, "new"] <- per_call(run_new, n_new)
}
med <- apply(times, 2L, stats::median)
ratio <- med[["old"]] / med[["new"]]
round_ratios <- times[, "old"] / times[, "new"]

cat(sprintf("rows %d, p = %d, z = %.3f\n", nrow(Xb$mu), length(theta), z))
cat(sprintf("old %.3f ms, new %.3f ms per call (medians of %d rounds), ratio %.1f\n",
            1e3 * med[["old"]], 1e3 * med[["new"]], rounds, ratio))
cat(sprintf("largest relative difference: gradient %.1e, Hessian %.1e\n",
            agree[["gradient"]], agree[["hessian"]]))

dir <- if (dir.exists("bench/speed")) "bench/speed" else "."
load <- tryCatch(readLines("/proc/loadavg", warn = FALSE), error = function(e) "unknown")
md <- c(
  "# Speed of level_derivatives()",
  "",
  "    Rscript bench/speed/level-derivatives.R    # with the package installed; rewrites this file",
  "",
  sprintf("Run of %s on %s (%d cores, shared; load average %s at the end).", Sys.Date(),
          Sys.info()[["nodename"]], parallel::detectCores(), load),
  "",
  sprintf(paste("The block: %d distinct daily rows (50 years after the rain record) under a fit",
                "of the rain data with a location trend in time and a seasonal scale"),
          nrow(Xb$mu)),
  sprintf(paste("(`location = ~ year, scale = ~ sin(2 pi year) + cos(2 pi year)`, p = %d);",
                "the level is the block's 0.05 design-life level, %.2f mm."), length(theta), z),
  paste("Old: the R code level_derivatives() had before `block_terms_cpp` (per-row vectors of",
        "the nine derivatives of t_j, their sums by crossprod() and the Hessian by",
        "`assemble_hessian()`). New: `level_derivatives()` on `block_term_sums()`, whose sums",
        "the compiled routine makes row by row."),
  sprintf(paste("Each round times %d old and %d new calls back to back; the figures are the",
                "medians over %d rounds of the time per call."), n_old, n_new, rounds),
  "",
  "| | ms per call | ratio old / new |",
  "|---|---|---|",
  sprintf("| old (R) | %.3f | |", 1e3 * med[["old"]]),
  sprintf("| new (block_terms_cpp) | %.3f | %.1f |", 1e3 * med[["new"]], ratio),
  "",
  sprintf("Ratios of the single rounds: %s.", paste(sprintf("%.1f", round_ratios), collapse = ", ")),
  "",
  sprintf(paste("The two agree to a relative %.1e in the gradient and %.1e in the Hessian",
                "(largest difference over the largest entry)."), agree[["gradient"]],
          agree[["hessian"]]))
writeLines(md, file.path(dir, "level-derivatives-results.md"))
cat("wrote", file.path(dir, "level-derivatives-results.md"), "\n")
