// Coefficient layout and the two products between a design matrix and the
// coefficient vector or the per-observation derivatives.
//
// theta = (beta_mu [p_mu], beta_ls [p_sigma], beta_xi [p_xi]); entries from
// p onward are ignored.  Design matrices are column-major, one row per
// observation.
//
// Why blocks: per-observation temporaries of n doubles cost more than the
// arithmetic at large n (the allocator maps them, the first touch faults every
// page in, and the free hands them back, on every call).  The kernels
// therefore work through the observations in blocks of kBlockRows rows, with
// buffers of that size allocated once per call.  Results stay bit-for-bit
// those of a single pass over all rows because each predictor entry is still
// accumulated column by column and each gradient entry is still summed over
// the rows in row order, starting from 0.0.
#ifndef QELVORN_MODEL_DESIGN_H
#define QELVORN_MODEL_DESIGN_H

#include <Rcpp.h>
#include <algorithm>
#include <memory>

namespace qelvorn {

// Rows per block: at most 10 buffers x 1024 rows x 8 bytes = 80 KiB, which
// stays in the L2 cache and below the allocator's mmap threshold.  (512 and
// 2048 rows measured the same.)
constexpr R_xlen_t kBlockRows = 1024;

// Column counts of the three design matrices and their offsets in theta.
struct CoefLayout {
  R_xlen_t p_mu, p_sigma, p_xi;
  R_xlen_t off_sigma, off_xi;  // p_mu, p_mu + p_sigma
  R_xlen_t p;                  // p_mu + p_sigma + p_xi
};

// Reads the column counts of X_mu, X_sigma and X_xi in that order; a matrix
// without dimensions raises Rcpp::not_a_matrix ("Not a matrix.").
CoefLayout coef_layout(const Rcpp::NumericMatrix& X_mu,
                       const Rcpp::NumericMatrix& X_sigma,
                       const Rcpp::NumericMatrix& X_xi);

// The kernels would read past the end of a design matrix whose row count
// differs from length(y), and past the end of a theta shorter than p: such a
// call raises std::invalid_argument naming the argument and both sizes.
void check_design_sizes(const CoefLayout& L, R_xlen_t theta_len,
                        const Rcpp::NumericMatrix& X_mu,
                        const Rcpp::NumericMatrix& X_sigma,
                        const Rcpp::NumericMatrix& X_xi, R_xlen_t n);

// A design matrix as the loops read it: its entries and both sizes, the
// column count read once per call (by coef_layout) rather than from the
// dimension attribute on every block.
struct DesignMatrix {
  const double* x;  // entry (i, k) at x[i + k * nrow]
  R_xlen_t nrow, ncol;
  const double* column(R_xlen_t k) const { return x + k * nrow; }
};

inline DesignMatrix design_matrix(const Rcpp::NumericMatrix& X,
                                  R_xlen_t ncol) {
  const DesignMatrix D = {X.begin(), static_cast<R_xlen_t>(X.nrow()), ncol};
  return D;
}

// out[i] = sum_k X[row0 + i, k] * beta[k] for i < rows, accumulated column by
// column from +0.0 with the product formed first; a column whose coefficient
// compares equal to zero is skipped, so its Inf or NaN entries never reach
// the predictor.
void linear_predictor(const DesignMatrix& X, const double* beta,
                      R_xlen_t row0, R_xlen_t rows, double* out);

// Continues the gradient sums of X's block over rows row0 .. row0+rows-1:
// out[k] = out[k] + X[i, k] * d[i - row0] in row order.  Starting from
// out[k] = 0.0 and running over all rows in order gives t(X) %*% d summed in
// row order.  Writes exactly ncol(X) doubles.
void crossprod_into(const DesignMatrix& X, R_xlen_t row0, R_xlen_t rows,
                    const double* d, double* out);

// Per-call block buffers: `count` arrays of min(n, kBlockRows) doubles in one
// allocation, left uninitialised (every entry is written before it is read).
// Their size does not grow with n.
class BlockBuffers {
 public:
  BlockBuffers(int count, R_xlen_t n)
      : stride_(std::max<R_xlen_t>(1, std::min(n, kBlockRows))),
        store_(new double[count * stride_]) {}
  double* operator[](int k) { return store_.get() + k * stride_; }

 private:
  R_xlen_t stride_;
  std::unique_ptr<double[]> store_;
};

}  // namespace qelvorn

#endif
