// The .Call entry points, exported as plain C symbols under their registered
// names.
#ifndef QELVORN_ENTRY_WRAPPERS_H
#define QELVORN_ENTRY_WRAPPERS_H

#include <Rinternals.h>

extern "C" {
// The parameter count must equal the 9 registered in init.cpp, because .Call checks it.
SEXP _qelvorn_nhpp_eval_cpp(SEXP theta, SEXP X_mu, SEXP X_sigma, SEXP X_xi,
                            SEXP y, SEXP u, SEXP npy, SEXP do_grad,
                            SEXP xi_min);
// Runs the same procedure as nhpp_eval_cpp, with a null pointer for do_grad that is read as false.
SEXP _qelvorn_nhpp_hess_cpp(SEXP theta, SEXP X_mu, SEXP X_sigma, SEXP X_xi,
                            SEXP y, SEXP u, SEXP npy, SEXP xi_min);
SEXP _qelvorn_marg_paths_cpp(SEXP z, SEXP mu, SEXP sigma, SEXP xi,
                             SEXP path_len, SEXP npy, SEXP do_deriv);
SEXP _qelvorn_nhpp_hess_theta_cpp(SEXP theta, SEXP X_mu, SEXP X_sigma,
                                  SEXP X_xi, SEXP y, SEXP u, SEXP npy,
                                  SEXP xi_min);
// An empty weight counts each row once; deriv outside 0 to 2 raises an R error.
SEXP _qelvorn_block_terms_cpp(SEXP z, SEXP mu, SEXP sigma, SEXP xi, SEXP weight,
                              SEXP X_mu, SEXP X_sigma, SEXP X_xi,
                              SEXP deriv);
// Unlike the likelihood routines, this one converts u as a vector, not a single number.
SEXP _qelvorn_third_derivs_cpp(SEXP mu, SEXP sigma, SEXP xi, SEXP y, SEXP u,
                               SEXP npy);
}

#endif
