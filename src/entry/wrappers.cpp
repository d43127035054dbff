// Call wrappers: the only code that sees .Call's SEXP arguments.
//
// Each wrapper converts its arguments with Rcpp's conversions from the LAST
// to the FIRST (so when several are unusable, the error names the one with
// the highest position), inside an Rcpp::RNGScope, calls one kernel and hands
// its list back unchanged.  BEGIN_RCPP / END_RCPP turn any exception into an
// R error condition with Rcpp's message and class vector, signalled by
// base::stop.  Nothing numerical happens here.
//
// No kernel draws random numbers, yet every wrapper keeps its RNGScope (about
// a microsecond a call, bench/speed/kernels-results.md): the scope is part of
// the library's contract, as it is of any Rcpp routine: a call reads R's
// random-number state and stores it back unchanged, seeding .Random.seed
// where there is none yet, which callers can see (a fresh future worker, for
// one); the boundary tests hold the state unchanged across calls.
//
// Destruction order does the bookkeeping: the converted arguments go first,
// then the RNG scope is left while `result` still protects the list, and
// `result` is released last.  An argument of another R type than the target
// is coerced under unwind protection, so that an R error while coercing
// (a warning under options(warn = 2), or memory) still runs that bookkeeping.
#include <Rcpp.h>

#include "../model/block_terms.h"
#include "../model/kernels.h"
#include "../model/third_derivs.h"
#include "../model/unwind.h"
#include "wrappers.h"

namespace {

// Rcpp::as<T>(x), where `rtype` is the R type that T holds without coercion.
template <typename T>
T convert(SEXP x, int rtype) {
  if (TYPEOF(x) == rtype) return Rcpp::as<T>(x);
  T out;
  qelvorn::unwind_protected([&] { out = Rcpp::as<T>(x); });
  return out;
}

inline double as_number(SEXP x) { return convert<double>(x, REALSXP); }
inline int as_integer(SEXP x) { return convert<int>(x, INTSXP); }
inline bool as_flag(SEXP x) { return convert<bool>(x, LGLSXP); }
inline Rcpp::NumericVector as_vector(SEXP x) {
  return convert<Rcpp::NumericVector>(x, REALSXP);
}
inline Rcpp::NumericMatrix as_matrix(SEXP x) {
  return convert<Rcpp::NumericMatrix>(x, REALSXP);
}

// The converted arguments of a likelihood routine.  The members are
// initialised in the order they are declared, from the routine's last
// argument to its first (do_grad, which only nhpp_eval_cpp has, between
// xi_min and npy), and destroyed in the reverse order, as locals would be.
struct LikelihoodArgs {
  // `do_grad` is a null pointer for the routines without that argument.
  LikelihoodArgs(SEXP theta_, SEXP X_mu_, SEXP X_sigma_, SEXP X_xi_, SEXP y_,
                 SEXP u_, SEXP npy_, SEXP do_grad_, SEXP xi_min_)
      : xi_min(as_number(xi_min_)),
        do_grad(do_grad_ != nullptr && as_flag(do_grad_)),
        npy(as_number(npy_)),
        u(as_number(u_)),
        y(as_vector(y_)),
        X_xi(as_matrix(X_xi_)),
        X_sigma(as_matrix(X_sigma_)),
        X_mu(as_matrix(X_mu_)),
        theta(as_vector(theta_)) {}
  const double xi_min;
  const bool do_grad;
  const double npy;
  const double u;
  Rcpp::NumericVector y;
  Rcpp::NumericMatrix X_xi;
  Rcpp::NumericMatrix X_sigma;
  Rcpp::NumericMatrix X_mu;
  Rcpp::NumericVector theta;
};

// The procedure of a likelihood routine: the RNG scope, the arguments,
// `kernel(args)`.  Each routine's own lambda type makes its own instance,
// so each keeps its own static `stop` symbol in END_RCPP.
template <typename Kernel>
SEXP likelihood_routine(SEXP theta, SEXP X_mu, SEXP X_sigma, SEXP X_xi, SEXP y,
                        SEXP u, SEXP npy, SEXP do_grad, SEXP xi_min,
                        Kernel kernel) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  LikelihoodArgs args(theta, X_mu, X_sigma, X_xi, y, u, npy, do_grad, xi_min);
  result = kernel(args);
  return result;
  END_RCPP
}

}  // namespace

SEXP _qelvorn_nhpp_eval_cpp(SEXP theta, SEXP X_mu, SEXP X_sigma, SEXP X_xi,
                            SEXP y, SEXP u, SEXP npy, SEXP do_grad,
                            SEXP xi_min) {
  return likelihood_routine(
      theta, X_mu, X_sigma, X_xi, y, u, npy, do_grad, xi_min,
      [](LikelihoodArgs& a) {
        return nhpp_eval_cpp(a.theta, a.X_mu, a.X_sigma, a.X_xi, a.y, a.u,
                             a.npy, a.do_grad, a.xi_min);
      });
}

SEXP _qelvorn_nhpp_hess_cpp(SEXP theta, SEXP X_mu, SEXP X_sigma, SEXP X_xi,
                            SEXP y, SEXP u, SEXP npy, SEXP xi_min) {
  return likelihood_routine(
      theta, X_mu, X_sigma, X_xi, y, u, npy, nullptr, xi_min,
      [](LikelihoodArgs& a) {
        return nhpp_hess_cpp(a.theta, a.X_mu, a.X_sigma, a.X_xi, a.y, a.u,
                             a.npy, a.xi_min);
      });
}

SEXP _qelvorn_marg_paths_cpp(SEXP z, SEXP mu, SEXP sigma, SEXP xi,
                             SEXP path_len, SEXP npy, SEXP do_deriv) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const bool do_deriv_ = as_flag(do_deriv);
  const double npy_ = as_number(npy);
  const int path_len_ = as_integer(path_len);
  Rcpp::NumericVector xi_ = as_vector(xi);
  Rcpp::NumericVector sigma_ = as_vector(sigma);
  Rcpp::NumericVector mu_ = as_vector(mu);
  const double z_ = as_number(z);
  result = marg_paths_cpp(z_, mu_, sigma_, xi_, path_len_, npy_, do_deriv_);
  return result;
  END_RCPP
}

SEXP _qelvorn_nhpp_hess_theta_cpp(SEXP theta, SEXP X_mu, SEXP X_sigma,
                                  SEXP X_xi, SEXP y, SEXP u, SEXP npy,
                                  SEXP xi_min) {
  return likelihood_routine(
      theta, X_mu, X_sigma, X_xi, y, u, npy, nullptr, xi_min,
      [](LikelihoodArgs& a) {
        return nhpp_hess_theta_cpp(a.theta, a.X_mu, a.X_sigma, a.X_xi, a.y,
                                   a.u, a.npy, a.xi_min);
      });
}

SEXP _qelvorn_block_terms_cpp(SEXP z, SEXP mu, SEXP sigma, SEXP xi, SEXP weight,
                              SEXP X_mu, SEXP X_sigma, SEXP X_xi,
                              SEXP deriv) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const int deriv_ = as_integer(deriv);
  Rcpp::NumericMatrix X_xi_ = as_matrix(X_xi);
  Rcpp::NumericMatrix X_sigma_ = as_matrix(X_sigma);
  Rcpp::NumericMatrix X_mu_ = as_matrix(X_mu);
  Rcpp::NumericVector weight_ = as_vector(weight);
  Rcpp::NumericVector xi_ = as_vector(xi);
  Rcpp::NumericVector sigma_ = as_vector(sigma);
  Rcpp::NumericVector mu_ = as_vector(mu);
  const double z_ = as_number(z);
  result = block_terms_cpp(z_, mu_, sigma_, xi_, weight_, X_mu_, X_sigma_,
                           X_xi_, deriv_);
  return result;
  END_RCPP
}

SEXP _qelvorn_third_derivs_cpp(SEXP mu, SEXP sigma, SEXP xi, SEXP y, SEXP u,
                               SEXP npy) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double npy_ = as_number(npy);
  Rcpp::NumericVector u_ = as_vector(u);
  Rcpp::NumericVector y_ = as_vector(y);
  Rcpp::NumericVector xi_ = as_vector(xi);
  Rcpp::NumericVector sigma_ = as_vector(sigma);
  Rcpp::NumericVector mu_ = as_vector(mu);
  result = third_derivs_cpp(mu_, sigma_, xi_, y_, u_, npy_);
  return result;
  END_RCPP
}
