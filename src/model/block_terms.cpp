// block_terms_cpp: the rate sum of a block at a level z, with its derivatives
// in z and in the coefficients theta, for the derivatives of the block's level
// by the implicit function theorem (R/level-derivatives.R).
//
// Row j has location mu_j, scale sigma_j, shape xi_j (formed by the caller
// from theta and the offsets) and weight w_j, the number of times it occurs:
//   S(z) = sum_j w_j t_j,  t_j = (1 + xi_j h_j)^(-1/xi_j),
//   h_j = (z - mu_j) / sigma_j,
// with the Gumbel limit t_j = exp(-h_j) for |xi_j| < 1e-6.  With t_a, t_ab
// the derivatives of t_j in (mu_j, ls_j = log sigma_j, xi_j) and
// eta_a = X_a theta_a, the chain rule gives
//   dS/dtheta_a             = t(X_a) (w t_a),
//   d2S/dtheta_a dtheta_b   = t(X_a) diag(w t_ab) X_b,
// and as t_j depends on z only through z - mu_j, d/dz = -d/dmu:
//   S_z = -sum_j w_j t_m,   S_zz = sum_j w_j t_mm,
//   d2S/dtheta_a dz = -t(X_a) (w t_ma).
//
// A row with 1 + xi_j h_j <= 0 and xi_j <= -1e-6 lies above its upper end
// point and adds 0 with no derivatives; with xi_j >= 1e-6, z lies below its
// lower end point, S is infinite and the call ends with status 1.  (A Gumbel
// row has no end points.)  Values that are not finite are not screened: they
// reach the sums as IEEE arithmetic makes them.
//
// The rows are taken in blocks of kBlockRows (design.h): the derivatives of a
// block's rows sit in block buffers, and the sums over theta are continued
// block by block with crossprod_into, so nothing grows with m but the input.
#include "block_terms.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

#include "design.h"
#include "results.h"

namespace qelvorn {
namespace {

constexpr double kGumbelShape = 1e-6;

// Below |xi h| = 0.1, log t and its xi derivatives are summed as series.
constexpr double kSeriesLimit = 0.1;
constexpr int kSeriesTerms = 21;

// Coefficients of the series of l = log t, l_x and l_xx in u = xi h
// (see log_term()), term k of each.
struct SeriesCoefs {
  double l[kSeriesTerms], x[kSeriesTerms], xx[kSeriesTerms];
};

constexpr SeriesCoefs series_coefs() {
  SeriesCoefs c{};
  for (int k = 0; k < kSeriesTerms; ++k) {
    const double sign = k % 2 == 0 ? 1.0 : -1.0;
    c.l[k] = sign / (k + 1);
    c.x[k] = sign * (k + 1) / (k + 2);
    c.xx[k] = sign * (k + 1) * (k + 2) / (k + 3);
  }
  return c;
}

constexpr SeriesCoefs kSeries = series_coefs();

// l = log t of a row inside its support and its derivatives in h and xi,
// as far as deriv needs them (l; l_h, l_x; l_hh, l_xh, l_xx).
struct LogTerm {
  double l, h, x, hh, xh, xx;
};

// With b = 1 + u, u = xi h:
//   l = -log(b) / xi,  l_h = -1/b,  l_hh = xi/b^2,  l_xh = h/b^2,
//   l_x  = log(b)/xi^2 - h/(xi b)                       = (-l - h/b) / xi,
//   l_xx = 2h/(xi^2 b) - 2 log(b)/xi^3 + h^2/(xi b^2)   = ((h/b)^2 - 2 l_x) / xi.
// For |u| < 0.1, l, l_x and l_xx lose their digits to cancellation; there
//   l    = -h   sum_{k>=0} (-u)^k / (k + 1),
//   l_x  =  h^2 sum_{k>=0} (-u)^k (k + 1) / (k + 2),
//   l_xx = -h^3 sum_{k>=0} (-u)^k (k + 1)(k + 2) / (k + 3),
// 21 terms by Horner's rule (the first one left out is below 0.1^21 of its
// sum).  The Gumbel limit is the series at u = 0.
template <int Deriv>
LogTerm log_term(double h, double xi, bool gumbel) {
  LogTerm L = {};
  if (gumbel) {
    L.l = -h;
    if (Deriv >= 1) {
      L.h = -1.0;
      L.x = h * h / 2.0;
    }
    if (Deriv >= 2) {
      L.hh = 0.0;
      L.xh = h;
      L.xx = -2.0 * h * h * h / 3.0;
    }
    return L;
  }
  const double u = xi * h;
  const double inv_b = 1.0 / (1.0 + u);
  if (std::fabs(u) < kSeriesLimit) {
    double s_l = 0.0, s_x = 0.0, s_xx = 0.0;
    for (int k = kSeriesTerms - 1; k >= 0; --k) {
      s_l = s_l * u + kSeries.l[k];
      if (Deriv >= 1) s_x = s_x * u + kSeries.x[k];
      if (Deriv >= 2) s_xx = s_xx * u + kSeries.xx[k];
    }
    L.l = -h * s_l;
    if (Deriv >= 1) L.x = h * h * s_x;
    if (Deriv >= 2) L.xx = -h * h * h * s_xx;
  } else {
    const double inv_xi = 1.0 / xi;
    L.l = -std::log1p(u) * inv_xi;
    if (Deriv >= 1) L.x = (-L.l - h * inv_b) * inv_xi;
    if (Deriv >= 2) {
      const double hb = h * inv_b;
      L.xx = (hb * hb - 2.0 * L.x) * inv_xi;
    }
  }
  if (Deriv >= 1) L.h = -inv_b;
  if (Deriv >= 2) {
    L.hh = xi * inv_b * inv_b;
    L.xh = h * inv_b * inv_b;
  }
  return L;
}

// w t and its weighted derivatives in (mu, ls, xi) of one row, as far as
// deriv needs them.
struct RowTerms {
  double t, m, s, x, mm, ms, mx, ss, sx, xx;
};

// From l(h, xi) by the chain rule through h = (z - mu) / sigma,
// sigma = exp(ls): h_mu = -1/sigma, h_ls = -h, h_mu,ls = 1/sigma, h_ls,ls = h,
// h_mu,mu = 0; then t_a = t l_a, t_ab = t (l_ab + l_a l_b).
template <int Deriv>
RowTerms row_terms(const LogTerm& L, double h, double sigma, double weight) {
  RowTerms T = {};
  T.t = weight * std::exp(L.l);
  if (Deriv == 0) return T;
  const double inv_s = 1.0 / sigma;
  const double l_m = -L.h * inv_s;
  const double l_s = -L.h * h;
  const double l_x = L.x;
  T.m = T.t * l_m;
  T.s = T.t * l_s;
  T.x = T.t * l_x;
  if (Deriv == 1) return T;
  const double l_mm = L.hh * inv_s * inv_s;
  const double l_ms = (L.hh * h + L.h) * inv_s;
  const double l_ss = (L.hh * h + L.h) * h;
  const double l_mx = -L.xh * inv_s;
  const double l_sx = -L.xh * h;
  T.mm = T.t * (l_mm + l_m * l_m);
  T.ms = T.t * (l_ms + l_m * l_s);
  T.mx = T.t * (l_mx + l_m * l_x);
  T.ss = T.t * (l_ss + l_s * l_s);
  T.sx = T.t * (l_sx + l_s * l_x);
  T.xx = T.t * (L.xx + l_x * l_x);
  return T;
}

// Where z lies for a row.
enum RowPlace { kInside, kAboveUpperEnd, kBelowLowerEnd };

RowPlace row_place(double h, double xi) {
  if (std::fabs(xi) < kGumbelShape) return kInside;
  if (!(1.0 + xi * h <= 0.0)) return kInside;  // NaN goes on to the sums
  return xi > 0.0 ? kBelowLowerEnd : kAboveUpperEnd;
}

// The block buffers of the rows' derivatives, and one for t_ab * X_a[, j].
struct TermBlock {
  double *m, *s, *x, *mm, *ms, *mx, *ss, *sx, *xx, *weighted;

  static constexpr int kCount = 10;

  explicit TermBlock(BlockBuffers& buf)
      : m(buf[0]), s(buf[1]), x(buf[2]), mm(buf[3]), ms(buf[4]), mx(buf[5]),
        ss(buf[6]), sx(buf[7]), xx(buf[8]), weighted(buf[9]) {}

  template <int Deriv>
  void set(R_xlen_t i, const RowTerms& T) const {
    m[i] = T.m;
    s[i] = T.s;
    x[i] = T.x;
    if (Deriv < 2) return;
    mm[i] = T.mm;
    ms[i] = T.ms;
    mx[i] = T.mx;
    ss[i] = T.ss;
    sx[i] = T.sx;
    xx[i] = T.xx;
  }
};

// The three design matrices, their offsets in theta and p.
struct BlockDesigns {
  DesignMatrix X[3];
  R_xlen_t off[3];
  R_xlen_t p;
};

// Continues the sums of the entries (r, c), r <= c, of the Hessian in theta
// over the rows of one block: for designs a <= b and columns j of X_a, k of
// X_b (k >= j when a = b), r = off_a + j, c = off_b + k,
//   H[r * p + c] += sum_i t_ab[i] X_a[i, j] X_b[i, k],
// so that each run of c is contiguous for crossprod_into.
void add_block_hessian(const BlockDesigns& D, const TermBlock& tb,
                       R_xlen_t row0, R_xlen_t rows, double* H) {
  const double* t2[3][3] = {{tb.mm, tb.ms, tb.mx},
                            {nullptr, tb.ss, tb.sx},
                            {nullptr, nullptr, tb.xx}};
  for (int a = 0; a < 3; ++a) {
    for (R_xlen_t j = 0; j < D.X[a].ncol; ++j) {
      const double* x = D.X[a].column(j) + row0;
      for (int b = a; b < 3; ++b) {
        const DesignMatrix& Xb = D.X[b];
        const R_xlen_t k0 = b == a ? j : 0;
        if (k0 >= Xb.ncol) continue;
        const double* tab = t2[a][b];
        for (R_xlen_t i = 0; i < rows; ++i) tb.weighted[i] = tab[i] * x[i];
        const DesignMatrix tail = {Xb.column(k0), Xb.nrow, Xb.ncol - k0};
        crossprod_into(tail, row0, rows, tb.weighted,
                       H + (D.off[a] + j) * D.p + D.off[b] + k0);
      }
    }
  }
}

// The rows of a call, and the sums the pass continues: the scalars here,
// the vectors and the Hessian's entries (r, c), r <= c, in the result's
// storage (at r * p + c, its lower triangle).
struct BlockRows {
  const double *mu, *sigma, *xi, *weight;  // weight null: weights of 1
  R_xlen_t m;
};

struct Sums {
  double S, S_z, S_zz;
  double *grad, *grad_z, *H;
};

// One pass over the rows, block by block; false when z lies below a row's
// lower end point (the sums are then left unfinished).
template <int Deriv>
bool sum_rows(double z, const BlockRows& R, const BlockDesigns& D,
              const TermBlock& tb, Sums& out) {
  for (R_xlen_t row0 = 0; row0 < R.m; row0 += kBlockRows) {
    const R_xlen_t rows = std::min(kBlockRows, R.m - row0);
    for (R_xlen_t i = 0; i < rows; ++i) {
      const R_xlen_t j = row0 + i;
      const double xi = R.xi[j];
      const double h = (z - R.mu[j]) / R.sigma[j];
      const RowPlace place = row_place(h, xi);
      if (place == kBelowLowerEnd) return false;
      RowTerms T = {};
      if (place == kInside) {
        const bool gumbel = std::fabs(xi) < kGumbelShape;
        T = row_terms<Deriv>(log_term<Deriv>(h, xi, gumbel), h, R.sigma[j],
                             R.weight ? R.weight[j] : 1.0);
      }
      out.S += T.t;
      if (Deriv >= 1) out.S_z -= T.m;
      if (Deriv >= 2) out.S_zz += T.mm;
      if (Deriv >= 1) tb.set<Deriv>(i, T);
    }
    if (Deriv >= 1) {
      crossprod_into(D.X[0], row0, rows, tb.m, out.grad);
      crossprod_into(D.X[1], row0, rows, tb.s, out.grad + D.off[1]);
      crossprod_into(D.X[2], row0, rows, tb.x, out.grad + D.off[2]);
    }
    if (Deriv >= 2) {
      crossprod_into(D.X[0], row0, rows, tb.mm, out.grad_z);
      crossprod_into(D.X[1], row0, rows, tb.ms, out.grad_z + D.off[1]);
      crossprod_into(D.X[2], row0, rows, tb.mx, out.grad_z + D.off[2]);
      add_block_hessian(D, tb, row0, rows, out.H);
    }
  }
  return true;
}

std::string number_text(double x) {
  if (R_IsNA(x)) return "NA";
  if (std::isnan(x)) return "NaN";
  return x > 0 ? "Inf" : "-Inf";
}

void check_length(const char* name, R_xlen_t len, R_xlen_t m) {
  if (len != m) {
    throw std::invalid_argument(std::string(name) + " has length " +
                                std::to_string(len) + " but mu has length " +
                                std::to_string(m));
  }
}

void check_rows(const char* name, const Rcpp::NumericMatrix& X, R_xlen_t m) {
  if (static_cast<R_xlen_t>(X.nrow()) != m) {
    throw std::invalid_argument(std::string(name) + " has " +
                                std::to_string(X.nrow()) +
                                " rows but mu has length " + std::to_string(m));
  }
}

// The arguments in their order: z finite, every length that of mu (weight
// may be empty), deriv 0, 1 or 2.
void check_block_inputs(double z, const Rcpp::NumericVector& mu,
                        const Rcpp::NumericVector& sigma,
                        const Rcpp::NumericVector& xi,
                        const Rcpp::NumericVector& weight,
                        const Rcpp::NumericMatrix& X_mu,
                        const Rcpp::NumericMatrix& X_sigma,
                        const Rcpp::NumericMatrix& X_xi, int deriv) {
  if (!(std::fabs(z) <= DBL_MAX))
    throw std::invalid_argument("z must be finite, not " + number_text(z));
  const R_xlen_t m = mu.size();
  check_length("sigma", sigma.size(), m);
  check_length("xi", xi.size(), m);
  if (weight.size() != 0) check_length("weight", weight.size(), m);
  check_rows("X_mu", X_mu, m);
  check_rows("X_sigma", X_sigma, m);
  check_rows("X_xi", X_xi, m);
  if (deriv < 0 || deriv > 2) {
    const std::string got =
        deriv == NA_INTEGER ? "NA" : std::to_string(deriv);
    throw std::invalid_argument("deriv must be 0, 1 or 2, not " + got);
  }
}

Rcpp::List below_support_result() {
  return Rcpp::List::create(
      Rcpp::Named("status") = static_cast<int>(kInvalid),
      Rcpp::Named("S") = R_PosInf);
}

}  // namespace
}  // namespace qelvorn

Rcpp::List block_terms_cpp(double z, Rcpp::NumericVector mu,
                           Rcpp::NumericVector sigma, Rcpp::NumericVector xi,
                           Rcpp::NumericVector weight, Rcpp::NumericMatrix X_mu,
                           Rcpp::NumericMatrix X_sigma,
                           Rcpp::NumericMatrix X_xi, int deriv) {
  using namespace qelvorn;
  check_block_inputs(z, mu, sigma, xi, weight, X_mu, X_sigma, X_xi, deriv);
  const CoefLayout L = coef_layout(X_mu, X_sigma, X_xi);
  // An R matrix has at most INT_MAX columns on each side.
  if (deriv == 2 && L.p > INT_MAX)
    throw std::length_error("the design matrices have more than " +
                            std::to_string(INT_MAX) + " columns in all");
  const BlockDesigns D = {{design_matrix(X_mu, L.p_mu),
                           design_matrix(X_sigma, L.p_sigma),
                           design_matrix(X_xi, L.p_xi)},
                          {0, L.off_sigma, L.off_xi},
                          L.p};
  const BlockRows R = {mu.begin(), sigma.begin(), xi.begin(),
                       weight.size() != 0 ? weight.begin() : nullptr,
                       mu.size()};

  Rcpp::NumericVector grad = zeroed_vector(deriv >= 1 ? L.p : 0);
  Rcpp::NumericVector grad_z = zeroed_vector(deriv >= 2 ? L.p : 0);
  Rcpp::NumericMatrix hess = zeroed_matrix(deriv >= 2 ? L.p : 0,
                                           deriv >= 2 ? L.p : 0);
  BlockBuffers buf(TermBlock::kCount, R.m);
  const TermBlock tb(buf);
  Sums sums = {0.0, 0.0, 0.0, grad.begin(), grad_z.begin(), hess.begin()};
  const bool inside = deriv == 0   ? sum_rows<0>(z, R, D, tb, sums)
                      : deriv == 1 ? sum_rows<1>(z, R, D, tb, sums)
                                   : sum_rows<2>(z, R, D, tb, sums);
  if (!inside) return below_support_result();
  const double S = sums.S, S_z = sums.S_z, S_zz = sums.S_zz;

  if (deriv == 0)
    return Rcpp::List::create(
        Rcpp::Named("status") = static_cast<int>(kEvaluated),
        Rcpp::Named("S") = S);
  if (deriv == 1)
    return Rcpp::List::create(
        Rcpp::Named("status") = static_cast<int>(kEvaluated),
        Rcpp::Named("S") = S, Rcpp::Named("S_z") = S_z,
        Rcpp::Named("grad") = grad);
  // d/dz = -d/dmu; the upper triangle mirrors the summed lower one.
  for (double& g : grad_z) g = -g;
  const R_xlen_t p = L.p;
  double* H = hess.begin();
  for (R_xlen_t c = 0; c < p; ++c)
    for (R_xlen_t r = 0; r < c; ++r) H[r + c * p] = H[c + r * p];
  return Rcpp::List::create(
      Rcpp::Named("status") = static_cast<int>(kEvaluated),
      Rcpp::Named("S") = S, Rcpp::Named("S_z") = S_z,
      Rcpp::Named("grad") = grad, Rcpp::Named("S_zz") = S_zz,
      Rcpp::Named("grad_z") = grad_z, Rcpp::Named("hess") = hess);
}
