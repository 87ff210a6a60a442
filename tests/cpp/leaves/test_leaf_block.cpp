// The kernels' variants (portable, and x86-64-v3 and -v4 where the machine runs them) give the
// same bits, so results do not depend on the machine a fit runs on.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "leaves/leaf_block.h"
#include "model/activation.h"
#include "model/cos_kernel.h"

namespace {

KORVANITH_KERNELS_BEGIN
// Row i of a cosine basis one value at a time: z'w summed in input order from 0, then b, then
// sqrt(2) cos, the branch-free cosine within its range and std::cos past it.
double cosine_entry(const double* zi, int p, const double* wj, double bj) {
  double a = 0.0;
  for (int l = 0; l < p; ++l) a += zi[l] * wj[l];
  a += bj;
  const double c = std::fabs(a) <= cos_kernel::kFastLimit ? cos_kernel::cos_reduced(a) : std::cos(a);
  return c * 1.4142135623730951;
}
KORVANITH_KERNELS_END

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

TEST(LeafBlock, VariantsGiveTheSameBits) {
  if (!has_kernel_variant(kernel_variant::v3)) GTEST_SKIP() << "no x86-64-v3 variant here";
  std::vector<block_variant> variants = {block_variant::portable, block_variant::v3};
  if (has_block_variant(block_variant::v4)) variants.push_back(block_variant::v4);
  std::mt19937_64 gen(11);
  std::normal_distribution<double> norm;
  std::uniform_real_distribution<double> unif(-1.0, 1.0);
  const int p = 5, n_obs = 100;
  std::vector<double> z(static_cast<std::size_t>(p) * n_obs);
  for (double& v : z) v = unif(gen);
  // A row past the branch-free cosine's range, and one of NaN.
  z[3 * p] = 4e6;
  z[7 * p + 1] = std::nan("");

  // Cosine (fused), tanh and linear bases; full and partial blocks.
  for (int activation : {1, 2, 4}) {
    for (int intercept : {0, 1}) {
      const int D = activation == 4 ? p : 9;
      leaf_ft leaf;
      leaf.activation_option = activation;
      leaf.intercept_option = intercept;
      leaf.w.set_size(p, D);
      for (double& v : leaf.w) v = 3.0 * norm(gen);
      leaf.b.set_size(D);
      for (double& v : leaf.b) v = 6.283185307179586 * (0.5 + 0.5 * unif(gen));
      const basis_spec spec = spec_of(leaf, p);
      const std::size_t size = static_cast<std::size_t>(spec.k) * kBlock;
      for (int rows : {kBlock, 17}) {
        std::vector<int> obs(rows);
        for (int i = 0; i < rows; ++i) obs[i] = (7 * i + 3) % n_obs;
        std::vector<double> r(kBlock, 0.0), beta(spec.k);
        for (int i = 0; i < rows; ++i) r[i] = norm(gen);
        for (double& v : beta) v = norm(gen);
        std::vector<std::vector<double>> basis, gram, cross, values;
        for (block_variant v : variants) {
          basis.emplace_back(size);
          basis_block_variant(v, spec, obs.data(), rows, z.data(), basis.back().data());
          // The Gram matrix from its lanes: the lanes above the diagonal are no variant's.
          std::vector<double> lanes(static_cast<std::size_t>(spec.k) * spec.k * kSumLanes, 0.5);
          add_blocks_gram_variant(v, basis.back().data(), 1, spec.k, lanes.data());
          gram.emplace_back(static_cast<std::size_t>(spec.k) * spec.k, 0.0);
          add_gram_lane_sums(lanes.data(), spec.k, gram.back().data());
          cross.emplace_back(static_cast<std::size_t>(spec.k) * kSumLanes, 0.25);
          add_blocks_cross_variant(v, basis.back().data(), 1, spec.k, r.data(),
                                   cross.back().data());
          values.emplace_back(kBlock);
          block_values_variant(v, basis.back().data(), spec.k, beta.data(), values.back().data());
        }
        const std::string what = "activation " + std::to_string(activation) + ", intercept " +
                                 std::to_string(intercept) + ", rows " + std::to_string(rows);
        if (activation == 1) {
          // Every variant's rows against the plain one-value-at-a-time form, bit for bit.
          std::vector<double> want(size, 0.0);
          for (int i = 0; i < rows; ++i) {
            if (intercept == 1) want[i] = 1.0;
            for (int j = 0; j < D; ++j)
              want[static_cast<std::size_t>(intercept + j) * kBlock + i] =
                  cosine_entry(&z[static_cast<std::size_t>(obs[i]) * p], p, leaf.w.colptr(j),
                               leaf.b[j]);
          }
          EXPECT_TRUE(same_bits(basis[0], want)) << what;
        }
        for (std::size_t v = 1; v < variants.size(); ++v) {
          const std::string which = what + ", variant " + std::to_string(v);
          EXPECT_TRUE(same_bits(basis[0], basis[v])) << which;
          EXPECT_TRUE(same_bits(gram[0], gram[v])) << which;
          EXPECT_TRUE(same_bits(cross[0], cross[v])) << which;
          EXPECT_TRUE(same_bits(values[0], values[v])) << which;
        }
      }
    }
  }

  // The cosine of the other bases (leaf_ft::get_phi), over its chunks and past its range.
  std::vector<double> x(1001);
  for (double& v : x) v = 50.0 * norm(gen);
  x[10] = 1e7;
  std::vector<double> c0 = x, c1 = x;
  cos_in_place_variant(kernel_variant::portable, c0.data(), c0.size());
  cos_in_place_variant(kernel_variant::v3, c1.data(), c1.size());
  EXPECT_TRUE(same_bits(c0, c1));
}

// A leaf whose own coefficients take small inputs past the branch-free cosine's range: its
// blocks go to std::cos entry by entry, in every variant.
TEST(LeafBlock, LeavesPastTheFastRangeTakeStdCos) {
  std::vector<block_variant> variants = {block_variant::portable};
  for (block_variant v : {block_variant::v3, block_variant::v4})
    if (has_block_variant(v)) variants.push_back(v);
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> unif(-1.0, 1.0);
  const int p = 3, D = 4, rows = 20;
  std::vector<double> z(static_cast<std::size_t>(p) * rows);
  for (double& v : z) v = unif(gen);
  std::vector<int> obs(rows);
  for (int i = 0; i < rows; ++i) obs[i] = i;
  const std::vector<double> zeros(z.size(), 0.0);
  struct past_case {
    const char* what;
    int entry;  // into w, or b for -1
    double value;
    const std::vector<double>& inputs;
  };
  const past_case cases[] = {{"an offset past the range", -1, 3e6, z},
                             {"a weight past the range", 1, 2e6, z},
                             {"an infinite weight", 2, HUGE_VAL, z},
                             {"an infinite weight on zero inputs", 2, HUGE_VAL, zeros},
                             {"a NaN weight", 0, std::nan(""), z}};
  for (const past_case& c : cases) {
    leaf_ft leaf;
    leaf.activation_option = 1;
    leaf.intercept_option = 0;
    leaf.w.set_size(p, D);
    for (double& v : leaf.w) v = unif(gen);
    leaf.b.set_size(D);
    for (double& v : leaf.b) v = 3.0 * unif(gen);
    if (c.entry < 0)
      leaf.b[1] = c.value;
    else
      leaf.w[static_cast<arma::uword>(c.entry)] = c.value;
    const basis_spec spec = spec_of(leaf, p);
    std::vector<double> want(static_cast<std::size_t>(D) * kBlock, 0.0);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < D; ++j)
        want[static_cast<std::size_t>(j) * kBlock + i] =
            cosine_entry(&c.inputs[static_cast<std::size_t>(i) * p], p, leaf.w.colptr(j),
                         leaf.b[j]);
    for (block_variant v : variants) {
      std::vector<double> got(want.size());
      basis_block_variant(v, spec, obs.data(), rows, c.inputs.data(), got.data());
      EXPECT_TRUE(same_bits(got, want)) << c.what << ", variant " << static_cast<int>(v);
    }
  }
}

// The lane sums that consecutive blocks add, against the fixed order every variant keeps (row i
// of each block into lane i mod kSumLanes, rows and blocks in turn), for widths that leave every
// remainder of the kernels' tiles; and the lanes' sums, added pairwise.
TEST(LeafBlock, SumsInTheFixedOrderForEveryWidth) {
  std::vector<block_variant> variants = {block_variant::portable};
  for (block_variant v : {block_variant::v3, block_variant::v4})
    if (has_block_variant(v)) variants.push_back(v);
  std::mt19937_64 gen(5);
  std::normal_distribution<double> norm;
  const auto add_lanes = [](const double* a, const double* b, double* lanes) {
    for (int i = 0; i < kBlock; ++i) lanes[i % kSumLanes] += a[i] * b[i];
  };
  const int n_blocks = 3;
  for (int k = 1; k <= 14; ++k) {
    const std::size_t kk = static_cast<std::size_t>(k) * k, block_size = k * kBlock;
    std::vector<double> blocks(n_blocks * block_size), r(n_blocks * kBlock), beta(k);
    for (double& v : blocks) v = norm(gen);
    for (double& v : r) v = norm(gen);
    for (double& v : beta) v = norm(gen);
    std::vector<double> gram0(kk * kSumLanes), cross0(static_cast<std::size_t>(k) * kSumLanes),
        values0(kBlock, 0.0);
    for (double& v : gram0) v = norm(gen);
    for (double& v : cross0) v = norm(gen);
    std::vector<double> want_gram = gram0, want_cross = cross0;
    for (int b = 0; b < n_blocks; ++b) {
      const double* block = &blocks[b * block_size];
      for (int j = 0; j < k; ++j) {
        add_lanes(&block[j * kBlock], &r[b * kBlock], &want_cross[j * kSumLanes]);
        for (int l = 0; l <= j; ++l)
          add_lanes(&block[j * kBlock], &block[l * kBlock], &want_gram[(j * k + l) * kSumLanes]);
        if (b == 0)
          for (int i = 0; i < kBlock; ++i) values0[i] += block[j * kBlock + i] * beta[j];
      }
    }
    for (block_variant v : variants) {
      std::vector<double> gram = gram0, cross = cross0, values(kBlock);
      add_blocks_gram_variant(v, blocks.data(), n_blocks, k, gram.data());
      add_blocks_cross_variant(v, blocks.data(), n_blocks, k, r.data(), cross.data());
      block_values_variant(v, blocks.data(), k, beta.data(), values.data());
      // Only the entries on and below the diagonal are the Gram matrix's.
      for (int j = 0; j < k; ++j)
        for (int l = j + 1; l < k; ++l)
          for (int q = 0; q < kSumLanes; ++q)
            gram[(j * k + l) * kSumLanes + q] = want_gram[(j * k + l) * kSumLanes + q];
      const std::string what =
          "k " + std::to_string(k) + ", variant " + std::to_string(static_cast<int>(v));
      EXPECT_TRUE(same_bits(gram, want_gram)) << what;
      EXPECT_TRUE(same_bits(cross, want_cross)) << what;
      EXPECT_TRUE(same_bits(values, values0)) << what;
    }

    const auto pairwise = [](const double* l) {
      return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
    };
    std::vector<double> sums(k, 1.0), want_sums(k, 1.0);
    add_lane_sums(want_cross.data(), k, sums.data());
    std::vector<double> g(kk, 2.0), want_g(kk, 2.0);
    add_gram_lane_sums(want_gram.data(), k, g.data());
    for (int j = 0; j < k; ++j) {
      want_sums[j] += pairwise(&want_cross[j * kSumLanes]);
      for (int l = 0; l <= j; ++l) {
        const double e = pairwise(&want_gram[(j * k + l) * kSumLanes]);
        want_g[l * k + j] += e;
        if (l != j) want_g[j * k + l] += e;
      }
    }
    EXPECT_TRUE(same_bits(sums, want_sums)) << "k " << k;
    EXPECT_TRUE(same_bits(g, want_g)) << "k " << k;
  }
}
