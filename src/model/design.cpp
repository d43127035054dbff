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

void linear_predictor(const DesignMatrix& X, const double* beta,
                      R_xlen_t row0, R_xlen_t rows, double* out) {
  // The columns that contribute, in column order.
  R_xlen_t k = 0;
  while (k < X.ncol && beta[k] == 0.0) ++k;
  if (k == X.ncol) {
    for (R_xlen_t i = 0; i < rows; ++i) out[i] = 0.0;
    return;
  }
  // The first one starts every entry from +0.0 (0.0 + product, as adding it to
  // a zero-filled entry would), the others are added one after another.  Two
  // columns share a sweep where they can; each entry still sees its columns in
  // column order.
  const double* a = X.column(k) + row0;
  const double ba = beta[k];
  for (R_xlen_t i = 0; i < rows; ++i) out[i] = 0.0 + a[i] * ba;
  const double* pending = nullptr;
  double b_pending = 0.0;
  for (++k; k < X.ncol; ++k) {
    const double b = beta[k];
    if (b == 0.0) continue;
    const double* c = X.column(k) + row0;
    if (!pending) {
      pending = c;
      b_pending = b;
      continue;
    }
    for (R_xlen_t i = 0; i < rows; ++i)
      out[i] = (out[i] + pending[i] * b_pending) + c[i] * b;
    pending = nullptr;
  }
  if (pending)
    for (R_xlen_t i = 0; i < rows; ++i) out[i] = out[i] + pending[i] * b_pending;
}

void crossprod_into(const DesignMatrix& X, R_xlen_t row0, R_xlen_t rows,
                    const double* d, double* out) {
  // Two columns per sweep: two independent sums, so the sweep is not held up
  // by the latency of one long chain of additions.
  R_xlen_t k = 0;
  for (; k + 1 < X.ncol; k += 2) {
    const double* c0 = X.column(k) + row0;
    const double* c1 = X.column(k + 1) + row0;
    double s0 = out[k], s1 = out[k + 1];
    for (R_xlen_t i = 0; i < rows; ++i) {
      s0 = s0 + c0[i] * d[i];
      s1 = s1 + c1[i] * d[i];
    }
    out[k] = s0;
    out[k + 1] = s1;
  }
  if (k < X.ncol) {
    const double* c = X.column(k) + row0;
    double s = out[k];
    for (R_xlen_t i = 0; i < rows; ++i) s = s + c[i] * d[i];
    out[k] = s;
  }
}

}  // namespace qelvorn
