/*
 * Decides which failure a stopped pass reports by recomputing the remaining shapes in blocks, up
 * to the first block holding an inadmissible one.
 */
#include "shape_screen.h"

#include <algorithm>

#include "pp_terms.h"

namespace qelvorn {

Status status_after_failure(const DesignMatrix& X_xi, const double* beta_xi,
                            R_xlen_t from_row) {
  const R_xlen_t n = X_xi.nrow;
  // With no rows left, kInvalid stands and no empty buffer is requested.
  if (from_row >= n) return kInvalid;
  BlockBuffers buf(1, n - from_row);
  for (R_xlen_t row0 = from_row; row0 < n; row0 += kBlockRows) {
    const R_xlen_t rows = std::min(kBlockRows, n - row0);
    linear_predictor(X_xi, beta_xi, row0, rows, buf[0]);
    bool ok = true;
    for (R_xlen_t i = 0; i < rows; ++i) ok &= shape_admissible(buf[0][i]);
    if (!ok) return kShapeNearZero;
  }
  return kInvalid;
}

}  // namespace qelvorn
