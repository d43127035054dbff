# threshold_stability() on the rain data (50 thresholds from 15 to 45 mm)
# against refitting each threshold from scratch: with pp_fit, and with
# extRemes' fevd(type = "PP") + its covariance (installed in a scratch
# library for this benchmark only), in one run.
# Usage: QELVORN_PEERS=/tmp/peers Rscript bench/speed/threshold-race.R
suppressPackageStartupMessages(library(qelvorn))
.libPaths(c(.libPaths(), Sys.getenv("QELVORN_PEERS", "/tmp/peers")))
th <- seq(15, 45, length.out = 50)
elapsed <- function(expr) system.time(expr, gcFirst = TRUE)[["elapsed"]]
invisible(threshold_stability(rain, th[1:3], 365))   # load and byte-compile once
t_stab <- stats::median(replicate(5, elapsed(threshold_stability(rain, th, 365))))
t_sep <- elapsed(for (u in th) suppressWarnings(pp_fit(rain, u, 365)))
t_ext <- NA
if (requireNamespace("extRemes", quietly = TRUE)) {
  t_ext <- elapsed(for (u in th) {
    e <- extRemes::fevd(rain, threshold = u, type = "PP", time.units = "365/year")
    v <- extRemes::parcov.fevd(e)
  })
}
cat(sprintf("threshold_stability, 50 thresholds: %.3f s\n", t_stab))
cat(sprintf("pp_fit at each threshold from scratch: %.3f s (%.1fx)\n", t_sep, t_sep / t_stab))
cat(sprintf("extRemes fevd + parcov.fevd at each threshold: %.3f s (%.1fx)\n", t_ext, t_ext / t_stab))
