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

constexpr double kSqrt2 = 1.4142135623730951;

#if KORVANITH_HAS_V3
// x86-64-v4 (AVX-512) with 512-bit vectors, which every row-wise loop here fills: a block is
// four of them per column.
#define KORVANITH_V4 __attribute__((target("arch=x86-64-v4,prefer-vector-width=512")))
#endif

// The scratch of basis_block for callers that give none; grown once and kept for the calls
// that follow.
double* block_inputs(std::size_t p) {
  static thread_local std::vector<double> zt;
  const std::size_t size = block_inputs_size(static_cast<int>(p));
  if (zt.size() < size) zt.resize(size);
  return zt.data();
}

KORVANITH_KERNELS_BEGIN

#if defined(__GNUC__)
// Vectors of N doubles and of N unsigned 64-bit integers (GCC drops the attribute from integer
// vector types whose size depends on a template parameter, so each width is spelled out). A
// variant runs a vector wider than its registers as several of them, with the same bits.
template <int N>
struct lanes_of;
#define KORVANITH_LANES(N)                                            \
  template <>                                                         \
  struct lanes_of<N> {                                                \
    typedef double d __attribute__((vector_size(8 * N)));             \
    typedef unsigned long long u __attribute__((vector_size(8 * N))); \
  };
KORVANITH_LANES(2)
KORVANITH_LANES(4)
KORVANITH_LANES(8)
#undef KORVANITH_LANES
#endif

template <class V>
KORVANITH_INLINE V load(const double* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
KORVANITH_INLINE void store(double* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// Affine sums z'w + b of one column, each row's z'w in input order; the block's rows stay in
// registers of W doubles over the inputs: the sums of the plain loop element by element
// whatever W is.
template <int W>
KORVANITH_INLINE void affine_column(const double* zt, std::size_t p, const double* wj, double bj,
                                    double* out) {
#if defined(__GNUC__)
  typedef typename lanes_of<W>::d vec;
  constexpr int kVecs = kBlock / W;
  vec acc[kVecs];
#pragma GCC unroll 8
  for (int v = 0; v < kVecs; ++v) acc[v] = vec{};
  for (std::size_t l = 0; l < p; ++l) {
    const double wl = wj[l];
    const double* zl = zt + l * kBlock;
#pragma GCC unroll 8
    for (int v = 0; v < kVecs; ++v) acc[v] += load<vec>(zl + W * v) * wl;
  }
#pragma GCC unroll 8
  for (int v = 0; v < kVecs; ++v) store(out + W * v, acc[v] + bj);
#else
  for (int i = 0; i < kBlock; ++i) {
    double a = 0.0;
    for (std::size_t l = 0; l < p; ++l) a += zt[l * kBlock + i] * wj[l];
    out[i] = a + bj;
  }
#endif
}

#if defined(__GNUC__)
// The cosine basis sqrt(2) cos(z'w + b) of C columns from j, in vectors of W rows whose long
// dependency chains interleave.
template <int W, int C>
KORVANITH_INLINE void cosine_column_group(const basis_spec& spec, const double* zt, int j,
                                          double* col) {
  typedef typename lanes_of<W>::d vec;
  typedef typename lanes_of<W>::u uvec;
  constexpr int kVecs = kBlock / W;
  const std::size_t p = static_cast<std::size_t>(spec.p);
  vec x[C * kVecs];
#pragma GCC unroll 16
  for (int v = 0; v < C * kVecs; ++v) x[v] = vec{};
  for (std::size_t l = 0; l < p; ++l) {
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      const double wl = spec.w[static_cast<std::size_t>(j + c) * p + l];
#pragma GCC unroll 8
      for (int v = 0; v < kVecs; ++v) x[c * kVecs + v] += load<vec>(zt + l * kBlock + W * v) * wl;
    }
  }
#pragma GCC unroll 4
  for (int c = 0; c < C; ++c)
#pragma GCC unroll 8
    for (int v = 0; v < kVecs; ++v) x[c * kVecs + v] += spec.b[j + c];
  cos_kernel::cos_reduced_n<C * kVecs, vec, uvec>(x);
#pragma GCC unroll 16
  for (int v = 0; v < C * kVecs; ++v) store(col + W * v, x[v] * kSqrt2);
}
#endif

// The cosine basis of the block's affine columns, two at a time where W leaves registers for it.
template <int W>
KORVANITH_INLINE void cosine_columns(const basis_spec& spec, const double* zt, double* col) {
#if defined(__GNUC__)
  constexpr int kPair = kBlock / W <= 4 ? 2 : 1;
  int j = 0;
  for (; j + kPair <= spec.n_affine; j += kPair, col += kPair * kBlock)
    cosine_column_group<W, kPair>(spec, zt, j, col);
  for (; j < spec.n_affine; ++j, col += kBlock) cosine_column_group<W, 1>(spec, zt, j, col);
#else
  const std::size_t p = static_cast<std::size_t>(spec.p);
  for (int j = 0; j < spec.n_affine; ++j, col += kBlock) {
    double xs[kBlock];
    affine_column<W>(zt, p, spec.w + static_cast<std::size_t>(j) * p, spec.b[j], xs);
    for (int i = 0; i < kBlock; ++i) col[i] = cos_kernel::cos_reduced(xs[i]) * kSqrt2;
  }
#endif
}

// Whether every affine sum of the block lies within the branch-free cosine's range: its inputs'
// largest magnitude against the leaf's z_limit, one test per block instead of one per entry.
template <int W>
KORVANITH_INLINE bool within_fast_range(const basis_spec& spec, const double* zt) {
  if (!(spec.z_limit >= 0.0)) return false;
  // In the integer order of the magnitudes' bits NaN is above every number, so it fails the test.
  std::uint64_t limit, largest = 0;
  std::memcpy(&limit, &spec.z_limit, sizeof limit);
  const std::size_t n = static_cast<std::size_t>(spec.p) * kBlock;
#if defined(__GNUC__)
  typedef typename lanes_of<W>::u uvec;
  uvec m = uvec{};
  for (std::size_t i = 0; i < n; i += W) {
    const uvec bits = load<uvec>(zt + i) & 0x7FFFFFFFFFFFFFFFULL;
    m = m > bits ? m : bits;
  }
  for (int i = 0; i < W; ++i) largest = largest > m[i] ? largest : m[i];
#else
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, zt + i, sizeof bits);
    bits &= 0x7FFFFFFFFFFFFFFFULL;
    largest = largest > bits ? largest : bits;
  }
#endif
  return largest <= limit;
}

// The rows of the block's first n whose argument lies past the branch-free cosine's range,
// through std::cos.
template <int W>
KORVANITH_INLINE void far_cosines(const basis_spec& spec, const double* zt, int n, double* col) {
  const std::size_t p = static_cast<std::size_t>(spec.p);
  for (int j = 0; j < spec.n_affine; ++j, col += kBlock) {
    double xs[kBlock];
    affine_column<W>(zt, p, spec.w + static_cast<std::size_t>(j) * p, spec.b[j], xs);
    for (int i = 0; i < n; ++i)
      if (!(std::fabs(xs[i]) <= cos_kernel::kFastLimit)) col[i] = std::cos(xs[i]) * kSqrt2;
  }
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

template <int W>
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
  if (spec.activation == 1) {
    cosine_columns<W>(spec, zt, col);
    if (!within_fast_range<W>(spec, zt)) far_cosines<W>(spec, zt, n, col);
  } else {
    for (int j = 0; j < spec.n_affine; ++j)
      affine_column<W>(zt, p, spec.w + static_cast<std::size_t>(j) * p, spec.b[j],
                       col + static_cast<std::size_t>(j) * kBlock);
    activate_in_place(spec.activation, col, static_cast<std::size_t>(spec.n_affine) * kBlock);
  }
  // Rows past the observations held an activation of b; they must add nothing.
  if (n < kBlock)
    for (int j = 0; j < spec.n_affine; ++j)
      for (int i = n; i < kBlock; ++i) col[j * kBlock + i] = 0.0;
}

// Lane sums: lane q of a product's sums gets the rows q, q + kSumLanes, ... of each block in
// turn, so every variant adds the same numbers in the same order, whatever its vector width.
//
// The lanes of the Gram entries (j0 + x, l0 + y), x < TJ, y < TL (and y <= x in a tile on the
// diagonal, whose entries above it are no sums): the sums stay in registers over the block's
// rows, so each column is read once for all of them.
template <int H, int TJ, int TL, bool Diag = false>
KORVANITH_INLINE void gram_tile(const double* blocks, int n_blocks, int k, int j0, int l0,
                                double* lanes) {
  const std::size_t block_size = static_cast<std::size_t>(k) * kBlock;
#if defined(__GNUC__)
  // A lane sum of kSumLanes doubles as S vectors of the machine's width H.
  typedef typename lanes_of<H>::d vec;
  constexpr int S = kSumLanes / H;
  vec acc[TJ][TL][S];
#pragma GCC unroll 4
  for (int x = 0; x < TJ; ++x)
#pragma GCC unroll 4
    for (int y = 0; y < TL; ++y)
#pragma GCC unroll 4
      for (int h = 0; h < S; ++h)
        if (!Diag || y <= x)
          acc[x][y][h] = load<vec>(
              lanes + (static_cast<std::size_t>(j0 + x) * k + l0 + y) * kSumLanes + h * H);
  for (int b = 0; b < n_blocks; ++b) {
    const double* block = blocks + b * block_size;
    for (int i = 0; i < kBlock; i += kSumLanes) {
#pragma GCC unroll 4
      for (int h = 0; h < S; ++h) {
        vec a[TJ], c[TL];
#pragma GCC unroll 4
        for (int x = 0; x < TJ; ++x) a[x] = load<vec>(block + (j0 + x) * kBlock + i + h * H);
#pragma GCC unroll 4
        for (int y = 0; y < TL; ++y) c[y] = load<vec>(block + (l0 + y) * kBlock + i + h * H);
#pragma GCC unroll 4
        for (int x = 0; x < TJ; ++x)
#pragma GCC unroll 4
          for (int y = 0; y < TL; ++y)
            if (!Diag || y <= x) acc[x][y][h] += a[x] * c[y];
      }
    }
  }
#pragma GCC unroll 4
  for (int x = 0; x < TJ; ++x)
#pragma GCC unroll 4
    for (int y = 0; y < TL; ++y)
#pragma GCC unroll 4
      for (int h = 0; h < S; ++h)
        if (!Diag || y <= x)
          store(lanes + (static_cast<std::size_t>(j0 + x) * k + l0 + y) * kSumLanes + h * H,
                acc[x][y][h]);
#else
  for (int x = 0; x < TJ; ++x)
    for (int y = 0; y < (Diag ? x + 1 : TL); ++y) {
      double* acc = lanes + (static_cast<std::size_t>(j0 + x) * k + l0 + y) * kSumLanes;
      for (int b = 0; b < n_blocks; ++b) {
        const double* block = blocks + b * block_size;
        for (int i = 0; i < kBlock; ++i)
          acc[i % kSumLanes] += block[(j0 + x) * kBlock + i] * block[(l0 + y) * kBlock + i];
      }
    }
#endif
}

// Rows j0 .. j0 + TJ - 1 of the Gram lanes against every column up to the diagonal: tiles of T
// columns, then the diagonal tile's lower triangle.
template <int H, int TJ, int T>
KORVANITH_INLINE void gram_rows(const double* blocks, int n_blocks, int k, int j0,
                                double* lanes) {
  for (int l0 = 0; l0 < j0; l0 += T) gram_tile<H, TJ, T>(blocks, n_blocks, k, j0, l0, lanes);
  gram_tile<H, TJ, TJ, true>(blocks, n_blocks, k, j0, j0, lanes);
}

// The Gram lanes in tiles of T x T, and the rows left over as one tile, in vectors of H doubles.
template <int H, int T>
KORVANITH_INLINE void gram_body(const double* blocks, int n_blocks, int k, double* lanes) {
  int j0 = 0;
  for (; j0 + T <= k; j0 += T) gram_rows<H, T, T>(blocks, n_blocks, k, j0, lanes);
  switch (k - j0) {
    case 1: gram_rows<H, 1, T>(blocks, n_blocks, k, j0, lanes); break;
    case 2: if constexpr (T > 2) gram_rows<H, 2, T>(blocks, n_blocks, k, j0, lanes); break;
    case 3: if constexpr (T > 3) gram_rows<H, 3, T>(blocks, n_blocks, k, j0, lanes); break;
    default: break;
  }
}

// Phi'r lanes, each block's residuals read once for every column and its rows in memory order,
// in vectors of H doubles.
template <int H>
KORVANITH_INLINE void cross_body(const double* blocks, int n_blocks, int k, const double* r,
                                 double* lanes) {
  const std::size_t block_size = static_cast<std::size_t>(k) * kBlock;
#if defined(__GNUC__)
  typedef typename lanes_of<H>::d vec;
  constexpr int S = kSumLanes / H, kGroups = kBlock / kSumLanes;
  for (int b = 0; b < n_blocks; ++b) {
    const double* block = blocks + b * block_size;
    prefetch_block_after_next(block, block_size);
    vec rv[kGroups][S];
#pragma GCC unroll 4
    for (int g = 0; g < kGroups; ++g)
#pragma GCC unroll 4
      for (int h = 0; h < S; ++h) rv[g][h] = load<vec>(r + b * kBlock + g * kSumLanes + h * H);
    for (int j = 0; j < k; ++j) {
      const double* cj = block + static_cast<std::size_t>(j) * kBlock;
      double* lj = lanes + static_cast<std::size_t>(j) * kSumLanes;
#pragma GCC unroll 4
      for (int h = 0; h < S; ++h) {
        vec acc = load<vec>(lj + h * H);
#pragma GCC unroll 4
        for (int g = 0; g < kGroups; ++g) acc += load<vec>(cj + g * kSumLanes + h * H) * rv[g][h];
        store(lj + h * H, acc);
      }
    }
  }
#else
  for (int b = 0; b < n_blocks; ++b)
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < kBlock; ++i)
        lanes[j * kSumLanes + i % kSumLanes] +=
            blocks[b * block_size + j * kBlock + i] * r[b * kBlock + i];
#endif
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

// One variant's entry points: rows W doubles wide in the affine sums and the cosine, Gram tiles
// of T x T, and lane sums in vectors of H.
#define KORVANITH_BLOCK_VARIANT(NAME, TARGET, W, T, H)                                        \
  TARGET void basis_##NAME(const basis_spec& spec, const int* obs, int n, const double* z,    \
                           double* zt, double* out) {                                         \
    basis_body<W>(spec, obs, n, z, zt, out);                                                  \
  }                                                                                           \
  TARGET void gram_##NAME(const double* blocks, int n_blocks, int k, double* lanes) {         \
    gram_body<H, T>(blocks, n_blocks, k, lanes);                                              \
  }                                                                                           \
  TARGET void cross_##NAME(const double* blocks, int n_blocks, int k, const double* r,        \
                           double* lanes) {                                                   \
    cross_body<H>(blocks, n_blocks, k, r, lanes);                                             \
  }                                                                                           \
  TARGET void values_##NAME(const double* block, int k, const double* beta, double* values) { \
    values_body(block, k, beta, values);                                                      \
  }

KORVANITH_BLOCK_VARIANT(portable, , 4, 1, 2)
#if KORVANITH_HAS_V3
// AVX2's 16 vector registers hold a 2 x 2 tile of lane sums (two registers each) and its
// columns; AVX-512's 32 a 4 x 4 tile (one each), and a cosine of 16 rows.
KORVANITH_BLOCK_VARIANT(v3, KORVANITH_V3, 4, 2, 4)
KORVANITH_BLOCK_VARIANT(v4, KORVANITH_V4, 8, 4, 8)
#endif
#undef KORVANITH_BLOCK_VARIANT

KORVANITH_KERNELS_END

struct kernel_set {
  void (*basis)(const basis_spec&, const int*, int, const double*, double*, double*);
  void (*gram)(const double*, int, int, double*);
  void (*cross)(const double*, int, int, const double*, double*);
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

namespace {

// The largest input magnitude that keeps |z'w_j + b_j| below the branch-free cosine's limit for
// every j, with room for the sums' rounding; negative where even z = 0 may not (or w or b is not
// a number).
double cosine_input_limit(const basis_spec& spec) {
  const double room = 0.999999 * cos_kernel::kFastLimit;
  const std::size_t p = static_cast<std::size_t>(spec.p);
  double limit = HUGE_VAL;
  for (int j = 0; j < spec.n_affine; ++j) {
    const double* wj = spec.w + static_cast<std::size_t>(j) * p;
    double w_sum = 0.0;
    for (std::size_t l = 0; l < p; ++l) w_sum += std::fabs(wj[l]);
    const double lj = (room - std::fabs(spec.b[j])) / w_sum;
    // An infinite weight times a zero input is not a number, whatever the limit says.
    if (!(lj >= 0.0) || !std::isfinite(w_sum)) return -1.0;
    limit = std::fmin(limit, lj);
  }
  return limit;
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
  spec.z_limit = -1.0;
  if (spec.activation != 4 && spec.activation != 8) {
    if (leaf.w.n_rows != p)
      Rcpp::stop("[get_phi]: w has %d rows but the points have %d smooth inputs!",
                 static_cast<int>(leaf.w.n_rows), static_cast<int>(p));
    if (leaf.b.n_elem != leaf.w.n_cols)
      Rcpp::stop("[get_phi]: b has %d entries but w has %d columns!",
                 static_cast<int>(leaf.b.n_elem), static_cast<int>(leaf.w.n_cols));
  }
  if (spec.activation == 1) spec.z_limit = cosine_input_limit(spec);
  return spec;
}

void basis_block(const basis_spec& spec, const int* obs, int n, const double* z, double* out) {
  chosen().basis(spec, obs, n, z, block_inputs(static_cast<std::size_t>(spec.p)), out);
}

void basis_block(const basis_spec& spec, const int* obs, int n, const double* z, double* out,
                 double* scratch) {
  chosen().basis(spec, obs, n, z, scratch, out);
}

void add_blocks_gram(const double* blocks, int n_blocks, int k, double* lanes) {
  chosen().gram(blocks, n_blocks, k, lanes);
}

void add_blocks_cross(const double* blocks, int n_blocks, int k, const double* r, double* lanes) {
  chosen().cross(blocks, n_blocks, k, r, lanes);
}

namespace {

double lane_sum(const double* l) {
  static_assert(kSumLanes == 8, "the pairwise order below is written out for eight lanes");
  return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
}

}  // namespace

void add_lane_sums(const double* lanes, std::size_t n, double* out) {
  for (std::size_t e = 0; e < n; ++e) out[e] += lane_sum(lanes + e * kSumLanes);
}

void add_gram_lane_sums(const double* lanes, int k, double* gram) {
  const std::size_t kk = static_cast<std::size_t>(k);
  for (std::size_t j = 0; j < kk; ++j)
    for (std::size_t l = 0; l <= j; ++l) {
      const double sum = lane_sum(lanes + (j * kk + l) * kSumLanes);
      gram[l * kk + j] += sum;
      if (l != j) gram[j * kk + l] += sum;
    }
}

void block_values(const double* block, int k, const double* beta, double* values) {
  chosen().values(block, k, beta, values);
}

void basis_block_variant(block_variant v, const basis_spec& spec, const int* obs, int n,
                         const double* z, double* out) {
  kernels_of(v).basis(spec, obs, n, z, block_inputs(static_cast<std::size_t>(spec.p)), out);
}

void add_blocks_gram_variant(block_variant v, const double* blocks, int n_blocks, int k,
                             double* lanes) {
  kernels_of(v).gram(blocks, n_blocks, k, lanes);
}

void add_blocks_cross_variant(block_variant v, const double* blocks, int n_blocks, int k,
                              const double* r, double* lanes) {
  kernels_of(v).cross(blocks, n_blocks, k, r, lanes);
}

void block_values_variant(block_variant v, const double* block, int k, const double* beta,
                          double* values) {
  kernels_of(v).values(block, k, beta, values);
}
