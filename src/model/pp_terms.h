// The per-observation pieces of the point-process negative log-likelihood,
// shared by the objective kernel and the second-derivative kernel so that the
// two cannot drift apart.  Everything here is inline: each kernel pays only
// for the pieces it calls.
//
// For observation i with location mu, log-scale ls, sigma = exp(ls), shape xi:
//   z_u = (u - mu) / sigma,  t_u = xi * z_u + 1,  L_u = log t_u,
//   r   = exp(-L_u / xi)                      (t_u^(-1/xi), the rate term)
//   z_y = (y - mu) / sigma,  t_y = xi * z_y + 1,  L_y = log t_y,
//   c   = 1 / xi + 1                          (for an exceedance y > u)
// and its contribution to the objective is r / npy (when t_u > 0) plus
// ls + c * L_y (when y > u).  The expressions below keep one fixed operation
// order; the kernels' results are reproducible bit for bit from it.
#ifndef QELVORN_MODEL_PP_TERMS_H
#define QELVORN_MODEL_PP_TERMS_H

#include <Rcpp.h>

#include <cfloat>
#include <cmath>

// The per-observation bodies of the passes are inlined into every pass that
// uses them (the block pass and each fused pass); left to itself the compiler
// would make a shared out-of-line copy and pass the sums through memory.
#if defined(__GNUC__)
#define QELVORN_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define QELVORN_ALWAYS_INLINE inline
#endif

namespace qelvorn {

// Finite in the IEEE sense: |x| <= DBL_MAX, so NaN is not finite.
inline bool is_finite(double x) { return std::fabs(x) <= DBL_MAX; }

// Shapes the likelihood kernels evaluate: finite with |xi| >= 1e-6.  Below
// that the terms lose all precision and a separate limit would be needed.
inline bool shape_admissible(double xi) {
  const double a = std::fabs(xi);
  return a >= 1e-6 && a <= DBL_MAX;
}

// The tests on an observation, in full: mu finite; sigma finite and > 0
// (exp(ls) overflowing or underflowing fails); a shape no further below xi_min
// than 1e-10, xi >= xi_floor = xi_min - 1e-10 (formed once per call; a NaN
// xi_min rejects nothing); t_u finite, and not xi > 0 with t_u <= 0
// (rate_arguments); for an exceedance, t_y finite and > 0 (exceedance_term).
// "mu finite" and "sigma > 0" are implied by the test on t_u, and the passes
// do not repeat them (pass_stages.h); these are the other two.
inline bool scale_and_shape_pass(double sigma, double xi, double xi_floor) {
  return sigma <= DBL_MAX && !(xi_floor > xi);
}

// The rate term at the threshold.
struct RateTerm {
  double z_u, t_u, L_u, r;
};

// z_u and t_u; false when t_u is not finite, or when xi > 0 and t_u <= 0
// (u at or below the lower end of the support).  When xi < 0 and t_u <= 0 (u
// at or above the upper end) the observation has no rate term; otherwise,
// t_u > 0, the term is taken and L_u = log(t_u).  The passes form L_u and r in
// later sweeps, for an observation that passed: its term is taken exactly
// when t_u > 0.
inline bool rate_arguments(double u, double mu, double sigma, double xi,
                           RateTerm& R) {
  R.z_u = (u - mu) / sigma;
  R.t_u = xi * R.z_u + 1.0;
  if (!is_finite(R.t_u)) return false;
  if (R.t_u <= 0.0 && xi > 0.0) return false;
  return true;
}

// r = exp(-L_u / xi), t_u to the power -1/xi.
inline double rate_of(double L_u, double xi) { return std::exp(-L_u / xi); }

// The exceedance term of an observation with y > u.  Returns false when t_y is
// not finite or not positive (y outside the support), whatever the sign of xi.
struct ExceedanceTerm {
  double z_y, t_y, L_y, c;
};

inline bool exceedance_term(double y, double mu, double sigma, double xi,
                            ExceedanceTerm& E) {
  E.z_y = (y - mu) / sigma;
  E.t_y = xi * E.z_y + 1.0;
  if (!(E.t_y > 0.0 && E.t_y <= DBL_MAX)) return false;
  E.L_y = std::log(E.t_y);
  E.c = 1.0 / xi + 1.0;
  return true;
}

// Addend of the exceedance sum: -ls - c * L_y.
inline double exceedance_addend(double ls, const ExceedanceTerm& E) {
  return -ls - E.c * E.L_y;
}

// First derivatives of the negative log-likelihood in (mu, ls, xi).
struct FirstDerivs {
  double d_mu, d_ls, d_xi;
};

// Rate part:  d_mu = r / t_u / sigma / npy,  d_ls = r / t_u * z_u / npy,
//             d_xi = (L_u / xi^2 - z_u / (t_u * xi)) * r / npy.
inline FirstDerivs rate_derivs(const RateTerm& R, double sigma, double xi,
                               double npy) {
  FirstDerivs D;
  D.d_mu = R.r / R.t_u / sigma / npy;
  D.d_ls = R.r / R.t_u * R.z_u / npy;
  D.d_xi = (R.L_u / (xi * xi) - R.z_u / (R.t_u * xi)) * R.r / npy;
  return D;
}

// Exceedance part, added to the rate part (or to zeros):
//   d_mu -= (xi + 1) / t_y / sigma,  d_ls += 1 - (xi + 1) / t_y * z_y,
//   d_xi += -L_y / xi^2 + z_y * c / t_y.
inline void add_exceedance_derivs(const ExceedanceTerm& E, double sigma,
                                  double xi, FirstDerivs& D) {
  D.d_mu = D.d_mu - (xi + 1.0) / E.t_y / sigma;
  D.d_ls = D.d_ls + (1.0 - (xi + 1.0) / E.t_y * E.z_y);
  D.d_xi = D.d_xi + (-E.L_y / (xi * xi) + E.z_y * E.c / E.t_y);
}

}  // namespace qelvorn

#endif
