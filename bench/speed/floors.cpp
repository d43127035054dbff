// Floor loops: the least work that produces each kernel's outputs for the
// benchmark's design (2 location columns, 2 log-scale columns, 1 shape
// column).  They read every design entry and y_i from memory once, form the
// predictors in registers, make only the unavoidable math-library calls (exp
// for sigma_i, log and exp for the rate term, log for an exceedance; log and
// exp per path entry, exp per path) and write the same outputs as the kernel
// (value; p gradient sums; the six n-vectors, left unfilled until written;
// G and dG).  No validity tests, no shape screening: the benchmark's inputs
// are valid.
//
// Two versions of each.  fused_floor_*: one loop over the observations that
// does everything for one observation before the next.  floor_*: the same
// work in sweeps over blocks of 1024 observations (all exp(ls_i), then the
// logarithms, then the rate terms and derivatives), which lets the processor
// overlap the math-library calls of different observations and is markedly
// faster; it is the floor the kernels are held to.
//
// The arithmetic is the kernels' own, in the same order, so every floor
// returns the very same numbers as its kernel (the benchmark checks that).
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

struct Design221 {
  const double *m0, *m1, *s0, *s1, *x0, *y;
  double bm0, bm1, bs0, bs1, bx0;
  R_xlen_t n;
};

Design221 design_221(const Rcpp::NumericVector& theta,
                     const Rcpp::NumericMatrix& X_mu,
                     const Rcpp::NumericMatrix& X_sigma,
                     const Rcpp::NumericMatrix& X_xi,
                     const Rcpp::NumericVector& y) {
  if (X_mu.ncol() != 2 || X_sigma.ncol() != 2 || X_xi.ncol() != 1)
    Rcpp::stop("the floor loops are written for a 2 + 2 + 1 design");
  const R_xlen_t n = y.size();
  Design221 d = {X_mu.begin(),    X_mu.begin() + n, X_sigma.begin(),
                 X_sigma.begin() + n, X_xi.begin(),  y.begin(),
                 theta[0],        theta[1],         theta[2],
                 theta[3],        theta[4],         n};
  return d;
}

// Predictors accumulated column by column from 0.0, product first, as
// linear_predictor does.
inline void predictors(const Design221& d, R_xlen_t i, double& mu, double& ls,
                       double& xi) {
  mu = 0.0;
  mu = mu + d.m0[i] * d.bm0;
  mu = mu + d.m1[i] * d.bm1;
  ls = 0.0;
  ls = ls + d.s0[i] * d.bs0;
  ls = ls + d.s1[i] * d.bs1;
  xi = 0.0;
  xi = xi + d.x0[i] * d.bx0;
}

Rcpp::List evaluated(double value) {
  return Rcpp::List::create(Rcpp::Named("status") = 0,
                            Rcpp::Named("value") = value);
}

}  // namespace

// [[Rcpp::export(rng = false)]]
Rcpp::List fused_floor_objective(Rcpp::NumericVector theta, Rcpp::NumericMatrix X_mu,
                           Rcpp::NumericMatrix X_sigma,
                           Rcpp::NumericMatrix X_xi, Rcpp::NumericVector y,
                           double u, double npy) {
  const Design221 d = design_221(theta, X_mu, X_sigma, X_xi, y);
  double rate_sum = 0.0, exc_sum = 0.0;
  for (R_xlen_t i = 0; i < d.n; ++i) {
    double mu, ls, xi;
    predictors(d, i, mu, ls, xi);
    const double sigma = std::exp(ls);
    const double z_u = (u - mu) / sigma;
    const double t_u = xi * z_u + 1.0;
    const double L_u = std::log(t_u);
    rate_sum += std::exp(-L_u / xi);
    if (d.y[i] > u) {
      const double z_y = (d.y[i] - mu) / sigma;
      const double t_y = xi * z_y + 1.0;
      const double L_y = std::log(t_y);
      const double c = 1.0 / xi + 1.0;
      exc_sum += -ls - c * L_y;
    }
  }
  return evaluated(rate_sum / npy - exc_sum);
}

// [[Rcpp::export(rng = false)]]
Rcpp::List fused_floor_gradient(Rcpp::NumericVector theta, Rcpp::NumericMatrix X_mu,
                          Rcpp::NumericMatrix X_sigma,
                          Rcpp::NumericMatrix X_xi, Rcpp::NumericVector y,
                          double u, double npy) {
  const Design221 d = design_221(theta, X_mu, X_sigma, X_xi, y);
  double rate_sum = 0.0, exc_sum = 0.0;
  double g0 = 0.0, g1 = 0.0, g2 = 0.0, g3 = 0.0, g4 = 0.0;
  for (R_xlen_t i = 0; i < d.n; ++i) {
    double mu, ls, xi;
    predictors(d, i, mu, ls, xi);
    const double sigma = std::exp(ls);
    const double z_u = (u - mu) / sigma;
    const double t_u = xi * z_u + 1.0;
    const double L_u = std::log(t_u);
    const double r = std::exp(-L_u / xi);
    rate_sum += r;
    double d_mu = r / t_u / sigma / npy;
    double d_ls = r / t_u * z_u / npy;
    double d_xi = (L_u / (xi * xi) - z_u / (t_u * xi)) * r / npy;
    if (d.y[i] > u) {
      const double z_y = (d.y[i] - mu) / sigma;
      const double t_y = xi * z_y + 1.0;
      const double L_y = std::log(t_y);
      const double c = 1.0 / xi + 1.0;
      exc_sum += -ls - c * L_y;
      d_mu = d_mu - (xi + 1.0) / t_y / sigma;
      d_ls = d_ls + (1.0 - (xi + 1.0) / t_y * z_y);
      d_xi = d_xi + (-L_y / (xi * xi) + z_y * c / t_y);
    }
    g0 = g0 + d.m0[i] * d_mu;
    g1 = g1 + d.m1[i] * d_mu;
    g2 = g2 + d.s0[i] * d_ls;
    g3 = g3 + d.s1[i] * d_ls;
    g4 = g4 + d.x0[i] * d_xi;
  }
  Rcpp::NumericVector grad = Rcpp::NumericVector::create(g0, g1, g2, g3, g4);
  return Rcpp::List::create(Rcpp::Named("status") = 0,
                            Rcpp::Named("value") = rate_sum / npy - exc_sum,
                            Rcpp::Named("grad") = grad);
}

// [[Rcpp::export(rng = false)]]
Rcpp::List fused_floor_hessian(Rcpp::NumericVector theta, Rcpp::NumericMatrix X_mu,
                         Rcpp::NumericMatrix X_sigma, Rcpp::NumericMatrix X_xi,
                         Rcpp::NumericVector y, double u, double npy) {
  const Design221 d = design_221(theta, X_mu, X_sigma, X_xi, y);
  Rcpp::NumericVector hmm(Rcpp::no_init(d.n)), hms(Rcpp::no_init(d.n)),
      hmx(Rcpp::no_init(d.n)), hss(Rcpp::no_init(d.n)),
      hsx(Rcpp::no_init(d.n)), hxx(Rcpp::no_init(d.n));
  double *o_mm = hmm.begin(), *o_ms = hms.begin(), *o_mx = hmx.begin(),
         *o_ss = hss.begin(), *o_sx = hsx.begin(), *o_xx = hxx.begin();
  double rate_sum = 0.0, exc_sum = 0.0;
  double g0 = 0.0, g1 = 0.0, g2 = 0.0, g3 = 0.0, g4 = 0.0;
  for (R_xlen_t i = 0; i < d.n; ++i) {
    double mu, ls, xi;
    predictors(d, i, mu, ls, xi);
    const double sigma = std::exp(ls);
    // Rate term and its derivatives.
    const double z_u = (u - mu) / sigma;
    const double t_u = xi * z_u + 1.0;
    const double L_u = std::log(t_u);
    const double r = std::exp(-L_u / xi);
    rate_sum += r;
    double d_mu = r / t_u / sigma / npy;
    double d_ls = r / t_u * z_u / npy;
    double d_xi = (L_u / (xi * xi) - z_u / (t_u * xi)) * r / npy;
    const double w = r / npy;
    const double q = L_u / (xi * xi) - z_u / (t_u * xi);
    const double st = sigma * t_u, stt = st * t_u, tt = t_u * t_u;
    const double xi2 = xi * xi;
    double mm = w * (1.0 + xi) / (st * st);
    double ms = w * (z_u - 1.0) / stt;
    double mx = w * (q / st - z_u / stt);
    double ss = w * (z_u * z_u - z_u) / tt;
    double sx = w * (z_u * q / t_u - z_u * z_u / tt);
    double xx = w * (q * q + 2.0 * z_u / (xi2 * t_u) - 2.0 * L_u / (xi2 * xi) +
                     z_u * z_u / (xi * tt));
    // Exceedance term.
    if (d.y[i] > u) {
      const double z = (d.y[i] - mu) / sigma;
      const double t = xi * z + 1.0;
      const double L_y = std::log(t);
      const double c = 1.0 / xi + 1.0;
      exc_sum += -ls - c * L_y;
      d_mu = d_mu - (xi + 1.0) / t / sigma;
      d_ls = d_ls + (1.0 - (xi + 1.0) / t * z);
      d_xi = d_xi + (-L_y / (xi * xi) + z * c / t);
      const double se = sigma * t, sett = se * t, te = t * t;
      mm += -c * xi2 / (se * se);
      ms += c * xi / sett;
      mx += (z - 1.0) / sett;
      ss += c * xi * z / te;
      sx += z / (xi * t) - c * z / te;
      xx += -c * z * z / te - 2.0 * z / (xi2 * t) + 2.0 * L_y / (xi2 * xi);
    }
    g0 = g0 + d.m0[i] * d_mu;
    g1 = g1 + d.m1[i] * d_mu;
    g2 = g2 + d.s0[i] * d_ls;
    g3 = g3 + d.s1[i] * d_ls;
    g4 = g4 + d.x0[i] * d_xi;
    o_mm[i] = mm;
    o_ms[i] = ms;
    o_mx[i] = mx;
    o_ss[i] = ss;
    o_sx[i] = sx;
    o_xx[i] = xx;
  }
  Rcpp::NumericVector grad = Rcpp::NumericVector::create(g0, g1, g2, g3, g4);
  return Rcpp::List::create(
      Rcpp::Named("status") = 0, Rcpp::Named("value") = rate_sum / npy - exc_sum,
      Rcpp::Named("grad") = grad, Rcpp::Named("hmm") = hmm,
      Rcpp::Named("hms") = hms, Rcpp::Named("hmx") = hmx,
      Rcpp::Named("hss") = hss, Rcpp::Named("hsx") = hsx,
      Rcpp::Named("hxx") = hxx);
}

// Path maxima in the general form only (the benchmark has no Gumbel shapes
// and no level outside a support): per entry one log and one exp, per path
// one exp.
// [[Rcpp::export(rng = false)]]
Rcpp::List fused_floor_paths(double z, Rcpp::NumericVector mu,
                       Rcpp::NumericVector sigma, Rcpp::NumericVector xi,
                       int path_len, double npy) {
  const R_xlen_t paths = mu.size() / path_len;
  Rcpp::NumericVector G(Rcpp::no_init(paths)), dG(Rcpp::no_init(paths));
  const double *m = mu.begin(), *s = sigma.begin(), *x = xi.begin();
  double *g = G.begin(), *dg = dG.begin();
  for (R_xlen_t k = 0; k < paths; ++k) {
    double S = 0.0, D = 0.0;
    const R_xlen_t end = (k + 1) * path_len;
    for (R_xlen_t j = k * path_len; j < end; ++j) {
      const double h = (z - m[j]) / s[j];
      const double w = h * x[j] + 1.0;
      const double t = std::exp(-std::log(w) / x[j]);
      S += t;
      D -= (t / w) / s[j];
    }
    const double Gk = std::exp(-S / npy);
    g[k] = Gk;
    dg[k] = (-Gk * D) / npy;
  }
  return Rcpp::List::create(Rcpp::Named("G") = G, Rcpp::Named("dG") = dG);
}

// ------------------------------------------------------------------ sweeps
namespace {

constexpr R_xlen_t kSweep = 1024;

// Per-row values of one block, carried from sweep to sweep: min(n, kSweep)
// rows each, not filled (every entry is written before it is read).
struct SweepBuffers {
  std::unique_ptr<double[]> store;
  double *mu, *ls, *xi, *sg, *zu, *tu, *lu, *zy, *ty, *ly;
  explicit SweepBuffers(R_xlen_t n) {
    const R_xlen_t rows = std::max<R_xlen_t>(1, std::min(n, kSweep));
    store.reset(new double[10 * rows]);
    double** slots[10] = {&mu, &ls, &xi, &sg, &zu, &tu, &lu, &zy, &ty, &ly};
    for (int k = 0; k < 10; ++k) *slots[k] = store.get() + k * rows;
  }
};

// Sweep 1: predictors and sigma = exp(ls).
inline void sweep_scales(const Design221& d, R_xlen_t r0, R_xlen_t rows,
                         SweepBuffers& B) {
  for (R_xlen_t i = 0; i < rows; ++i) {
    double mu, ls, xi;
    predictors(d, r0 + i, mu, ls, xi);
    B.mu[i] = mu;
    B.ls[i] = ls;
    B.xi[i] = xi;
    B.sg[i] = std::exp(ls);
  }
}

// Sweep 2: t_u and log t_u; the exceedance terms and their log.
inline void sweep_logs(const Design221& d, R_xlen_t r0, R_xlen_t rows, double u,
                       SweepBuffers& B, double& exc_sum) {
  const double* y = d.y + r0;
  for (R_xlen_t i = 0; i < rows; ++i) {
    const double z_u = (u - B.mu[i]) / B.sg[i];
    const double t_u = B.xi[i] * z_u + 1.0;
    B.zu[i] = z_u;
    B.tu[i] = t_u;
    B.lu[i] = std::log(t_u);
    if (y[i] > u) {
      const double z_y = (y[i] - B.mu[i]) / B.sg[i];
      const double t_y = B.xi[i] * z_y + 1.0;
      const double L_y = std::log(t_y);
      B.zy[i] = z_y;
      B.ty[i] = t_y;
      B.ly[i] = L_y;
      exc_sum += -B.ls[i] - (1.0 / B.xi[i] + 1.0) * L_y;
    }
  }
}

// Sweep 3 of the derivative floors: r, the first derivatives (and, with
// Hess, the second ones written to out[0..5] from row r0), gradient sums.
template <bool Hess>
inline void sweep_derivs(const Design221& d, R_xlen_t r0, R_xlen_t rows,
                         double u, double npy, const SweepBuffers& B,
                         double& rate_sum, double* g, double* const* out) {
  const double* y = d.y + r0;
  double g0 = g[0], g1 = g[1], g2 = g[2], g3 = g[3], g4 = g[4];
  for (R_xlen_t i = 0; i < rows; ++i) {
    const double xi = B.xi[i], sigma = B.sg[i];
    const double z_u = B.zu[i], t_u = B.tu[i], L_u = B.lu[i];
    const double r = std::exp(-L_u / xi);
    rate_sum += r;
    double d_mu = r / t_u / sigma / npy;
    double d_ls = r / t_u * z_u / npy;
    double d_xi = (L_u / (xi * xi) - z_u / (t_u * xi)) * r / npy;
    double mm = 0, ms = 0, mx = 0, ss = 0, sx = 0, xx = 0;
    if (Hess) {
      const double w = r / npy;
      const double q = L_u / (xi * xi) - z_u / (t_u * xi);
      const double st = sigma * t_u, stt = st * t_u, tt = t_u * t_u;
      const double xi2 = xi * xi;
      mm = w * (1.0 + xi) / (st * st);
      ms = w * (z_u - 1.0) / stt;
      mx = w * (q / st - z_u / stt);
      ss = w * (z_u * z_u - z_u) / tt;
      sx = w * (z_u * q / t_u - z_u * z_u / tt);
      xx = w * (q * q + 2.0 * z_u / (xi2 * t_u) - 2.0 * L_u / (xi2 * xi) +
                z_u * z_u / (xi * tt));
    }
    if (y[i] > u) {
      const double z = B.zy[i], t = B.ty[i], L_y = B.ly[i];
      const double c = 1.0 / xi + 1.0;
      d_mu = d_mu - (xi + 1.0) / t / sigma;
      d_ls = d_ls + (1.0 - (xi + 1.0) / t * z);
      d_xi = d_xi + (-L_y / (xi * xi) + z * c / t);
      if (Hess) {
        const double xi2 = xi * xi;
        const double se = sigma * t, sett = se * t, te = t * t;
        mm += -c * xi2 / (se * se);
        ms += c * xi / sett;
        mx += (z - 1.0) / sett;
        ss += c * xi * z / te;
        sx += z / (xi * t) - c * z / te;
        xx += -c * z * z / te - 2.0 * z / (xi2 * t) + 2.0 * L_y / (xi2 * xi);
      }
    }
    const R_xlen_t j = r0 + i;
    g0 = g0 + d.m0[j] * d_mu;
    g1 = g1 + d.m1[j] * d_mu;
    g2 = g2 + d.s0[j] * d_ls;
    g3 = g3 + d.s1[j] * d_ls;
    g4 = g4 + d.x0[j] * d_xi;
    if (Hess) {
      out[0][j] = mm;
      out[1][j] = ms;
      out[2][j] = mx;
      out[3][j] = ss;
      out[4][j] = sx;
      out[5][j] = xx;
    }
  }
  g[0] = g0; g[1] = g1; g[2] = g2; g[3] = g3; g[4] = g4;
}

}  // namespace

// [[Rcpp::export(rng = false)]]
Rcpp::List floor_objective(Rcpp::NumericVector theta, Rcpp::NumericMatrix X_mu,
                           Rcpp::NumericMatrix X_sigma,
                           Rcpp::NumericMatrix X_xi, Rcpp::NumericVector y,
                           double u, double npy) {
  const Design221 d = design_221(theta, X_mu, X_sigma, X_xi, y);
  SweepBuffers B(d.n);
  double rate_sum = 0.0, exc_sum = 0.0;
  for (R_xlen_t r0 = 0; r0 < d.n; r0 += kSweep) {
    const R_xlen_t rows = std::min(kSweep, d.n - r0);
    sweep_scales(d, r0, rows, B);
    sweep_logs(d, r0, rows, u, B, exc_sum);
    for (R_xlen_t i = 0; i < rows; ++i) rate_sum += std::exp(-B.lu[i] / B.xi[i]);
  }
  return evaluated(rate_sum / npy - exc_sum);
}

// [[Rcpp::export(rng = false)]]
Rcpp::List floor_gradient(Rcpp::NumericVector theta, Rcpp::NumericMatrix X_mu,
                          Rcpp::NumericMatrix X_sigma,
                          Rcpp::NumericMatrix X_xi, Rcpp::NumericVector y,
                          double u, double npy) {
  const Design221 d = design_221(theta, X_mu, X_sigma, X_xi, y);
  SweepBuffers B(d.n);
  double rate_sum = 0.0, exc_sum = 0.0, g[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  for (R_xlen_t r0 = 0; r0 < d.n; r0 += kSweep) {
    const R_xlen_t rows = std::min(kSweep, d.n - r0);
    sweep_scales(d, r0, rows, B);
    sweep_logs(d, r0, rows, u, B, exc_sum);
    sweep_derivs<false>(d, r0, rows, u, npy, B, rate_sum, g, nullptr);
  }
  Rcpp::NumericVector grad(g, g + 5);
  return Rcpp::List::create(Rcpp::Named("status") = 0,
                            Rcpp::Named("value") = rate_sum / npy - exc_sum,
                            Rcpp::Named("grad") = grad);
}

// [[Rcpp::export(rng = false)]]
Rcpp::List floor_hessian(Rcpp::NumericVector theta, Rcpp::NumericMatrix X_mu,
                         Rcpp::NumericMatrix X_sigma, Rcpp::NumericMatrix X_xi,
                         Rcpp::NumericVector y, double u, double npy) {
  const Design221 d = design_221(theta, X_mu, X_sigma, X_xi, y);
  Rcpp::NumericVector hmm(Rcpp::no_init(d.n)), hms(Rcpp::no_init(d.n)),
      hmx(Rcpp::no_init(d.n)), hss(Rcpp::no_init(d.n)),
      hsx(Rcpp::no_init(d.n)), hxx(Rcpp::no_init(d.n));
  double* out[6] = {hmm.begin(), hms.begin(), hmx.begin(),
                    hss.begin(), hsx.begin(), hxx.begin()};
  SweepBuffers B(d.n);
  double rate_sum = 0.0, exc_sum = 0.0, g[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  for (R_xlen_t r0 = 0; r0 < d.n; r0 += kSweep) {
    const R_xlen_t rows = std::min(kSweep, d.n - r0);
    sweep_scales(d, r0, rows, B);
    sweep_logs(d, r0, rows, u, B, exc_sum);
    sweep_derivs<true>(d, r0, rows, u, npy, B, rate_sum, g, out);
  }
  Rcpp::NumericVector grad(g, g + 5);
  return Rcpp::List::create(
      Rcpp::Named("status") = 0, Rcpp::Named("value") = rate_sum / npy - exc_sum,
      Rcpp::Named("grad") = grad, Rcpp::Named("hmm") = hmm,
      Rcpp::Named("hms") = hms, Rcpp::Named("hmx") = hmx,
      Rcpp::Named("hss") = hss, Rcpp::Named("hsx") = hsx,
      Rcpp::Named("hxx") = hxx);
}

// Path maxima in sweeps over blocks of entries (paths may cross a block):
// all the logarithms, then the exponentials with the path sums.
// [[Rcpp::export(rng = false)]]
Rcpp::List floor_paths(double z, Rcpp::NumericVector mu,
                       Rcpp::NumericVector sigma, Rcpp::NumericVector xi,
                       int path_len, double npy) {
  const R_xlen_t paths = mu.size() / path_len;
  const R_xlen_t covered = paths * path_len;
  Rcpp::NumericVector G(Rcpp::no_init(paths)), dG(Rcpp::no_init(paths));
  const double *m = mu.begin(), *s = sigma.begin(), *x = xi.begin();
  double *g = G.begin(), *dg = dG.begin();
  const R_xlen_t buf_rows = std::max<R_xlen_t>(1, std::min(covered, kSweep));
  std::unique_ptr<double[]> wv(new double[buf_rows]), av(new double[buf_rows]);
  double *W = wv.get(), *A = av.get();
  double S = 0.0, D = 0.0;
  R_xlen_t k = 0, path_end = path_len;
  for (R_xlen_t c0 = 0; c0 < covered; c0 += kSweep) {
    const R_xlen_t rows = std::min(kSweep, covered - c0);
    for (R_xlen_t i = 0; i < rows; ++i) {
      const R_xlen_t j = c0 + i;
      const double h = (z - m[j]) / s[j];
      const double w = h * x[j] + 1.0;
      W[i] = w;
      A[i] = -std::log(w) / x[j];
    }
    for (R_xlen_t i = 0; i < rows; ++i) {
      const R_xlen_t j = c0 + i;
      const double t = std::exp(A[i]);
      S += t;
      D -= (t / W[i]) / s[j];
      if (j + 1 == path_end) {
        const double Gk = std::exp(-S / npy);
        g[k] = Gk;
        dg[k] = (-Gk * D) / npy;
        ++k;
        path_end += path_len;
        S = 0.0;
        D = 0.0;
      }
    }
  }
  return Rcpp::List::create(Rcpp::Named("G") = G, Rcpp::Named("dG") = dG);
}

// Empty calls, for the fixed cost of a .Call: without and with the
// random-number scope (GetRNGstate / PutRNGstate) that every wrapper enters.
// [[Rcpp::export(rng = false)]]
SEXP empty_call(SEXP a) { return a; }

// [[Rcpp::export(rng = true)]]
SEXP empty_call_rng(SEXP a) { return a; }
