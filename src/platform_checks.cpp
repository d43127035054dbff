// Build-time checks of what the numerics rely on.  The kernels' results are
// reproducible down to the last bit of IEEE-754 double arithmetic (exp and
// log of the C library, a fixed order of operations, no reassociation), and
// they count observations in 64 bits.  A platform or compiler setting that breaks these
// assumptions should fail to build rather than give different numbers.
#include <Rinternals.h>

#include <cfloat>
#include <limits>

static_assert(std::numeric_limits<double>::is_iec559,
              "qelvorn needs IEEE-754 double precision");
static_assert(DBL_MANT_DIG == 53, "qelvorn needs 53-bit double mantissas");
static_assert(sizeof(R_xlen_t) == 8,
              "qelvorn counts observations with 64-bit R_xlen_t");

#if defined(__FAST_MATH__)
#error "qelvorn must not be compiled with -ffast-math: it reorders the arithmetic"
#endif
