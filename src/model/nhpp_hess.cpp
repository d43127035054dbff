// nhpp_hess_cpp: the point-process negative log-likelihood, its gradient in
// theta, and the six second derivatives of every observation's contribution
// l_i in its own predictors (mu_i, ls_i, xi_i).  The Hessian in theta follows
// as blocks t(X_a) %*% diag(h_ab) %*% X_b, which this kernel does not form.
//
// Screening, tests, value and gradient are those of nhpp_eval_cpp, taken from
// the same inline pieces (pp_terms.h), so the two kernels agree bit for bit;
// so is the pass: block by block, the same sweeps (pass_stages.h), with the
// second derivatives made in the last sweep beside the first ones.
#include <algorithm>
#include <vector>

#include "design.h"
#include "design_access.h"
#include "kernels.h"
#include "pass_stages.h"
#include "pp_terms.h"
#include "results.h"
#include "second_derivs.h"
#include "shape_screen.h"

namespace qelvorn {
namespace {

struct HessOutputs {
  double *mm, *ms, *mx, *ss, *sx, *xx;
};

template <class Tier>
Status hess_pass(Tier, const Designs& X, const Observations& obs,
                 const HessOutputs& out, Sums& sums, double* grad) {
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
      const R_xlen_t o = row0 + i;
      out.mm[o] = H.mm;
      out.ms[o] = H.ms;
      out.mx[o] = H.mx;
      out.ss[o] = H.ss;
      out.sx[o] = H.sx;
      out.xx[o] = H.xx;
    }
    access.end_block(row0, rows, grad);
  }
  access.finish(grad);
  sums = S;
  return kEvaluated;
}

}  // namespace
}  // namespace qelvorn

Rcpp::List nhpp_hess_cpp(Rcpp::NumericVector theta, Rcpp::NumericMatrix X_mu,
                         Rcpp::NumericMatrix X_sigma, Rcpp::NumericMatrix X_xi,
                         Rcpp::NumericVector y, double u, double npy,
                         double xi_min) {
  using namespace qelvorn;
  const R_xlen_t n = y.size();
  const CoefLayout L = coef_layout(X_mu, X_sigma, X_xi);
  check_design_sizes(L, theta.size(), X_mu, X_sigma, X_xi, n);

  const Designs X = {design_matrix(X_mu, L.p_mu), design_matrix(X_sigma, L.p_sigma),
                     design_matrix(X_xi, L.p_xi), theta.begin(), L};
  const Observations obs = {y.begin(), n, u, npy, xi_min};
  // The six vectors are not zero-filled first: the pass writes every entry
  // (an entry that neither term reaches gets its 0.0 there), and they are
  // returned only when the pass has gone through every row.  Filling them
  // would write 48 bytes per observation once more.
  Rcpp::NumericVector hmm = unfilled_vector(n), hms = unfilled_vector(n),
                      hmx = unfilled_vector(n), hss = unfilled_vector(n),
                      hsx = unfilled_vector(n), hxx = unfilled_vector(n);
  const HessOutputs out = {hmm.begin(), hms.begin(), hmx.begin(),
                           hss.begin(), hsx.begin(), hxx.begin()};
  Sums sums;
  std::vector<double> grad_sums(L.p, 0.0);
  const Status status = with_tier(X, [&](auto tier) {
    return hess_pass(tier, X, obs, out, sums, grad_sums.data());
  });
  // The failure results are built only when needed, so that an evaluated
  // call allocates nothing but its own result.
  if (status == kShapeNearZero) return shape_near_zero_result();
  if (status == kInvalid) return invalid_result();

  Rcpp::NumericVector grad = zeroed_vector(L.p);
  std::copy(grad_sums.begin(), grad_sums.end(), grad.begin());
  const double value = sums.rate / npy - sums.exceedance;
  return Rcpp::List::create(
      Rcpp::Named("status") = static_cast<int>(kEvaluated),
      Rcpp::Named("value") = value, Rcpp::Named("grad") = grad,
      Rcpp::Named("hmm") = hmm, Rcpp::Named("hms") = hms,
      Rcpp::Named("hmx") = hmx, Rcpp::Named("hss") = hss,
      Rcpp::Named("hsx") = hsx, Rcpp::Named("hxx") = hxx);
}
