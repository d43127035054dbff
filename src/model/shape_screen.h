#ifndef QELVORN_MODEL_SHAPE_SCREEN_H
#define QELVORN_MODEL_SHAPE_SCREEN_H

#include <Rcpp.h>

namespace qelvorn {

// True when every shape predictor xi_i = X_xi[i, ] %*% beta_xi, i < n, is
// finite with |xi_i| >= 1e-6.  A pass of its own over the blocks, made before
// any observation is tested, so that a shape near zero anywhere takes
// precedence over an invalid observation anywhere.  buf holds kBlockRows
// doubles.
bool shapes_admissible(const Rcpp::NumericMatrix& X_xi, const double* beta_xi,
                       R_xlen_t n, double* buf);

}  // namespace qelvorn

#endif
