// Third derivatives of every observation's contribution to the point-process
// negative log-likelihood in its own predictors, for the exact gradient of
// the Laplace-approximate marginal likelihood of penalised fits
// (R/smoothness.R).
#ifndef QELVORN_MODEL_THIRD_DERIVS_H
#define QELVORN_MODEL_THIRD_DERIVS_H

#include <Rcpp.h>

// Observation i has location mu_i, scale sigma_i, shape xi_i (each of length
// 1 or n = length(y)), threshold u_i (length 1 or n), npy observations per
// year.  list("status" = 0, "d3" = an n x 10 matrix of the third derivatives
// of l_i in (mu, ls = log sigma, xi), columns mmm, mms, mmx, mss, msx, mxx,
// sss, ssx, sxx, xxx), or list("status" = 1, "value" = 1e9) when an
// observation lies outside
// the support (an exceedance beyond an end point, or u_i below the lower end
// point of a positive shape).  Formulas and IEEE behaviour in third_derivs.cpp.
Rcpp::List third_derivs_cpp(Rcpp::NumericVector mu, Rcpp::NumericVector sigma,
                            Rcpp::NumericVector xi, Rcpp::NumericVector y,
                            Rcpp::NumericVector u, double npy);

#endif
