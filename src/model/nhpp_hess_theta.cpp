// nhpp_hess_theta_cpp: the point-process negative log-likelihood, its
// gradient in theta and its p x p Hessian in theta.  With eta_a = X_a theta_a
// (a = mu, ls, xi) and h_ab the second derivatives of each observation's
// contribution in its own predictors (second_derivs.h), block (a, b) of the
// Hessian is
//   H[a, b] = t(X_a) %*% diag(h_ab) %*% X_b,
// summed here block of rows by block of rows, so that no per-observation
// vector of n doubles is made.
//
// The pass is nhpp_hess_cpp's (hess_pass.h), with a Sink that sums each
// block's h_ab into H instead of storing it, so screening, tests, value,
// gradient and every h_ab[i] agree with it bit for bit; the Hessian sums run
// in another order than R's crossprod() and agree with it to rounding.
// An entry of H is an IEEE sum of the products h_ab[i] X_a[i, j] X_b[i, k]:
// a design entry that is not finite (possible in a column whose coefficient
// is zero, which the predictors skip) makes the entries it enters Inf or NaN.
#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "design.h"
#include "design_access.h"
#include "hess_pass.h"
#include "kernels.h"
#include "pass_stages.h"
#include "results.h"
#include "second_derivs.h"

namespace qelvorn {
namespace {

// The six second derivatives of the rows of one block, and a buffer for
// h_ab * X_a[, j].
struct HessBlock {
  double *mm, *ms, *mx, *ss, *sx, *xx, *weighted;

  static constexpr int kCount = 7;

  explicit HessBlock(BlockBuffers& buf)
      : mm(buf[0]), ms(buf[1]), mx(buf[2]), ss(buf[3]), sx(buf[4]),
        xx(buf[5]), weighted(buf[6]) {}

  void set(R_xlen_t i, const SecondDerivs& H) const {
    mm[i] = H.mm;
    ms[i] = H.ms;
    mx[i] = H.mx;
    ss[i] = H.ss;
    sx[i] = H.sx;
    xx[i] = H.xx;
  }
};

// out[k * stride] += sum_i X[row0 + i, k] * w[i] for every column k of X.
// Four partial sums per column, so that a column is not held up by the
// latency of one long chain of additions.
void weighted_crossprod_into(const DesignMatrix& X, R_xlen_t row0,
                             R_xlen_t rows, const double* w, double* out,
                             R_xlen_t stride) {
  for (R_xlen_t k = 0; k < X.ncol; ++k) {
    const double* c = X.column(k) + row0;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    R_xlen_t i = 0;
    for (; i + 3 < rows; i += 4) {
      s0 += c[i] * w[i];
      s1 += c[i + 1] * w[i + 1];
      s2 += c[i + 2] * w[i + 2];
      s3 += c[i + 3] * w[i + 3];
    }
    for (; i < rows; ++i) s0 += c[i] * w[i];
    out[k * stride] += (s0 + s1) + (s2 + s3);
  }
}

// Continues the upper triangle of the column-major p x p sums H over the
// block's rows: for predictor blocks a <= b, column j of X_a and the columns
// k of X_b at or after j in theta,
//   H[j, k] += sum_i h_ab[i] X_a[i, j] X_b[i, k].
void add_block_hessian(const Designs& X, const HessBlock& hb, R_xlen_t row0,
                       R_xlen_t rows, double* H) {
  const DesignMatrix* D[3] = {&X.X_mu, &X.X_sigma, &X.X_xi};
  const R_xlen_t off[3] = {0, X.L.off_sigma, X.L.off_xi};
  const double* h[3][3] = {{hb.mm, hb.ms, hb.mx},
                           {nullptr, hb.ss, hb.sx},
                           {nullptr, nullptr, hb.xx}};
  const R_xlen_t p = X.L.p;
  for (int a = 0; a < 3; ++a) {
    for (R_xlen_t j = 0; j < D[a]->ncol; ++j) {
      const double* x = D[a]->column(j) + row0;
      for (int b = a; b < 3; ++b) {
        const DesignMatrix& Xb = *D[b];
        const R_xlen_t k0 = b == a ? j : 0;  // the upper triangle only
        if (k0 >= Xb.ncol) continue;
        const double* hab = h[a][b];
        for (R_xlen_t i = 0; i < rows; ++i) hb.weighted[i] = hab[i] * x[i];
        const DesignMatrix tail = {Xb.column(k0), Xb.nrow, Xb.ncol - k0};
        weighted_crossprod_into(tail, row0, rows, hb.weighted,
                                H + (off[a] + j) + (off[b] + k0) * p, p);
      }
    }
  }
}

// The pass's Sink: each block's h_ab kept in block buffers, then summed into
// the upper triangle of H (p x p, column-major, zero on entry).
struct ThetaSums {
  const Designs* X;
  HessBlock hb;
  double* H;

  void put(R_xlen_t, R_xlen_t i, const SecondDerivs& Hi) const { hb.set(i, Hi); }
  void end_block(R_xlen_t row0, R_xlen_t rows) const {
    add_block_hessian(*X, hb, row0, rows, H);
  }
};

}  // namespace
}  // namespace qelvorn

Rcpp::List nhpp_hess_theta_cpp(Rcpp::NumericVector theta,
                               Rcpp::NumericMatrix X_mu,
                               Rcpp::NumericMatrix X_sigma,
                               Rcpp::NumericMatrix X_xi, Rcpp::NumericVector y,
                               double u, double npy, double xi_min) {
  using namespace qelvorn;
  const LikelihoodCall call =
      likelihood_call(theta, X_mu, X_sigma, X_xi, y, u, npy, xi_min);
  const Designs& X = call.X;
  const Observations& obs = call.obs;
  const CoefLayout& L = X.L;
  const R_xlen_t n = obs.n;
  // An R matrix has at most INT_MAX columns; theta is at least p long, so
  // this takes a theta of 16 GiB to reach.
  if (L.p > INT_MAX)
    throw std::length_error("the design matrices have more than " +
                            std::to_string(INT_MAX) + " columns in all");
  Sums sums;
  std::vector<double> grad_sums(L.p, 0.0);
  std::vector<double> H(L.p * L.p, 0.0);
  // The block buffers of the sums are an allocation of their own beside the
  // pass's: each stays below the allocator's mmap threshold.
  BlockBuffers hbuf(HessBlock::kCount, n);
  const ThetaSums out = {&X, HessBlock(hbuf), H.data()};
  const Status status = with_tier(X, [&](auto tier) {
    return hess_pass(tier, X, obs, out, sums, grad_sums.data());
  });
  if (status != kEvaluated) return failure_result(status);

  Rcpp::NumericVector grad = copied_vector(grad_sums);
  Rcpp::NumericMatrix hessian = zeroed_matrix(L.p, L.p);
  // The upper triangle as summed, the lower one its mirror image.
  const R_xlen_t p = L.p;
  for (R_xlen_t k = 0; k < p; ++k)
    for (R_xlen_t j = 0; j <= k; ++j)
      hessian[j + k * p] = hessian[k + j * p] = H[j + k * p];
  const double value = sums.rate / npy - sums.exceedance;
  return Rcpp::List::create(
      Rcpp::Named("status") = static_cast<int>(kEvaluated),
      Rcpp::Named("value") = value, Rcpp::Named("grad") = grad,
      Rcpp::Named("hessian") = hessian);
}
