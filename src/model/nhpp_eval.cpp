// nhpp_eval_cpp: the point-process negative log-likelihood
//
//   value = (1/npy) * sum_{i: t_u > 0} r_i  +  sum_{i: y_i > u} [ls_i + c_i log t_y]
//
// and, on request, its gradient in theta, t(X_a) %*% d_a for the location,
// log-scale and shape blocks.  One pass over the observations, block by block:
// the block's shapes are screened (status 2 if any shape is not finite or
// |xi| < 1e-6), every observation is tested in order (status 1, value 1e9, at
// the first one outside the support), the two sums are accumulated in
// observation order and the gradient sums continued.  A pass that stops at an
// observation outside the support still screens the shapes it has not
// reached, so a shape near zero anywhere takes precedence (shape_screen.h).
//
// Within a block the work runs in sweeps (pass_stages.h): predictors and
// scales; shapes and tests; log(t_u); rate and exceedance terms and the
// derivatives.
#include <algorithm>
#include <vector>

#include "design.h"
#include "design_access.h"
#include "kernels.h"
#include "pass_stages.h"
#include "pp_terms.h"
#include "results.h"
#include "shape_screen.h"

namespace qelvorn {
namespace {

template <bool Grad, class Tier>
Status eval_pass(Tier, const Designs& X, const Observations& obs, Sums& sums,
                 double* grad) {
  using Access = DesignAccess<Tier>;
  BlockBuffers buf(StageBuffers::count(Grad) + (Grad ? Access::kGradBuffers : 0),
                   obs.n);
  StageBuffers sb(buf, Grad);
  double* d_buffers[3] = {nullptr, nullptr, nullptr};
  if (Grad && Access::kGradBuffers > 0)
    for (int k = 0; k < 3; ++k) d_buffers[k] = buf[StageBuffers::count(Grad) + k];
  Access access(X, Grad ? d_buffers : nullptr);
  Sums S;

  for (R_xlen_t row0 = 0; row0 < obs.n; row0 += kBlockRows) {
    const R_xlen_t rows = std::min(kBlockRows, obs.n - row0);
    const Status ready = prepare_block<Grad>(access, sb, X, obs, row0, rows);
    if (ready != kEvaluated) return ready;

    // Rate and exceedance terms, in observation order, and the derivatives.
    const double* y = obs.y + row0;
    for (R_xlen_t i = 0; i < rows; ++i) {
      FirstDerivs D = {0.0, 0.0, 0.0};
      if (!Grad) {
        S.rate += rate_of(sb.L_u[i], sb.xi[i]);  // +0.0 without a rate term
      } else if (sb.t_u[i] > 0.0) {
        const double r = rate_of(sb.L_u[i], sb.xi[i]);
        S.rate += r;
        D = rate_derivs(sb.rate_term(i, r), sb.sigma[i], sb.xi[i], obs.npy);
      }
      if (y[i] > obs.u) {
        ExceedanceTerm E;
        if (!block_exceedance(sb, i, y[i], S, E))
          return status_after_failure(X.X_xi, X.theta + X.L.off_xi, row0);
        if (Grad) add_exceedance_derivs(E, sb.sigma[i], sb.xi[i], D);
      }
      if (Grad) access.add_gradient(i, D);
    }
    if (Grad) access.end_block(row0, rows, grad);
  }
  if (Grad) access.finish(grad);
  sums = S;
  return kEvaluated;
}

}  // namespace
}  // namespace qelvorn

Rcpp::List nhpp_eval_cpp(Rcpp::NumericVector theta, Rcpp::NumericMatrix X_mu,
                         Rcpp::NumericMatrix X_sigma, Rcpp::NumericMatrix X_xi,
                         Rcpp::NumericVector y, double u, double npy,
                         bool do_grad, double xi_min) {
  using namespace qelvorn;
  const LikelihoodCall call =
      likelihood_call(theta, X_mu, X_sigma, X_xi, y, u, npy, xi_min);
  const Designs& X = call.X;
  const Observations& obs = call.obs;
  const CoefLayout& L = X.L;
  Sums sums;
  std::vector<double> grad_sums(do_grad ? L.p : 0, 0.0);
  const Status status = with_tier(X, [&](auto tier) {
    return do_grad ? eval_pass<true>(tier, X, obs, sums, grad_sums.data())
                   : eval_pass<false>(tier, X, obs, sums, nullptr);
  });
  if (status != kEvaluated) return failure_result(status);

  const double value = sums.rate / npy - sums.exceedance;
  if (!do_grad)
    return Rcpp::List::create(Rcpp::Named("status") = static_cast<int>(kEvaluated),
                              Rcpp::Named("value") = value);

  Rcpp::NumericVector grad = copied_vector(grad_sums);
  return Rcpp::List::create(Rcpp::Named("status") = static_cast<int>(kEvaluated),
                            Rcpp::Named("value") = value,
                            Rcpp::Named("grad") = grad);
}
