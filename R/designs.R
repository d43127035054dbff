# Designs carried with their offsets: a design is a list(mu, sigma, xi) of
# matrices with a row per observation and a column per coefficient of the
# block.  Row subsets and row binds that keep the offsets, and which
# columns (or whole designs) are constant.

# ---- offsets ------------------------------------------------------------------
# The offset() terms of a formula, the known part of its linear predictor,
# travel with the design matrix as its attribute "offset" (a value per row);
# a matrix without one has offset 0.  Row subsets and row binds of designs go
# through design_rows() and bind_designs(), which keep it.

design_offset <- function(M) {
  o <- attr(M, "offset", exact = TRUE)
  if (is.null(o)) 0 else o
}

# The offsets of a design, list(mu, sigma, xi) with NULL where there is none,
# as pp_problem() takes them.
design_offsets <- function(X) lapply(X, attr, which = "offset", exact = TRUE)

with_offset <- function(M, offset) {
  # (setting an attribute copies M, shared with the caller: 16 MB at n = 1e6)
  if (is.null(offset) && is.null(attr(M, "offset", exact = TRUE))) return(M)
  attr(M, "offset") <- if (!is.null(offset)) as.double(offset)
  M
}

# Rows `rows` of every matrix of the design X.
design_rows <- function(X, rows) {
  lapply(X, function(M) with_offset(M[rows, , drop = FALSE], attr(M, "offset", exact = TRUE)[rows]))
}

# The rows of the design X followed by those of the design Y.
bind_designs <- function(X, Y) {
  Map(function(A, B) {
    offset <- if (!is.null(attr(A, "offset")) || !is.null(attr(B, "offset"))) {
      c(rep_len(design_offset(A), nrow(A)), rep_len(design_offset(B), nrow(B)))
    }
    with_offset(rbind(A, B), offset)
  }, X, Y)
}

# TRUE for each column of the matrix X whose rows all equal the first.  The
# first 64 rows decide most columns of a long design at once; a column that
# passes is compared by its minimum and maximum, which read a one-column
# matrix in place (temporaries of n values, even in chunks, all stay
# allocated until the next garbage collection).
constant_columns <- function(X) {
  n <- nrow(X)
  if (n == 0L) return(rep(TRUE, ncol(X)))
  first <- X[1L, ]
  head <- seq_len(min(n, 64L))
  vapply(seq_len(ncol(X)), function(j) {
    if (!all(X[head, j] == first[[j]])) return(FALSE)
    column <- if (ncol(X) == 1L) X else X[, j]
    isTRUE(min(column) == first[[j]] && max(column) == first[[j]])
  }, TRUE)
}

# TRUE when every column of every design matrix is constant, so that all
# rows share one location, scale and shape.
is_constant_design <- function(X) {
  all(vapply(X, function(M) {
    o <- design_offset(M)
    all(constant_columns(M)) && all(o == o[[1L]])
  }, TRUE))
}

