// The sweeps that the likelihood passes make over one block of observations.
//
// An observation needs exp(ls_i), log(t_u) and then exp(-L_u / xi_i), each
// waiting for the one before.  Made one observation at a time, that chain is
// long enough that the processor cannot overlap many observations, and the
// math library's latency sets the pace.  The passes therefore sweep a block
// four times: the predictors and scales; the shape screening and the tests,
// with no call into the math library; log(t_u); then, in observation order,
// the rate terms, the exceedance terms and the derivatives.  Within a sweep
// the observations are independent and overlap freely, and little is live
// across a call into the math library.  Every value is formed by the same
// operations in the same order as in a single sweep, and each sum still
// receives its terms in observation order, so the results are the same to
// the bit.  A failing test in any sweep ends the pass: its partial results
// are dropped, so which test of which observation fails first does not
// matter.
#ifndef QELVORN_MODEL_PASS_STAGES_H
#define QELVORN_MODEL_PASS_STAGES_H

#include <Rcpp.h>

#include <cmath>

#include "design.h"
#include "design_access.h"
#include "pp_terms.h"
#include "results.h"
#include "shape_screen.h"

namespace qelvorn {

// The observations and the scalars of a likelihood call.
struct Observations {
  const double* y;
  R_xlen_t n;
  double u, npy, xi_min;
};

// The designs and observations of a likelihood call, read from its
// arguments with the sizes checked (design.h): a matrix without dimensions
// raises Rcpp::not_a_matrix, a design whose row count differs from length(y)
// or a theta shorter than p std::invalid_argument.
struct LikelihoodCall {
  Designs X;
  Observations obs;
};

inline LikelihoodCall likelihood_call(const Rcpp::NumericVector& theta,
                                      const Rcpp::NumericMatrix& X_mu,
                                      const Rcpp::NumericMatrix& X_sigma,
                                      const Rcpp::NumericMatrix& X_xi,
                                      const Rcpp::NumericVector& y, double u,
                                      double npy, double xi_min) {
  const R_xlen_t n = y.size();
  const CoefLayout L = coef_layout(X_mu, X_sigma, X_xi);
  check_design_sizes(L, theta.size(), X_mu, X_sigma, X_xi, n);
  const LikelihoodCall call = {
      {design_matrix(X_mu, L.p_mu), design_matrix(X_sigma, L.p_sigma),
       design_matrix(X_xi, L.p_xi), theta.begin(), L},
      {y.begin(), n, u, npy, xi_min}};
  return call;
}

// The rate sum and the exceedance sum, each added to in observation order.
struct Sums {
  double rate = 0.0, exceedance = 0.0;
};

// Per-row values of one block carried from sweep to sweep; z_u only when
// derivatives are made.
struct StageBuffers {
  double *mu, *ls, *xi, *sigma, *t_u, *L_u, *z_u;

  static constexpr int count(bool derivs) { return derivs ? 7 : 6; }

  StageBuffers(BlockBuffers& buf, bool derivs)
      : mu(buf[0]), ls(buf[1]), xi(buf[2]), sigma(buf[3]), t_u(buf[4]),
        L_u(buf[5]), z_u(derivs ? buf[6] : nullptr) {}

  RateTerm rate_term(R_xlen_t i, double r) const {
    const RateTerm R = {z_u[i], t_u[i], L_u[i], r};
    return R;
  }
};

// First sweep: the block's predictors and sigma_i = exp(ls_i).
template <class Access>
QELVORN_ALWAYS_INLINE void predictors_and_scales(Access& access,
                                                 const StageBuffers& sb,
                                                 R_xlen_t row0, R_xlen_t rows) {
  access.start_block(row0, rows, sb.mu, sb.ls, sb.xi);
  for (R_xlen_t i = 0; i < rows; ++i) {
    double mu, ls, xi;
    access.row(i, mu, ls, xi);
    sb.mu[i] = mu;
    sb.ls[i] = ls;
    sb.xi[i] = xi;
    sb.sigma[i] = std::exp(ls);
  }
}

// Second sweep, with no call into the math library: the shape screening, the
// tests, and z_u and t_u.  kShapeNearZero when some shape of the block is
// finite with |xi_i| < 1e-6, else kInvalid at an observation that fails a
// test, else kEvaluated.
//
// Of the tests (pp_terms.h) the sweep makes only those that the test on t_u
// does not imply.  For a shape that is finite and not zero
// (any other gives the shape-near-zero result in the end) and a scale that is
// finite:
//   - a location that is not finite makes u - mu, z_u and t_u not finite;
//   - a scale of 0 (exp(ls) underflowing) makes z_u = (u - mu) / 0 infinite
//     or NaN, and t_u not finite;
// so "mu finite" and "sigma > 0" fail exactly when the t_u test would fail
// after them.  And a shape that is not finite makes t_u not finite, so the
// shape screening here looks only for finite shapes below 1e-6: the
// observation of a shape that is not finite fails, and status_after_failure,
// which screens the block again, finds the shape.  Which test fails first
// makes no difference to the result.
template <bool Derivs>
QELVORN_ALWAYS_INLINE Status tests(const StageBuffers& sb,
                                   const Observations& obs, R_xlen_t rows) {
  const double u = obs.u, xi_floor = obs.xi_min - 1e-10;
  bool near_zero = false;
  for (R_xlen_t i = 0; i < rows; ++i) {
    const double mu = sb.mu[i], sigma = sb.sigma[i], xi = sb.xi[i];
    near_zero |= std::fabs(xi) < 1e-6;
    if (!scale_and_shape_pass(sigma, xi, xi_floor)) return kInvalid;
    RateTerm R;
    if (!rate_arguments(u, mu, sigma, xi, R)) return kInvalid;
    sb.t_u[i] = R.t_u;
    if (Derivs) sb.z_u[i] = R.z_u;
  }
  return near_zero ? kShapeNearZero : kEvaluated;
}

// Third sweep: L_u = log(t_u) where the rate term is taken.  Where it is not
// (t_u <= 0, which after the tests means xi < 0), L_u = -Inf, so that
// rate_of(L_u, xi) = exp(+Inf / xi) = exp(-Inf) = +0.0 exactly, and adding
// it leaves the rate sum, a sum of terms >= +0.0 starting from +0.0,
// unchanged: the objective sweep adds every row's rate term without a test.
QELVORN_ALWAYS_INLINE void rate_logs(const StageBuffers& sb, R_xlen_t rows) {
  for (R_xlen_t i = 0; i < rows; ++i)
    sb.L_u[i] = sb.t_u[i] > 0.0 ? std::log(sb.t_u[i]) : -HUGE_VAL;
}

// The three sweeps that every likelihood pass makes over a block before its
// terms: predictors and scales, the tests, and log(t_u).  Returns kEvaluated
// when the block may go on to its terms; otherwise the status of the whole
// call (a shape near zero anywhere takes precedence over a failed test).
template <bool Derivs, class Access>
QELVORN_ALWAYS_INLINE Status prepare_block(Access& access, StageBuffers& sb,
                                           const Designs& X,
                                           const Observations& obs,
                                           R_xlen_t row0, R_xlen_t rows) {
  predictors_and_scales(access, sb, row0, rows);
  const Status tested = tests<Derivs>(sb, obs, rows);
  if (tested == kShapeNearZero) return kShapeNearZero;
  if (tested == kInvalid)
    return status_after_failure(X.X_xi, X.theta + X.L.off_xi, row0);
  rate_logs(sb, rows);
  return kEvaluated;
}

// The exceedance term of row i of the block, for y_i > u; false when y_i lies
// outside the support.
QELVORN_ALWAYS_INLINE bool block_exceedance(const StageBuffers& sb, R_xlen_t i,
                                            double y, Sums& S,
                                            ExceedanceTerm& E) {
  if (!exceedance_term(y, sb.mu[i], sb.sigma[i], sb.xi[i], E)) return false;
  S.exceedance += exceedance_addend(sb.ls[i], E);
  return true;
}

}  // namespace qelvorn

#endif
