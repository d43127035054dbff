// nhpp_hess_cpp: the point-process negative log-likelihood, its gradient in
// theta, and the six second derivatives h_ab[i] of every observation's
// contribution l_i in its own predictors (mu_i, ls_i, xi_i), returned as six
// vectors of n doubles (formulas in second_derivs.h, the pass in
// hess_pass.h).  The Hessian in theta follows as blocks
// t(X_a) %*% diag(h_ab) %*% X_b, which this kernel does not form.
//
// The package's own fits take that Hessian from nhpp_hess_theta_cpp, which
// sums it inside the same pass.  This kernel stays all the same: the
// per-observation derivatives are part of the library's contract (a
// registered routine, with tests of its results), and they are what the
// Hessian in theta is checked against.
#include <algorithm>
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

// The pass's Sink: h_ab of observation row0 + i into entry row0 + i of six
// n-vectors.
struct PerObservation {
  double *mm, *ms, *mx, *ss, *sx, *xx;

  void put(R_xlen_t row0, R_xlen_t i, const SecondDerivs& H) const {
    const R_xlen_t o = row0 + i;
    mm[o] = H.mm;
    ms[o] = H.ms;
    mx[o] = H.mx;
    ss[o] = H.ss;
    sx[o] = H.sx;
    xx[o] = H.xx;
  }
  void end_block(R_xlen_t, R_xlen_t) const {}
};

}  // namespace
}  // namespace qelvorn

Rcpp::List nhpp_hess_cpp(Rcpp::NumericVector theta, Rcpp::NumericMatrix X_mu,
                         Rcpp::NumericMatrix X_sigma, Rcpp::NumericMatrix X_xi,
                         Rcpp::NumericVector y, double u, double npy,
                         double xi_min) {
  using namespace qelvorn;
  const LikelihoodCall call =
      likelihood_call(theta, X_mu, X_sigma, X_xi, y, u, npy, xi_min);
  const Designs& X = call.X;
  const Observations& obs = call.obs;
  const CoefLayout& L = X.L;
  const R_xlen_t n = obs.n;
  // The six vectors are not zero-filled first: the pass writes every entry
  // (an entry that neither term reaches gets its 0.0 there), and they are
  // returned only when the pass has gone through every row.  Filling them
  // would write 48 bytes per observation once more.
  Rcpp::NumericVector hmm = unfilled_vector(n), hms = unfilled_vector(n),
                      hmx = unfilled_vector(n), hss = unfilled_vector(n),
                      hsx = unfilled_vector(n), hxx = unfilled_vector(n);
  const PerObservation out = {hmm.begin(), hms.begin(), hmx.begin(),
                              hss.begin(), hsx.begin(), hxx.begin()};
  Sums sums;
  std::vector<double> grad_sums(L.p, 0.0);
  const Status status = with_tier(X, [&](auto tier) {
    return hess_pass(tier, X, obs, out, sums, grad_sums.data());
  });
  if (status != kEvaluated) return failure_result(status);

  Rcpp::NumericVector grad = copied_vector(grad_sums);
  const double value = sums.rate / npy - sums.exceedance;
  return Rcpp::List::create(
      Rcpp::Named("status") = static_cast<int>(kEvaluated),
      Rcpp::Named("value") = value, Rcpp::Named("grad") = grad,
      Rcpp::Named("hmm") = hmm, Rcpp::Named("hms") = hms,
      Rcpp::Named("hmx") = hmx, Rcpp::Named("hss") = hss,
      Rcpp::Named("hsx") = hsx, Rcpp::Named("hxx") = hxx);
}
