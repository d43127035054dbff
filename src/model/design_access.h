// How a pass reads its design matrices: the predictors of a block, and the
// gradient sums continued over it.
//
// The block access, for any design, forms each predictor with
// linear_predictor into its block buffer, keeps d_mu, d_ls and d_xi in three
// more buffers and continues the gradient sums with crossprod_into at the end
// of the block.  The fused access, for designs of a few columns (a tier),
// forms the predictors straight from the rows of the design and adds
// X[i, k] * d_i to gradient sums held in registers as each derivative is made,
// so that no derivative is stored and the column loops unroll.
//
// Both give the same bits: a predictor starts from +0.0 and adds
// X[i, k] * beta[k] column by column, and a gradient sum adds X[i, k] * d_i
// row by row.  A design with fewer columns than its tier is padded with
// columns of zeros and zero coefficients: the padded step s + 0.0 * 0.0 =
// s + 0.0 leaves s unchanged, because s, which starts at +0.0, is never -0.0
// (a sum is -0.0 only when both terms are), and s + 0.0 = s for every other
// double, NaN and infinities included.  A zero coefficient in a real column,
// which linear_predictor skips so that the column's Inf or NaN entries never
// reach the predictor, cannot be padded that way; such calls take the block
// access.
#ifndef QELVORN_MODEL_DESIGN_ACCESS_H
#define QELVORN_MODEL_DESIGN_ACCESS_H

#include <Rcpp.h>

#include <algorithm>

#include "design.h"
#include "pp_terms.h"

namespace qelvorn {

// The three design matrices of a call and theta.
struct Designs {
  DesignMatrix X_mu, X_sigma, X_xi;
  const double* theta;
  CoefLayout L;
};

// Column counts of a fused access.
template <int PM, int PS, int PX>
struct FusedTier {};

// Marks the calls that take the block access.
struct BlockTier {};

// Calls f with the smallest tier that holds the design, or with BlockTier
// when none does or when a coefficient is zero.  Tiers cover the common
// models: up to four location, four log-scale and two shape columns.
template <class F>
auto with_tier(const Designs& X, F&& f) {
  const CoefLayout& L = X.L;
  bool zero_coef = false;
  for (R_xlen_t k = 0; k < L.p; ++k) zero_coef |= X.theta[k] == 0.0;
  const auto fits = [&](int pm, int ps, int px) {
    return L.p_mu <= pm && L.p_sigma <= ps && L.p_xi <= px;
  };
  if (zero_coef) return f(BlockTier());
  if (fits(1, 1, 1)) return f(FusedTier<1, 1, 1>());
  if (fits(2, 1, 1)) return f(FusedTier<2, 1, 1>());
  if (fits(2, 2, 1)) return f(FusedTier<2, 2, 1>());
  if (fits(4, 2, 1)) return f(FusedTier<4, 2, 1>());
  if (fits(4, 4, 2)) return f(FusedTier<4, 4, 2>());
  return f(BlockTier());
}

template <class Tier>
class DesignAccess;

// Block access: buffers and the two products of design.h.
template <>
class DesignAccess<BlockTier> {
 public:
  // Extra per-row buffers the access needs when the pass makes gradients.
  static constexpr int kGradBuffers = 3;

  DesignAccess(const Designs& X, double* const* d_buffers)
      : X_(X),
        d_mu_(d_buffers ? d_buffers[0] : nullptr),
        d_ls_(d_buffers ? d_buffers[1] : nullptr),
        d_xi_(d_buffers ? d_buffers[2] : nullptr) {}

  // Forms the block's predictors into mu, ls and xi, where row() reads them.
  void start_block(R_xlen_t row0, R_xlen_t rows, double* mu, double* ls,
                   double* xi) {
    linear_predictor(X_.X_mu, X_.theta, row0, rows, mu);
    linear_predictor(X_.X_sigma, X_.theta + X_.L.off_sigma, row0, rows, ls);
    linear_predictor(X_.X_xi, X_.theta + X_.L.off_xi, row0, rows, xi);
    mu_ = mu;
    ls_ = ls;
    xi_ = xi;
  }

  void row(R_xlen_t i, double& mu, double& ls, double& xi) const {
    mu = mu_[i];
    ls = ls_[i];
    xi = xi_[i];
  }

  void add_gradient(R_xlen_t i, const FirstDerivs& D) {
    d_mu_[i] = D.d_mu;
    d_ls_[i] = D.d_ls;
    d_xi_[i] = D.d_xi;
  }

  void end_block(R_xlen_t row0, R_xlen_t rows, double* grad) {
    crossprod_into(X_.X_mu, row0, rows, d_mu_, grad);
    crossprod_into(X_.X_sigma, row0, rows, d_ls_, grad + X_.L.off_sigma);
    crossprod_into(X_.X_xi, row0, rows, d_xi_, grad + X_.L.off_xi);
  }

  void finish(double*) const {}

 private:
  const Designs& X_;
  double *d_mu_, *d_ls_, *d_xi_;
  const double *mu_ = nullptr, *ls_ = nullptr, *xi_ = nullptr;
};

// kBlockRows zeros: the padding column.
inline constexpr double kZeroColumn[kBlockRows] = {};

// Columns of one design matrix, padded to P, for the rows of one block, and
// the gradient sums of the matrix's block of theta.
template <int P>
struct RowColumns {
  const double* col[P];
  double beta[P];
  double grad[P] = {};

  void set_block(const DesignMatrix& X, const double* b, R_xlen_t row0) {
    for (int k = 0; k < P; ++k) {
      const bool real = k < X.ncol;
      col[k] = real ? X.column(k) + row0 : kZeroColumn;
      beta[k] = real ? b[k] : 0.0;
    }
  }

  // sum_k X[row0 + i, k] * beta[k], column by column from +0.0.
  double predictor(R_xlen_t i) const {
    double s = 0.0;
    for (int k = 0; k < P; ++k) s = s + col[k][i] * beta[k];
    return s;
  }

  // grad[k] = grad[k] + X[row0 + i, k] * d.
  void add_gradient(R_xlen_t i, double d) {
    for (int k = 0; k < P; ++k) grad[k] = grad[k] + col[k][i] * d;
  }
};

// Fused access for designs of at most PM, PS and PX columns.
template <int PM, int PS, int PX>
class DesignAccess<FusedTier<PM, PS, PX>> {
 public:
  static constexpr int kGradBuffers = 0;

  DesignAccess(const Designs& X, double* const*) : X_(X) {}

  // Points the columns at the block; row() forms the predictors.
  void start_block(R_xlen_t row0, R_xlen_t, double*, double*, double*) {
    mu_.set_block(X_.X_mu, X_.theta, row0);
    ls_.set_block(X_.X_sigma, X_.theta + X_.L.off_sigma, row0);
    xi_.set_block(X_.X_xi, X_.theta + X_.L.off_xi, row0);
  }

  void row(R_xlen_t i, double& mu, double& ls, double& xi) const {
    mu = mu_.predictor(i);
    ls = ls_.predictor(i);
    xi = xi_.predictor(i);
  }

  void add_gradient(R_xlen_t i, const FirstDerivs& D) {
    mu_.add_gradient(i, D.d_mu);
    ls_.add_gradient(i, D.d_ls);
    xi_.add_gradient(i, D.d_xi);
  }

  void end_block(R_xlen_t, R_xlen_t, double*) const {}

  void finish(double* grad) const {
    std::copy(mu_.grad, mu_.grad + X_.L.p_mu, grad);
    std::copy(ls_.grad, ls_.grad + X_.L.p_sigma, grad + X_.L.off_sigma);
    std::copy(xi_.grad, xi_.grad + X_.L.p_xi, grad + X_.L.off_xi);
  }

 private:
  const Designs& X_;
  RowColumns<PM> mu_;
  RowColumns<PS> ls_;
  RowColumns<PX> xi_;
};

}  // namespace qelvorn

#endif
