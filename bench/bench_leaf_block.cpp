// Time per basis row of the leaf block kernels (basis_block, add_blocks_gram, add_blocks_cross,
// block_values) as the sampler dispatches them, for cosine bases with intercept of D 5, 10, 20
// on 5 smooth inputs, over a leaf of 2,000 rows scattered through 10,000 observations; and
// add_blocks_cross and block_values over kept rows far larger than the caches (cross_mem,
// values_mem: 256 MB of copies of the leaf's rows, walked leaf by leaf as a fit's passes read them).
//
// Build and run (from the package root):
//   cmake -S bench -B build/bench -DCMAKE_BUILD_TYPE=Release && cmake --build build/bench -j4
//   taskset -c 6 build/bench/bench_leaf_block
// Against another tree's kernels (e.g. main, unpacked with git archive into DIR):
//   cmake -S bench -B build/bench-ref -DKORVANITH_SRC=DIR/src && cmake --build build/bench-ref
// then alternate the two binaries and compare medians. Each line gives the kernel, D and the
// median over 7 rounds of ns per basis row; every round runs for about 0.05 seconds of the
// thread's processor time.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "leaves/leaf_block.h"

namespace {

// The thread's processor time: on a shared machine, less at the mercy of other jobs.
double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Calls f until about `budget` seconds of processor time have passed, seven times; the median
// seconds per call.
template <class F>
double seconds_per_call(F f, double budget = 0.05) {
  f();  // warm-up
  std::vector<double> rounds;
  for (int r = 0; r < 7; ++r) {
    long calls = 0;
    const double start = cpu_seconds();
    double elapsed = 0.0;
    do {
      for (int k = 0; k < 4; ++k) f();
      calls += 4;
      elapsed = cpu_seconds() - start;
    } while (elapsed < budget);
    rounds.push_back(elapsed / calls);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[3];
}

volatile double sink = 0.0;

}  // namespace

int main() {
  const int p = 5, n_data = 10000, n_leaf = 2000;
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> unif(-1.0, 1.0);
  std::normal_distribution<double> norm;
  std::vector<double> z(static_cast<std::size_t>(n_data) * p);
  for (double& v : z) v = unif(gen);
  std::vector<int> all(n_data);
  for (int i = 0; i < n_data; ++i) all[i] = i;
  std::shuffle(all.begin(), all.end(), gen);
  std::vector<int> obs(all.begin(), all.begin() + n_leaf);
  std::sort(obs.begin(), obs.end());
  const int n_blocks = (n_leaf + kBlock - 1) / kBlock;

  std::printf("%-10s %4s %12s\n", "kernel", "D", "ns/row");
  for (int D : {5, 10, 20}) {
    leaf_ft leaf;
    leaf.activation_option = 1;
    leaf.intercept_option = 1;
    // The realistic scale of the features: w ~ N(0, 1), b uniform on [0, 2 pi).
    leaf.w.set_size(p, D);
    for (double& v : leaf.w) v = norm(gen);
    leaf.b.set_size(D);
    for (double& v : leaf.b) v = 3.141592653589793 * (1.0 + unif(gen));
    const basis_spec spec = spec_of(leaf, p);
    const std::size_t block_size = static_cast<std::size_t>(spec.k) * kBlock;
    std::vector<double> rows(block_size * n_blocks),
        gram(static_cast<std::size_t>(spec.k) * spec.k * kSumLanes);
    std::vector<double> cross(static_cast<std::size_t>(spec.k) * kSumLanes), beta(spec.k),
        r(8 * kBlock), values(kBlock);
    for (double& v : beta) v = norm(gen);
    for (double& v : r) v = norm(gen);
    const auto rows_of = [&](int b) { return std::min(kBlock, n_leaf - b * kBlock); };

    const double t_basis = seconds_per_call([&] {
      for (int b = 0; b < n_blocks; ++b)
        basis_block(spec, obs.data() + b * kBlock, rows_of(b), z.data(),
                    rows.data() + b * block_size);
      sink = sink + rows[block_size - 1];
    });
    const double t_gram = seconds_per_call([&] {
      std::fill(gram.begin(), gram.end(), 0.0);
      for (int b = 0; b < n_blocks; b += 8)
        add_blocks_gram(rows.data() + b * block_size, std::min(8, n_blocks - b), spec.k,
                        gram.data());
      sink = sink + gram[1];
    });
    const double t_cross = seconds_per_call([&] {
      std::fill(cross.begin(), cross.end(), 0.0);
      for (int b = 0; b < n_blocks; b += 8)
        add_blocks_cross(rows.data() + b * block_size, std::min(8, n_blocks - b), spec.k,
                         r.data(), cross.data());
      sink = sink + cross[0];
    });
    const double t_values = seconds_per_call([&] {
      double s = 0.0;
      for (int b = 0; b < n_blocks; ++b) {
        block_values(rows.data() + b * block_size, spec.k, beta.data(), values.data());
        s += values[0];
      }
      sink = sink + s;
    });
    // Kept rows of many leaves, out of cache: each call walks all of them once.
    const int n_copies = static_cast<int>((std::size_t{256} << 20) / (rows.size() * sizeof(double)));
    std::vector<double> kept(rows.size() * n_copies);
    for (int c = 0; c < n_copies; ++c)
      std::copy(rows.begin(), rows.end(), kept.begin() + static_cast<std::ptrdiff_t>(c * rows.size()));
    const double t_cross_mem = seconds_per_call([&] {
      std::fill(cross.begin(), cross.end(), 0.0);
      for (int b = 0; b < n_blocks * n_copies; b += 8)
        add_blocks_cross(kept.data() + b * block_size, std::min(8, n_blocks * n_copies - b),
                         spec.k, r.data(), cross.data());
      sink = sink + cross[0];
    });
    const double t_values_mem = seconds_per_call([&] {
      double s = 0.0;
      for (int b = 0; b < n_blocks * n_copies; ++b) {
        block_values(kept.data() + b * block_size, spec.k, beta.data(), values.data());
        s += values[0];
      }
      sink = sink + s;
    });
    const double per_row = 1e9 / n_leaf;
    std::printf("%-10s %4d %12.3f\n", "basis", D, t_basis * per_row);
    std::printf("%-10s %4d %12.3f\n", "gram", D, t_gram * per_row);
    std::printf("%-10s %4d %12.3f\n", "cross", D, t_cross * per_row);
    std::printf("%-10s %4d %12.3f\n", "values", D, t_values * per_row);
    std::printf("%-10s %4d %12.3f\n", "cross_mem", D, t_cross_mem * per_row / n_copies);
    std::printf("%-10s %4d %12.3f\n", "values_mem", D, t_values_mem * per_row / n_copies);
    std::fflush(stdout);
  }
  return 0;
}
