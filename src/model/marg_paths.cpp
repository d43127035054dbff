// marg_paths_cpp: distribution of path maxima.
//
// Path k is the run of observations k*path_len .. (k+1)*path_len - 1; entry j
// has GEV parameters (mu_j, sigma_j, xi_j) and stands for 1/npy of a period:
//
//   G_k  = exp(-S_k / npy),   S_k = sum_j t_j,   t_j = -log F_j(z)
//   t_j  = (1 + xi_j h)^(-1/xi_j),  h = (z - mu_j) / sigma_j      (|xi_j| >= 1e-6)
//   t_j  = exp(-min(h, 500))                                      (|xi_j| < 1e-6)
//   dG_k = (-G_k * D_k) / npy,  D_k = sum_j dt_j/dz.
//
// Observations with w = 1 + xi_j h <= 0 add nothing: for xi_j < 0 the level
// is at or above the upper end point (F_j = 1); for xi_j > 0 it is at or
// below the lower end point, so F_j = 0 and the whole path gets G_k = 0.  A
// path sum that is not finite also gives G_k = 0; dG_k is 0 whenever G_k is
// not positive.  The Gumbel exponent is clipped at -500 so that t stays a
// positive normal number far above mu_j.
//
// Trailing entries beyond the last whole path are never read.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "kernels.h"
#include "pp_terms.h"

namespace qelvorn {
namespace {

constexpr double kGumbelShape = 1e-6;
constexpr double kGumbelClip = 500.0;

void check_path_inputs(const Rcpp::NumericVector& mu,
                       const Rcpp::NumericVector& sigma,
                       const Rcpp::NumericVector& xi, int path_len,
                       R_xlen_t covered, R_xlen_t paths) {
  if (path_len < 1) {
    const std::string got =
        path_len == NA_INTEGER ? "NA" : std::to_string(path_len);
    throw std::invalid_argument("path_len must be at least 1, not " + got);
  }
  const char* names[2] = {"sigma", "xi"};
  const R_xlen_t lengths[2] = {sigma.size(), xi.size()};
  for (int a = 0; a < 2; ++a) {
    if (lengths[a] < covered) {
      throw std::invalid_argument(
          std::string(names[a]) + " has length " + std::to_string(lengths[a]) +
          " but " + std::to_string(paths) + " paths of length " +
          std::to_string(path_len) + " need " + std::to_string(covered) +
          " entries (the length of mu is " + std::to_string(mu.size()) + ")");
    }
  }
}

}  // namespace
}  // namespace qelvorn

Rcpp::List marg_paths_cpp(double z, Rcpp::NumericVector mu,
                          Rcpp::NumericVector sigma, Rcpp::NumericVector xi,
                          int path_len, double npy, bool do_deriv) {
  using namespace qelvorn;
  // path_len is checked before it divides anything.
  const R_xlen_t paths =
      path_len >= 1 ? static_cast<R_xlen_t>(static_cast<int64_t>(mu.size()) /
                                            static_cast<int64_t>(path_len))
                    : 0;
  const R_xlen_t covered = paths * static_cast<R_xlen_t>(path_len);
  check_path_inputs(mu, sigma, xi, path_len, covered, paths);

  Rcpp::NumericVector G(paths);
  Rcpp::NumericVector dG(do_deriv ? paths : 0);
  const double* m = mu.begin();
  const double* s = sigma.begin();
  const double* x = xi.begin();
  double* g = G.begin();
  double* dg = dG.begin();

  for (R_xlen_t k = 0; k < paths; ++k) {
    double S = 0.0, D = 0.0;
    bool below_support = false;
    const R_xlen_t end = (k + 1) * path_len;
    for (R_xlen_t j = k * path_len; j < end; ++j) {
      const double h = (z - m[j]) / s[j];
      if (std::fabs(x[j]) < kGumbelShape) {
        const double expo = h < kGumbelClip ? -h : -kGumbelClip;
        const double t = std::exp(expo);
        S += t;
        D -= t / s[j];
      } else {
        const double w = h * x[j] + 1.0;
        if (w > 0.0) {
          const double t = std::exp(-std::log(w) / x[j]);
          S += t;
          D -= (t / w) / s[j];
        } else if (x[j] > 0.0) {
          below_support = true;
        }
      }
    }
    if (!below_support && is_finite(S)) {
      const double Gk = std::exp(-S / npy);
      g[k] = Gk;
      if (do_deriv) dg[k] = Gk > 0.0 ? (-Gk * D) / npy : 0.0;
    }
    // Otherwise G_k and dG_k keep their zero fill.
  }

  return Rcpp::List::create(Rcpp::Named("G") = G, Rcpp::Named("dG") = dG);
}
