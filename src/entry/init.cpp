// Library entry point: registers the six .Call routines and switches off
// lookup of any other symbol.  R code may name a routine by its registered
// name as a string as well as by the symbol object (no R_forceSymbols).
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "wrappers.h"

static const R_CallMethodDef call_methods[] = {
    {"_qelvorn_nhpp_eval_cpp",        (DL_FUNC)&_qelvorn_nhpp_eval_cpp,        9},
    {"_qelvorn_nhpp_hess_cpp",        (DL_FUNC)&_qelvorn_nhpp_hess_cpp,        8},
    {"_qelvorn_marg_paths_cpp",       (DL_FUNC)&_qelvorn_marg_paths_cpp,       7},
    {"_qelvorn_nhpp_hess_theta_cpp",  (DL_FUNC)&_qelvorn_nhpp_hess_theta_cpp,  8},
    {"_qelvorn_block_terms_cpp",      (DL_FUNC)&_qelvorn_block_terms_cpp,      9},
    {"_qelvorn_third_derivs_cpp",     (DL_FUNC)&_qelvorn_third_derivs_cpp,     6},
    {NULL,                            NULL,                                    0}};

extern "C" void R_init_qelvorn(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
