// The rate sum of a block of rows at a level and its derivatives in the level
// and in the coefficients, for the derivatives of a block's level.
#ifndef QELVORN_MODEL_BLOCK_TERMS_H
#define QELVORN_MODEL_BLOCK_TERMS_H

#include <Rcpp.h>

// S = sum_j weight_j t_j(z) over the m rows of a block, whose location, scale
// and shape are mu, sigma and xi and whose design rows are X_mu, X_sigma and
// X_xi; weight of length 0 stands for weights of 1.  deriv = 0, 1 or 2:
// list("status", "S"[, "S_z", "grad"[, "S_zz", "grad_z", "hess"]]), or
// list("status" = 1, "S" = Inf) when z lies below a row's lower end point.
Rcpp::List block_terms_cpp(double z, Rcpp::NumericVector mu,
                           Rcpp::NumericVector sigma, Rcpp::NumericVector xi,
                           Rcpp::NumericVector weight, Rcpp::NumericMatrix X_mu,
                           Rcpp::NumericMatrix X_sigma,
                           Rcpp::NumericMatrix X_xi, int deriv);

#endif
