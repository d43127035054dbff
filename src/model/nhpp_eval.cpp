// nhpp_eval_cpp: the point-process negative log-likelihood
//
//   value = (1/npy) * sum_{i: t_u > 0} r_i  +  sum_{i: y_i > u} [ls_i + c_i log t_y]
//
// and, on request, its gradient in theta, t(X_a) %*% d_a for the location,
// log-scale and shape blocks.  Two passes over the observations: the shape
// screening (status 2 if any shape is not finite or |xi| < 1e-6), then one
// pass that tests every observation (status 1, value 1e9, at the first one
// outside the support), accumulates the two sums in observation order and
// continues the gradient sums block by block.
#include <algorithm>
#include <vector>

#include "design.h"
#include "kernels.h"
#include "pp_terms.h"
#include "results.h"
#include "shape_screen.h"

namespace qelvorn {
namespace {

struct EvalInputs {
  const Rcpp::NumericMatrix& X_mu;
  const Rcpp::NumericMatrix& X_sigma;
  const Rcpp::NumericMatrix& X_xi;
  const double* theta;
  const double* y;
  R_xlen_t n;
  double u, npy, xi_min;
};

// One pass over all observations.  Returns false at the first observation
// outside the support; otherwise the sums hold their totals and, with Grad,
// grad holds t(X) %*% d for each block of theta.
template <bool Grad>
bool eval_pass(const EvalInputs& in, const CoefLayout& L, BlockBuffers& buf,
               double& rate_sum, double& exc_sum, double* grad) {
  double* mu = buf[0];
  double* ls = buf[1];
  double* xi = buf[2];
  double* d_mu = Grad ? buf[3] : nullptr;
  double* d_ls = Grad ? buf[4] : nullptr;
  double* d_xi = Grad ? buf[5] : nullptr;

  for (R_xlen_t row0 = 0; row0 < in.n; row0 += kBlockRows) {
    const R_xlen_t rows = std::min(kBlockRows, in.n - row0);
    linear_predictor(in.X_mu, in.theta, row0, rows, mu);
    linear_predictor(in.X_sigma, in.theta + L.off_sigma, row0, rows, ls);
    linear_predictor(in.X_xi, in.theta + L.off_xi, row0, rows, xi);
    const double* y = in.y + row0;

    for (R_xlen_t i = 0; i < rows; ++i) {
      const double sigma = std::exp(ls[i]);
      if (!params_valid(mu[i], sigma, xi[i], in.xi_min)) return false;

      FirstDerivs D = {0.0, 0.0, 0.0};
      RateTerm R;
      switch (rate_term(in.u, mu[i], sigma, xi[i], R)) {
        case kRateFails:
          return false;
        case kRateTaken:
          rate_sum += R.r;
          if (Grad) D = rate_derivs(R, sigma, xi[i], in.npy);
          break;
        case kRateNone:
          break;
      }

      if (y[i] > in.u) {
        ExceedanceTerm E;
        if (!exceedance_term(y[i], mu[i], sigma, xi[i], E)) return false;
        exc_sum += exceedance_addend(ls[i], E);
        if (Grad) add_exceedance_derivs(E, sigma, xi[i], D);
      }

      if (Grad) {
        d_mu[i] = D.d_mu;
        d_ls[i] = D.d_ls;
        d_xi[i] = D.d_xi;
      }
    }

    if (Grad) {
      crossprod_into(in.X_mu, row0, rows, d_mu, grad);
      crossprod_into(in.X_sigma, row0, rows, d_ls, grad + L.off_sigma);
      crossprod_into(in.X_xi, row0, rows, d_xi, grad + L.off_xi);
    }
  }
  return true;
}

}  // namespace
}  // namespace qelvorn

Rcpp::List nhpp_eval_cpp(Rcpp::NumericVector theta, Rcpp::NumericMatrix X_mu,
                         Rcpp::NumericMatrix X_sigma, Rcpp::NumericMatrix X_xi,
                         Rcpp::NumericVector y, double u, double npy,
                         bool do_grad, double xi_min) {
  using namespace qelvorn;
  const R_xlen_t n = y.size();
  const CoefLayout L = coef_layout(X_mu, X_sigma, X_xi);
  check_design_sizes(L, theta.size(), X_mu, X_sigma, X_xi, n);

  const EvalInputs in = {X_mu, X_sigma, X_xi, theta.begin(), y.begin(),
                         n,    u,       npy,  xi_min};
  BlockBuffers buf(do_grad ? 6 : 3, n);
  if (!shapes_admissible(X_xi, in.theta + L.off_xi, n, buf[2]))
    return shape_near_zero_result();

  Rcpp::List invalid = invalid_result();
  double rate_sum = 0.0, exc_sum = 0.0;
  std::vector<double> grad_sums(do_grad ? L.p : 0, 0.0);
  const bool ok =
      do_grad ? eval_pass<true>(in, L, buf, rate_sum, exc_sum, grad_sums.data())
              : eval_pass<false>(in, L, buf, rate_sum, exc_sum, nullptr);
  if (!ok) return invalid;

  const double value = rate_sum / npy - exc_sum;
  if (!do_grad)
    return Rcpp::List::create(Rcpp::Named("status") = static_cast<int>(kEvaluated),
                              Rcpp::Named("value") = value);

  Rcpp::NumericVector grad(L.p);
  std::copy(grad_sums.begin(), grad_sums.end(), grad.begin());
  return Rcpp::List::create(Rcpp::Named("status") = static_cast<int>(kEvaluated),
                            Rcpp::Named("value") = value,
                            Rcpp::Named("grad") = grad);
}
