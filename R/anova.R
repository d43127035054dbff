# Likelihood-ratio tests of nested pp_fit objects.

# The first way in which two fits differ in their data, or NULL.
data_difference <- function(a, b) {
  n <- length(a$y)
  checks <- list(
    "the numbers of rows before dropping NA" = function() identical(a$n_all, b$n_all),
    "the rows dropped for NA" = function() {
      identical(as.integer(a$na.action), as.integer(b$na.action))
    },
    "the observations" = function() identical(as.double(a$y), as.double(b$y)),
    "the thresholds" = function() {
      identical(rep_len(as.double(a$threshold), n), rep_len(as.double(b$threshold), n))
    },
    "npy" = function() identical(as.double(a$npy), as.double(b$npy)))
  for (what in names(checks)) if (!checks[[what]]()) return(what)
  NULL
}

# Parameters (location, scale, shape) whose design columns in `small` do not
# lie in the column space of those in `big`: the least-squares residual of
# each column of small on big must vanish, relative to the column's length.
# The difference of the offsets is such a column too.
not_nested <- function(small, big) {
  inside <- vapply(c("mu", "sigma", "xi"), function(a) {
    Xs <- small$X[[a]]
    Xb <- big$X[[a]]
    Xs <- cbind(Xs, design_offset(Xs) - design_offset(Xb))
    r <- qr.resid(qr(Xb), Xs)
    all(sqrt(colSums(r^2)) <= 1e-7 * pmax(sqrt(colSums(Xs^2)), 1))
  }, TRUE)
  names(parameter_keys)[!inside]
}

describe_formulas <- function(fit) {
  f <- fit$formulas
  paste(names(parameter_keys), vapply(f, deparse1, ""), collapse = ", ")
}

anova.pp_fit <- function(object, ...) {
  fits <- c(list(object), list(...))
  # the arguments' names, or "Model k" for values given by do.call() and the like
  exprs <- as.list(substitute(list(object, ...)))[-1L]
  labels <- vapply(seq_along(exprs), function(k) {
    e <- exprs[[k]]
    text <- if (is.name(e) || is.call(e)) deparse1(e) else ""
    if (nzchar(text) && nchar(text) <= 40L) text else paste("Model", k)
  }, "")
  labels <- make.unique(labels)
  if (!all(vapply(fits, inherits, TRUE, what = "pp_fit"))) {
    stop("anova() compares \"pp_fit\" objects only", call. = FALSE)
  }
  if (length(fits) < 2L) {
    stop("anova() needs at least two nested \"pp_fit\" objects to compare",
         call. = FALSE)
  }
  for (f in fits) require_data(f, "anova()")
  for (k in seq_along(fits)[-1L]) {
    what <- data_difference(fits[[1L]], fits[[k]])
    if (!is.null(what)) {
      stop(sprintf("%s and %s are not fits to the same data: %s differ",
                   labels[1L], labels[k], what), call. = FALSE)
    }
  }
  npar <- vapply(fits, function(f) length(f$coefficients), 0L)
  ord <- order(npar)
  fits <- fits[ord]
  labels <- labels[ord]
  npar <- npar[ord]
  for (k in seq_along(fits)[-1L]) {
    bad <- not_nested(fits[[k - 1L]], fits[[k]])
    if (length(bad)) {
      stop(sprintf("%s is not nested in %s: the %s design columns of the first are not in the span of the second's",
                   labels[k - 1L], labels[k], paste(bad, collapse = ", ")),
           call. = FALSE)
    }
  }
  loglik <- vapply(fits, function(f) -f$value, 0)
  chisq <- c(NA, 2 * diff(loglik))
  # fits with clusters: the adjusted statistic (adjust-anova.R)
  adjusted <- cluster_chisq(fits, labels)
  if (!is.null(adjusted)) chisq <- adjusted$chisq
  df <- c(NA, diff(npar))
  if (any(chisq < -1e-6 * pmax(1, abs(loglik)), na.rm = TRUE)) {
    warning("a larger fit has a lower log-likelihood than the fit nested in it; ",
            "check their convergence", call. = FALSE)
  }
  p <- ifelse(!is.na(df) & df > 0,
              stats::pchisq(pmax(chisq, 0), df, lower.tail = FALSE), NA_real_)
  table <- data.frame(npar = npar, logLik = loglik, AIC = 2 * npar - 2 * loglik,
                      Chisq = chisq, Df = df, `Pr(>Chisq)` = p,
                      check.names = FALSE, row.names = labels)
  models <- paste0(labels, ": ", vapply(fits, describe_formulas, ""), collapse = "\n")
  structure(table, heading = c("Likelihood-ratio tests of nested point-process fits\n",
                               paste0(models, "\n"), adjusted$heading),
            class = c("anova", "data.frame"))
}
