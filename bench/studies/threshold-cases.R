# Simulated series of the four threshold-selection cases (true threshold 1),
# shared by the threshold-selection studies.

rgpd <- function(n, scale, shape) scale * expm1(-shape * log(runif(n))) / shape

# Cases 1-3: uniform values on (0.5, 1) below a generalised Pareto tail above 1.
threshold_case <- function(case) {
  design <- switch(as.character(case),
                   "1" = c(200, 1000, 0.1), "2" = c(80, 400, 0.1), "3" = c(400, 2000, -0.05))
  if (case == 4) return(threshold_case4())
  c(runif(design[1], 0.5, 1), 1 + rgpd(design[2], 0.5, design[3]))
}

# Case 4: generalised Pareto (scale 0.5, shape 0.1) above 0, a value y below 1
# kept only when it exceeds a Beta(1, 2) draw (so its density is thinned by
# 1 - (1 - y)^2); 721 kept values below 1 and 279 above.
threshold_case4 <- function(n_below = 721, n_above = 279) {
  below <- numeric(0)
  above <- numeric(0)
  while (length(below) < n_below || length(above) < n_above) {
    y <- rgpd(4000, 0.5, 0.1)
    low <- y[y < 1]
    below <- c(below, low[low > rbeta(length(low), 1, 2)])
    above <- c(above, y[y >= 1])
  }
  c(below[seq_len(n_below)], above[seq_len(n_above)])
}

# True quantile of case 4 at exceedance probability p (< 0.279): above 1 the
# values are the GPD above 0 conditioned on exceeding 1, with weight 0.279.
case4_quantile <- function(p, n_above = 279, n = 1000) {
  surv1 <- (1 + 0.1 * 1 / 0.5)^(-1 / 0.1)
  0.5 * ((p / (n_above / n) * surv1)^(-0.1) - 1) / 0.1
}

# The samples of the paper's own study, drawn as its scripts draw them, so
# that a result can be set beside the paper's on the same data: sample i
# after set.seed(i) with R's default generator (Mersenne-Twister, rejection
# sampling), generalised Pareto values by inversion at 1 - U.
paper_case3_sample <- function(i) {
  set.seed(i, kind = "Mersenne-Twister", sample.kind = "Rejection")
  below <- runif(400, 0.5, 1)
  # GPD(scale 0.5, shape -0.05) above 1
  above <- 1 + 0.5 * ((1 - runif(2000))^0.05 - 1) / (-0.05)
  c(below, above)
}

# Case 4 as the paper draws it: 4000 GPD(0.5, 0.1) values above 0 and 4000
# Beta(1, 2) draws; 279 of the values above 1 and 721 of the values below 1
# that exceed their Beta draw, each taken by sample() without replacement.
paper_case4_sample <- function(i) {
  set.seed(i, kind = "Mersenne-Twister", sample.kind = "Rejection")
  all <- 0.5 * ((1 - runif(4000))^(-0.1) - 1) / 0.1
  censoring <- rbeta(4000, 1, 2)
  above <- sample(all[all > 1], 279)
  below <- sample(all[all > censoring & all <= 1], 721)
  c(below, above)
}
