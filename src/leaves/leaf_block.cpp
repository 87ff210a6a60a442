// Fused block kernels of the leaf basis: affine map, activation and the block's sums, with no
// temporaries beyond one block.
#include "leaves/leaf_block.h"

#if defined(__GNUC__) && !defined(__clang__)
// The kernels' wide vector values stay within inlined code and never pass through a call, so
// GCC's warning that their ABI differs without AVX never applies.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "model/activation.h"
#include "model/cos_kernel.h"

namespace {

// Sums over a block's rows run in four interleaved lanes (dot_tile).
constexpr int kLanes = 4;
constexpr double kSqrt2 = 1.4142135623730951;

#if KORVANITH_HAS_V3
// x86-64-v4 (AVX-512) with 512-bit vectors, which every row-wise loop here fills: a block is
// four of them per column.
#define KORVANITH_V4 __attribute__((target("arch=x86-64-v4,prefer-vector-width=512")))
#endif

// Inputs of the block's observations transposed to one row of kBlock per smooth input, zero past
// the block's observations; grown once and kept for the calls that follow.
double* block_inputs(std::size_t p) {
  static thread_local std::vector<double> zt;
  if (zt.size() < p * kBlock) zt.resize(p * kBlock);
  return zt.data();
}

KORVANITH_KERNELS_BEGIN

// Affine sums z'w + b of one column, each row's z'w in input order; the block's rows stay in
// registers of W doubles over the inputs (GCC and Clang vector types; the sums are those of the
// plain loop element by element whatever W is, and contraction stays off).
template <int W>
KORVANITH_INLINE void affine_column(const double* zt, std::size_t p, const double* wj, double bj,
                                    double* out) {
#if defined(__GNUC__)
  typedef double vec __attribute__((vector_size(8 * W)));
  constexpr int kVecs = kBlock / W;
  vec acc[kVecs];
#pragma GCC unroll 8
  for (int c = 0; c < kVecs; ++c) acc[c] = vec{};
  for (std::size_t l = 0; l < p; ++l) {
    const double wl = wj[l];
    const double* zl = zt + l * kBlock;
#pragma GCC unroll 8
    for (int c = 0; c < kVecs; ++c) {
      vec zc;
      std::memcpy(&zc, zl + W * c, sizeof zc);
      acc[c] += zc * wl;
    }
  }
#pragma GCC unroll 8
  for (int c = 0; c < kVecs; ++c) {
    acc[c] += bj;
    std::memcpy(out + W * c, &acc[c], sizeof acc[c]);
  }
#else
  double a[kBlock] = {};
  for (std::size_t l = 0; l < p; ++l)
    for (int i = 0; i < kBlock; ++i) a[i] += zt[l * kBlock + i] * wj[l];
  for (int i = 0; i < kBlock; ++i) out[i] = a[i] + bj;
#endif
}

#if defined(__GNUC__)
// Vectors of N doubles and of N 64-bit integers (GCC drops the attribute from integer vector
// types whose size depends on a template parameter, so each width is spelled out).
template <int N>
struct lanes_of;
#define KORVANITH_LANES(N)                                                  \
  template <>                                                               \
  struct lanes_of<N> {                                                      \
    typedef double d __attribute__((vector_size(8 * N)));                   \
    typedef unsigned long long u __attribute__((vector_size(8 * N)));       \
  };
KORVANITH_LANES(4)
KORVANITH_LANES(8)
KORVANITH_LANES(16)
KORVANITH_LANES(32)
#undef KORVANITH_LANES
#endif

// The cosine basis sqrt(2) cos(x) of one column of affine sums: the branch-free cosine for every
// row, std::cos for the rows it does not cover. CW rows go through the cosine at once, so that
// their long dependency chains interleave instead of waiting on each other.
template <int CW>
KORVANITH_INLINE void cosine_column(const double* x, double* col) {
#if defined(__GNUC__)
  typedef typename lanes_of<CW>::d vec;
  typedef typename lanes_of<CW>::u uvec;
  for (int c = 0; c < kBlock; c += CW) {
    vec xc;
    std::memcpy(&xc, x + c, sizeof xc);
    const vec out = cos_kernel::cos_reduced_lanes<vec, uvec>(xc) * kSqrt2;
    std::memcpy(col + c, &out, sizeof out);
  }
#else
  for (int i = 0; i < kBlock; ++i) col[i] = cos_kernel::cos_reduced(x[i]) * kSqrt2;
#endif
  double far = 0.0;
#pragma omp simd reduction(+ : far)
  for (int i = 0; i < kBlock; ++i) far += std::fabs(x[i]) <= cos_kernel::kFastLimit ? 0.0 : 1.0;
  if (far != 0.0)
    for (int i = 0; i < kBlock; ++i)
      if (!(std::fabs(x[i]) <= cos_kernel::kFastLimit)) col[i] = std::cos(x[i]) * kSqrt2;
}

// The block's smooth inputs, transposed to one row of kBlock per input; P inputs known at
// compile time (0 for any other count, read from p).
template <int P>
KORVANITH_INLINE void transpose_inputs(const int* obs, int n, const double* z, std::size_t p,
                                       double* zt) {
  const std::size_t pp = P > 0 ? static_cast<std::size_t>(P) : p;
  for (int i = 0; i < n; ++i) {
    const double* zi = z + static_cast<std::size_t>(obs[i]) * pp;
#pragma GCC unroll 8
    for (std::size_t l = 0; l < pp; ++l) zt[l * kBlock + i] = zi[l];
  }
  for (std::size_t l = 0; l < pp; ++l)
    for (int i = n; i < kBlock; ++i) zt[l * kBlock + i] = 0.0;
}

template <int W, int CW>
KORVANITH_INLINE void basis_body(const basis_spec& spec, const int* obs, int n, const double* z,
                                 double* zt, double* out) {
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

  switch (p) {
    case 1: transpose_inputs<1>(obs, n, z, p, zt); break;
    case 2: transpose_inputs<2>(obs, n, z, p, zt); break;
    case 3: transpose_inputs<3>(obs, n, z, p, zt); break;
    case 4: transpose_inputs<4>(obs, n, z, p, zt); break;
    case 5: transpose_inputs<5>(obs, n, z, p, zt); break;
    case 6: transpose_inputs<6>(obs, n, z, p, zt); break;
    case 7: transpose_inputs<7>(obs, n, z, p, zt); break;
    case 8: transpose_inputs<8>(obs, n, z, p, zt); break;
    default: transpose_inputs<0>(obs, n, z, p, zt); break;
  }

  // z'w in input order, then b, as the matrix product and the row-wise addition would; the
  // cosine goes on in the same pass, the other activations after it.
  const bool cosine = spec.activation == 1;
  for (int j = 0; j < spec.n_affine; ++j, col += kBlock) {
    const double* wj = spec.w + static_cast<std::size_t>(j) * p;
    if (cosine) {
      double x[kBlock];
      affine_column<W>(zt, p, wj, spec.b[j], x);
      cosine_column<CW>(x, col);
    } else {
      affine_column<W>(zt, p, wj, spec.b[j], col);
    }
  }
  double* affine = out + static_cast<std::size_t>(spec.intercept) * kBlock;
  if (!cosine)
    activate_in_place(spec.activation, affine, static_cast<std::size_t>(spec.n_affine) * kBlock);
  // Rows past the observations held an activation of b; they must add nothing.
  if (n < kBlock)
    for (int j = 0; j < spec.n_affine; ++j)
      for (int i = n; i < kBlock; ++i) affine[j * kBlock + i] = 0.0;
}

// The sums of a_x[i] * b_y[i] over the block's rows for TA columns a_x and TB columns b_y
// (kBlock apart), each in four interleaved lanes added pairwise at the end: a fixed order that
// any vector width keeps. The TA x TB sums stay in registers, so each column is read once for
// all of them.
template <int TA, int TB>
KORVANITH_INLINE void dot_tile(const double* a, const double* b, double (&sums)[TA][TB]) {
#if defined(__GNUC__)
  typedef double lanes __attribute__((vector_size(8 * kLanes)));
  lanes acc[TA][TB];
#pragma GCC unroll 4
  for (int x = 0; x < TA; ++x)
#pragma GCC unroll 4
    for (int y = 0; y < TB; ++y) acc[x][y] = lanes{};
  for (int i = 0; i < kBlock; i += kLanes) {
    lanes by[TB];
#pragma GCC unroll 4
    for (int y = 0; y < TB; ++y) std::memcpy(&by[y], b + y * kBlock + i, sizeof(lanes));
#pragma GCC unroll 4
    for (int x = 0; x < TA; ++x) {
      lanes ax;
      std::memcpy(&ax, a + x * kBlock + i, sizeof ax);
#pragma GCC unroll 4
      for (int y = 0; y < TB; ++y) acc[x][y] += ax * by[y];
    }
  }
#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
  // Four sums at once in two shuffled halves, the lanes still added as (0 + 1) + (2 + 3).
  const auto four = [](lanes p, lanes q, lanes r, lanes t, double* out) {
    const lanes pq =
        __builtin_shufflevector(p, q, 0, 4, 2, 6) + __builtin_shufflevector(p, q, 1, 5, 3, 7);
    const lanes rt =
        __builtin_shufflevector(r, t, 0, 4, 2, 6) + __builtin_shufflevector(r, t, 1, 5, 3, 7);
    const lanes sum =
        __builtin_shufflevector(pq, rt, 0, 1, 4, 5) + __builtin_shufflevector(pq, rt, 2, 3, 6, 7);
    std::memcpy(out, &sum, sizeof sum);
  };
  if constexpr (TB == 4) {
#pragma GCC unroll 4
    for (int x = 0; x < TA; ++x) four(acc[x][0], acc[x][1], acc[x][2], acc[x][3], sums[x]);
    return;
  } else if constexpr (TA == 4 && TB == 1) {
    double out[4];
    four(acc[0][0], acc[1][0], acc[2][0], acc[3][0], out);
    for (int x = 0; x < 4; ++x) sums[x][0] = out[x];
    return;
  }
#endif
#endif
#else
  double acc[TA][TB][kLanes] = {};
  for (int i = 0; i < kBlock; i += kLanes)
    for (int x = 0; x < TA; ++x)
      for (int y = 0; y < TB; ++y)
        for (int q = 0; q < kLanes; ++q)
          acc[x][y][q] += a[x * kBlock + i + q] * b[y * kBlock + i + q];
#endif
#pragma GCC unroll 4
  for (int x = 0; x < TA; ++x)
#pragma GCC unroll 4
    for (int y = 0; y < TB; ++y)
      sums[x][y] = (acc[x][y][0] + acc[x][y][1]) + (acc[x][y][2] + acc[x][y][3]);
}

#if KORVANITH_HAS_V3
typedef double v4d __attribute__((vector_size(32)));
typedef double v8d __attribute__((vector_size(64)));

// The lanes of dot_tile<TA, 4> with the 512-bit vectors of x86-64-v4 full: acc[x][h] holds the
// four lanes of the sums (x, 2h) and (x, 2h + 1), so every multiply and add does eight rows of
// work. Each lane sums its rows in the order dot_tile does.
template <int TA>
KORVANITH_V4 KORVANITH_INLINE void packed_lanes(const double* a, const double* b,
                                                v8d (&acc)[TA][2]) {
#pragma GCC unroll 4
  for (int x = 0; x < TA; ++x) acc[x][0] = acc[x][1] = v8d{};
  for (int i = 0; i < kBlock; i += kLanes) {
    // The pairs of b's columns take one insertion each, a's columns a broadcast each.
    v4d by[4];
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) std::memcpy(&by[y], b + y * kBlock + i, sizeof(v4d));
    const v8d b01 = __builtin_shufflevector(by[0], by[1], 0, 1, 2, 3, 4, 5, 6, 7);
    const v8d b23 = __builtin_shufflevector(by[2], by[3], 0, 1, 2, 3, 4, 5, 6, 7);
#pragma GCC unroll 4
    for (int x = 0; x < TA; ++x) {
      // (The zero-masked form of the broadcast, whose undefined upper half GCC 12 would warn of.)
      const v8d aa = (v8d)_mm512_maskz_broadcast_f64x4(0xFF, _mm256_loadu_pd(a + x * kBlock + i));
      acc[x][0] += aa * b01;
      acc[x][1] += aa * b23;
    }
  }
}

// The sums of packed_lanes, each its lanes added as (0 + 1) + (2 + 3) like dot_tile's.
template <int TA>
KORVANITH_V4 KORVANITH_INLINE void dot_tile_packed(const double* a, const double* b,
                                                   double (&sums)[TA][4]) {
  v8d acc[TA][2];
  packed_lanes<TA>(a, b, acc);
#pragma GCC unroll 4
  for (int x = 0; x < TA; ++x) {
    const v8d p = acc[x][0], q = acc[x][1];
    // t = (p0 + p1, q0 + q1, p2 + p3, q2 + q3, p4 + p5, ...), then (t0 + t2, t4 + t6, t1 + t3,
    // t5 + t7) are the sums of y = 0, 1, 2, 3.
    const v8d t = __builtin_shufflevector(p, q, 0, 8, 2, 10, 4, 12, 6, 14) +
                  __builtin_shufflevector(p, q, 1, 9, 3, 11, 5, 13, 7, 15);
    const v4d u =
        __builtin_shufflevector(t, t, 0, 4, 1, 5) + __builtin_shufflevector(t, t, 2, 6, 3, 7);
    sums[x][0] = u[0];
    sums[x][1] = u[1];
    sums[x][2] = u[2];
    sums[x][3] = u[3];
  }
}

// A 4 x 4 tile wholly below the diagonal, added to both triangles four entries at a time: the
// sums come out column by column (the four x of y = 2h and of 2h + 1 in col[h]), and a
// permutation of them gives the rows.
KORVANITH_V4 KORVANITH_INLINE void add_packed_off_diagonal(const double* block, int k, int j0,
                                                           int l0, double* gram) {
  v8d acc[4][2];
  packed_lanes<4>(block + static_cast<std::size_t>(j0) * kBlock,
                  block + static_cast<std::size_t>(l0) * kBlock, acc);
  v8d col[2];
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    const v8d t1 = __builtin_shufflevector(acc[0][h], acc[1][h], 0, 8, 2, 10, 4, 12, 6, 14) +
                   __builtin_shufflevector(acc[0][h], acc[1][h], 1, 9, 3, 11, 5, 13, 7, 15);
    const v8d t2 = __builtin_shufflevector(acc[2][h], acc[3][h], 0, 8, 2, 10, 4, 12, 6, 14) +
                   __builtin_shufflevector(acc[2][h], acc[3][h], 1, 9, 3, 11, 5, 13, 7, 15);
    col[h] = __builtin_shufflevector(t1, t2, 0, 1, 8, 9, 4, 5, 12, 13) +
             __builtin_shufflevector(t1, t2, 2, 3, 10, 11, 6, 7, 14, 15);
  }
  const v4d by_x[4] = {__builtin_shufflevector(col[0], col[0], 0, 1, 2, 3),
                       __builtin_shufflevector(col[0], col[0], 4, 5, 6, 7),
                       __builtin_shufflevector(col[1], col[1], 0, 1, 2, 3),
                       __builtin_shufflevector(col[1], col[1], 4, 5, 6, 7)};
  const v4d by_y[4] = {__builtin_shufflevector(col[0], col[1], 0, 4, 8, 12),
                       __builtin_shufflevector(col[0], col[1], 1, 5, 9, 13),
                       __builtin_shufflevector(col[0], col[1], 2, 6, 10, 14),
                       __builtin_shufflevector(col[0], col[1], 3, 7, 11, 15)};
  const auto add_four = [](double* g, v4d v) {
    v4d sum;
    std::memcpy(&sum, g, sizeof sum);
    sum += v;
    std::memcpy(g, &sum, sizeof sum);
  };
  // The two triangles' entries of an off-diagonal tile never overlap.
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    add_four(gram + static_cast<std::size_t>(l0 + q) * k + j0, by_x[q]);
    add_four(gram + static_cast<std::size_t>(j0 + q) * k + l0, by_y[q]);
  }
}
#endif

// Adds the sums of the pairs (j, l), j in j0..j0+TJ-1, l in l0..l0+TL-1, l <= j, to both
// triangles of gram.
template <int TJ, int TL>
KORVANITH_INLINE void add_tile_sums(const double (&sums)[TJ][TL], int k, int j0, int l0,
                                    double* gram) {
  if (l0 + TL <= j0) {
    // Every pair below the diagonal: whole rows of sums, without tests.
#pragma GCC unroll 4
    for (int x = 0; x < TJ; ++x) {
      const int j = j0 + x;
#pragma GCC unroll 4
      for (int y = 0; y < TL; ++y) {
        gram[static_cast<std::size_t>(j) * k + l0 + y] += sums[x][y];
        gram[static_cast<std::size_t>(l0 + y) * k + j] += sums[x][y];
      }
    }
    return;
  }
  for (int x = 0; x < TJ; ++x) {
    const int j = j0 + x;
    for (int y = 0; y < TL; ++y) {
      const int l = l0 + y;
      if (l > j) continue;
      gram[static_cast<std::size_t>(l) * k + j] += sums[x][y];
      if (l != j) gram[static_cast<std::size_t>(j) * k + l] += sums[x][y];
    }
  }
}

template <int TJ, int TL>
KORVANITH_INLINE void add_gram_tile(const double* block, int k, int j0, int l0, double* gram) {
  double sums[TJ][TL];
  dot_tile<TJ, TL>(block + static_cast<std::size_t>(j0) * kBlock,
                   block + static_cast<std::size_t>(l0) * kBlock, sums);
  add_tile_sums<TJ, TL>(sums, k, j0, l0, gram);
}

// Tiles of TJ columns against four; in the rows of the tiles, the columns left over one by one;
// the rows left over against four columns, then one.
template <int TJ>
KORVANITH_INLINE void gram_body(const double* block, int k, double* gram) {
  int j0 = 0;
  for (; j0 + TJ <= k; j0 += TJ) {
    int l0 = 0;
    for (; l0 + 4 <= j0 + TJ; l0 += 4) add_gram_tile<TJ, 4>(block, k, j0, l0, gram);
    for (; l0 < j0 + TJ; ++l0) add_gram_tile<TJ, 1>(block, k, j0, l0, gram);
  }
  for (int j = j0; j < k; ++j) {
    int l0 = 0;
    for (; l0 + 4 <= j + 1; l0 += 4) add_gram_tile<1, 4>(block, k, j, l0, gram);
    for (; l0 <= j; ++l0) add_gram_tile<1, 1>(block, k, j, l0, gram);
  }
}

#if KORVANITH_HAS_V3
// The rows past the last whole tile of four: whole tiles of four columns, then the columns
// on and below the diagonal one by one.
template <int TJ>
KORVANITH_V4 KORVANITH_INLINE void add_packed_tile(const double* block, int k, int j0, int l0,
                                                   double* gram) {
  double sums[TJ][4];
  dot_tile_packed<TJ>(block + static_cast<std::size_t>(j0) * kBlock,
                      block + static_cast<std::size_t>(l0) * kBlock, sums);
  add_tile_sums<TJ, 4>(sums, k, j0, l0, gram);
}

template <int TJ>
KORVANITH_V4 KORVANITH_INLINE void gram_tail_packed(const double* block, int k, int j0,
                                                    double* gram) {
  int l0 = 0;
  for (; l0 + 4 <= j0; l0 += 4) add_packed_tile<TJ>(block, k, j0, l0, gram);
  for (; l0 < j0 + TJ; ++l0) add_gram_tile<TJ, 1>(block, k, j0, l0, gram);
}

// gram_body for x86-64-v4: tiles of four columns against four in packed vectors; the last one
// to three rows as one tile.
KORVANITH_V4 KORVANITH_INLINE void gram_body_packed(const double* block, int k, double* gram) {
  int j0 = 0;
  for (; j0 + 4 <= k; j0 += 4) {
    for (int l0 = 0; l0 < j0; l0 += 4) add_packed_off_diagonal(block, k, j0, l0, gram);
    add_packed_tile<4>(block, k, j0, j0, gram);
  }
  switch (k - j0) {
    case 1: gram_tail_packed<1>(block, k, j0, gram); break;
    case 2: gram_tail_packed<2>(block, k, j0, gram); break;
    case 3: gram_tail_packed<3>(block, k, j0, gram); break;
    default: break;
  }
}
#endif

// Four columns at a time against r, so that r is read once for them.
KORVANITH_INLINE void cross_body(const double* block, int k, const double* r, double* cross) {
  int j = 0;
  for (; j + 4 <= k; j += 4) {
    double sums[4][1];
    dot_tile<4, 1>(block + static_cast<std::size_t>(j) * kBlock, r, sums);
    for (int x = 0; x < 4; ++x) cross[j + x] += sums[x][0];
  }
  for (; j < k; ++j) {
    double sums[1][1];
    dot_tile<1, 1>(block + static_cast<std::size_t>(j) * kBlock, r, sums);
    cross[j] += sums[0][0];
  }
}

KORVANITH_INLINE void values_body(const double* block, int k, const double* beta, double* values) {
  double v[kBlock] = {};
  for (int j = 0; j < k; ++j) {
    const double bj = beta[j];
    const double* cj = block + static_cast<std::size_t>(j) * kBlock;
#pragma omp simd
    for (int i = 0; i < kBlock; ++i) v[i] += cj[i] * bj;
  }
  std::memcpy(values, v, sizeof v);
}

// One variant's entry points: rows W doubles wide in the affine sums, CW in the cosine, and its
// Gram kernel.
#define KORVANITH_BLOCK_VARIANT(NAME, TARGET, W, CW, GRAM)                                       \
  TARGET void basis_##NAME(const basis_spec& spec, const int* obs, int n, const double* z,    \
                           double* zt, double* out) {                                         \
    basis_body<W, CW>(spec, obs, n, z, zt, out);                                              \
  }                                                                                           \
  TARGET void gram_##NAME(const double* block, int k, double* gram) {                         \
    GRAM(block, k, gram);                                                                     \
  }                                                                                           \
  TARGET void cross_##NAME(const double* block, int k, const double* r, double* cross) {      \
    cross_body(block, k, r, cross);                                                           \
  }                                                                                           \
  TARGET void values_##NAME(const double* block, int k, const double* beta, double* values) { \
    values_body(block, k, beta, values);                                                      \
  }

KORVANITH_BLOCK_VARIANT(portable, , 4, 4, gram_body<2>)
#if KORVANITH_HAS_V3
// 16 vector registers hold a 2 x 4 Gram tile and a cosine of 8 rows; AVX-512's 32 hold a 4 x 4
// tile packed two sums to a vector, and the cosine of a whole column.
KORVANITH_BLOCK_VARIANT(v3, KORVANITH_V3, 4, 8, gram_body<2>)
KORVANITH_BLOCK_VARIANT(v4, KORVANITH_V4, 8, 32, gram_body_packed)
#endif
#undef KORVANITH_BLOCK_VARIANT

KORVANITH_KERNELS_END

struct kernel_set {
  void (*basis)(const basis_spec&, const int*, int, const double*, double*, double*);
  void (*gram)(const double*, int, double*);
  void (*cross)(const double*, int, const double*, double*);
  void (*values)(const double*, int, const double*, double*);
};

const kernel_set& kernels_of(block_variant v) {
  static const kernel_set portable{basis_portable, gram_portable, cross_portable, values_portable};
#if KORVANITH_HAS_V3
  static const kernel_set v3{basis_v3, gram_v3, cross_v3, values_v3};
  static const kernel_set v4{basis_v4, gram_v4, cross_v4, values_v4};
  if (v == block_variant::v3) return v3;
  if (v == block_variant::v4) return v4;
#endif
  (void)v;
  return portable;
}

block_variant chosen_block_variant() {
  if (has_block_variant(block_variant::v4)) return block_variant::v4;
  if (has_block_variant(block_variant::v3)) return block_variant::v3;
  return block_variant::portable;
}

const kernel_set& chosen() {
  static const kernel_set& set = kernels_of(chosen_block_variant());
  return set;
}

}  // namespace

bool has_block_variant(block_variant v) {
  switch (v) {
    case block_variant::portable:
      return true;
    case block_variant::v3:
      return has_kernel_variant(kernel_variant::v3);
    case block_variant::v4:
#if KORVANITH_HAS_V3
    {
      static const bool v4 = __builtin_cpu_supports("x86-64-v4");
      return v4;
    }
#else
      return false;
#endif
  }
  return false;
}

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

void basis_block(const basis_spec& spec, const int* obs, int n, const double* z, double* out) {
  chosen().basis(spec, obs, n, z, block_inputs(static_cast<std::size_t>(spec.p)), out);
}

void add_block_gram(const double* block, int k, double* gram) { chosen().gram(block, k, gram); }

void add_block_cross(const double* block, int k, const double* r, double* cross) {
  chosen().cross(block, k, r, cross);
}

void block_values(const double* block, int k, const double* beta, double* values) {
  chosen().values(block, k, beta, values);
}

void basis_block_variant(block_variant v, const basis_spec& spec, const int* obs, int n,
                         const double* z, double* out) {
  kernels_of(v).basis(spec, obs, n, z, block_inputs(static_cast<std::size_t>(spec.p)), out);
}

void add_block_gram_variant(block_variant v, const double* block, int k, double* gram) {
  kernels_of(v).gram(block, k, gram);
}

void add_block_cross_variant(block_variant v, const double* block, int k, const double* r,
                             double* cross) {
  kernels_of(v).cross(block, k, r, cross);
}

void block_values_variant(block_variant v, const double* block, int k, const double* beta,
                          double* values) {
  kernels_of(v).values(block, k, beta, values);
}
