// third_derivs_cpp: the ten third derivatives of each observation's
// contribution to the point-process negative log-likelihood,
//   l_i = t(u_i) / npy + [y_i > u_i] (ls_i + (1 + xi_i) L(y_i)),
//   L(z) = log(1 + xi h) / xi,  h = (z - mu) / sigma,  t(z) = exp(-L(z)),
// in its predictors (mu, ls = log sigma, xi).
//
// With x = xi h and a(x) = log1p(x) / x (a = 1 at x = 0), L = h a(x), and
// the partial derivatives of L in (h, xi) are
//   L_h = 1 / (1 + x),          L_hh = -xi / (1 + x)^2,   L_hhh = 2 xi^2 / (1 + x)^3,
//   L_x = h^2 a'(x),            L_xh = -h / (1 + x)^2,    L_xhh = (x - 1) / (1 + x)^3,
//   L_xx = h^3 a''(x),          L_xxh = 2 h^2 / (1 + x)^3,
//   L_xxx = h^4 a'''(x)
// (subscript x: the shape).  With r = 1 / (1 + x), l = log1p(x):
//   a'   = (x r - l) / x^2,
//   a''  = (2 l - 2 x r - x^2 r^2) / x^3,
//   a''' = (2 x^3 r^3 + 3 x^2 r^2 + 6 x r - 6 l) / x^4,
// which cancel as x -> 0; below |x| = kSeriesLimit they are summed as the
// series a^(k)(x) = sum_{m >= k} (-1)^m m! / (m - k)! x^(m - k) / (m + 1).
// This is the near-zero-shape branch: it covers xi = 0 exactly (Gumbel), so
// no shape is refused.
//
// The rate term E = exp(-L(u)) / npy has E_a = M_a E, E_ab = (M_ab + M_a M_b) E,
// E_abc = (M_abc + M_ab M_c + M_ac M_b + M_bc M_a + M_a M_b M_c) E with
// M = -L; the exceedance term K = (1 + xi) L(y) has K_h.. = (1 + xi) L_h..,
// K_x = L + (1 + xi) L_x, K_xh = L_h + (1 + xi) L_xh, K_xx = 2 L_x + (1 + xi) L_xx,
// K_xhh = L_hh + (1 + xi) L_xhh, K_xxh = 2 L_xh + (1 + xi) L_xxh,
// K_xxx = 3 L_xx + (1 + xi) L_xxx (ls itself has no third derivative).
// Each F(xi, h) goes to (mu, ls) through h = (z - mu) e^-ls:
//   h_m = -1/sigma, h_s = -h, h_mm = 0, h_ms = 1/sigma, h_ss = h,
//   h_mmm = h_mms = 0, h_mss = -1/sigma, h_sss = -h,
//   F_pqr = F_hhh h_p h_q h_r + F_hh (h_pq h_r + h_pr h_q + h_qr h_p) + F_h h_pqr,
//   F_pqx = F_xhh h_p h_q + F_xh h_pq,  F_pxx = F_xxh h_p,  F_xxx = F_xxx.
//
// Domain: a rate term with 1 + xi h_u <= 0 lies above the upper end point of
// a negative shape and adds 0; with a positive shape u lies below the lower
// end point and the call ends with status 1 (value 1e9, as the likelihood
// kernels), as does an exceedance with 1 + xi h_y <= 0.  IEEE behaviour: a
// row with a NaN among its values or a scale that is not positive gets NaN
// in all ten columns; infinite values are not screened and reach the row as
// the arithmetic makes them.
#include "third_derivs.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

#include "results.h"

namespace qelvorn {
namespace {

constexpr double kSeriesLimit = 0.1;
constexpr int kSeriesTerms = 30;

// a and its first three derivatives at x > -1.
struct LogRatio {
  double a0, a1, a2, a3;
};

LogRatio log_ratio(double x) {
  LogRatio A;
  if (std::fabs(x) < kSeriesLimit) {
    // Horner in x, from the highest term down
    A.a0 = A.a1 = A.a2 = A.a3 = 0.0;
    for (int m = kSeriesTerms; m >= 0; --m) {
      const double sign = m % 2 == 0 ? 1.0 : -1.0;
      const double c = sign / (m + 1.0);
      A.a0 = A.a0 * x + c;
      if (m >= 1) A.a1 = A.a1 * x + c * m;
      if (m >= 2) A.a2 = A.a2 * x + c * m * (m - 1.0);
      if (m >= 3) A.a3 = A.a3 * x + c * m * (m - 1.0) * (m - 2.0);
    }
    return A;
  }
  const double l = std::log1p(x), r = 1.0 / (1.0 + x);
  const double xr = x * r, x2 = x * x;
  A.a0 = l / x;
  A.a1 = (xr - l) / x2;
  A.a2 = (2.0 * l - 2.0 * xr - xr * xr) / (x2 * x);
  A.a3 = (2.0 * xr * xr * xr + 3.0 * xr * xr + 6.0 * xr - 6.0 * l) / (x2 * x2);
  return A;
}

// Partial derivatives of a function of (h, xi), up to the third order.
struct Partials {
  double f, h, x, hh, xh, xx, hhh, xhh, xxh, xxx;
};

// L(h, xi) and its partials, for 1 + xi h > 0.
Partials log_term(double h, double xi) {
  const double x = xi * h;
  const double r = 1.0 / (1.0 + x);
  const LogRatio A = log_ratio(x);
  const double h2 = h * h;
  Partials L;
  L.f = h * A.a0;
  L.h = r;
  L.hh = -xi * r * r;
  L.hhh = 2.0 * xi * xi * r * r * r;
  L.x = h2 * A.a1;
  L.xh = -h * r * r;
  L.xhh = (x - 1.0) * r * r * r;
  L.xx = h2 * h * A.a2;
  L.xxh = 2.0 * h2 * r * r * r;
  L.xxx = h2 * h2 * A.a3;
  return L;
}

// E = exp(-L) / npy
Partials rate_partials(const Partials& L, double npy) {
  const double E = std::exp(-L.f) / npy;
  const double Mh = -L.h, Mx = -L.x;
  const double Mhh = -L.hh, Mxh = -L.xh, Mxx = -L.xx;
  Partials P;
  P.f = E;
  P.h = Mh * E;
  P.x = Mx * E;
  P.hh = (Mhh + Mh * Mh) * E;
  P.xh = (Mxh + Mx * Mh) * E;
  P.xx = (Mxx + Mx * Mx) * E;
  P.hhh = (-L.hhh + 3.0 * Mhh * Mh + Mh * Mh * Mh) * E;
  P.xhh = (-L.xhh + Mhh * Mx + 2.0 * Mxh * Mh + Mx * Mh * Mh) * E;
  P.xxh = (-L.xxh + Mxx * Mh + 2.0 * Mxh * Mx + Mx * Mx * Mh) * E;
  P.xxx = (-L.xxx + 3.0 * Mxx * Mx + Mx * Mx * Mx) * E;
  return P;
}

// K = (1 + xi) L
Partials exceedance_partials(const Partials& L, double xi) {
  const double c = 1.0 + xi;
  Partials P;
  P.f = c * L.f;
  P.h = c * L.h;
  P.hh = c * L.hh;
  P.hhh = c * L.hhh;
  P.x = L.f + c * L.x;
  P.xh = L.h + c * L.xh;
  P.xx = 2.0 * L.x + c * L.xx;
  P.xhh = L.hh + c * L.xhh;
  P.xxh = 2.0 * L.xh + c * L.xxh;
  P.xxx = 3.0 * L.xx + c * L.xxx;
  return P;
}

// The ten third derivatives of F(xi, h(mu, ls)) added to d (order mmm, mms,
// mmx, mss, msx, mxx, sss, ssx, sxx, xxx).
void add_third(const Partials& F, double h, double sigma, double* d) {
  const double hm = -1.0 / sigma, hs = -h;
  const double hms = 1.0 / sigma, hss = h;
  const double hmss = -1.0 / sigma, hsss = -h;
  // F_pqr with h_mm = h_mmm = h_mms = 0
  d[0] += F.hhh * hm * hm * hm;
  d[1] += F.hhh * hm * hm * hs + F.hh * 2.0 * hms * hm;
  d[3] += F.hhh * hm * hs * hs + F.hh * (2.0 * hms * hs + hss * hm) + F.h * hmss;
  d[6] += F.hhh * hs * hs * hs + F.hh * 3.0 * hss * hs + F.h * hsss;
  // F_pqx, F_pxx, F_xxx
  d[2] += F.xhh * hm * hm;
  d[4] += F.xhh * hm * hs + F.xh * hms;
  d[7] += F.xhh * hs * hs + F.xh * hss;
  d[5] += F.xxh * hm;
  d[8] += F.xxh * hs;
  d[9] += F.xxx;
}

std::string number_text(double x) {
  if (R_IsNA(x)) return "NA";
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  return std::to_string(x);
}

void check_length(const char* name, R_xlen_t len, R_xlen_t n) {
  if (len != 1 && len != n) {
    throw std::invalid_argument(std::string(name) + " has length " +
                                std::to_string(len) +
                                " but must have length 1 or length(y) = " +
                                std::to_string(n));
  }
}

// The arguments in their order: y non-empty with at most INT_MAX entries
// (the rows of the result), mu, sigma, xi, u of length 1 or length(y), npy
// finite and positive.
void check_third_inputs(const Rcpp::NumericVector& mu,
                        const Rcpp::NumericVector& sigma,
                        const Rcpp::NumericVector& xi,
                        const Rcpp::NumericVector& y,
                        const Rcpp::NumericVector& u, double npy) {
  const R_xlen_t n = y.size();
  if (n == 0) throw std::invalid_argument("y has length 0");
  if (n > INT_MAX)
    throw std::length_error("y has more than " + std::to_string(INT_MAX) +
                            " entries, the rows of an R matrix");
  check_length("mu", mu.size(), n);
  check_length("sigma", sigma.size(), n);
  check_length("xi", xi.size(), n);
  check_length("u", u.size(), n);
  if (!(npy > 0.0 && npy <= DBL_MAX))
    throw std::invalid_argument("npy must be finite and positive, not " +
                                number_text(npy));
}

}  // namespace
}  // namespace qelvorn

Rcpp::List third_derivs_cpp(Rcpp::NumericVector mu, Rcpp::NumericVector sigma,
                            Rcpp::NumericVector xi, Rcpp::NumericVector y,
                            Rcpp::NumericVector u, double npy) {
  using namespace qelvorn;
  check_third_inputs(mu, sigma, xi, y, u, npy);
  const R_xlen_t n = y.size();
  Rcpp::NumericMatrix d3 = zeroed_matrix(n, 10);
  double* out = d3.begin();
  const auto at = [](const Rcpp::NumericVector& v, R_xlen_t i) {
    return v.size() == 1 ? v[0] : v[i];
  };
  double d[10];
  for (R_xlen_t i = 0; i < n; ++i) {
    const double mu_i = at(mu, i), sigma_i = at(sigma, i), xi_i = at(xi, i);
    const double u_i = at(u, i), y_i = y[i];
    if (std::isnan(mu_i) || std::isnan(xi_i) || std::isnan(u_i) ||
        std::isnan(y_i) || !(sigma_i > 0.0)) {
      for (int k = 0; k < 10; ++k) out[i + k * n] = R_NaN;
      continue;
    }
    for (double& v : d) v = 0.0;
    const double h_u = (u_i - mu_i) / sigma_i;
    if (1.0 + xi_i * h_u > 0.0) {
      add_third(rate_partials(log_term(h_u, xi_i), npy), h_u, sigma_i, d);
    } else if (xi_i > 0.0) {
      return invalid_result();
    }
    if (y_i > u_i) {
      const double h_y = (y_i - mu_i) / sigma_i;
      if (!(1.0 + xi_i * h_y > 0.0)) return invalid_result();
      add_third(exceedance_partials(log_term(h_y, xi_i), xi_i), h_y, sigma_i, d);
    }
    for (int k = 0; k < 10; ++k) out[i + k * n] = d[k];
  }
  return Rcpp::List::create(Rcpp::Named("status") = static_cast<int>(kEvaluated),
                            Rcpp::Named("d3") = d3);
}
