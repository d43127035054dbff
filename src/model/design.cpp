#include "design.h"

#include <stdexcept>
#include <string>

namespace qelvorn {

CoefLayout coef_layout(const Rcpp::NumericMatrix& X_mu,
                       const Rcpp::NumericMatrix& X_sigma,
                       const Rcpp::NumericMatrix& X_xi) {
  CoefLayout L;
  L.p_mu = X_mu.ncol();
  L.p_sigma = X_sigma.ncol();
  L.p_xi = X_xi.ncol();
  L.off_sigma = L.p_mu;
  L.off_xi = L.p_mu + L.p_sigma;
  L.p = L.off_xi + L.p_xi;
  return L;
}

static void check_rows(const char* name, const Rcpp::NumericMatrix& X,
                       R_xlen_t n) {
  if (static_cast<R_xlen_t>(X.nrow()) != n) {
    throw std::invalid_argument(std::string(name) + " has " +
                                std::to_string(X.nrow()) +
                                " rows but y has length " + std::to_string(n));
  }
}

void check_design_sizes(const CoefLayout& L, R_xlen_t theta_len,
                        const Rcpp::NumericMatrix& X_mu,
                        const Rcpp::NumericMatrix& X_sigma,
                        const Rcpp::NumericMatrix& X_xi, R_xlen_t n) {
  check_rows("X_mu", X_mu, n);
  check_rows("X_sigma", X_sigma, n);
  check_rows("X_xi", X_xi, n);
  if (theta_len < L.p) {
    throw std::invalid_argument(
        "theta has length " + std::to_string(theta_len) +
        " but the design matrices have " + std::to_string(L.p) +
        " columns in all");
  }
}

void linear_predictor(const Rcpp::NumericMatrix& X, const double* beta,
                      R_xlen_t row0, R_xlen_t rows, double* out) {
  const R_xlen_t ncol = X.ncol();
  const R_xlen_t nrow = X.nrow();
  const double* x = X.begin();
  for (R_xlen_t i = 0; i < rows; ++i) out[i] = 0.0;
  for (R_xlen_t k = 0; k < ncol; ++k) {
    const double b = beta[k];
    if (b == 0.0) continue;
    const double* col = x + k * nrow + row0;
    for (R_xlen_t i = 0; i < rows; ++i) out[i] = out[i] + col[i] * b;
  }
}

void crossprod_into(const Rcpp::NumericMatrix& X, R_xlen_t row0,
                    R_xlen_t rows, const double* d, double* out) {
  const R_xlen_t ncol = X.ncol();
  if (ncol < 1) return;
  const R_xlen_t nrow = X.nrow();
  const double* x = X.begin();
  for (R_xlen_t k = 0; k < ncol; ++k) {
    const double* col = x + k * nrow + row0;
    double s = out[k];
    for (R_xlen_t i = 0; i < rows; ++i) s = s + col[i] * d[i];
    out[k] = s;
  }
}

}  // namespace qelvorn
