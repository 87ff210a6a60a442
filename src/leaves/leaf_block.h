// Fused kernels of a leaf's basis on one block of its observations: observation indices into the
// column-major smooth inputs in; the block's basis, its Gram matrix, its cross-product with the
// residuals and the leaf values out.
#ifndef KORVANITH_LEAVES_LEAF_BLOCK_H
#define KORVANITH_LEAVES_LEAF_BLOCK_H

#include <cstddef>

#include "model/activation.h"
#include "model/leaf_ft.h"

// Observations per block. A block's basis is held column by column, each column kBlock values
// long; rows past the block's observations are zero, so they add nothing to the sums. Every
// sum over a block runs in a fixed order, whatever the machine's vector width.
constexpr int kBlock = 32;

// A leaf model as the kernels read it; it points into the leaf_ft it was made from.
struct basis_spec {
  int activation;
  int intercept;    // 0 or 1
  int p;            // smooth inputs per observation
  int n_affine;     // columns formed from z'w + b (0 for activations 4 and 8)
  int k;            // basis columns in all, the intercept's included
  const double* w;  // p x n_affine, column-major
  const double* b;
  // Inputs of magnitude at most z_limit keep every affine sum within the branch-free cosine's
  // range (by |b_j| + max_l |z_l| sum_l |w_lj|, a hair below it); negative when no input may.
  double z_limit;
};

// Checks the leaf's options as leaf_ft::get_phi does (same messages) and its shapes against
// p_smooth smooth inputs, and describes its basis.
basis_spec spec_of(const leaf_ft& leaf, int p_smooth);

// The basis of observations obs[0..n), n <= kBlock, written to out (k columns of kBlock).
// z holds each observation's p smooth inputs contiguously (it is not read when p is 0).
void basis_block(const basis_spec& spec, const int* obs, int n, const double* z, double* out);

// Doubles of the scratch that basis_block takes for p smooth inputs.
inline std::size_t block_inputs_size(int p) {
  return static_cast<std::size_t>(p > 0 ? p : 0) * kBlock;
}

// basis_block with the caller's scratch of block_inputs_size(spec.p) doubles: a pass over many
// blocks looks its thread's scratch up once.
void basis_block(const basis_spec& spec, const int* obs, int n, const double* z, double* out,
                 double* scratch);

// The block sums below keep kSumLanes partial sums per entry ("lanes"): lane q gets the
// products of rows q, q + kSumLanes, ... of each block in turn, so every variant adds the same
// numbers in the same order, whatever its vector width. add_lane_sums turns them into sums.
constexpr int kSumLanes = 8;

// Adds the Phi'Phi of n_blocks consecutive blocks (k columns of kBlock each) to the lanes of a
// k x k Gram matrix, block by block: entry (j, l), l <= j, has its lanes at (j * k + l) *
// kSumLanes (the entries above the diagonal are no sums).
void add_blocks_gram(const double* blocks, int n_blocks, int k, double* lanes);

// Adds the Phi'r of n_blocks consecutive blocks to the lanes of a k-vector (entry j at
// j * kSumLanes), block by block; r has kBlock entries per block, zero past its observations.
void add_blocks_cross(const double* blocks, int n_blocks, int k, const double* r, double* lanes);

// out[e] += the sum of entry e's lanes, e < n, added pairwise in a fixed order.
void add_lane_sums(const double* lanes, std::size_t n, double* out);

// gram += the Gram lanes' sums, written to both triangles of the k x k column-major gram.
void add_gram_lane_sums(const double* lanes, int k, double* gram);

// Asks for the block after next of a leaf's kept rows (blocks of block_size doubles): the passes
// over kept rows read them from memory. Past the leaf's last block it is a hint that faults on
// nothing.
inline void prefetch_block_after_next(const double* block, std::size_t block_size) {
#if defined(__GNUC__)
  for (std::size_t q = 0; q < block_size; q += 8) __builtin_prefetch(block + 2 * block_size + q);
#else
  (void)block;
  (void)block_size;
#endif
}

// values[i] = Phi_i'beta for the kBlock rows of the block.
void block_values(const double* block, int k, const double* beta, double* values);

// Variants of the kernels: those of model/activation.h and, on x86-64 with GCC, one for
// x86-64-v4 (AVX-512). The widest the machine runs is picked at load; all give the same bits.
enum class block_variant { portable, v3, v4 };

// Whether this build has the variant and the machine runs it.
bool has_block_variant(block_variant v);

// The kernels above in the variant given (which must be available), for the test that every
// variant gives the same bits.
void basis_block_variant(block_variant v, const basis_spec& spec, const int* obs, int n,
                         const double* z, double* out);
void add_blocks_gram_variant(block_variant v, const double* blocks, int n_blocks, int k,
                             double* lanes);
void add_blocks_cross_variant(block_variant v, const double* blocks, int n_blocks, int k,
                              const double* r, double* lanes);
void block_values_variant(block_variant v, const double* block, int k, const double* beta,
                          double* values);

#endif
