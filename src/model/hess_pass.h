// The pass of the two second-derivative kernels, nhpp_hess_cpp and
// nhpp_hess_theta_cpp: the point-process negative log-likelihood, its
// gradient in theta, and for every observation the six second derivatives
// h_ab of its contribution l_i in its own predictors (mu_i, ls_i, xi_i),
//   h_ab[i] = d^2 l_i / (d eta_a d eta_b),  a, b in {mu, ls, xi}
// (formulas in second_derivs.h).  The two kernels differ only in where h_ab
// goes, which is the pass's Sink template parameter:
//   - nhpp_hess_cpp stores it per observation, six vectors of n doubles;
//   - nhpp_hess_theta_cpp sums it block by block into the p x p Hessian
//     H[a, b] = t(X_a) %*% diag(h_ab) %*% X_b.
// A Sink is a few pointers, passed by value (a local copy that the pass
// holds as it held its own pointers before it was shared), with
//   void put(R_xlen_t row0, R_xlen_t i, const SecondDerivs& H) const;
//     // row i of the block that starts at row row0, in row order
//   void end_block(R_xlen_t row0, R_xlen_t rows) const;
//     // after the block's last row and its gradient sums
//
// Screening, tests, value and gradient are those of nhpp_eval_cpp, taken from
// the same inline pieces (pp_terms.h) and the same sweeps (pass_stages.h), so
// the kernels agree with it and with each other bit for bit.  Domain and IEEE
// behaviour are theirs too: a shape that is not finite or has |xi_i| < 1e-6
// anywhere gives kShapeNearZero (shape_screen.h); otherwise an observation
// that fails a test of pp_terms.h gives kInvalid.  Either ends the pass, and
// the caller drops its partial results, those in the Sink included.  An
// observation that neither term reaches (t_u <= 0 and y_i <= u) gets second
// derivatives of +0.0.
#ifndef QELVORN_MODEL_HESS_PASS_H
#define QELVORN_MODEL_HESS_PASS_H

#include <Rcpp.h>

#include <algorithm>

#include "design.h"
#include "design_access.h"
#include "pass_stages.h"
#include "pp_terms.h"
#include "results.h"
#include "second_derivs.h"
#include "shape_screen.h"

namespace qelvorn {

// One pass over all observations in blocks of kBlockRows rows.  On
// kEvaluated, `sums` holds the rate and exceedance sums, `grad` the gradient
// sums (p doubles, zero on entry), and the Sink every row's h_ab.
template <class Sink, class Tier>
Status hess_pass(Tier, const Designs& X, const Observations& obs,
                 const Sink sink, Sums& sums, double* grad) {
  using Access = DesignAccess<Tier>;
  BlockBuffers buf(StageBuffers::count(true) + Access::kGradBuffers, obs.n);
  StageBuffers sb(buf, true);
  double* d_buffers[3] = {nullptr, nullptr, nullptr};
  if (Access::kGradBuffers > 0)
    for (int k = 0; k < 3; ++k) d_buffers[k] = buf[StageBuffers::count(true) + k];
  Access access(X, d_buffers);
  const double npy = obs.npy;
  Sums S;

  for (R_xlen_t row0 = 0; row0 < obs.n; row0 += kBlockRows) {
    const R_xlen_t rows = std::min(kBlockRows, obs.n - row0);
    const Status ready = prepare_block<true>(access, sb, X, obs, row0, rows);
    if (ready != kEvaluated) return ready;

    // Rate and exceedance terms, in observation order, and all the
    // derivatives.
    const double* y = obs.y + row0;
    for (R_xlen_t i = 0; i < rows; ++i) {
      const double sigma = sb.sigma[i], xi = sb.xi[i];
      FirstDerivs D = {0.0, 0.0, 0.0};
      SecondDerivs H = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
      if (sb.t_u[i] > 0.0) {
        const double r = rate_of(sb.L_u[i], xi);
        S.rate += r;
        const RateTerm R = sb.rate_term(i, r);
        D = rate_derivs(R, sigma, xi, npy);
        H = rate_second_derivs(R, sigma, xi, npy);
      }
      if (y[i] > obs.u) {
        ExceedanceTerm E;
        if (!block_exceedance(sb, i, y[i], S, E))
          return status_after_failure(X.X_xi, X.theta + X.L.off_xi, row0);
        add_exceedance_derivs(E, sigma, xi, D);
        add_exceedance_second_derivs(E, sigma, xi, H);
      }
      access.add_gradient(i, D);
      sink.put(row0, i, H);
    }
    access.end_block(row0, rows, grad);
    sink.end_block(row0, rows);
  }
  access.finish(grad);
  sums = S;
  return kEvaluated;
}

}  // namespace qelvorn

#endif
