// R errors inside C++ code.
//
// An R error is a longjmp.  Raised from an R API call deep inside a kernel or
// a conversion, it would jump straight over the C++ frames between that call
// and .Call: no destructor runs, so the converted arguments and result
// vectors stay on Rcpp's protection list for the rest of the session, heap
// buffers leak, and the RNG scope is never left.  unwind_protected() runs a
// piece of code under R_UnwindProtect (through Rcpp::unwindProtect) so that
// such an error leaves it as Rcpp::LongjumpException instead: the C++ frames
// unwind normally, and the call wrapper's END_RCPP resumes R's error once
// they have.  A C++ exception thrown by the code is carried across R's frames
// and rethrown here.
//
// The code run this way must not itself hold objects with destructors across
// an R call that can fail; it assigns its results to objects owned by the
// caller.  Used where R can realistically fail: coercing an argument of
// another type (a warning made an error by options(warn = 2), or memory) and
// allocating result vectors whose length comes from the data.
#ifndef QELVORN_MODEL_UNWIND_H
#define QELVORN_MODEL_UNWIND_H

#include <Rcpp.h>

#include <exception>
#include <functional>

namespace qelvorn {

template <typename F>
void unwind_protected(F body) {
  std::exception_ptr failure;
  std::function<SEXP(void)> callback = [&]() -> SEXP {
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
    }
    return R_NilValue;
  };
  Rcpp::unwindProtect(callback);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qelvorn

#endif
