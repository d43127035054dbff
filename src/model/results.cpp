/*
 * Builds the lists for calls that end early and the R vectors and matrices that kernels fill. Each
 * allocator assigns inside unwind_protected to an RObject declared outside it, so the allocation
 * outlives the callback.
 */
#include "results.h"

#include <algorithm>

#include "unwind.h"

namespace qelvorn {

Rcpp::List invalid_result() {
  return Rcpp::List::create(Rcpp::Named("status") = static_cast<int>(kInvalid),
                            Rcpp::Named("value") = kInvalidValue);
}

Rcpp::List shape_near_zero_result() {
  return Rcpp::List::create(
      Rcpp::Named("status") = static_cast<int>(kShapeNearZero));
}

Rcpp::List failure_result(Status status) {
  // Every status but kShapeNearZero, even kEvaluated, gives the invalid list, so call this only
  // after a failed pass.
  return status == kShapeNearZero ? shape_near_zero_result() : invalid_result();
}

// The vector is made inside the protected code and held by an RObject, whose
// empty state allocates nothing, until the caller's NumericVector takes it.
Rcpp::NumericVector zeroed_vector(R_xlen_t n) {
  Rcpp::RObject made;
  unwind_protected([&] { made = Rcpp::NumericVector(n); });
  return Rcpp::NumericVector(made);
}

Rcpp::NumericVector unfilled_vector(R_xlen_t n) {
  Rcpp::RObject made;
  // no_init skips the zero fill, so an entry read before it is written is indeterminate.
  unwind_protected([&] { made = Rcpp::NumericVector(Rcpp::no_init(n)); });
  return Rcpp::NumericVector(made);
}

Rcpp::NumericVector copied_vector(const std::vector<double>& x) {
  Rcpp::NumericVector out = zeroed_vector(static_cast<R_xlen_t>(x.size()));
  std::copy(x.begin(), x.end(), out.begin());
  return out;
}

Rcpp::NumericMatrix zeroed_matrix(R_xlen_t nrow, R_xlen_t ncol) {
  Rcpp::RObject made;
  unwind_protected([&] {
    // Rcpp takes int dimensions; an extent above INT_MAX would not survive the cast.
    made = Rcpp::NumericMatrix(static_cast<int>(nrow), static_cast<int>(ncol));
  });
  return Rcpp::NumericMatrix(made);
}

}  // namespace qelvorn
