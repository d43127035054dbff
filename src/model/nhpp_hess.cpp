// nhpp_hess_cpp: the point-process negative log-likelihood, its gradient in
// theta, and the six second derivatives of every observation's contribution
// l_i in its own predictors (mu_i, ls_i, xi_i).  The Hessian in theta follows
// as blocks t(X_a) %*% diag(h_ab) %*% X_b, which this kernel does not form.
//
// Screening, tests, value and gradient are those of nhpp_eval_cpp, taken from
// the same inline pieces (pp_terms.h), so the two kernels agree bit for bit.
#include <algorithm>
#include <vector>

#include "design.h"
#include "kernels.h"
#include "pp_terms.h"
#include "results.h"
#include "shape_screen.h"

namespace qelvorn {
namespace {

// Second derivatives of one observation's contribution, in the order
// (mu,mu), (mu,ls), (mu,xi), (ls,ls), (ls,xi), (xi,xi).
struct SecondDerivs {
  double mm, ms, mx, ss, sx, xx;
};

// Rate term w = r / npy, with q = d log r / d xi = L_u / xi^2 - z_u / (xi t_u):
//   mm = w (1 + xi) / (sigma t_u)^2          ms = w (z_u - 1) / (sigma t_u^2)
//   mx = w (q / (sigma t_u) - z_u / (sigma t_u^2))
//   ss = w (z_u^2 - z_u) / t_u^2             sx = w (z_u q / t_u - z_u^2 / t_u^2)
//   xx = w (q^2 + 2 z_u / (xi^2 t_u) - 2 L_u / xi^3 + z_u^2 / (xi t_u^2))
inline SecondDerivs rate_second_derivs(const RateTerm& R, double sigma,
                                       double xi, double npy) {
  const double w = R.r / npy;
  const double z = R.z_u, t = R.t_u;
  const double q = R.L_u / (xi * xi) - z / (t * xi);
  const double st = sigma * t;
  const double stt = st * t;
  const double tt = t * t;
  const double xi2 = xi * xi;
  SecondDerivs H;
  H.mm = w * (1.0 + xi) / (st * st);
  H.ms = w * (z - 1.0) / stt;
  H.mx = w * (q / st - z / stt);
  H.ss = w * (z * z - z) / tt;
  H.sx = w * (z * q / t - z * z / tt);
  H.xx = w * (q * q + 2.0 * z / (xi2 * t) - 2.0 * R.L_u / (xi2 * xi) +
              z * z / (xi * tt));
  return H;
}

// Exceedance term ls + c L_y, with c = 1 + 1/xi (so 1 + xi = c xi):
//   mm = -c xi^2 / (sigma t_y)^2             ms = c xi / (sigma t_y^2)
//   mx = (z_y - 1) / (sigma t_y^2)           ss = c xi z_y / t_y^2
//   sx = z_y / (xi t_y) - c z_y / t_y^2
//   xx = -c z_y^2 / t_y^2 - 2 z_y / (xi^2 t_y) + 2 L_y / xi^3
inline void add_exceedance_second_derivs(const ExceedanceTerm& E, double sigma,
                                         double xi, SecondDerivs& H) {
  const double z = E.z_y, t = E.t_y, c = E.c;
  const double st = sigma * t;
  const double stt = st * t;
  const double tt = t * t;
  const double xi2 = xi * xi;
  H.mm += -c * xi2 / (st * st);
  H.ms += c * xi / stt;
  H.mx += (z - 1.0) / stt;
  H.ss += c * xi * z / tt;
  H.sx += z / (xi * t) - c * z / tt;
  H.xx += -c * z * z / tt - 2.0 * z / (xi2 * t) + 2.0 * E.L_y / (xi2 * xi);
}

struct HessOutputs {
  double *mm, *ms, *mx, *ss, *sx, *xx;
};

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
  const double* th = theta.begin();

  BlockBuffers buf(6, n);
  double* mu = buf[0];
  double* ls = buf[1];
  double* xi = buf[2];
  double* d_mu = buf[3];
  double* d_ls = buf[4];
  double* d_xi = buf[5];
  if (!shapes_admissible(X_xi, th + L.off_xi, n, xi))
    return shape_near_zero_result();

  Rcpp::NumericVector hmm(n), hms(n), hmx(n), hss(n), hsx(n), hxx(n);
  const HessOutputs out = {hmm.begin(), hms.begin(), hmx.begin(),
                           hss.begin(), hsx.begin(), hxx.begin()};
  Rcpp::List invalid = invalid_result();
  double rate_sum = 0.0, exc_sum = 0.0;
  std::vector<double> grad_sums(L.p, 0.0);
  const double* yp = y.begin();

  for (R_xlen_t row0 = 0; row0 < n; row0 += kBlockRows) {
    const R_xlen_t rows = std::min(kBlockRows, n - row0);
    linear_predictor(X_mu, th, row0, rows, mu);
    linear_predictor(X_sigma, th + L.off_sigma, row0, rows, ls);
    linear_predictor(X_xi, th + L.off_xi, row0, rows, xi);

    for (R_xlen_t i = 0; i < rows; ++i) {
      const R_xlen_t obs = row0 + i;
      const double sigma = std::exp(ls[i]);
      if (!params_valid(mu[i], sigma, xi[i], xi_min)) return invalid;

      FirstDerivs D = {0.0, 0.0, 0.0};
      SecondDerivs H = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
      RateTerm R;
      switch (rate_term(u, mu[i], sigma, xi[i], R)) {
        case kRateFails:
          return invalid;
        case kRateTaken:
          rate_sum += R.r;
          D = rate_derivs(R, sigma, xi[i], npy);
          H = rate_second_derivs(R, sigma, xi[i], npy);
          break;
        case kRateNone:
          break;
      }

      if (yp[obs] > u) {
        ExceedanceTerm E;
        if (!exceedance_term(yp[obs], mu[i], sigma, xi[i], E)) return invalid;
        exc_sum += exceedance_addend(ls[i], E);
        add_exceedance_derivs(E, sigma, xi[i], D);
        add_exceedance_second_derivs(E, sigma, xi[i], H);
      }

      d_mu[i] = D.d_mu;
      d_ls[i] = D.d_ls;
      d_xi[i] = D.d_xi;
      out.mm[obs] = H.mm;
      out.ms[obs] = H.ms;
      out.mx[obs] = H.mx;
      out.ss[obs] = H.ss;
      out.sx[obs] = H.sx;
      out.xx[obs] = H.xx;
    }

    crossprod_into(X_mu, row0, rows, d_mu, grad_sums.data());
    crossprod_into(X_sigma, row0, rows, d_ls, grad_sums.data() + L.off_sigma);
    crossprod_into(X_xi, row0, rows, d_xi, grad_sums.data() + L.off_xi);
  }

  Rcpp::NumericVector grad(L.p);
  std::copy(grad_sums.begin(), grad_sums.end(), grad.begin());
  const double value = rate_sum / npy - exc_sum;
  return Rcpp::List::create(
      Rcpp::Named("status") = static_cast<int>(kEvaluated),
      Rcpp::Named("value") = value, Rcpp::Named("grad") = grad,
      Rcpp::Named("hmm") = hmm, Rcpp::Named("hms") = hms,
      Rcpp::Named("hmx") = hmx, Rcpp::Named("hss") = hss,
      Rcpp::Named("hsx") = hsx, Rcpp::Named("hxx") = hxx);
}
