# Fuzzer for the six .Call routines of qelvorn.
#
# Every call gets arguments drawn at random: a plausible call of the routine,
# then zero to all of its arguments replaced by something else from a table of
# R objects (every R type, wrong or absent dimensions, wrong lengths, NaN, NA,
# +-Inf, +-0, huge and tiny numbers, ...).  A call passes when it either
#   - returns a list of exactly the documented shape (names, types, lengths for
#     its status; G/dG as long as the path count or 0; for block_terms the
#     elements of its deriv; for third an n x 10 double matrix), or
#   - raises the R error that the argument conversions and the kernels' size
#     checks predict for these arguments (predict_outcome() models them),
# leaves its arguments unchanged, and gives the same outcome when repeated
# (arguments of fewer than 20000 elements).  A call of hess_theta must also
# give the status, value and gradient of hess on the same arguments, or its
# very error, and a call of block_terms with deriv 0 or 1 must give the first
# elements of the same call with deriv 2 (companion_problems()).  R's coercion warnings ("NAs introduced
# by coercion to integer range", "imaginary parts discarded in coercion") are
# expected and counted; any other warning is a failure.
#
# The calls run in child R processes, in chunks, so that a crash ends one
# child only; the parent then reports the seed and the call that was running,
# with its arguments (dput), and carries on after it.
#
# Usage (the package must be installed in a library on R_LIBS):
#   Rscript tools/fuzz.R [N [SEED]]          N calls of each routine (100000)
#   Rscript tools/fuzz.R --replay ROUTINE SEED K
#                                            print and run call K of a run
#   Rscript tools/fuzz.R --inline ROUTINE SEED N
#                                            calls 1..N in this process (valgrind)
# Routines are named eval, hess, marg, hess_theta, block_terms and third.  Environment:
# QELVORN_FUZZ_CHUNK (calls per child, default 5000), QELVORN_FUZZ_ROUTINES
# (default "eval hess marg hess_theta block_terms third"), QELVORN_FUZZ_TIMEOUT (seconds per child, default 1800),
# QELVORN_FUZZ_CRASH_AT (a call that kills its child, to see a crash report).

fuzz_routines <- c(eval = "_qelvorn_nhpp_eval_cpp",
                   hess = "_qelvorn_nhpp_hess_cpp",
                   marg = "_qelvorn_marg_paths_cpp",
                   hess_theta = "_qelvorn_nhpp_hess_theta_cpp",
                   block_terms = "_qelvorn_block_terms_cpp",
                   third = "_qelvorn_third_derivs_cpp")

# ---------------------------------------------------------------------------
# Random values

special_doubles <- c(NaN, NA, Inf, -Inf, 0, -0, 1, -1, 0.5, -0.5, 2,
                     1e-6, -1e-6, 9.99e-7, -9.99e-7, 1.000001e-6,
                     .Machine$double.xmax, -.Machine$double.xmax, 1e300, -1e300,
                     .Machine$double.xmin, 5e-324, -5e-324, 1e-300, -1e-300,
                     500, 709.78, 710, -745, 2^31, -2^31 - 1, 1e10)

pick <- function(x, ...) x[[sample.int(length(x), 1L, ...)]]

# A length: mostly small, sometimes around the kernels' block size, rarely large.
random_length <- function() {
  pick(c(0, 1, 2, 3, 4, 7, 20, 100, 2047, 2048, 2049, 5000, 1e5),
       prob = c(8, 12, 8, 6, 4, 6, 6, 5, 1, 1, 1, 1, 0.1))
}

random_doubles <- function(len) {
  len <- as.integer(len)
  style <- pick(c("normal", "special", "sprinkled", "huge", "tiny", "constant", "whole"),
                prob = c(5, 2, 3, 1, 1, 1, 1))
  switch(style,
    normal = rnorm(len, rnorm(1, 0, 3), 10^runif(1, -3, 3)),
    special = sample(special_doubles, len, replace = TRUE),
    sprinkled = {
      x <- rnorm(len)
      hit <- runif(len) < 0.1
      x[hit] <- sample(special_doubles, sum(hit), replace = TRUE)
      x
    },
    huge = rnorm(len) * 10^runif(1, 200, 308),
    tiny = rnorm(len) * 10^runif(1, -323, -200),
    constant = rep(pick(special_doubles), len),
    whole = round(rnorm(len, 0, 5)))
}

random_integers <- function(len) {
  x <- sample(c(-3:5, .Machine$integer.max, -.Machine$integer.max), len, replace = TRUE)
  x[runif(len) < 0.1] <- NA_integer_
  x
}

random_logicals <- function(len) sample(c(TRUE, FALSE, NA), len, replace = TRUE)

random_complex <- function(len) {
  im <- if (runif(1) < 0.5) 0 else random_doubles(len)
  complex(real = random_doubles(len), imaginary = im)
}

random_strings <- function(len) {
  sample(c("1", "0", "a", "TRUE", "NA", "", "1e10", "-Inf"), len, replace = TRUE)
}

random_dims <- function(ctx) {
  near <- function(n) pick(c(n, n, n, max(n - 1, 0), n + 1, 0, 1))
  c(near(ctx$n), pick(c(0, 1, 1, 2, 3, 5)))
}

# ---------------------------------------------------------------------------
# The table of shapes: each entry makes an R object to put in any argument
# slot.  ctx$n is the number of observations of the call being mutated.

shape_table <- list(
  double_scalar = function(ctx) random_doubles(1),
  double_vector = function(ctx) random_doubles(random_length()),
  integer_vector = function(ctx) random_integers(random_length()),
  logical_vector = function(ctx) random_logicals(random_length()),
  complex_vector = function(ctx) random_complex(pick(c(1, 1, random_length()))),
  character_vector = function(ctx) random_strings(pick(c(1, 1, random_length()))),
  raw_vector = function(ctx) as.raw(sample(0:255, random_length(), replace = TRUE)),
  list = function(ctx) as.list(random_doubles(pick(c(0, 1, 1, 3)))),
  data_frame = function(ctx) {
    rows <- pick(c(0, 1, ctx$n))
    as.data.frame(matrix(random_doubles(rows * 2), rows, 2))
  },
  null = function(ctx) NULL,
  closure = function(ctx) function(x) x,
  builtin = function(ctx) sum,
  environment = function(ctx) new.env(),
  symbol = function(ctx) quote(theta),
  language = function(ctx) quote(f(x, y)),
  factor = function(ctx) factor(sample(letters[1:3], pick(c(1, ctx$n)), replace = TRUE)),
  na_scalar = function(ctx) pick(list(NA, NA_integer_, NA_real_, NA_character_, NA_complex_)),
  double_matrix = function(ctx) {
    d <- random_dims(ctx)
    matrix(random_doubles(d[1] * d[2]), d[1], d[2])
  },
  integer_matrix = function(ctx) {
    d <- random_dims(ctx)
    matrix(random_integers(d[1] * d[2]), d[1], d[2])
  },
  logical_matrix = function(ctx) {
    d <- random_dims(ctx)
    matrix(random_logicals(d[1] * d[2]), d[1], d[2])
  },
  complex_matrix = function(ctx) {
    d <- random_dims(ctx)
    matrix(random_complex(d[1] * d[2]), d[1], d[2])
  },
  character_matrix = function(ctx) {
    d <- random_dims(ctx)
    matrix(random_strings(d[1] * d[2]), d[1], d[2])
  },
  raw_matrix = function(ctx) {
    d <- random_dims(ctx)
    matrix(as.raw(sample(0:255, d[1] * d[2], replace = TRUE)), d[1], d[2])
  },
  list_matrix = function(ctx) {
    d <- random_dims(ctx)
    matrix(as.list(random_doubles(d[1] * d[2])), d[1], d[2])
  },
  array_3d = function(ctx) {
    d <- random_dims(ctx)
    array(random_doubles(d[1] * d[2] * 2), c(d[1], d[2], 2))
  },
  array_1d = function(ctx) {
    len <- pick(c(1, ctx$n))
    array(random_doubles(len), len)
  },
  compact_sequence = function(ctx) {
    len <- pick(c(1, ctx$n, random_length()))
    if (runif(1) < 0.5) seq_len(len) else as.numeric(seq_len(len))
  },
  time_list = function(ctx) as.POSIXlt("2020-01-01", tz = "UTC"))

random_object <- function(ctx) shape_table[[pick(names(shape_table))]](ctx)

# Same R type and shape, some values replaced by special ones.
with_special_values <- function(x) {
  if (!is.double(x) || length(x) == 0) return(x)
  hit <- runif(length(x)) < pick(c(0.05, 0.3, 1))
  if (!any(hit)) hit[sample.int(length(x), 1L)] <- TRUE
  x[hit] <- sample(special_doubles, sum(hit), replace = TRUE)
  x
}

# ---------------------------------------------------------------------------
# Plausible calls

design <- function(n, p) {
  matrix(c(rep(1, n * (p > 0)), rnorm(n * max(p - 1, 0))), n, p)
}

plausible_likelihood_args <- function() {
  n <- pick(c(0, 1, 2, 5, 20, 100, 2047, 2048, 2049, 5000, 1e5),
            prob = c(1, 4, 3, 5, 5, 5, 1, 1, 1, 1, 0.1))
  p <- c(pick(c(0, 1, 1, 2, 3)), pick(c(0, 1, 1, 2, 3)), pick(c(0, 1, 1, 1, 2, 3)))
  coef_block <- function(k, lead) if (k == 0) numeric(0) else c(lead, rnorm(k - 1, 0, 0.1))
  theta <- c(coef_block(p[1], rnorm(1, 1, 1)),
             coef_block(p[2], rnorm(1, 0, 0.5)),
             coef_block(p[3], pick(c(runif(1, -0.6, 0.6), 0.1, -0.2, 1e-6, 0))))
  list(theta = theta, X_mu = design(n, p[1]), X_sigma = design(n, p[2]),
       X_xi = design(n, p[3]), y = rnorm(n, 1, 1.5), u = runif(1, -1, 2),
       npy = pick(c(1, 2, 365.25, 0.5)), do_grad = pick(c(TRUE, FALSE)),
       xi_min = pick(c(-0.5, -1, -Inf, -0.2, 0)))
}

plausible_path_args <- function() {
  path_len <- pick(c(1L, 2L, 3L, 7L, 30L))
  paths <- pick(c(0, 1, 2, 5, 100, 1000, 1e4), prob = c(1, 4, 4, 4, 3, 1, 0.2))
  len <- paths * path_len + sample.int(path_len, 1L) - 1L
  xi <- runif(len, -0.5, 0.5)
  xi[runif(len) < 0.2] <- 0
  list(z = rnorm(1, 1, 2), mu = rnorm(len), sigma = exp(rnorm(len, 0, 0.5)), xi = xi,
       path_len = pick(list(path_len, as.double(path_len))),
       npy = pick(c(1, 2, 365.25)), do_deriv = pick(c(TRUE, FALSE)))
}

# A block of rows with parameters from its designs (shapes near 0, of both
# signs, Gumbel), a level inside, below or above the rows' supports, and
# weights of 1 (length 0) or counts.
plausible_block_args <- function() {
  m <- pick(c(0, 1, 2, 5, 20, 100, 1023, 1024, 1025, 5000, 1e5),
            prob = c(1, 4, 3, 5, 5, 5, 1, 1, 1, 1, 0.1))
  p <- c(pick(c(0, 1, 1, 2, 3)), pick(c(0, 1, 1, 2, 3)), pick(c(0, 1, 1, 1, 2, 3)))
  X <- list(mu = design(m, p[1]), sigma = design(m, p[2]), xi = design(m, p[3]))
  b <- lapply(p, function(k) rnorm(k, 0, 0.3))
  lead <- pick(c(runif(1, -0.6, 0.6), 1e-8, -1e-5, 1e-3, 0))
  xi <- drop(X$xi %*% c(lead, b[[3]][-1])[seq_len(p[3])])
  list(z = rnorm(1, 1, 2), mu = drop(X$mu %*% b[[1]]), sigma = exp(drop(X$sigma %*% b[[2]])),
       xi = if (p[3] > 0) xi else numeric(m),
       weight = pick(list(numeric(0), numeric(0), as.double(sample(1:5, m, replace = TRUE)))),
       X_mu = X$mu, X_sigma = X$sigma, X_xi = X$xi,
       deriv = pick(list(0L, 1L, 2L, 2L, 2, 1)))
}

# Observations with parameters of length 1 or n (shapes near 0 and 0 among
# them), thresholds of length 1 or n, inside or outside the supports.
plausible_third_args <- function() {
  n <- pick(c(0, 1, 2, 5, 20, 100, 2047, 5000, 1e5), prob = c(1, 4, 3, 5, 5, 5, 1, 1, 0.1))
  either <- function(v) if (runif(1) < 0.3) v[1] else v
  xi <- runif(max(n, 1), -0.6, 0.6)
  xi[runif(length(xi)) < 0.2] <- pick(c(0, 1e-8, -1e-5, 1e-3))
  list(mu = either(rnorm(max(n, 1))), sigma = either(exp(rnorm(max(n, 1), 0, 0.5))),
       xi = either(xi), y = rnorm(n, 1, 1.5), u = either(runif(max(n, 1), -1, 2)),
       npy = pick(c(1, 2, 365.25, 0.5)))
}

scalar_slots <- c("u", "npy", "xi_min", "do_grad", "z", "path_len", "do_deriv", "deriv")

odd_path_len <- function(ctx) {
  pick(list(0L, -1L, 0, -1, -2147483647L, NA_integer_, NA, NaN, Inf, -Inf, 1e10,
            2147483647L, 2.7, -0.5, 1L, 2L, 3, ctx$n, ctx$n + 1))
}

# A replacement for one argument: a value change that keeps the R type and
# shape, a size change, or any object of the shape table.
mutate_arg <- function(routine, name, args, ctx) {
  x <- args[[name]]
  r <- runif(1)
  if (name %in% c("path_len", "deriv") && r < 0.5) return(odd_path_len(ctx))
  if (name %in% scalar_slots) {
    return(if (r < 0.65) random_doubles(1) else random_object(ctx))
  }
  if (r < 0.35) return(with_special_values(x))
  if (r < 0.6) {
    if (is.matrix(x)) {
      d <- dim(x) + pick(list(c(1, 0), c(-1, 0), c(0, 1), c(0, -1), c(0, 0)))
      d <- pmax(d, 0)
      return(if (runif(1) < 0.3) as.vector(x) else matrix(random_doubles(d[1] * d[2]), d[1], d[2]))
    }
    len <- max(0, length(x) + pick(c(-3, -1, 1, 2, -length(x))))
    return(random_doubles(len))
  }
  random_object(ctx)
}

# Call k of a run: its arguments depend on (seed, routine, k) only.
generate_args <- function(routine, seed, k) {
  set.seed((seed + k * 7919 + match(routine, names(fuzz_routines))) %% .Machine$integer.max)
  args <- switch(routine, marg = plausible_path_args(), block_terms = plausible_block_args(),
                 third = plausible_third_args(), plausible_likelihood_args())
  if (routine %in% c("hess", "hess_theta")) args$do_grad <- NULL
  ctx <- list(n = if (routine %in% c("marg", "block_terms")) length(args$mu) else length(args$y))
  how_many <- pick(c(0, 1, 1, 1, 2, 2, 3, length(args)))
  for (name in sample(names(args), how_many)) {
    new <- mutate_arg(routine, name, args, ctx)
    args[name] <- list(new)
  }
  args
}

# ---------------------------------------------------------------------------
# What a call must do: the conversions of the call wrappers (last argument
# first) and the kernels' own size checks, modelled in R.

coercible_types <- c("logical", "integer", "double", "complex", "raw")

type_message <- function(x, target) {
  sprintf("Not compatible with requested type: [type=%s; target=%s].", typeof(x), target)
}

# Each conversion returns list(error = message) or list(value = converted).
convert_arg <- function(x, kind) {
  target <- switch(kind, number = "double", vector = "double", matrix = "double",
                   integer = "integer", flag = "logical")
  if (kind %in% c("number", "integer", "flag")) {
    extent <- length(unclass(x))  # what Rf_length sees, without length methods
    if (extent != 1) return(list(error = sprintf("Expecting a single value: [extent=%d].", extent)))
  }
  if (!typeof(x) %in% coercible_types) return(list(error = type_message(x, target)))
  if (kind == "matrix" && length(attr(x, "dim")) != 2) return(list(error = "Not a matrix."))
  v <- suppressWarnings(switch(target, double = as.double(x), integer = as.integer(x),
                               logical = as.logical(x)))
  if (kind == "matrix") dim(v) <- attr(x, "dim")
  if (kind == "flag") v <- !isFALSE(v)
  list(value = v)
}

arg_kinds <- list(
  eval = c(theta = "vector", X_mu = "matrix", X_sigma = "matrix", X_xi = "matrix",
           y = "vector", u = "number", npy = "number", do_grad = "flag", xi_min = "number"),
  hess = c(theta = "vector", X_mu = "matrix", X_sigma = "matrix", X_xi = "matrix",
           y = "vector", u = "number", npy = "number", xi_min = "number"),
  hess_theta = c(theta = "vector", X_mu = "matrix", X_sigma = "matrix", X_xi = "matrix",
                 y = "vector", u = "number", npy = "number", xi_min = "number"),
  marg = c(z = "number", mu = "vector", sigma = "vector", xi = "vector",
           path_len = "integer", npy = "number", do_deriv = "flag"),
  block_terms = c(z = "number", mu = "vector", sigma = "vector", xi = "vector",
                  weight = "vector", X_mu = "matrix", X_sigma = "matrix", X_xi = "matrix",
                  deriv = "integer"),
  third = c(mu = "vector", sigma = "vector", xi = "vector", y = "vector", u = "vector",
            npy = "number"))

# list(error = message) or list(n, p, grad) / list(paths, deriv) for a result.
predict_outcome <- function(routine, args) {
  kinds <- arg_kinds[[routine]]
  conv <- list()
  for (name in rev(names(kinds))) {
    r <- convert_arg(args[[name]], kinds[[name]])
    if (!is.null(r$error)) return(r)
    conv[name] <- list(r$value)
  }
  if (routine == "marg") return(predict_paths(conv))
  if (routine == "block_terms") return(predict_block_terms(conv))
  if (routine == "third") return(predict_third(conv))
  n <- length(conv$y)
  for (X in c("X_mu", "X_sigma", "X_xi")) {
    if (nrow(conv[[X]]) != n) {
      return(list(error = sprintf("%s has %d rows but y has length %d", X, nrow(conv[[X]]), n)))
    }
  }
  p <- ncol(conv$X_mu) + ncol(conv$X_sigma) + ncol(conv$X_xi)
  if (length(conv$theta) < p) {
    return(list(error = sprintf("theta has length %d but the design matrices have %d columns in all",
                                length(conv$theta), p)))
  }
  list(n = n, p = p, grad = routine != "eval" || conv$do_grad)
}

predict_paths <- function(conv) {
  L <- conv$path_len
  if (is.na(L) || L < 1) {
    return(list(error = sprintf("path_len must be at least 1, not %s", if (is.na(L)) "NA" else L)))
  }
  paths <- length(conv$mu) %/% L
  covered <- paths * L
  for (v in c("sigma", "xi")) {
    if (length(conv[[v]]) < covered) {
      return(list(error = sprintf(
        "%s has length %d but %.0f paths of length %d need %.0f entries (the length of mu is %d)",
        v, length(conv[[v]]), as.double(paths), L, as.double(covered), length(conv$mu))))
    }
  }
  list(paths = paths, deriv = conv$do_deriv)
}

# block_terms_cpp's checks in its order: z finite, the lengths and row
# counts that of mu (weight may be empty), deriv 0, 1 or 2.
predict_block_terms <- function(conv) {
  z <- conv$z
  if (!is.finite(z)) {
    return(list(error = paste("z must be finite, not",
                              if (is.nan(z)) "NaN" else if (is.na(z)) "NA" else format(z))))
  }
  m <- length(conv$mu)
  for (v in c("sigma", "xi", "weight")) {
    len <- length(conv[[v]])
    if (len != m && !(v == "weight" && len == 0)) {
      return(list(error = sprintf("%s has length %d but mu has length %d", v, len, m)))
    }
  }
  for (X in c("X_mu", "X_sigma", "X_xi")) {
    if (nrow(conv[[X]]) != m) {
      return(list(error = sprintf("%s has %d rows but mu has length %d", X, nrow(conv[[X]]), m)))
    }
  }
  d <- conv$deriv
  if (is.na(d) || d < 0 || d > 2) {
    return(list(error = sprintf("deriv must be 0, 1 or 2, not %s", if (is.na(d)) "NA" else d)))
  }
  list(p = ncol(conv$X_mu) + ncol(conv$X_sigma) + ncol(conv$X_xi), deriv = d)
}

# third_derivs_cpp's checks in its order: y not empty, mu, sigma, xi and u
# of length 1 or length(y), npy finite and positive.
predict_third <- function(conv) {
  n <- length(conv$y)
  if (n == 0) return(list(error = "y has length 0"))
  for (v in c("mu", "sigma", "xi", "u")) {
    len <- length(conv[[v]])
    if (len != 1 && len != n) {
      return(list(error = sprintf("%s has length %d but must have length 1 or length(y) = %d",
                                  v, len, n)))
    }
  }
  npy <- conv$npy
  if (!isTRUE(npy > 0 && npy <= .Machine$double.xmax)) {
    text <- if (is.nan(npy)) "NaN" else if (is.na(npy)) "NA" else if (is.infinite(npy)) {
      if (npy > 0) "Inf" else "-Inf"
    } else sprintf("%f", npy)
    return(list(error = paste("npy must be finite and positive, not", text)))
  }
  list(n = n)
}

# ---------------------------------------------------------------------------
# Running and judging one call

allowed_warnings <- c("NAs introduced by coercion to integer range",
                      "imaginary parts discarded in coercion",
                      "NAs introduced by coercion")

run_call <- function(routine, args) {
  warnings <- character(0)
  out <- withCallingHandlers(
    tryCatch(list(value = do.call(.Call, c(list(fuzz_routines[[routine]]), unname(args),
                                           PACKAGE = "qelvorn"), quote = TRUE)),
             error = function(e) list(error = conditionMessage(e), class = class(e))),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  out$warnings <- warnings
  out
}

is_plain <- function(x, type, len) {
  typeof(x) == type && length(x) == len && is.null(attributes(x))
}

# Problems with a returned list, given the predicted sizes; character(0) if none.
check_result <- function(routine, res, pred) {
  if (!is.list(res) || !identical(names(attributes(res)), "names")) {
    return("result is not a plain named list")
  }
  nm <- names(res)
  if (routine == "marg") {
    want_dG <- if (pred$deriv) pred$paths else 0
    if (!identical(nm, c("G", "dG"))) return(paste("names", paste(nm, collapse = ",")))
    bad <- c(if (!is_plain(res$G, "double", pred$paths)) "G has the wrong type or length",
             if (!is_plain(res$dG, "double", want_dG)) "dG has the wrong type or length")
    if (length(bad)) return(bad)
    if (any(res$G < 0, na.rm = TRUE)) return("negative G")
    if (pred$deriv && any(res$dG[is.na(res$G) | res$G == 0] != 0)) return("dG not 0 where G is 0")
    return(character(0))
  }
  if (length(nm) == 0 || nm[1] != "status" || !is_plain(res$status, "integer", 1)) {
    return("no integer status first")
  }
  if (routine == "block_terms") return(check_block_terms_result(res, pred))
  if (routine == "third") return(check_third_result(res, pred))
  status <- res$status
  want <- switch(as.character(status),
    "0" = if (routine == "hess") c("status", "value", "grad", "hmm", "hms", "hmx", "hss", "hsx", "hxx")
          else if (routine == "hess_theta") c("status", "value", "grad", "hessian")
          else if (pred$grad) c("status", "value", "grad") else c("status", "value"),
    "1" = c("status", "value"),
    "2" = "status",
    NULL)
  if (is.null(want)) return(paste("status", status))
  if (!identical(nm, want)) return(paste("status", status, "with names", paste(nm, collapse = ",")))
  if (status == 2) return(character(0))
  if (!is_plain(res$value, "double", 1)) return("value is not one double")
  if (status == 1) return(if (identical(res$value, 1e9)) character(0) else "invalid result without 1e9")
  bad <- character(0)
  if ("grad" %in% nm && !is_plain(res$grad, "double", pred$p)) bad <- "grad has the wrong type or length"
  for (h in intersect(nm, c("hmm", "hms", "hmx", "hss", "hsx", "hxx"))) {
    if (!is_plain(res[[h]], "double", pred$n)) bad <- c(bad, paste(h, "has the wrong type or length"))
  }
  if ("hessian" %in% nm) bad <- c(bad, symmetric_problems(res$hessian, pred$p, "hessian"))
  bad
}

# Problems of a result that must be a symmetric p x p double matrix.
symmetric_problems <- function(H, p, name) {
  if (typeof(H) != "double" || !identical(attributes(H), list(dim = c(p, p)))) {
    return(paste(name, "is not a p x p double matrix"))
  }
  if (!identical(H, t(H))) return(paste(name, "is not symmetric"))
  character(0)
}

check_block_terms_result <- function(res, pred) {
  nm <- names(res)
  if (res$status == 1L) {
    return(if (identical(res, list(status = 1L, S = Inf))) character(0) else
      paste("status 1 with", paste(nm, collapse = ","), "or S not Inf"))
  }
  if (res$status != 0L) return(paste("status", res$status))
  want <- c("status", "S", if (pred$deriv >= 1) c("S_z", "grad"),
            if (pred$deriv >= 2) c("S_zz", "grad_z", "hess"))
  if (!identical(nm, want)) return(paste("status 0 with names", paste(nm, collapse = ",")))
  bad <- character(0)
  for (s in intersect(nm, c("S", "S_z", "S_zz"))) {
    if (!is_plain(res[[s]], "double", 1)) bad <- c(bad, paste(s, "is not one double"))
  }
  for (g in intersect(nm, c("grad", "grad_z"))) {
    if (!is_plain(res[[g]], "double", pred$p)) bad <- c(bad, paste(g, "has the wrong type or length"))
  }
  if ("hess" %in% nm) bad <- c(bad, symmetric_problems(res$hess, pred$p, "hess"))
  bad
}

check_third_result <- function(res, pred) {
  if (res$status == 1L) {
    return(if (identical(res, list(status = 1L, value = 1e9))) character(0) else
      "status 1 without value 1e9 alone")
  }
  if (res$status != 0L) return(paste("status", res$status))
  if (!identical(names(res), c("status", "d3"))) {
    return(paste("status 0 with names", paste(names(res), collapse = ",")))
  }
  if (typeof(res$d3) != "double" || !identical(attributes(res$d3), list(dim = c(pred$n, 10L)))) {
    return("d3 is not an n x 10 double matrix")
  }
  character(0)
}

# hess_theta shares hess's conversions, checks, pass and failure results: on
# the same arguments it must raise the same error, or give hess's status,
# value and gradient (and its whole result for status 1 and 2).
companion_problems <- function(routine, args, out) {
  if (routine == "block_terms") return(block_terms_companion(args, out))
  if (routine != "hess_theta") return(character(0))
  ref <- run_call("hess", args)
  if (!is.null(out$error) || !is.null(ref$error)) {
    if (identical(out$error, ref$error)) return(character(0))
    said <- function(e) if (is.null(e)) "a result" else paste("error", dQuote(e, FALSE))
    return(sprintf("%s, but hess gives %s", said(out$error), said(ref$error)))
  }
  first <- function(r) r[intersect(names(r), c("status", "value", "grad"))]
  if (!identical(first(out$value), first(ref$value))) return("status, value or grad differ from hess's")
  character(0)
}

# A result of block_terms with deriv 0 or 1 is the start of the one with
# deriv 2 (and a status-1 result the same), bit for bit but for the payload
# of a NaN: which NaN (R's NA or another) a sum carries depends on the order
# of its operands, which the compiler may choose differently in each pass.
block_terms_companion <- function(args, out) {
  if (!is.null(out$error)) return(character(0))
  full <- run_call("block_terms", modifyList(args, list(deriv = 2L)))
  if (!is.null(full$error)) return(paste("deriv 2 gives the error", full$error))
  one_nan <- function(r) rapply(r, function(x) replace(x, is.na(x), NaN), classes = "numeric",
                                how = "replace")
  if (!identical(one_nan(full$value[names(out$value)]), one_nan(out$value))) {
    return("differs from the start of deriv 2")
  }
  character(0)
}

# All problems of one call (character(0) when it behaved).
judge_call <- function(routine, args) {
  pred <- predict_outcome(routine, args)
  small <- sum(lengths(args)) < 20000
  before <- if (small) serialize(args, NULL)
  out <- run_call(routine, args)
  problems <- character(0)
  odd_warn <- setdiff(out$warnings, allowed_warnings)
  if (length(odd_warn)) problems <- paste("warning:", odd_warn)
  if (small && !identical(serialize(args, NULL), before)) problems <- c(problems, "arguments changed")
  # The same call again must give the same bits: a value read from memory that
  # was never written, or state kept between calls, would show here.
  if (small && !identical(run_call(routine, args), out)) problems <- c(problems, "a repeated call differs")
  if (!is.null(out$error)) {
    if (is.null(pred$error)) {
      problems <- c(problems, paste("unexpected error:", out$error))
    } else if (!identical(out$error, pred$error)) {
      problems <- c(problems, sprintf("error %s, expected %s", dQuote(out$error, FALSE),
                                      dQuote(pred$error, FALSE)))
    }
    if (!"C++Error" %in% out$class) problems <- c(problems, "error not raised by the library")
  } else if (!is.null(pred$error)) {
    problems <- c(problems, paste("returned a result, expected error:", pred$error))
  } else {
    problems <- c(problems, check_result(routine, out$value, pred))
  }
  problems <- c(problems, companion_problems(routine, args, out))
  list(problems = problems, outcome = if (!is.null(out$error)) "error"
       else if (routine == "marg") "result" else paste0("status", out$value$status),
       warned = length(out$warnings) > 0)
}

# ---------------------------------------------------------------------------
# Child: calls from..to of one routine; the number of the running call is
# written to `progress` before it starts, the summary to `out` at the end.

fuzz_child <- function(routine, seed, from, to, out, progress) {
  suppressPackageStartupMessages(library(qelvorn))
  con <- file(progress, "w")
  tally <- list(calls = 0, outcomes = integer(0), warned = 0, unexpected = 0, failures = list())
  # QELVORN_FUZZ_CRASH_AT=K makes call K die of SIGSEGV: a check of the crash report.
  crash_at <- as.numeric(Sys.getenv("QELVORN_FUZZ_CRASH_AT", "0"))
  for (k in seq.int(from, to)) {
    cat(k, "\n", file = con)
    flush(con)
    if (k == crash_at) tools::pskill(Sys.getpid(), 11L)
    j <- tryCatch(judge_call(routine, generate_args(routine, seed, k)), error = function(e) {
      list(problems = paste("fuzzer error:", conditionMessage(e)), outcome = "fuzzer error",
           warned = FALSE)
    })
    tally$calls <- tally$calls + 1
    tally$outcomes[j$outcome] <- sum(tally$outcomes[j$outcome], 1, na.rm = TRUE)
    tally$warned <- tally$warned + j$warned
    if (length(j$problems)) {
      tally$unexpected <- tally$unexpected + 1
      if (length(tally$failures) < 20) {  # the first few are shown in full
        tally$failures[[length(tally$failures) + 1]] <- list(k = k, problems = j$problems)
      }
    }
  }
  close(con)
  saveRDS(tally, out)
}

# ---------------------------------------------------------------------------
# Parent

dput_text <- function(x) {
  paste(deparse(x, control = c("keepNA", "keepInteger", "niceNames", "showAttributes",
                               "digits17")), collapse = "\n")
}

# The arguments of call k: each in full when short, else its type, size and start.
show_call <- function(routine, seed, k) {
  args <- generate_args(routine, seed, k)
  cat(sprintf("  replay (prints every argument in full): Rscript tools/fuzz.R --replay %s %d %d\n",
              routine, seed, k))
  for (name in names(args)) {
    x <- args[[name]]
    txt <- dput_text(x)
    if (nchar(txt) > 300) {
      txt <- sprintf("<%s of length %d%s> starting %s ...", typeof(x), length(x),
                     if (is.null(dim(x))) "" else paste0(", dim ", paste(dim(x), collapse = "x")),
                     dput_text(head(as.vector(x), 5)))
    }
    cat(sprintf("  %s = %s\n", name, txt))
  }
}

fuzz_routine <- function(routine, n_calls, seed, chunk, timeout, script) {
  totals <- list(calls = 0, crashes = 0, unexpected = 0, warned = 0, outcomes = integer(0))
  from <- 1
  while (from <= n_calls) {
    to <- min(from + chunk - 1, n_calls)
    out <- tempfile(fileext = ".rds")
    progress <- tempfile()
    log <- tempfile()
    status <- system(paste("timeout", timeout, shQuote(file.path(R.home("bin"), "Rscript")),
                           "--vanilla", shQuote(script), "--child", routine, seed, from, to,
                           shQuote(out), shQuote(progress), ">", shQuote(log), "2>&1"))
    if (status == 0 && file.exists(out)) {
      t <- readRDS(out)
      totals$calls <- totals$calls + t$calls
      totals$warned <- totals$warned + t$warned
      for (o in names(t$outcomes)) {
        totals$outcomes[o] <- sum(totals$outcomes[o], t$outcomes[[o]], na.rm = TRUE)
      }
      totals$unexpected <- totals$unexpected + t$unexpected
      for (f in t$failures) {
        cat(sprintf("UNEXPECTED %s call %d (seed %d): %s\n", routine, f$k, seed,
                    paste(f$problems, collapse = "; ")))
        show_call(routine, seed, f$k)
      }
      from <- to + 1
    } else {
      done <- suppressWarnings(as.numeric(readLines(progress, warn = FALSE)))
      k <- if (length(done)) done[length(done)] else from
      totals$calls <- totals$calls + (k - from + 1)
      totals$crashes <- totals$crashes + 1
      cat(sprintf("CRASH %s call %d (seed %d): child exit status %d; its last output:\n",
                  routine, k, seed, status))
      cat(paste("   ", tail(readLines(log, warn = FALSE), 25)), sep = "\n")
      show_call(routine, seed, k)
      from <- k + 1
    }
    unlink(c(out, progress, log))
  }
  totals
}

fuzz_main <- function(n_calls, seed, script) {
  chunk <- as.numeric(Sys.getenv("QELVORN_FUZZ_CHUNK", "5000"))
  timeout <- Sys.getenv("QELVORN_FUZZ_TIMEOUT", "1800")
  routines <- strsplit(Sys.getenv("QELVORN_FUZZ_ROUTINES", "eval hess marg hess_theta block_terms third"),
                       " +")[[1]]
  cat(sprintf("fuzz: %d calls of each of %s, seed %d\n", n_calls,
              paste(routines, collapse = ", "), seed))
  bad <- 0
  for (routine in routines) {
    started <- Sys.time()
    t <- fuzz_routine(routine, n_calls, seed, chunk, timeout, script)
    secs <- as.numeric(difftime(Sys.time(), started, units = "secs"))
    cat(sprintf("fuzz %s: %d calls, %d crashes, %d unexpected, %d with coercion warnings; %s (%.0f s)\n",
                routine, t$calls, t$crashes, t$unexpected, t$warned,
                paste(names(t$outcomes), t$outcomes, sep = " ", collapse = ", "), secs))
    bad <- bad + t$crashes + t$unexpected
  }
  cat(if (bad == 0) "fuzz: OK\n" else sprintf("fuzz: FAILED (%d bad calls)\n", bad))
  bad == 0
}

# Calls 1..n of one routine in this very process (for valgrind, which should
# see the calls themselves): prints a summary, FALSE when any call misbehaved.
fuzz_inline <- function(routine, seed, n_calls) {
  out <- tempfile(fileext = ".rds")
  fuzz_child(routine, seed, 1, n_calls, out, tempfile())
  t <- readRDS(out)
  for (f in t$failures) {
    cat(sprintf("UNEXPECTED %s call %d (seed %d): %s\n", routine, f$k, seed,
                paste(f$problems, collapse = "; ")))
  }
  cat(sprintf("fuzz %s: %d calls in one process, %d unexpected; %s\n", routine, t$calls,
              t$unexpected, paste(names(t$outcomes), t$outcomes, sep = " ", collapse = ", ")))
  t$unexpected == 0
}

fuzz_replay <- function(routine, seed, k) {
  suppressPackageStartupMessages(library(qelvorn))
  args <- generate_args(routine, seed, k)
  cat(dput_text(args), "\n")
  cat("expected:\n")
  str(predict_outcome(routine, args))
  cat("got:\n")
  str(run_call(routine, args))
  j <- judge_call(routine, args)
  cat("problems:", if (length(j$problems)) j$problems else "none", "\n")
}

script_path <- function() {
  a <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  normalizePath(sub("^--file=", "", a[1]))
}

if (sys.nframe() == 0L && !interactive()) {
  a <- commandArgs(trailingOnly = TRUE)
  if (length(a) && a[1] == "--child") {
    fuzz_child(a[2], as.integer(a[3]), as.numeric(a[4]), as.numeric(a[5]), a[6], a[7])
  } else if (length(a) && a[1] == "--inline") {
    quit(status = if (fuzz_inline(a[2], as.integer(a[3]), as.numeric(a[4]))) 0 else 1)
  } else if (length(a) && a[1] == "--replay") {
    fuzz_replay(a[2], as.integer(a[3]), as.numeric(a[4]))
  } else {
    n_calls <- if (length(a) >= 1) as.numeric(a[1]) else 1e5
    seed <- if (length(a) >= 2) as.integer(a[2]) else sample.int(1e6, 1L)
    ok <- fuzz_main(n_calls, seed, script_path())
    quit(status = if (ok) 0 else 1)
  }
}
