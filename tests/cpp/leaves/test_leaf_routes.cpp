// Block routing against one-point routing, and ensemble values over routed blocks against
// one-point evaluation, whatever the blocks and whether leaves keep their basis rows.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"
#include "r_harness.h"
#include "leaves/leaf_routes.h"

namespace {

constexpr int kObs = 1100;  // more than two blocks of kRouteBlock

// Three continuous inputs (some exactly at the cutpoints), one categorical input with levels
// 0..4 and two smooth inputs.
struct route_data : test_data {
  route_data() : test_data(kObs, 3, 1, 2) {
    for (int i = 0; i < kObs; ++i) {
      cont(i, 0) = i % 10 == 0 ? 0.5 : 0.5 + 0.5 * std::sin(1.7 * i);
      cont(i, 1) = i % 13 == 0 ? 0.0 : std::cos(0.3 * i);
      cont(i, 2) = std::sin(0.11 * i + 1.0);
      cat(i, 0) = (i * 7) % 5;
      smooth(i, 0) = std::sin(0.9 * i);
      smooth(i, 1) = std::cos(0.4 * i) * 2.0;
    }
  }
};

// Leaves 4 and 5 under a categorical rule, 12 and 13 under an axis rule below an oblique one,
// and 7.
void grow_test_tree(tree& t) {
  t.birth(1, axis_rule(0, 0.5));
  t.birth(2, cat_rule(0, {0, 1}, {2, 3, 4}));
  t.birth(3, cont_rule({{0, 0.5}, {2, -1.0}}, 0.1));
  t.birth(6, axis_rule(1, 0.0));
}

// A cosine basis with intercept, different for every seed.
void set_model(leaf_ft& leaf, int seed) {
  leaf.activation_option = 1;
  leaf.intercept_option = 1;
  leaf.w = arma::mat(2, 3);
  for (arma::uword k = 0; k < leaf.w.n_elem; ++k) leaf.w[k] = std::sin(seed + 1.3 * k) * 2.0;
  leaf.b = arma::vec{0.3 * seed, 1.0 - seed, 2.5};
  leaf.beta = arma::vec{0.1 * seed, -0.5, 0.25 * seed, 1.0};
}

void set_models(tree& t, int seed) {
  std::vector<tree*> bots;
  t.get_bots(bots);
  for (tree* leaf : bots) set_model(leaf->leaf, seed++);
}

// Whether tree::route places every observation.
bool all_placed(tree& t, route_data& d) {
  for (int i = 0; i < kObs; ++i) {
    route_fault fault;
    t.route(&d.cont(i, 0), &d.cat(i, 0), fault);
    if (fault != route_fault::none) return false;
  }
  return true;
}

// The ensemble's values from one-point evaluation, observation by observation.
std::vector<double> one_point_fit(std::vector<tree>& trees, route_data& d) {
  std::vector<double> fit(kObs, 0.0);
  for (int i = 0; i < kObs; ++i) {
    arma::vec z{d.smooth(i, 0), d.smooth(i, 1)};
    for (tree& t : trees) fit[i] += t.evaluate(z, &d.cont(i, 0), &d.cat(i, 0));
  }
  return fit;
}

// Room for every leaf's rows, as much as there is, and none.
constexpr std::size_t kAmple = std::size_t{1} << 30;

// The ensemble's values from the routed blocks.
std::vector<double> block_values_of(std::vector<obs_block>& blocks, route_data& d, bool keep) {
  const int M = static_cast<int>(blocks[0].trees.size());
  std::vector<std::vector<leaf_term>> terms(M);
  for (int m = 0; m < M; ++m) tree_terms(blocks, m, d.di.p_smooth, 1, terms[m]);
  std::vector<double> fit(kObs, -1.0);
  for (obs_block& blk : blocks) block_fit(blk, terms, d.di, fit.data(), keep);
  return fit;
}

}  // namespace

TEST(LeafRoutes, RouteEveryObservationAsOnePointRoutingDoes) {
  route_data d;
  tree t;
  grow_test_tree(t);
  std::vector<tree*> bots;
  t.get_bots(bots);
  route_scratch s;
  for (int size : {1, 7, kRouteBlock, kObs}) {
    std::vector<obs_block> blocks = make_obs_blocks(kObs, 1, 0, size);
    int covered = 0;
    for (obs_block& blk : blocks) {
      ASSERT_TRUE(route_block(blk, 0, t, d.di, s));
      const tree_routes& r = blk.trees[0];
      ASSERT_EQ(r.leaves.size(), bots.size());
      for (std::size_t l = 0; l < bots.size(); ++l) {
        EXPECT_EQ(r.leaves[l], bots[l]);
        EXPECT_EQ(r.nids[l], bots[l]->get_nid());
        const obs_list obs = r.obs(l);
        for (std::size_t k = 0; k < obs.size(); ++k) {
          const int o = obs[k];
          EXPECT_GE(o, blk.first);
          EXPECT_LT(o, blk.first + blk.count);
          if (k > 0) EXPECT_LT(obs[k - 1], o);
          route_fault fault;
          EXPECT_EQ(t.route(&d.cont(o, 0), &d.cat(o, 0), fault), bots[l]) << "observation " << o;
        }
        covered += static_cast<int>(obs.size());
      }
    }
    EXPECT_EQ(covered, kObs) << "block size " << size;
  }
}

TEST(LeafRoutes, FailExactlyWhereOnePointRoutingCannotPlaceAnObservation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct fault_case {
    const char* what;
    bool left;     // the observation goes left at the root
    int cont_row;  // -1: the categorical input
    double value;
  };
  const fault_case cases[] = {
      {"NaN at the root", true, 0, nan},
      {"NaN in the oblique rule", false, 2, nan},
      {"NaN the oblique rule never reads", true, 2, nan},
      {"a level in neither set", true, -1, 7},
      {"NA as the level", true, -1, NA_INTEGER},
      {"a level the categorical rule never reads", false, -1, 7},
  };
  route_data probe;
  int left_obs = 0, right_obs = 0;
  while (!(probe.cont(left_obs, 0) < 0.5)) ++left_obs;
  while (!(probe.cont(right_obs, 0) > 0.5)) ++right_obs;
  route_scratch s;
  for (const fault_case& c : cases) {
    route_data d;
    const int o = c.left ? left_obs : right_obs;
    if (c.cont_row >= 0)
      d.cont(o, c.cont_row) = c.value;
    else
      d.cat(o, 0) = static_cast<int>(c.value);
    tree t;
    grow_test_tree(t);
    std::vector<obs_block> blocks = make_obs_blocks(kObs, 1, 0);
    bool placed = true;
    for (obs_block& blk : blocks) placed = route_block(blk, 0, t, d.di, s) && placed;
    EXPECT_EQ(placed, all_placed(t, d)) << c.what;
    EXPECT_EQ(placed, std::string(c.what).find("never") != std::string::npos) << c.what;
  }
  // A NaN cutpoint places nothing; levels too far apart for a table are looked up in the sets.
  route_data d;
  tree t;
  t.birth(1, axis_rule(1, nan));
  std::vector<obs_block> blocks = make_obs_blocks(kObs, 1, 0);
  EXPECT_FALSE(route_block(blocks[0], 0, t, d.di, s));
  tree wide;
  wide.birth(1, cat_rule(0, {0, 2, 4, 200000}, {1, 3}));
  for (obs_block& blk : blocks) {
    ASSERT_TRUE(route_block(blk, 0, wide, d.di, s));
    for (int o : blk.trees[0].obs(0)) EXPECT_EQ(d.cat(o, 0) % 2, 0);
    for (int o : blk.trees[0].obs(1)) EXPECT_NE(d.cat(o, 0) % 2, 0) << o;
  }
  d.cat(3, 0) = 100000;
  EXPECT_FALSE(route_block(blocks[0], 0, wide, d.di, s));
}

TEST(LeafRoutes, GiveTheOnePointValuesWhateverTheBlocksAndKeptRows) {
  route_data d;
  std::vector<tree> trees(3);
  grow_test_tree(trees[0]);
  trees[1].birth(1, cat_rule(0, {0, 2, 4}, {1, 3}));
  set_models(trees[0], 1);
  set_models(trees[1], 20);
  set_model(trees[2].leaf, 40);
  const std::vector<double> want = one_point_fit(trees, d);

  std::vector<double> first;
  for (int size : {1, 7, kRouteBlock, kObs}) {
    for (int keep : {0, 1, 2}) {  // rows not kept, kept, kept with no budget for them
      const std::string where =
          "block size " + std::to_string(size) + " keep " + std::to_string(keep);
      std::vector<obs_block> blocks = make_obs_blocks(kObs, 3, keep == 1 ? kAmple : 0, size);
      route_scratch s;
      for (int m = 0; m < 3; ++m)
        for (obs_block& blk : blocks) ASSERT_TRUE(route_block(blk, m, trees[m], d.di, s));
      // Twice: the second time from the rows that the first one kept.
      for (int pass = 0; pass < 2; ++pass) {
        const std::vector<double> got = block_values_of(blocks, d, keep > 0);
        for (int i = 0; i < kObs; ++i)
          ASSERT_NEAR(got[i], want[i], 1e-12 * (1.0 + std::fabs(want[i]))) << where;
        if (first.empty()) first = got;
        EXPECT_EQ(got, first) << where;
      }
      for (const obs_block& blk : blocks) EXPECT_EQ(blk.row_bytes > 0, keep == 1) << where;
    }
  }
}

TEST(LeafRoutes, KeepRowsOnlyForLeavesWhoseObservationsAndModelStay) {
  route_data d;
  std::vector<tree> trees(1);
  tree& t = trees[0];
  grow_test_tree(t);
  set_models(t, 3);
  // One block: the first kRouteBlock observations.
  std::vector<obs_block> blocks = make_obs_blocks(kRouteBlock, 1, kAmple);
  obs_block& blk = blocks[0];
  const tree_routes& r = blk.trees[0];
  route_scratch s;
  std::vector<std::vector<leaf_term>> terms(1);
  std::vector<double> fit(kObs);
  const auto route_and_fit = [&](const tree& now, bool keep) {
    ASSERT_TRUE(route_block(blk, 0, now, d.di, s));
    tree_terms(blocks, 0, d.di.p_smooth, 1, terms[0]);
    block_fit(blk, terms, d.di, fit.data(), keep);
  };
  const auto expect_values_of = [&](std::vector<tree>& ensemble) {
    const std::vector<double> want = one_point_fit(ensemble, d);
    for (int i = 0; i < blk.count; ++i)
      ASSERT_NEAR(fit[i], want[i], 1e-12 * (1.0 + std::fabs(want[i]))) << "observation " << i;
  };
  route_and_fit(t, true);
  for (const leaf_share& share : r.shares) EXPECT_FALSE(share.rows.empty());

  // New coefficients, a new basis for leaf 4, and leaf 7 split: leaves 5, 12 and 13 keep their
  // rows through the re-routing, leaf 4 its rows but not their model, and every value is that of
  // the changed ensemble, with rows or without.
  for (tree* leaf : {t.get_ptr(5), t.get_ptr(12)}) leaf->leaf.beta *= -2.0;
  t.get_ptr(4)->leaf.w(0, 0) += 1.0;
  t.birth(7, axis_rule(2, 0.0));
  set_model(t.get_ptr(14)->leaf, 30);
  set_model(t.get_ptr(15)->leaf, 31);
  ASSERT_TRUE(route_block(blk, 0, t, d.di, s));
  for (std::size_t l = 0; l < r.nids.size(); ++l) {
    const int nid = r.nids[l];
    const bool stays = nid == 4 || nid == 5 || nid == 12 || nid == 13;
    EXPECT_EQ(!r.shares[l].rows.empty(), stays) << "leaf " << nid;
    EXPECT_EQ(r.shares[l].rows_match(r.leaves[l]->leaf), stays && nid != 4) << "leaf " << nid;
  }
  tree_terms(blocks, 0, d.di.p_smooth, 1, terms[0]);
  block_fit(blk, terms, d.di, fit.data(), true);
  expect_values_of(trees);
  const std::vector<double> kept = fit;
  block_fit(blk, terms, d.di, fit.data(), false);
  EXPECT_EQ(fit, kept);

  // Pruning 12 and 13 gives leaf 6 observations of its own.
  t.death(6);
  set_model(t.get_ptr(6)->leaf, 50);
  ASSERT_TRUE(route_block(blk, 0, t, d.di, s));
  for (std::size_t l = 0; l < r.nids.size(); ++l)
    EXPECT_EQ(!r.shares[l].rows.empty(), r.nids[l] != 6) << "leaf " << r.nids[l];
  tree_terms(blocks, 0, d.di.p_smooth, 1, terms[0]);
  block_fit(blk, terms, d.di, fit.data(), true);
  expect_values_of(trees);

  // Levels 0 and 1 to the left, then 0 and 3: as many observations as before on each side, but
  // not the same ones, so neither leaf may keep its rows.
  std::vector<tree> split(1);
  split[0].birth(1, cat_rule(0, {0, 1}, {2, 3, 4}));
  set_models(split[0], 60);
  route_and_fit(split[0], true);
  const std::size_t n_left = r.obs(0).size();
  split[0].rule.l_vals = {0, 3};
  split[0].rule.r_vals = {1, 2, 4};
  ASSERT_TRUE(route_block(blk, 0, split[0], d.di, s));
  ASSERT_EQ(r.obs(0).size(), n_left);
  EXPECT_TRUE(r.shares[0].rows.empty());
  EXPECT_TRUE(r.shares[1].rows.empty());
  tree_terms(blocks, 0, d.di.p_smooth, 1, terms[0]);
  block_fit(blk, terms, d.di, fit.data(), true);
  expect_values_of(split);

  // Every byte the rows held went back to the block when they were dropped.
  std::size_t held = 0;
  for (const leaf_share& share : r.shares) held += share.rows.size() * sizeof(double);
  EXPECT_EQ(blk.row_bytes, held);
}

TEST(LeafRoutes, StopOnlyForLeavesThatObservationsReach) {
  route_data d;
  tree t;
  t.birth(1, axis_rule(0, 2.0));  // every observation goes left
  set_models(t, 1);
  t.get_ptr(3)->leaf.beta = arma::vec{1.0};
  std::vector<obs_block> blocks = make_obs_blocks(kObs, 1, 0);
  route_scratch s;
  for (obs_block& blk : blocks) ASSERT_TRUE(route_block(blk, 0, t, d.di, s));
  std::vector<leaf_term> terms;
  tree_terms(blocks, 0, d.di.p_smooth, 1, terms);
  t.get_ptr(2)->leaf.beta = arma::vec{1.0};
  EXPECT_STOP(tree_terms(blocks, 0, d.di.p_smooth, 1, terms),
              "matrix multiplication: incompatible matrix dimensions: 1x4 and 1x1");
  set_models(t, 1);
  t.get_ptr(2)->leaf.w = arma::mat(3, 3, arma::fill::zeros);
  EXPECT_STOP(tree_terms(blocks, 0, d.di.p_smooth, 1, terms),
              "[get_phi]: w has 3 rows but the points have 2 smooth inputs!");
}
