// Decision-rule proposals: cutpoint ranges and candidates, level fallbacks, coin flips, graphs.
#include <climits>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "rules/proposal_support.h"
#include "r_harness.h"
#include "rules/rule_proposal.h"

namespace {

// The containers and records that a fit driver would own, wired together at each draw.
struct Proposal : prior_storage {
  tree_prior_info tpi;
  data_info di{};
  tree t;
  RNG rng;

  Proposal(int p_cont, int p_cat) {
    unif_cuts = {1};
    graph_split = {0};
    di.p_cont = p_cont;
    di.p_cat = p_cat;
    di.p = p_cont + p_cat;
  }

  rule_t draw(int nid) {
    wire(tpi);
    rule_t rule;
    draw_rule(rule, t, nid, di, tpi, rng);
    return rule;
  }
};

}  // namespace

TEST(DrawRule, UniformCutpointLiesInsideTheAncestorsRange) {
  struct Case {
    int nid;
    double lo, hi;
  };
  // Root splits predictor 0 at 0.2 and its left child predictor 1 at 0.5, which leaves 0 alone.
  const std::vector<Case> cases = {{4, -1.0, 0.2}, {5, -1.0, 0.2}, {3, 0.2, 1.0}};
  for (const Case& c : cases) {
    Proposal p(1, 0);
    p.t.birth(1, axis_rule(0, 0.2));
    p.t.birth(2, axis_rule(1, 0.5));
    std::vector<double> u = uniforms(c.nid, 3);
    rule_t rule = p.draw(c.nid);
    EXPECT_FALSE(rule.is_cat);
    ASSERT_EQ(rule.phi.size(), 1u);
    EXPECT_EQ(rule.phi.at(0), 1.0);
    EXPECT_DOUBLE_EQ(rule.c, c.lo + (c.hi - c.lo) * u[2]);
  }
}

TEST(DrawRule, SuppliedCutpointsComeFromInsideTheRangeOrTheWholeSet) {
  struct Case {
    std::set<double> cuts;
    std::vector<rule_t> splits;  // applied at nids 1, 2, 3, ... of the list below
    std::vector<int> split_at;
    int nid;
    std::set<double> possible;
  };
  const std::vector<Case> cases = {
      // Range (2, 4): the only inner cutpoint is 3.
      {{1, 2, 3, 4}, {axis_rule(0, 2), axis_rule(0, 4)}, {1, 3}, 6, {3}},
      // No cutpoint strictly inside (1, 2): either end.
      {{1, 2}, {}, {}, 1, {1, 2}},
      // Range collapsed to [2, 2]: reset to the whole set (1, 3), whose inner cutpoint is 2.
      {{1, 2, 3}, {axis_rule(0, 2), axis_rule(0, 2)}, {1, 2}, 5, {2}},
  };
  for (const Case& c : cases) {
    std::set<double> seen;
    for (int seed = 1; seed <= 40; ++seed) {
      Proposal p(1, 0);
      p.unif_cuts = {0};
      p.cutpoints = {c.cuts};
      for (std::size_t i = 0; i < c.splits.size(); ++i) p.t.birth(c.split_at[i], c.splits[i]);
      std::vector<double> u = uniforms(seed, 4);
      rule_t rule = p.draw(c.nid);
      EXPECT_TRUE(c.possible.count(rule.c)) << rule.c;
      seen.insert(rule.c);
      // Three draws: kind, predictor, candidate.
      EXPECT_EQ(p.rng.uniform(0, 1), u[3]);
    }
    EXPECT_EQ(seen, c.possible);
  }
}

TEST(DrawRule, CutpointOutsideTheSetStops) {
  Proposal p(1, 0);
  p.unif_cuts = {0};
  p.cutpoints = {{1, 2, 3}};
  p.t.birth(1, axis_rule(0, 2.5));
  set_seed(1);
  ConsoleCapture cap;
  EXPECT_STOP(p.draw(2),
              "we should never have a c that is outside the pre-defined set of cutpoints!");
  EXPECT_EQ(cap.text(),
            "[draw_rule]: attempting to select a cutpoint from given set\n"
            "  lower bound is: 1 count in set is 1\n"
            "  upper bound is: 2.5 count in set is 0\n");
}

TEST(DrawRule, MissingContainersEndWithOutOfRange) {
  set_seed(1);
  Proposal cont(1, 0);
  cont.unif_cuts = {0};  // no cutpoint list was supplied
  EXPECT_THROW(cont.draw(1), std::out_of_range);

  Proposal graph(0, 1);
  graph.prob_cat = 1.0;
  graph.cat_levels = {{1, 2, 3}};
  graph.graph_split = {1};  // flagged, but no graph list was supplied
  EXPECT_THROW(graph.draw(1), std::out_of_range);
}

TEST(DrawRule, CategoricalNeedsTheUniformStrictlyBelowProbCat) {
  for (int seed = 1; seed <= 5; ++seed) {
    Proposal p(1, 1);
    p.cat_levels = {{1, 2}};
    std::vector<double> u = uniforms(seed, 1);
    p.prob_cat = u[0];
    EXPECT_FALSE(p.draw(1).is_cat);
    set_seed(seed);
    p.prob_cat = std::nextafter(u[0], 2.0);
    EXPECT_TRUE(p.draw(1).is_cat);
  }
}

TEST(DrawRule, LevelsNarrowedToOneFallBackToTheFullSet) {
  for (int seed = 1; seed <= 20; ++seed) {
    Proposal p(0, 1);
    p.prob_cat = 1.0;
    p.cat_levels = {{1, 2, 3}};
    p.t.birth(1, cat_rule(0, {1}, {2, 3}));
    std::vector<double> u = uniforms(seed, 200);
    // Replay the coin flips over all three levels: kind and predictor draws come first.
    std::size_t used = 2;
    std::set<int> l, r;
    do {
      l.clear();
      r.clear();
      for (int level : {1, 2, 3}) (u[used++] <= 0.5 ? l : r).insert(level);
    } while (l.empty() || r.empty());
    rule_t rule = p.draw(2);
    EXPECT_TRUE(rule.is_cat);
    EXPECT_EQ(rule.v_cat, 0);
    EXPECT_EQ(rule.l_vals, l);
    EXPECT_EQ(rule.r_vals, r);
    EXPECT_EQ(p.rng.uniform(0, 1), u[used]);

    // The right side keeps two levels and splits only those.
    set_seed(seed);
    rule = p.draw(3);
    EXPECT_EQ(rule.l_vals.size(), 1u);
    EXPECT_EQ(rule.r_vals.size(), 1u);
    EXPECT_EQ(rule.l_vals.count(1) + rule.r_vals.count(1), 0u);
  }
}

// A predictor with one level has no split: no rule, and nothing drawn past the choice of it.
TEST(DrawRule, SingleLevelProposesNoRule) {
  Proposal p(0, 1);
  p.prob_cat = 1.0;
  p.cat_levels = {{5}};
  std::vector<double> u = uniforms(3, 3);
  p.wire(p.tpi);
  rule_t rule;
  int nid = 1;
  EXPECT_FALSE(draw_rule(rule, p.t, nid, p.di, p.tpi, p.rng));
  EXPECT_EQ(p.rng.uniform(0, 1), u[2]);
}

TEST(DrawRule, GraphPredictorsSplitAlongTheirGraph) {
  std::set<std::set<int>> left_sides;
  for (int seed = 1; seed <= 40; ++seed) {
    Proposal p(0, 1);
    p.prob_cat = 1.0;
    p.cat_levels = {{1, 2, 3, 4}};
    p.graph_split = {1};
    p.edges = {{E(1, 2), E(2, 3), E(3, 4), E(4, 9)}};
    p.tpi.graph_cut_type = 1;
    set_seed(seed);
    rule_t rule = p.draw(1);
    // Deleting one edge of the path leaves a prefix on the left.
    ASSERT_FALSE(rule.l_vals.empty() || rule.r_vals.empty());
    const int k = static_cast<int>(rule.l_vals.size());
    EXPECT_EQ(*rule.l_vals.rbegin(), k);
    EXPECT_EQ(*rule.r_vals.begin(), k + 1);
    EXPECT_EQ(*rule.r_vals.rbegin(), 4);
    left_sides.insert(rule.l_vals);
  }
  EXPECT_EQ(left_sides.size(), 3u);

  // A flag that is NA, or a flagged predictor with an empty edge list, splits by coin flips.
  for (int flag : {INT_MIN, 1}) {
    Proposal p(0, 1);
    p.prob_cat = 1.0;
    p.cat_levels = {{1, 2}};
    p.graph_split = {flag};
    p.edges = {flag == 1 ? std::vector<edge>() : std::vector<edge>{E(1, 2)}};
    std::vector<double> u = uniforms(4, 100);
    std::size_t used = 2;
    while ((u[used] <= 0.5) == (u[used + 1] <= 0.5)) used += 2;
    rule_t rule = p.draw(1);
    EXPECT_EQ(rule.l_vals, std::set<int>({u[used] <= 0.5 ? 1 : 2}));
    EXPECT_EQ(p.rng.uniform(0, 1), u[used + 2]);
  }
}

TEST(DrawRule, StartsFromAClearedRuleAndChecksItsNode) {
  Proposal p(1, 0);
  p.tpi.prob_cat = &p.prob_cat;
  p.tpi.unif_cuts = p.unif_cuts.data();
  rule_t rule = cat_rule(3, {1}, {2});
  int nid = 1;
  set_seed(1);
  draw_rule(rule, p.t, nid, p.di, p.tpi, p.rng);
  EXPECT_FALSE(rule.is_cat);
  EXPECT_EQ(rule.v_cat, 0);
  EXPECT_TRUE(rule.l_vals.empty() && rule.r_vals.empty());

  {
    ConsoleCapture cap;
    EXPECT_STOP(p.draw(7), "[draw_cont_rule]: node to be split is not in the tree!");
    EXPECT_EQ(cap.text(), "[draw_cont_rule]: no node with id 7 in the tree\n");
  }
  Proposal none(0, 0);
  EXPECT_STOP(none.draw(1), "[draw_cont_rule]: no continuous predictors to split on!");
  none.prob_cat = 1.0;
  EXPECT_STOP(none.draw(1), "[draw_cat_rule]: no categorical predictors to split on!");
}
