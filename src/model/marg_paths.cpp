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
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "design.h"
#include "kernels.h"
#include "pp_terms.h"
#include "results.h"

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

  Rcpp::NumericVector G = zeroed_vector(paths);
  Rcpp::NumericVector dG = zeroed_vector(do_deriv ? paths : 0);
  const double* m = mu.begin();
  const double* s = sigma.begin();
  const double* x = xi.begin();
  double* g = G.begin();
  double* dg = dG.begin();

  // Three sweeps over each block of entries (a block may hold parts of
  // several paths): the form of every entry, with no call into the math
  // library; the logarithms; then every exp and the path sums in entry order,
  // closing each path at its last entry.  As in the likelihood passes
  // (pass_stages.h), this lets the processor overlap the math-library calls
  // of different entries; each value is formed as in a single sweep, and S
  // and D receive their terms in entry order.
  //
  // The last sweep has nothing left to decide.  An entry adds t = exp(expo)
  // to S and (t / w) / sigma to -D, with w = 1 in the Gumbel form (t / 1 is t
  // exactly).  An entry without a term gets expo = -Inf and w = sigma = 1:
  // t = +0.0 and the addends +0.0 change neither sum, since S and D start at
  // +0.0 and so are never -0.0.  An entry below its support gets expo = NaN:
  // S becomes NaN, and a path whose sum is not finite gets G = 0 and dG = 0,
  // as a path with the below-support flag does.
  BlockBuffers buf(4, covered);
  double* expo = buf[0];
  double* w = buf[1];
  double* sd = buf[2];
  double* log_xi = buf[3];  // xi_j where expo = -log(w) / xi_j is still due, else 0
  double S = 0.0, D = 0.0;
  R_xlen_t k = 0, path_end = path_len;

  for (R_xlen_t row0 = 0; row0 < covered; row0 += kBlockRows) {
    const R_xlen_t rows = std::min(kBlockRows, covered - row0);
    const double* mj = m + row0;
    const double* sj = s + row0;
    const double* xj = x + row0;

    for (R_xlen_t i = 0; i < rows; ++i) {
      const double h = (z - mj[i]) / sj[i];
      const double xi_j = xj[i];
      log_xi[i] = 0.0;
      if (std::fabs(xi_j) < kGumbelShape) {
        expo[i] = h < kGumbelClip ? -h : -kGumbelClip;
        w[i] = 1.0;
        sd[i] = sj[i];
        continue;
      }
      const double wi = h * xi_j + 1.0;
      if (wi > 0.0) {
        w[i] = wi;
        sd[i] = sj[i];
        log_xi[i] = xi_j;
      } else {
        // xi_j > 0: z at or below the lower end point; otherwise (xi_j < 0,
        // or NaN) the entry adds nothing.
        expo[i] = xi_j > 0.0 ? std::numeric_limits<double>::quiet_NaN()
                             : -HUGE_VAL;
        w[i] = 1.0;
        sd[i] = 1.0;
      }
    }

    for (R_xlen_t i = 0; i < rows; ++i)
      if (log_xi[i] != 0.0) expo[i] = -std::log(w[i]) / log_xi[i];

    for (R_xlen_t i = 0; i < rows; ++i) {
      const double t = std::exp(expo[i]);
      S += t;
      D -= (t / w[i]) / sd[i];
      if (row0 + i + 1 == path_end) {
        if (is_finite(S)) {
          const double Gk = std::exp(-S / npy);
          g[k] = Gk;
          if (do_deriv) dg[k] = Gk > 0.0 ? (-Gk * D) / npy : 0.0;
        }
        // Otherwise G_k and dG_k keep their zero fill.
        ++k;
        path_end += path_len;
        S = 0.0;
        D = 0.0;
      }
    }
  }

  return Rcpp::List::create(Rcpp::Named("G") = G, Rcpp::Named("dG") = dG);
}
