// The shape screening.  Every shape xi_i must be finite with |xi_i| >= 1e-6
// before any observation counts: a shape near zero anywhere gives the
// shape-near-zero result, even when some other observation lies outside its
// support.  The passes look for finite shapes below 1e-6 in each block before
// they test the block's observations; a shape that is not finite makes its
// observation fail the tests (t_u is then not finite).  So a pass that stops
// at a failing observation has screened every block before the current one,
// and the current and later blocks are screened here.
#ifndef QELVORN_MODEL_SHAPE_SCREEN_H
#define QELVORN_MODEL_SHAPE_SCREEN_H

#include <Rcpp.h>

#include "design.h"
#include "results.h"

namespace qelvorn {

// The status of a pass that found an observation outside the support, whose
// shapes before `from_row` are all admissible: kShapeNearZero if any shape
// from `from_row` to nrow(X_xi) - 1 is not, else kInvalid.
Status status_after_failure(const DesignMatrix& X_xi, const double* beta_xi,
                            R_xlen_t from_row);

}  // namespace qelvorn

#endif
