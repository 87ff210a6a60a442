// Leaf basis statistics from the block kernels against the dense basis of leaf_ft, with and
// without cached rows, and the accounting of the rows' memory budget.
#include <cmath>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "r_harness.h"
#include "leaves/leaf_block.h"
#include "leaves/leaf_cache.h"
#include "parallel/parallel_blocks.h"

namespace {

// n observations with three smooth inputs and residuals, in a scrambled order of rows.
struct block_case : test_data {
  std::vector<int> obs;
  explicit block_case(int n) : test_data(n + 5, 0, 0, 3) {
    for (int i = 0; i < n + 5; ++i) {
      for (int j = 0; j < 3; ++j) smooth(i, j) = std::sin(1.3 * i + 0.7 * j) * (j + 1);
      residuals[i] = std::cos(0.9 * i) - 0.2;
    }
    // Every observation but the first five, visited out of order.
    for (int i = 0; i < n; ++i) obs.push_back(5 + (i * 7) % n);
  }
};

leaf_ft model(int activation, int intercept) {
  leaf_ft leaf;
  leaf.activation_option = activation;
  leaf.intercept_option = intercept;
  leaf.w = arma::mat{{0.9, -0.3, 2.0, 0.1}, {0.4, 1.1, -0.6, 0.0}, {-0.7, 0.5, 0.3, 1.4}};
  leaf.b = arma::vec{0.25, 1.75, -0.5, 3.0};
  return leaf;
}

// The leaf's basis on the rows of obs, formed densely.
arma::mat dense_basis(const leaf_ft& leaf, block_case& c) {
  arma::mat Z(c.obs.size(), 3);
  for (std::size_t k = 0; k < c.obs.size(); ++k)
    for (int j = 0; j < 3; ++j) Z(k, j) = c.smooth(c.obs[k], j);
  return leaf.get_phi(Z);
}

arma::vec dense_residuals(block_case& c) {
  arma::vec r(c.obs.size());
  for (std::size_t k = 0; k < c.obs.size(); ++k) r[k] = c.residuals[c.obs[k]];
  return r;
}

// One leaf's statistics from a pass of its own: cache gets the Gram matrix (and the rows within
// the budget), cross when given Phi'r.
void form_stats(const std::vector<int>& obs, const leaf_ft& leaf, const data_info& di,
                leaf_cache& cache, arma::vec* cross) {
  std::vector<arma::vec> out;
  leaves_stats({stats_task{&obs, &leaf, nullptr, &cache, true}}, di, cross != nullptr ? &out : nullptr);
  if (cross != nullptr) *cross = out[0];
}

}  // namespace

TEST(LeafCache, StatisticsAndValuesMatchTheDenseBasis) {
  // Leaves of no, part of one, exactly one and several blocks; every activation, both intercepts.
  for (int n : {0, 1, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 7}) {
    for (int activation : {1, 2, 3, 4, 5, 6, 7, 8}) {
      for (int intercept : {0, 1}) {
        block_case c(n);
        const leaf_ft leaf = model(activation, intercept);
        const arma::mat Phi = dense_basis(leaf, c);
        const arma::vec r = dense_residuals(c);
        arma::vec beta = arma::linspace<arma::vec>(-1.0, 2.0, Phi.n_cols);

        leaf_cache cache;
        arma::vec cross;
        form_stats(c.obs, leaf, c.di, cache, &cross);
        ASSERT_TRUE(cache.matches(leaf, c.obs.size()));
        const std::string where = "n " + std::to_string(n) + " activation " +
                                  std::to_string(activation) + " intercept " +
                                  std::to_string(intercept);
        const double scale = Phi.n_elem > 0 ? arma::abs(Phi).max() : 0.0;
        const double tol = 1e-12 * (1.0 + scale) * (1.0 + n);
        EXPECT_TRUE(arma::approx_equal(cache.gram(), Phi.t() * Phi, "absdiff", tol)) << where;
        EXPECT_TRUE(arma::approx_equal(cross, Phi.t() * r, "absdiff", tol)) << where;

        std::vector<arma::vec> again;
        leaves_stats({stats_task{&c.obs, &leaf, &cache, nullptr, false}}, c.di, &again);
        EXPECT_TRUE(arma::approx_equal(again[0], cross, "absdiff", 0.0)) << where;

        std::vector<double> values(c.di.n, -5.0), added(c.di.n, 1.0);
        leaf_values(c.obs, leaf, &cache, c.di, beta, values, false);
        leaf_values(c.obs, leaf, nullptr, c.di, beta, added, true);
        const arma::vec want = Phi * beta;
        for (std::size_t k = 0; k < c.obs.size(); ++k) {
          EXPECT_NEAR(values[c.obs[k]], want[k], tol) << where;
          EXPECT_EQ(added[c.obs[k]], 1.0 + values[c.obs[k]]) << where;
        }
        for (int i = 0; i < 5; ++i) EXPECT_EQ(values[i], -5.0) << where;
      }
    }
  }
}

TEST(LeafCache, NoRowsPastTheBudgetAndTheSameNumbersWithout) {
  const std::size_t budget = basis_cache_budget();
  const std::size_t before = basis_cache_in_use();
  block_case c(5 * kBlock + 3);
  const leaf_ft leaf = model(1, 1);
  leaf_cache kept, bare;
  arma::vec cross_kept, cross_bare;
  form_stats(c.obs, leaf, c.di, kept, &cross_kept);
  EXPECT_TRUE(kept.has_rows());
  EXPECT_GT(basis_cache_in_use(), before);

  set_basis_cache_budget(0);
  form_stats(c.obs, leaf, c.di, bare, &cross_bare);
  set_basis_cache_budget(budget);
  EXPECT_FALSE(bare.has_rows());
  // Rows formed again block by block are the rows that were kept: the same numbers exactly.
  EXPECT_TRUE(arma::approx_equal(kept.gram(), bare.gram(), "absdiff", 0.0));
  EXPECT_TRUE(arma::approx_equal(cross_kept, cross_bare, "absdiff", 0.0));
  arma::vec beta = arma::linspace<arma::vec>(0.5, -1.5, 5);
  std::vector<double> from_rows(c.di.n), from_inputs(c.di.n);
  leaf_values(c.obs, leaf, &kept, c.di, beta, from_rows, false);
  leaf_values(c.obs, leaf, &bare, c.di, beta, from_inputs, false);
  EXPECT_EQ(from_rows, from_inputs);

  // A copy keeps the statistics but not the rows; clearing gives the memory back.
  leaf_cache copy = kept;
  EXPECT_TRUE(copy.matches(leaf, c.obs.size()));
  EXPECT_FALSE(copy.has_rows());
  kept.clear();
  EXPECT_FALSE(kept.matches(leaf, c.obs.size()));
  EXPECT_EQ(basis_cache_in_use(), before);
}

TEST(LeafCache, MatchesOnlyTheModelAndRowsItWasFormedFor) {
  block_case c(40);
  leaf_ft leaf = model(1, 1);
  leaf_cache cache;
  EXPECT_FALSE(cache.matches(leaf, c.obs.size()));
  form_stats(c.obs, leaf, c.di, cache, nullptr);
  EXPECT_TRUE(cache.matches(leaf, c.obs.size()));
  EXPECT_FALSE(cache.matches(leaf, c.obs.size() - 1));
  leaf_ft other = leaf;
  other.w(1, 2) += 1e-15;
  EXPECT_FALSE(cache.matches(other, c.obs.size()));
  other = leaf;
  other.b[3] = -other.b[3];
  EXPECT_FALSE(cache.matches(other, c.obs.size()));
  other = leaf;
  other.intercept_option = 0;
  EXPECT_FALSE(cache.matches(other, c.obs.size()));

  // Constant leaves read neither w nor b: any draw of them has the same basis.
  leaf_ft constant = model(8, 0);
  form_stats(c.obs, constant, c.di, cache, nullptr);
  constant.w.fill(7.0);
  constant.b.zeros();
  EXPECT_TRUE(cache.matches(constant, c.obs.size()));
  EXPECT_TRUE(constant.same_basis(model(8, 0)));
  EXPECT_FALSE(leaf.same_basis(other));
}

TEST(LeafCache, BadOptionsStopAsTheBasisDoes) {
  block_case c(3);
  leaf_cache cache;
  leaf_ft bad = model(9, 0);
  {
    ConsoleCapture cap;
    EXPECT_STOP(form_stats(c.obs, bad, c.di, cache, nullptr),
                "[get_phi]: invalid activation option.");
    EXPECT_EQ(cap.text(), "'9' passed as activation option.\n");
  }
  bad = model(1, 2);
  EXPECT_STOP(form_stats(c.obs, bad, c.di, cache, nullptr),
              "[get_phi]: intercept option must be set to 0 or 1!");
  bad = model(1, 1);
  bad.w = arma::mat(2, 4, arma::fill::ones);
  EXPECT_STOP(form_stats(c.obs, bad, c.di, cache, nullptr),
              "[get_phi]: w has 2 rows but the points have 3 smooth inputs!");
}

TEST(LeafCache, OnePassOverSeveralLeavesGivesEachLeafItsOwnSums) {
  // Disjoint leaves of one data set: formed with rows, formed without, read from a cache with
  // rows and from one without (the budget spent), constant and empty ones among them.
  block_case c(9 * kBlock + 5);
  const std::size_t budget = basis_cache_budget();
  const std::vector<int> a(c.obs.begin(), c.obs.begin() + 4 * kBlock + 1),
      b(c.obs.begin() + 4 * kBlock + 1, c.obs.begin() + 6 * kBlock),
      d(c.obs.begin() + 6 * kBlock, c.obs.begin() + 8 * kBlock + 3),
      e(c.obs.begin() + 8 * kBlock + 3, c.obs.end()), none;
  const leaf_ft cosine = model(1, 1), sigmoid = model(2, 0), constant = model(8, 0);
  leaf_cache read_rows, read_bare;
  form_stats(d, sigmoid, c.di, read_rows, nullptr);
  set_basis_cache_budget(0);
  form_stats(e, cosine, c.di, read_bare, nullptr);
  set_basis_cache_budget(budget);
  ASSERT_TRUE(read_rows.has_rows());
  ASSERT_FALSE(read_bare.has_rows());

  leaf_cache kept, bare, ones, empty;
  std::vector<stats_task> tasks = {{&a, &cosine, nullptr, &kept, true},
                                   {&d, &sigmoid, &read_rows, nullptr, false},
                                   {&b, &sigmoid, nullptr, &bare, false},
                                   {&e, &cosine, &read_bare, nullptr, false},
                                   {&a, &constant, nullptr, &ones, false},
                                   {&none, &cosine, nullptr, &empty, true}};
  std::vector<arma::vec> cross;
  leaves_stats(tasks, c.di, &cross);
  EXPECT_TRUE(kept.has_rows());
  EXPECT_FALSE(bare.has_rows());

  for (std::size_t j = 0; j < tasks.size(); ++j) {
    const stats_task& t = tasks[j];
    leaf_cache alone;
    arma::vec want;
    form_stats(*t.obs, *t.leaf, c.di, alone, &want);
    EXPECT_TRUE(arma::approx_equal(cross[j], want, "absdiff", 0.0)) << "task " << j;
    if (t.form != nullptr) {
      EXPECT_TRUE(t.form->matches(*t.leaf, t.obs->size())) << "task " << j;
      EXPECT_TRUE(arma::approx_equal(t.form->gram(), alone.gram(), "absdiff", 0.0)) << "task " << j;
    }
  }

  // The fit keeps the rows of a cache formed without them, and its values are the same.
  const arma::vec beta = arma::linspace<arma::vec>(0.5, -1.5, 4);
  std::vector<double> filled(c.di.n), from_rows(c.di.n);
  leaf_task fill{&b, &sigmoid, &bare};
  fill.fill = &bare;
  leaves_values({fill}, c.di, {&beta}, filled, false);
  EXPECT_TRUE(bare.has_rows());
  leaf_values(b, sigmoid, &bare, c.di, beta, from_rows, false);
  EXPECT_EQ(filled, from_rows);
  for (leaf_cache* cache : {&kept, &bare, &read_rows}) cache->clear();
}

TEST(LeafCache, PassesOnATeamGiveTheBitsOfOneThread) {
  // Leaves large enough for the pass to go parallel, formed with and without rows and read from
  // rows; each thread keeps the partial sums of the spans it runs, and passes follow one another
  // so that those partials are reused.
  block_case c(3000);
  const std::vector<int> a(c.obs.begin(), c.obs.begin() + 1200),
      b(c.obs.begin() + 1200, c.obs.begin() + 2100), d(c.obs.begin() + 2100, c.obs.end());
  const leaf_ft cosine = model(1, 1), sigmoid = model(2, 0);
  thread_scope call;
  leaf_cache read_rows;
  form_stats(d, sigmoid, c.di, read_rows, nullptr);
  auto pass = [&](int threads, leaf_cache& kept, leaf_cache& bare) {
    team_size step(threads);
    std::vector<arma::vec> cross;
    leaves_stats({{&a, &cosine, nullptr, &kept, true},
                  {&d, &sigmoid, &read_rows, nullptr, false},
                  {&b, &sigmoid, nullptr, &bare, false}},
                 c.di, &cross);
    return cross;
  };
  auto same = [](const arma::mat& x, const arma::mat& y) {
    return x.n_elem == y.n_elem && std::memcmp(x.memptr(), y.memptr(), x.n_elem * sizeof(double)) == 0;
  };
  leaf_cache kept1, bare1;
  const std::vector<arma::vec> serial = pass(1, kept1, bare1);
  for (int rep = 0; rep < 3; ++rep) {
    leaf_cache kept, bare;
    const std::vector<arma::vec> team = pass(2, kept, bare);
    for (std::size_t j = 0; j < serial.size(); ++j) EXPECT_TRUE(same(team[j], serial[j])) << j;
    EXPECT_TRUE(same(kept.gram(), kept1.gram()));
    EXPECT_TRUE(same(bare.gram(), bare1.gram()));
  }
}

TEST(LeafCache, ConstantLeavesSumEachSpanInFourLanes) {
  // A basis of ones sums its residuals span by span (a span is 256 observations): the span's
  // i-th observation adds to lane i mod 4, the lanes are added in pairs, the spans' sums in span
  // order. Residuals of mixed magnitudes round differently in any other order; the largest leaf
  // takes the pass over a team, the others stay on the calling thread.
  block_case c(40003);
  for (std::size_t i = 0; i < c.residuals.size(); ++i)
    c.residuals[i] = (i % 3 == 0 ? 1e8 : 1.0) * std::cos(0.9 * i) - 0.2;
  auto lane_sum = [&](const std::vector<int>& obs) {
    double sum = 0.0;
    for (std::size_t begin = 0; begin < obs.size(); begin += 256) {
      double lane[4] = {0.0, 0.0, 0.0, 0.0};
      for (std::size_t i = begin; i < obs.size() && i < begin + 256; ++i)
        lane[(i - begin) % 4] += c.residuals[obs[i]];
      sum += (lane[0] + lane[1]) + (lane[2] + lane[3]);
    }
    return sum;
  };
  const leaf_ft constant = model(8, 0);
  thread_scope call;
  for (std::size_t n : {1, 3, 4, 7, 255, 256, 257, 1029, 40003}) {
    const std::vector<int> obs(c.obs.begin(), c.obs.begin() + n);
    double chain = 0.0;
    for (int o : obs) chain += c.residuals[o];
    if (n == 1029) ASSERT_NE(chain, lane_sum(obs));  // the fixture tells the orders apart
    for (int threads : {1, 2}) {
      team_size step(threads);
      leaf_cache formed;
      std::vector<arma::vec> cross;
      leaves_stats({{&obs, &constant, nullptr, &formed, false}}, c.di, &cross);
      EXPECT_EQ(cross[0][0], lane_sum(obs)) << "n " << n << ", " << threads << " threads";
    }
  }
}
