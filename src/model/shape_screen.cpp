#include "shape_screen.h"

#include <algorithm>

#include "design.h"
#include "pp_terms.h"

namespace qelvorn {

bool shapes_admissible(const Rcpp::NumericMatrix& X_xi, const double* beta_xi,
                       R_xlen_t n, double* buf) {
  for (R_xlen_t row0 = 0; row0 < n; row0 += kBlockRows) {
    const R_xlen_t rows = std::min(kBlockRows, n - row0);
    linear_predictor(X_xi, beta_xi, row0, rows, buf);
    bool ok = true;
    for (R_xlen_t i = 0; i < rows; ++i) ok &= shape_admissible(buf[i]);
    if (!ok) return false;
  }
  return true;
}

}  // namespace qelvorn
