// Prior draw of one tree: draw order against R's generator, registry bookkeeping, the rows of w
// that the omega option draws, and the coefficient prior.
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include "model/tree.h"
#include "r_harness.h"
#include "routines/prior_tree.h"

namespace {

// Three continuous inputs, one categorical input with levels 1..3, two smooth inputs, D = 2
// with an intercept, so every leaf has 3 coefficients.
class PriorTree : public ::testing::Test, protected prior_storage {
 protected:
  static constexpr int kN = 8;
  test_data data{kN, 3, 1, 2};
  tree_prior_info tpi;

  std::vector<rho_counts> sampled_rhos = std::vector<rho_counts>(2);
  int n_rho = 0;
  tree t;
  RNG rng;

  void SetUp() override {
    for (int i = 0; i < kN; ++i) {
      for (int j = 0; j < 3; ++j) data.cont(i, j) = -0.9 + 0.23 * i + 0.05 * j;
      data.cat(i, 0) = 1 + i % 3;
      data.smooth(i, 0) = 0.1 * i;
      data.smooth(i, 1) = -0.2 * i;
    }
    unif_cuts = {1, 1, 1};
    cat_levels = {{1, 2, 3}};
    edges.resize(1);
    K = {3};
    graph_split = {0};
    theta.assign(4, 0.25);
    var_count.assign(4, 0);
    rho_fixed = {0.8, 1.25};
    wire(tpi);
    tpi.intercept_option = 1;
    tpi.D = 2;
    set_beta_prior(tpi, arma::zeros<arma::vec>(3), arma::eye<arma::mat>(3, 3));
  }

  void draw() { draw_tree(t, sampled_rhos, n_rho, data.di, tpi, rng); }

  std::vector<tree*> leaves() {
    std::vector<tree*> bots;
    t.get_bots(bots);
    return bots;
  }

  // Exactly one split, at the root: p = 2 there and 2 / 2^100 below.
  void one_split_constants() {
    set_split_prior(tpi, 2.0, 100.0);
  }
};

arma::vec r_vec(const std::string& code) { return Rcpp::as<arma::vec>(r_eval(code)); }

TEST_F(PriorTree, SingleLeafDrawsBasisThenOneUniformThenCoefficients) {
  set_split_prior(tpi, 0.0, tpi.beta);  // the root's test fails whatever U is
  sampled_rhos[0][0.5] = 1;
  sampled_rhos[1][2.0] = 1;
  n_rho = 1;
  const auto registry = sampled_rhos;

  set_seed(5);
  draw();
  const double next = rng.uniform(0.0, 1.0);
  set_seed(5);
  const arma::vec want = r_vec("c(runif(2, 0, 2 * pi), rnorm(4), runif(1), rnorm(3), runif(1))");

  ASSERT_EQ(t.get_treesize(), 1);
  const leaf_ft& leaf = t.leaf;
  EXPECT_NEAR(leaf.b[0], want[0], 1e-15);
  EXPECT_NEAR(leaf.b[1], want[1], 1e-15);
  ASSERT_EQ(leaf.w.n_rows, 2u);
  ASSERT_EQ(leaf.w.n_cols, 2u);
  EXPECT_NEAR(leaf.w(0, 0), want[2] / 0.8, 1e-14);
  EXPECT_NEAR(leaf.w(0, 1), want[3] / 0.8, 1e-14);
  EXPECT_NEAR(leaf.w(1, 0), want[4] / 1.25, 1e-14);
  EXPECT_NEAR(leaf.w(1, 1), want[5] / 1.25, 1e-14);
  ASSERT_EQ(leaf.beta.n_elem, 3u);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(leaf.beta[j], want[7 + j], 1e-14);
  EXPECT_NEAR(next, want[10], 1e-15);
  EXPECT_EQ(leaf.rho.n_elem, 2u);
  EXPECT_EQ(leaf.rho[1], 1.25);
  EXPECT_EQ(leaf.activation_option, 1);
  EXPECT_EQ(leaf.intercept_option, 1);
  // rho option 0 leaves the registry alone
  EXPECT_EQ(n_rho, 1);
  EXPECT_EQ(sampled_rhos, registry);
}

TEST_F(PriorTree, RootSplitDrawsRuleThenLeftThenRightThenTestsTheNewLevel) {
  one_split_constants();
  set_seed(8);
  draw();
  const double next = rng.uniform(0.0, 1.0);
  set_seed(8);
  // root b, w; U; rule: kind, variable, cutpoint; left b, w; right b, w; two level-1 U; betas
  const arma::vec want = r_vec(
      "c(runif(2, 0, 2 * pi), rnorm(4), runif(1), runif(3), runif(2, 0, 2 * pi), rnorm(4),"
      "  runif(2, 0, 2 * pi), rnorm(4), runif(2), rnorm(6), runif(1))");

  const std::vector<tree*> bots = leaves();
  ASSERT_EQ(bots.size(), 2u);
  EXPECT_FALSE(t.rule.is_cat);
  EXPECT_NEAR(bots[0]->leaf.b[0], want[10], 1e-15);
  EXPECT_NEAR(bots[1]->leaf.b[1], want[17], 1e-15);
  EXPECT_NEAR(bots[1]->leaf.w(1, 1), want[21] / 1.25, 1e-14);
  EXPECT_NEAR(bots[0]->leaf.beta[0], want[24], 1e-14);
  EXPECT_NEAR(bots[1]->leaf.beta[2], want[29], 1e-14);
  EXPECT_NEAR(next, want[30], 1e-15);
  for (tree* leaf : bots) {
    EXPECT_EQ(leaf->leaf.b.n_elem, 2u);
    EXPECT_EQ(leaf->leaf.beta.n_elem, 3u);
    EXPECT_EQ(leaf->leaf.intercept_option, 1);
  }
}

TEST_F(PriorTree, GammaRegistryHoldsExactlyTheLeavesOfEveryTreeDrawn) {
  rho_option = 1;
  rho_counts want0, want1;
  int total_leaves = 0;
  set_seed(13);
  // successive trees build on one registry, as in an ensemble draw
  for (int m = 0; m < 6; ++m) {
    draw();
    for (tree* leaf : leaves()) {
      ++want0[leaf->leaf.rho[0]];
      ++want1[leaf->leaf.rho[1]];
      ++total_leaves;
    }
    EXPECT_EQ(n_rho, total_leaves);
    EXPECT_EQ(sampled_rhos[0], want0);
    EXPECT_EQ(sampled_rhos[1], want1);
  }
  EXPECT_GT(total_leaves, 6);  // some tree split, so some leaf was released again
}

TEST_F(PriorTree, InverseChiSquareDrawsLeaveTheRegistryEmpty) {
  rho_option = 2;
  set_seed(14);
  for (int m = 0; m < 4; ++m) draw();
  EXPECT_EQ(n_rho, 0);
  EXPECT_TRUE(sampled_rhos[0].empty() && sampled_rhos[1].empty());
}

TEST_F(PriorTree, OmegaOptionOneDrawsOnlyRowsOfTheSplitVariable) {
  omega = 1;
  one_split_constants();
  std::set<int> seen;
  for (int seed = 1; seed <= 40 && seen.size() < 3; ++seed) {
    set_seed(seed);
    draw();
    EXPECT_TRUE(arma::all(arma::vectorise(t.leaf.w) != 0.0));  // the root draws every row
    const int v = t.rule.phi.begin()->first;
    seen.insert(v);
    for (tree* leaf : leaves()) {
      for (int j = 0; j < 2; ++j) {
        const bool drawn = arma::any(leaf->leaf.w.row(j) != 0.0);
        EXPECT_EQ(drawn, j == v) << "split on " << v << ", row " << j;
      }
    }
  }
  EXPECT_EQ(seen.size(), 3u);

  prob_cat = 1.0;  // after a categorical split nothing restricts the rows
  set_seed(2);
  draw();
  ASSERT_TRUE(t.rule.is_cat);
  for (tree* leaf : leaves()) EXPECT_TRUE(arma::all(arma::vectorise(leaf->leaf.w) != 0.0));
}

TEST_F(PriorTree, OffsetsAreUniformWhateverTheActivation) {
  activation = 2;
  set_seed(3);
  for (int m = 0; m < 20; ++m) {
    draw();
    for (tree* leaf : leaves()) {
      EXPECT_TRUE(arma::all(leaf->leaf.b > 0.0) && arma::all(leaf->leaf.b < 6.283185307179586));
      EXPECT_EQ(leaf->leaf.activation_option, 2);
    }
  }
}

TEST_F(PriorTree, CoefficientsComeFromThePrior) {
  // mean 1, covariance 4 I: the draw is 1 + 2 z for the standard normals z
  set_split_prior(tpi, 0.0, tpi.beta);
  set_beta_prior(tpi, arma::ones<arma::vec>(3), 4.0 * arma::eye<arma::mat>(3, 3));
  set_seed(6);
  draw();
  set_seed(6);
  const arma::vec z = r_vec("{runif(2); rnorm(4); runif(1); rnorm(3)}");
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(t.leaf.beta[j], 1.0 + 2.0 * z[j], 1e-13);
}

TEST_F(PriorTree, RedrawingReplacesTheWholeTree) {
  one_split_constants();
  set_seed(4);
  draw();
  ASSERT_EQ(t.get_nbots(), 2);
  set_split_prior(tpi, 0.0, tpi.beta);
  draw();
  EXPECT_EQ(t.get_treesize(), 1);
  EXPECT_EQ(t.leaf.beta.n_elem, 3u);
}

// A tree that needs a split at the depth limit stops the draw; the share of such trees is the
// probability that the set-up check computes. 2000 trees put the estimate within 0.04 of it.
TEST_F(PriorTree, DepthLimitProbabilityIsTheShareOfTreesThatReachIt) {
  set_split_prior(tpi, 0.95, 0.25);
  const double want = depth_limit_probability(tpi.alpha, tpi.beta);
  const int n_trees = 2000;
  int stopped = 0;
  set_seed(21);
  for (int m = 0; m < n_trees; ++m) {
    try {
      draw();
      EXPECT_LE(t.get_tree_depth(), 30);
    } catch (const std::exception& e) {
      const std::string msg = e.what();
      ASSERT_EQ(msg.rfind("[draw_tree]: a tree drawn with alpha = 0.95 and beta = 0.25 needs a "
                          "split at depth 30, below which node ids run out",
                          0),
                0u)
          << msg;
      ++stopped;
    }
  }
  const double share = static_cast<double>(stopped) / n_trees;
  const double sd = std::sqrt(want * (1.0 - want) / n_trees);
  EXPECT_NEAR(share, want, 4.0 * sd) << "want " << want;
  EXPECT_NEAR(want, 0.236, 0.001);
}

TEST_F(PriorTree, ATreeWiderThanTheLeafCapStops) {
  set_split_prior(tpi, 1.0, 0.0);  // every leaf splits: level 14 starts with 2^14 leaves
  set_seed(22);
  EXPECT_STOP(draw(),
              "[draw_tree]: a tree drawn with alpha = 1 and beta = 0 would have more than 16384 "
              "leaves; choose a larger beta or a smaller alpha!");
}

TEST(PriorGrowth, RefusesSettingsWhoseTreesGrowWithoutBoundOrReachTheDepthLimit) {
  struct growth_case {
    double alpha, beta;
    const char* error;  // nullptr: accepted
  };
  const std::vector<growth_case> cases = {
      {0.95, 2.0, nullptr},
      {0.3, 0.0, nullptr},   // constant below 1/2: a subcritical branching process
      {0.0, -5.0, nullptr},  // never splits
      {1.0, 3.0, nullptr},   // the root always splits
      {0.95, 0.35, nullptr},
      {0.5, 0.0,
       "[r]: with alpha = 0.5 and beta = 0 the split probability alpha / (1 + depth)^beta stays "
       "at alpha >= 1/2 at every depth, so the expected size of a tree is unbounded; choose beta "
       "> 0, or alpha < 0.5 with beta = 0!"},
      {1e-9, -5.0,
       "[r]: with alpha = 1e-09 and beta = -5 the split probability alpha / (1 + depth)^beta "
       "rises with depth, so the expected size of a tree is unbounded; choose beta > 0!"},
      {0.95, 0.32,
       "[r]: with alpha = 0.95 and beta = 0.32 a tree needs a split at depth 30, below which node "
       "ids run out, with probability 0.00203705 (more than 1 in 1000); choose a larger beta or a "
       "smaller alpha!"},
      {R_NaN, 2.0, "[r]: alpha must be a number in [0, 1], not NaN!"},
      {0.95, R_PosInf, "[r]: beta must be a finite number, not Inf!"},
  };
  for (const growth_case& c : cases) {
    if (c.error == nullptr) {
      EXPECT_NO_THROW(check_prior_growth("r", c.alpha, c.beta)) << c.alpha << " " << c.beta;
    } else {
      EXPECT_STOP(check_prior_growth("r", c.alpha, c.beta), c.error);
    }
  }
}

}  // namespace
