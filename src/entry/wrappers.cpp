// Call wrappers: the only code that sees .Call's SEXP arguments.
//
// Each wrapper converts its arguments with Rcpp's conversions from the LAST
// to the FIRST (so when several are unusable, the error names the one with
// the highest position), inside an Rcpp::RNGScope, calls one kernel and hands
// its list back unchanged.  BEGIN_RCPP / END_RCPP turn any exception into an
// R error condition with Rcpp's message and class vector, signalled by
// base::stop.  Nothing numerical happens here.
//
// Destruction order does the bookkeeping: the converted arguments go first,
// then the RNG scope is left while `result` still protects the list, and
// `result` is released last.
#include <Rcpp.h>

#include "../model/kernels.h"
#include "wrappers.h"

SEXP _qelvorn_nhpp_eval_cpp(SEXP theta, SEXP X_mu, SEXP X_sigma, SEXP X_xi,
                            SEXP y, SEXP u, SEXP npy, SEXP do_grad,
                            SEXP xi_min) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double xi_min_ = Rcpp::as<double>(xi_min);
  const bool do_grad_ = Rcpp::as<bool>(do_grad);
  const double npy_ = Rcpp::as<double>(npy);
  const double u_ = Rcpp::as<double>(u);
  Rcpp::NumericVector y_ = Rcpp::as<Rcpp::NumericVector>(y);
  Rcpp::NumericMatrix X_xi_ = Rcpp::as<Rcpp::NumericMatrix>(X_xi);
  Rcpp::NumericMatrix X_sigma_ = Rcpp::as<Rcpp::NumericMatrix>(X_sigma);
  Rcpp::NumericMatrix X_mu_ = Rcpp::as<Rcpp::NumericMatrix>(X_mu);
  Rcpp::NumericVector theta_ = Rcpp::as<Rcpp::NumericVector>(theta);
  result = nhpp_eval_cpp(theta_, X_mu_, X_sigma_, X_xi_, y_, u_, npy_,
                         do_grad_, xi_min_);
  return result;
  END_RCPP
}

SEXP _qelvorn_nhpp_hess_cpp(SEXP theta, SEXP X_mu, SEXP X_sigma, SEXP X_xi,
                            SEXP y, SEXP u, SEXP npy, SEXP xi_min) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double xi_min_ = Rcpp::as<double>(xi_min);
  const double npy_ = Rcpp::as<double>(npy);
  const double u_ = Rcpp::as<double>(u);
  Rcpp::NumericVector y_ = Rcpp::as<Rcpp::NumericVector>(y);
  Rcpp::NumericMatrix X_xi_ = Rcpp::as<Rcpp::NumericMatrix>(X_xi);
  Rcpp::NumericMatrix X_sigma_ = Rcpp::as<Rcpp::NumericMatrix>(X_sigma);
  Rcpp::NumericMatrix X_mu_ = Rcpp::as<Rcpp::NumericMatrix>(X_mu);
  Rcpp::NumericVector theta_ = Rcpp::as<Rcpp::NumericVector>(theta);
  result = nhpp_hess_cpp(theta_, X_mu_, X_sigma_, X_xi_, y_, u_, npy_,
                         xi_min_);
  return result;
  END_RCPP
}

SEXP _qelvorn_marg_paths_cpp(SEXP z, SEXP mu, SEXP sigma, SEXP xi,
                             SEXP path_len, SEXP npy, SEXP do_deriv) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const bool do_deriv_ = Rcpp::as<bool>(do_deriv);
  const double npy_ = Rcpp::as<double>(npy);
  const int path_len_ = Rcpp::as<int>(path_len);
  Rcpp::NumericVector xi_ = Rcpp::as<Rcpp::NumericVector>(xi);
  Rcpp::NumericVector sigma_ = Rcpp::as<Rcpp::NumericVector>(sigma);
  Rcpp::NumericVector mu_ = Rcpp::as<Rcpp::NumericVector>(mu);
  const double z_ = Rcpp::as<double>(z);
  result = marg_paths_cpp(z_, mu_, sigma_, xi_, path_len_, npy_, do_deriv_);
  return result;
  END_RCPP
}
