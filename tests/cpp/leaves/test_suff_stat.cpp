// Per-leaf observation lists: building by routing, grow and prune proposals, ensemble fits.
#include <algorithm>
#include <cmath>
#include <limits>

#include "fixtures.h"
#include "r_harness.h"
#include "leaves/suff_stat.h"

namespace {

// Observation index lists, in the order the functions under test store them, so comparisons check
// order as well as membership.
typedef std::vector<int> ids;

// Six observations on two continuous predictors and one categorical predictor.
struct six_obs : test_data {
  // Six observations, two continuous inputs, one categorical input and no smooth inputs; the
  // values are small enough to trace each split by hand.
  six_obs() : test_data(6, 2, 1, 0) {
    const double x0[] = {0.1, 0.9, 0.4, 0.7, 0.2, 0.6};
    const double x1[] = {-1.0, 2.0, 1.0, -3.0, 0.5, 0.0};
    const int lv[] = {1, 2, 3, 1, 2, 3};
    for (int i = 0; i < 6; ++i) {
      cont(i, 0) = x0[i];
      cont(i, 1) = x1[i];
      cat(i, 0) = lv[i];
    }
  }
};

}  // namespace

TEST(TreeTraversal, RoutesEveryObservationInAscendingOrder) {
  six_obs d;
  tree t;
  // Root splits on x0 at 0.5: observations 0, 2 and 4 (x0 0.1, 0.4, 0.2) go to node 2 and 1, 3 and
  // 5 to node 3.
  t.birth(1, cont_rule({{0, 1.0}}, 0.5));
  // Node 3 splits on x1 at 0.0: observation 3 (x1 = -3) goes to 6, and 1 and 5 go to 7;
  // observation 5 sits exactly on the cutpoint and goes right.
  t.birth(3, cont_rule({{1, 1.0}}, 0.0));
  suff_stat_map ss = {{42, {0}}};  // stale content is replaced
  tree_traversal(ss, t, d.di);
  suff_stat_map want = {{2, {0, 2, 4}}, {6, {3}}, {7, {1, 5}}};
  EXPECT_EQ(ss, want);
}

TEST(TreeTraversal, LeafWithoutObservationsKeepsAnEmptyEntry) {
  six_obs d;
  tree t;
  t.birth(1, cont_rule({{0, 1.0}}, 5.0));
  suff_stat_map ss;
  tree_traversal(ss, t, d.di);
  // Node 3 gets no observations because every x0 is below 5.0, yet it still has an entry; with no
  // observations at all, both entries come back empty.
  EXPECT_EQ(ss, (suff_stat_map{{2, {0, 1, 2, 3, 4, 5}}, {3, {}}}));

  test_data empty(0, 2, 0, 0);
  tree_traversal(ss, t, empty.di);
  EXPECT_EQ(ss, (suff_stat_map{{2, {}}, {3, {}}}));
}

TEST(TreeTraversal, UnroutableObservationStops) {
  six_obs d;
  // The tree reads a categorical input that the data lack, so no observation can reach a leaf; the
  // console output names the first failing observation and the tree size.
  d.di.x_cat = nullptr;  // categorical rule, but no categorical inputs
  tree t;
  t.birth(1, cat_rule(0, {1}, {2, 3}));
  suff_stat_map ss;
  ConsoleCapture cap;
  EXPECT_STOP(tree_traversal(ss, t, d.di), "[tree_traversal]: could not find bottom node!");
  EXPECT_NE(cap.text().find("i = 0\n"), std::string::npos) << cap.text();
  EXPECT_NE(cap.text().find("tree size:3"), std::string::npos) << cap.text();
}

TEST(TreeTraversal, RuleOutsideTheDataStops) {
  six_obs d;
  tree t;
  // Predictor index 2 is checked against the two continuous columns and reported one-based, as
  // predictor 3.
  t.birth(1, cont_rule({{2, 1.0}}, 0.0));
  suff_stat_map ss;
  EXPECT_STOP(tree_traversal(ss, t, d.di),
              "[tree_traversal]: a decision rule uses continuous predictor 3 but the data "
              "have 2 continuous predictors!");
}

// The grown map must be what routing through the grown tree gives, for every
// kind of rule, and must keep the stored order of the split leaf.
TEST(ComputeSuffStatGrow, AgreesWithRoutingThroughTheGrownTree) {
  const rule_t rules[] = {
      cont_rule({{1, 1.0}}, 0.5),              // axis-aligned
      cont_rule({{0, 2.0}, {1, -0.25}}, 0.3),  // oblique
      cont_rule({{0, 1.0}}, 0.4),              // 0.4 goes right (s >= c)
      cat_rule(0, {1, 3}, {2}),                // categorical
  };
  for (const rule_t& r : rules) {
    six_obs d;
    tree t;
    suff_stat_map ss_old, ss_new, routed;
    tree_traversal(ss_old, t, d.di);
    // A shuffled list for the root, so the test can tell whether the children keep this order or
    // sort it.
    ss_old[1] = {5, 0, 3, 1, 4, 2};  // stored order, as after a prune
    const suff_stat_map before = ss_old;
    int nid = 1;
    rule_t rule = r;
    // nid and rule are passed as named variables rather than temporaries; the call must leave
    // ss_old unchanged, which the next line checks.
    compute_suff_stat_grow(ss_old, ss_new, nid, rule, t, d.di);
    EXPECT_EQ(ss_old, before);

    t.birth(1, r);
    tree_traversal(routed, t, d.di);
    ASSERT_EQ(ss_new.size(), 2u);
    for (int child : {2, 3}) {
      ids want;
      // Each expected child list is the parent's stored list filtered by membership in the routed
      // child, so it keeps the parent's order: for example 5, 0, 3, ... rather than ascending.
      for (int m : ss_old[1])
        if (std::find(routed[child].begin(), routed[child].end(), m) != routed[child].end())
          want.push_back(m);
      EXPECT_EQ(ss_new[child], want) << "child " << child;
    }
  }
}

TEST(ComputeSuffStatGrow, KeepsOtherLeavesAndHandlesOneSidedSplits) {
  six_obs d;
  tree t;
  suff_stat_map ss_old = {{2, {0, 2, 4}}, {3, {1, 3, 5}}}, ss_new = {{99, {7}}};
  int nid = 3;
  rule_t rule = cont_rule({{0, 1.0}}, 10.0);
  compute_suff_stat_grow(ss_old, ss_new, nid, rule, t, d.di);
  // All of node 3's observations fall left of 10.0, so 6 gets them and 7 is empty; leaf 2 is
  // copied through, and the stale entry 99 is gone.
  EXPECT_EQ(ss_new, (suff_stat_map{{2, {0, 2, 4}}, {6, {1, 3, 5}}, {7, {}}}));
}

TEST(ComputeSuffStatGrow, UnassignableObservationsStop) {
  six_obs d;
  tree t;
  suff_stat_map ss_old = {{1, {0, 1, 2, 3, 4, 5}}}, ss_new;
  int nid = 1;
  {
    d.cont(2, 0) = std::numeric_limits<double>::quiet_NaN();
    rule_t rule = cont_rule({{0, 1.0}}, 0.5);
    ConsoleCapture cap;
    EXPECT_STOP(compute_suff_stat_grow(ss_old, ss_new, nid, rule, t, d.di),
                "[compute_ss_grow]: could not assign observation to left or right child in "
                "oblique split!");
    EXPECT_EQ(cap.text(), "i = 2 phi'x = nan c = 0.5\n");
  }
  {
    // x0 of observation 2 is still NaN here, but a categorical rule never reads it; observations 0
    // and 1 (levels 1 and 2) go left, and observation 2 stops the grow.
    rule_t rule = cat_rule(0, {1, 2}, {4});  // level 3 of observation 2 in neither set
    ConsoleCapture cap;
    EXPECT_STOP(compute_suff_stat_grow(ss_old, ss_new, nid, rule, t, d.di),
                "[compute_ss_grow]: could not assign observation to left or right child in "
                "categorical split!");
    EXPECT_EQ(cap.text(), "i = 2v = 1  value = 3\nleft values: 1 2\nright values: 4\n");
  }
  {
    // Level 2 is in both sets, so observation 1 is the first to go both ways; this case prints
    // nothing before stopping.
    rule_t rule = cat_rule(0, {1, 2, 3}, {2});
    ConsoleCapture cap;
    EXPECT_STOP(compute_suff_stat_grow(ss_old, ss_new, nid, rule, t, d.di),
                "[compute_ss_grow]: observation goes to both left & right child...");
    EXPECT_EQ(cap.text(), "");
  }
}

TEST(ComputeSuffStatGrow, BadNodeOrRuleStops) {
  six_obs d;
  tree t;
  suff_stat_map ss_old = {{1, {0, 1}}}, ss_new;
  int nid = 4;
  rule_t rule = cont_rule({{0, 1.0}}, 0.5);
  EXPECT_STOP(compute_suff_stat_grow(ss_old, ss_new, nid, rule, t, d.di),
              "[compute_ss_grow]: did not find node 4 in suff stat map!");

  nid = 1;
  test_data no_cat(6, 2, 0, 0);
  rule_t crule = cat_rule(0, {1}, {2});
  // The categorical rule's predictor index 0 is reported one-based, as predictor 1.
  EXPECT_STOP(compute_suff_stat_grow(ss_old, ss_new, nid, crule, t, no_cat.di),
              "[compute_ss_grow]: a decision rule uses categorical predictor 1 but the data "
              "have 0 categorical predictors!");
  test_data no_cont(6, 0, 1, 0);
  EXPECT_STOP(compute_suff_stat_grow(ss_old, ss_new, nid, rule, t, no_cont.di),
              "[compute_ss_grow]: a decision rule uses continuous predictor 1 but the data "
              "have 0 continuous predictors!");
  // A leaf without observations routes nothing, so the missing kind does not matter.
  suff_stat_map empty_leaf = {{1, {}}};
  // Same rule and data that stopped above, but an empty parent list means no predictor is read.
  compute_suff_stat_grow(empty_leaf, ss_new, nid, crule, t, no_cat.di);
  EXPECT_EQ(ss_new, (suff_stat_map{{2, {}}, {3, {}}}));
}

TEST(ComputeSuffStatPrune, ConcatenatesLeftThenRightWithoutSorting) {
  six_obs d;
  tree t;
  suff_stat_map ss_old = {{2, {0, 3, 7}}, {3, {1, 2}}}, ss_new = {{5, {}}};
  const suff_stat_map before = ss_old;
  int nl = 2, nr = 3, np = 1;
  compute_suff_stat_prune(ss_old, ss_new, nl, nr, np, t, d.di);
  // Left list, then right list, with no sorting; the stale entry 5 is dropped.
  EXPECT_EQ(ss_new, (suff_stat_map{{1, {0, 3, 7, 1, 2}}}));
  EXPECT_EQ(ss_old, before);

  suff_stat_map deeper = {{2, {4}}, {6, {5, 0}}, {7, {1}}};
  nl = 6, nr = 7, np = 3;
  compute_suff_stat_prune(deeper, ss_new, nl, nr, np, t, d.di);
  // Merging 6 and 7 into 3 leaves entry 2 as it was and gives 3 the list {5, 0, 1}.
  EXPECT_EQ(ss_new, (suff_stat_map{{2, {4}}, {3, {5, 0, 1}}}));

  nl = 4;
  EXPECT_STOP(compute_suff_stat_prune(deeper, ss_new, nl, nr, np, t, d.di),
              "[compute_ss_prune]: did not find left node in suff stat map");
  nl = 6, nr = 5;
  EXPECT_STOP(compute_suff_stat_prune(deeper, ss_new, nl, nr, np, t, d.di),
              "[compute_ss_prune]: did not find right node in suff stat map");
}

TEST(FitEnsemble, SumsTheTreesAtEveryObservation) {
  six_obs d;
  std::vector<tree> trees(2);
  trees[0].birth(1, cont_rule({{0, 1.0}}, 0.5));
  trees[1].birth(1, cat_rule(0, {1}, {2, 3}));
  const double values[2][2] = {{1.0, 2.0}, {10.0, 20.0}};
  for (int m = 0; m < 2; ++m)
    for (int k = 0; k < 2; ++k) {
      tree* leaf = trees[m].get_ptr(2 + k);
      leaf->leaf.activation_option = 8;
      leaf->leaf.intercept_option = 0;
      // With this option pair and a single beta, each leaf contributes its beta as a constant, as
      // the expected sums show.
      leaf->leaf.beta = arma::vec{values[m][k]};
    }
  std::vector<double> fit(6, -1.0);
  fit_ensemble(fit, trees, d.di);
  // Traced: observation 0 goes left in tree 0 (1) and has level 1 in tree 1 (10), giving 11;
  // observation 2 goes left (1) with level 3 (20), giving 21.
  EXPECT_EQ(fit, (std::vector<double>{11.0, 22.0, 21.0, 12.0, 21.0, 22.0}));

  std::vector<tree> none;
  fit_ensemble(fit, none, d.di);
  // No trees gives zeros, overwriting the previous values.
  EXPECT_EQ(fit, std::vector<double>(6, 0.0));

  std::vector<double> short_fit(5, -1.0);
  EXPECT_STOP(fit_ensemble(short_fit, trees, d.di),
              "[fit_ensemble]: size of fit must be equal to di.n!");
  // The size check happens before any write, so the short vector keeps its -1 values.
  EXPECT_EQ(short_fit, std::vector<double>(5, -1.0));

  // Tree 1 now reads a second categorical predictor that the data lack.
  trees[1].get_ptr(1)->rule.v_cat = 1;
  EXPECT_STOP(fit_ensemble(fit, trees, d.di),
              "[fit_ensemble]: a decision rule uses categorical predictor 2 but the data "
              "have 1 categorical predictors!");
}

TEST(FitEnsemble, PassesEachObservationsSmoothInputs) {
  test_data d(3, 1, 0, 2);
  for (int i = 0; i < 3; ++i) {
    d.cont(i, 0) = i;
    d.smooth(i, 0) = 1.0 + i;
    d.smooth(i, 1) = -2.0 * i;
  }
  std::vector<tree> trees(1);
  leaf_ft& leaf = trees[0].leaf;
  leaf.activation_option = 4;  // the smooth inputs themselves
  leaf.intercept_option = 1;
  leaf.beta = arma::vec{0.5, 1.0, 3.0};
  std::vector<double> fit(3);
  fit_ensemble(fit, trees, d.di);
  // Intercept, then the two smooth inputs weighted by beta: at i = 1 this is 0.5 + 2.0 + 3.0 *
  // -2.0 = -3.5.
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(fit[i], 0.5 + (1.0 + i) + 3.0 * (-2.0 * i));
}

TEST(ProposalLists, ReusedEntriesComeBackEmptyAndNoLargerThanFourTimesTheNeed) {
  six_obs d;
  leaf_obs_pool& lists = proposal_lists();
  // proposal_lists() returns a shared pool, so it is emptied first; otherwise entries left by
  // other tests could change what take returns.
  lists.release();
  // An entry that a leaf used, with a list and a cache formed for it.
  suff_stat_map used = {{5, ids(100, 1)}};
  const std::vector<int> cached(3, 0);
  leaf_ft constant;
  constant.activation_option = 8;
  constant.intercept_option = 0;
  // Builds the cache of entry 5 for the constant leaf over three observations, so the test can
  // later check that reuse clears it.
  leaves_stats({stats_task{&cached, &constant, nullptr, &used[5].cache, false}}, d.di, nullptr);
  ASSERT_TRUE(used[5].cache.matches(constant, 3));
  // give_all moves entries out of the map into the pool, which leaves the map empty.
  lists.give_all(used);
  EXPECT_TRUE(used.empty());

  // Too large for a list of 10: a new entry; a list of 60 gets the kept one, emptied.
  leaf_obs_pool::node small = lists.take(7, 10);
  // Capacity 100 exceeds four times 10, so a new, smaller list is made; for 60, 100 is within 240
  // and the kept list is reused.
  EXPECT_LT(small.mapped().capacity(), 100u);
  leaf_obs_pool::node reused = lists.take(9, 60);
  EXPECT_EQ(reused.key(), 9);
  EXPECT_TRUE(reused.mapped().empty());
  EXPECT_GE(reused.mapped().capacity(), 100u);
  // A reused entry comes back with its key reset, its list emptied and its cache no longer
  // matching.
  EXPECT_FALSE(reused.mapped().cache.matches(constant, 3));

  // Grow and prune over entries taken from the pool give the lists that fresh ones give.
  lists.give(std::move(reused));
  lists.give(std::move(small));
  tree t;
  suff_stat_map ss = {{1, {0, 1, 2, 3, 4, 5}}}, children, merged;
  grow_children(ss, 1, cont_rule({{0, 1.0}}, 0.5), d.di, children);
  EXPECT_EQ(children, (suff_stat_map{{2, {0, 2, 4}}, {3, {1, 3, 5}}}));
  prune_children(children, 2, 3, 1, merged);
  EXPECT_EQ(merged, (suff_stat_map{{1, {0, 2, 4, 1, 3, 5}}}));
  // Empties the shared pool so later tests start from nothing.
  lists.release();
}
