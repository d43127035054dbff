// Second derivatives of one observation's contribution to the point-process
// negative log-likelihood in its own predictors (mu, ls, xi), shared by the
// kernel that returns them per observation and the kernel that sums them into
// the Hessian in theta, so that the two cannot drift apart.  Notation as in
// pp_terms.h.
#ifndef QELVORN_MODEL_SECOND_DERIVS_H
#define QELVORN_MODEL_SECOND_DERIVS_H

#include "pp_terms.h"

namespace qelvorn {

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

}  // namespace qelvorn

#endif
