// Result lists of the likelihood kernels.  Every list starts with "status",
// an R integer:
//   0  evaluated:        "status", "value", then the kernel's own elements
//   1  invalid:          "status", "value" = 1e9 (an observation lies outside
//                        the support of its distribution)
//   2  shape near zero:  "status" only (some shape is not finite or has
//                        magnitude below 1e-6, a region not evaluated)
#ifndef QELVORN_MODEL_RESULTS_H
#define QELVORN_MODEL_RESULTS_H

#include <Rcpp.h>

#include <vector>

namespace qelvorn {

enum Status { kEvaluated = 0, kInvalid = 1, kShapeNearZero = 2 };

// The objective reported in place of a value outside the support.
constexpr double kInvalidValue = 1e9;

Rcpp::List invalid_result();
Rcpp::List shape_near_zero_result();

// The result of a pass that ended with kInvalid or kShapeNearZero.  Built only
// when needed, so that an evaluated call allocates nothing but its own result.
Rcpp::List failure_result(Status status);

// A result vector of n doubles, every entry +0.0 (zeroed_vector) or left for
// the caller to write (unfilled_vector).  Allocated under unwind protection:
// the length comes from the data, and when R cannot allocate it, its error
// must unwind the kernel's frames (releasing the arguments and the vectors
// made before) rather than jump over them.
Rcpp::NumericVector zeroed_vector(R_xlen_t n);
Rcpp::NumericVector unfilled_vector(R_xlen_t n);

// A result vector holding the doubles of x, made as zeroed_vector.
Rcpp::NumericVector copied_vector(const std::vector<double>& x);

// A result matrix of nrow x ncol doubles (both at most INT_MAX), every entry
// +0.0, allocated under unwind protection likewise.
Rcpp::NumericMatrix zeroed_matrix(R_xlen_t nrow, R_xlen_t ncol);

}  // namespace qelvorn

#endif
