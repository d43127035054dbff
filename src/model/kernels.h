// The four numerical kernels of the library.  Each takes its arguments by
// value as Rcpp types (a double vector or matrix is not copied), only reads
// them, and returns a named list.
#ifndef QELVORN_MODEL_KERNELS_H
#define QELVORN_MODEL_KERNELS_H

#include <Rcpp.h>

// Point-process negative log-likelihood and, when do_grad, its gradient in
// theta: list("status", "value"[, "grad"]).
Rcpp::List nhpp_eval_cpp(Rcpp::NumericVector theta, Rcpp::NumericMatrix X_mu,
                         Rcpp::NumericMatrix X_sigma, Rcpp::NumericMatrix X_xi,
                         Rcpp::NumericVector y, double u, double npy,
                         bool do_grad, double xi_min);

// The same value and gradient with the six per-observation second
// derivatives: list("status", "value", "grad", "hmm", "hms", "hmx", "hss",
// "hsx", "hxx").
Rcpp::List nhpp_hess_cpp(Rcpp::NumericVector theta, Rcpp::NumericMatrix X_mu,
                         Rcpp::NumericMatrix X_sigma, Rcpp::NumericMatrix X_xi,
                         Rcpp::NumericVector y, double u, double npy,
                         double xi_min);

// The same value and gradient with the p x p Hessian in theta (p the total
// column count), summed over the observations inside the pass: list("status",
// "value", "grad", "hessian").
Rcpp::List nhpp_hess_theta_cpp(Rcpp::NumericVector theta,
                               Rcpp::NumericMatrix X_mu,
                               Rcpp::NumericMatrix X_sigma,
                               Rcpp::NumericMatrix X_xi, Rcpp::NumericVector y,
                               double u, double npy, double xi_min);

// Distribution of path maxima at level z, and on request its derivative in z:
// list("G", "dG").
Rcpp::List marg_paths_cpp(double z, Rcpp::NumericVector mu,
                          Rcpp::NumericVector sigma, Rcpp::NumericVector xi,
                          int path_len, double npy, bool do_deriv);

#endif
