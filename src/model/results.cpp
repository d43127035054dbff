#include "results.h"

namespace qelvorn {

Rcpp::List invalid_result() {
  return Rcpp::List::create(Rcpp::Named("status") = static_cast<int>(kInvalid),
                            Rcpp::Named("value") = kInvalidValue);
}

Rcpp::List shape_near_zero_result() {
  return Rcpp::List::create(
      Rcpp::Named("status") = static_cast<int>(kShapeNearZero));
}

}  // namespace qelvorn
