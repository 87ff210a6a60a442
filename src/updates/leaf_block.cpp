// Fused block kernels of the leaf basis: affine map, activation and the block's sums, with no
// temporaries beyond one block.
#include "updates/leaf_block.h"

#include <cstring>
#include <vector>

#include "model/activation.h"

namespace {

// Sums over a block run in four interleaved lanes, added pairwise at the end: a fixed order that
// the compiler turns into vector code of any width.
constexpr int kLanes = 4;

inline double lane_dot(const double* a, const double* b) {
  double acc[kLanes] = {0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < kBlock; i += kLanes) {
#pragma omp simd
    for (int q = 0; q < kLanes; ++q) acc[q] += a[i + q] * b[i + q];
  }
  return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

// Inputs of the block's observations transposed to one row of kBlock per smooth input, zero past
// the block's observations; grown once and kept for the calls that follow.
std::vector<double>& block_inputs(std::size_t p) {
  static thread_local std::vector<double> zt;
  if (zt.size() < p * kBlock) zt.resize(p * kBlock);
  return zt;
}

}  // namespace

basis_spec spec_of(const leaf_ft& leaf, int p_smooth) {
  const arma::uword p = p_smooth > 0 ? static_cast<arma::uword>(p_smooth) : 0;
  basis_spec spec;
  spec.k = static_cast<int>(leaf.basis_width(p));
  spec.activation = leaf.activation_option;
  spec.intercept = leaf.intercept_option;
  spec.p = static_cast<int>(p);
  spec.n_affine = (spec.activation == 4 || spec.activation == 8) ? 0 : spec.k - spec.intercept;
  spec.w = leaf.w.memptr();
  spec.b = leaf.b.memptr();
  if (spec.activation != 4 && spec.activation != 8) {
    if (leaf.w.n_rows != p)
      Rcpp::stop("[get_phi]: w has %d rows but the points have %d smooth inputs!",
                 static_cast<int>(leaf.w.n_rows), static_cast<int>(p));
    if (leaf.b.n_elem != leaf.w.n_cols)
      Rcpp::stop("[get_phi]: b has %d entries but w has %d columns!",
                 static_cast<int>(leaf.b.n_elem), static_cast<int>(leaf.w.n_cols));
  }
  return spec;
}

KORVANITH_CLONES void basis_block(const basis_spec& spec, const int* obs, int n, const double* z,
                                  double* out) {
  const std::size_t p = static_cast<std::size_t>(spec.p);
  double* col = out;
  if (spec.intercept == 1) {
    for (int i = 0; i < kBlock; ++i) col[i] = i < n ? 1.0 : 0.0;
    col += kBlock;
  }
  if (spec.activation == 8) {
    for (int i = 0; i < kBlock; ++i) col[i] = i < n ? 1.0 : 0.0;
    return;
  }
  if (spec.activation == 4) {
    for (std::size_t l = 0; l < p; ++l, col += kBlock) {
      for (int i = 0; i < n; ++i) col[i] = z[static_cast<std::size_t>(obs[i]) * p + l];
      for (int i = n; i < kBlock; ++i) col[i] = 0.0;
    }
    return;
  }

  std::vector<double>& zt = block_inputs(p);
  for (int i = 0; i < n; ++i) {
    const double* zi = z + static_cast<std::size_t>(obs[i]) * p;
    for (std::size_t l = 0; l < p; ++l) zt[l * kBlock + i] = zi[l];
  }
  for (std::size_t l = 0; l < p; ++l)
    for (int i = n; i < kBlock; ++i) zt[l * kBlock + i] = 0.0;

  // z'w in input order, then b, as the matrix product and the row-wise addition would.
  const double* zb = zt.data();
  for (int j = 0; j < spec.n_affine; ++j, col += kBlock) {
    const double* wj = spec.w + static_cast<std::size_t>(j) * p;
    double a[kBlock] = {};
    for (std::size_t l = 0; l < p; ++l) {
      const double wl = wj[l];
      const double* zl = zb + l * kBlock;
      for (int i = 0; i < kBlock; ++i) a[i] += zl[i] * wl;
    }
    const double bj = spec.b[j];
    for (int i = 0; i < kBlock; ++i) col[i] = a[i] + bj;
  }
  double* affine = out + static_cast<std::size_t>(spec.intercept) * kBlock;
  activate_in_place(spec.activation, affine, static_cast<std::size_t>(spec.n_affine) * kBlock);
  // Rows past the observations held an activation of b; they must add nothing.
  if (n < kBlock)
    for (int j = 0; j < spec.n_affine; ++j)
      for (int i = n; i < kBlock; ++i) affine[j * kBlock + i] = 0.0;
}

KORVANITH_CLONES void add_block_gram(const double* block, int k, double* gram) {
  for (int j = 0; j < k; ++j) {
    const double* cj = block + static_cast<std::size_t>(j) * kBlock;
    for (int l = 0; l <= j; ++l) {
      const double s = lane_dot(cj, block + static_cast<std::size_t>(l) * kBlock);
      gram[static_cast<std::size_t>(l) * k + j] += s;
      if (l != j) gram[static_cast<std::size_t>(j) * k + l] += s;
    }
  }
}

KORVANITH_CLONES void add_block_cross(const double* block, int k, const double* r, double* cross) {
  for (int j = 0; j < k; ++j) cross[j] += lane_dot(block + static_cast<std::size_t>(j) * kBlock, r);
}

KORVANITH_CLONES void block_values(const double* block, int k, const double* beta, double* values) {
  double v[kBlock] = {};
  for (int j = 0; j < k; ++j) {
    const double bj = beta[j];
    const double* cj = block + static_cast<std::size_t>(j) * kBlock;
    for (int i = 0; i < kBlock; ++i) v[i] += cj[i] * bj;
  }
  std::memcpy(values, v, sizeof v);
}
