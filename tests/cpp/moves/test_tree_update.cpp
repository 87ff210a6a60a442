// Tree moves: the ratio terms, the effects of each outcome, the draw order and bad input.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <vector>

#include "fixtures.h"
#include "leaves/leaf_draws.h"
#include "leaves/suff_stat.h"
#include "model/tree.h"
#include "moves/tree_update.h"
#include "r_harness.h"

namespace {

// Three continuous and two categorical predictors, one smooth input, one basis function.
class TreeMoves : public ::testing::Test, protected prior_storage {
 protected:
  static constexpr int kP_cont = 3;
  static constexpr int kP_cat = 2;
  static constexpr int kN = 6;
  static constexpr int kN_test = 3;

  std::vector<double> x_cont, z, residual, x_cont_test, z_test;
  std::vector<int> x_cat, x_cat_test;
  data_info train{}, test{};
  tree_prior_info tpi;

  std::vector<rho_counts> sampled_rhos = std::vector<rho_counts>(1);
  int n_rho = 0;
  rule_diag_t rule_diag{};
  double sigma = 1.0;
  int nid = -1, accepted = -1, move = -1;

  tree t;
  suff_stat_map ss_train, ss_test;

  void SetUp() override {
    for (int i = 0; i < kN; ++i) {
      for (int j = 0; j < kP_cont; ++j) x_cont.push_back(-0.9 + 0.31 * i + 0.1 * j);
      for (int j = 0; j < kP_cat; ++j) x_cat.push_back(1 + (i + j) % 3);
      z.push_back(0.2 * i - 0.5);
      residual.push_back(std::sin(1.0 + i));
    }
    for (int i = 0; i < kN_test; ++i) {
      for (int j = 0; j < kP_cont; ++j) x_cont_test.push_back(0.7 - 0.5 * i + 0.05 * j);
      for (int j = 0; j < kP_cat; ++j) x_cat_test.push_back(3 - (i + j) % 3);
      z_test.push_back(0.3 * i);
    }
    train = {kN,           kP_cont,  kP_cat,         1, kP_cont + kP_cat, x_cont.data(),
             x_cat.data(), z.data(), residual.data()};
    test = {kN_test,           kP_cont,       kP_cat, 1, kP_cont + kP_cat, x_cont_test.data(),
            x_cat_test.data(), z_test.data(), nullptr};

    unif_cuts = {1, 1, 1};
    cat_levels = {{1, 2, 3}, {1, 2, 3}};
    edges.resize(kP_cat);
    graph_split = {0, 0};
    var_count.assign(kP_cont + kP_cat, 0);
    rho_option = 1;
    rho_fixed = {0.8};
    wire(tpi);
    tpi.intercept_option = 0;
    tpi.D = 1;
    set_beta_prior(tpi, arma::zeros<arma::vec>(1), arma::eye<arma::mat>(1, 1));
    set_leaf(&t, 0.3);
    refresh_maps();
  }

  void set_leaf(tree* node, double b) {
    node->leaf.b = arma::vec{b};
    node->leaf.w = arma::mat(1, 1, arma::fill::value(0.7));
    node->leaf.beta = arma::vec{0.0};
    node->leaf.rho = arma::vec{1.0 + b};
    node->leaf.activation_option = activation;
    node->leaf.intercept_option = 0;
  }

  // Splits node id on continuous predictor 0 at c and gives both children distinct models.
  void split(int id, double c) {
    t.birth(id, axis_rule(0, c));
    set_leaf(t.get_ptr(2 * id), 0.1 * id);
    set_leaf(t.get_ptr(2 * id + 1), 0.1 * id + 0.05);
    refresh_maps();
  }

  void refresh_maps() {
    tree_traversal(ss_train, t, train);
    tree_traversal(ss_test, t, test);
    fresh_registry(sampled_rhos, n_rho);
  }

  // The registry of exactly this tree's leaves, as a fit keeps it for the whole ensemble.
  void fresh_registry(std::vector<rho_counts>& reg, int& n) {
    reg.assign(1, {});
    n = 0;
    std::vector<tree*> bots;
    t.get_bots(bots);
    for (tree* b : bots) add_rho(reg, b->leaf.rho, n, train);
  }

  void expect_registry_counts_leaves() {
    std::vector<rho_counts> reg;
    int n = 0;
    fresh_registry(reg, n);
    EXPECT_EQ(sampled_rhos, reg);
    EXPECT_EQ(n_rho, n);
  }

  // Maps kept by the moves must equal a fresh routing through the tree.
  void expect_maps_in_step() {
    suff_stat_map fresh_train, fresh_test;
    tree_traversal(fresh_train, t, train);
    tree_traversal(fresh_test, t, test);
    EXPECT_EQ(ss_train, fresh_train);
    EXPECT_EQ(ss_test, fresh_test);
  }

  // After a prune the merged entry is not sorted, so compare keys and the partition only.
  void expect_keys_are_leaves() {
    const std::vector<int> ids = leaf_ids();
    for (const auto* ss : {&ss_train, &ss_test}) {
      std::vector<int> keys, obs;
      for (const auto& e : *ss) {
        keys.push_back(e.first);
        obs.insert(obs.end(), e.second.begin(), e.second.end());
      }
      EXPECT_EQ(keys, ids);
      std::sort(obs.begin(), obs.end());
      std::vector<int> all(ss == &ss_train ? kN : kN_test);
      std::iota(all.begin(), all.end(), 0);
      EXPECT_EQ(obs, all);
    }
  }

  std::vector<int> leaf_ids() {
    std::vector<tree*> bots;
    t.get_bots(bots);
    std::vector<int> ids;
    for (tree* b : bots) ids.push_back(b->get_nid());
    return ids;
  }

  // Tree prior that always accepts a grow at the root (p(0) = 1) and rejects its prune, or the
  // reverse (p = 0 everywhere).
  void favour_grow() { set_split_prior(tpi, 1.0, 60.0); }
  void favour_prune() { set_split_prior(tpi, 0.0, 2.0); }

  void grow() {
    grow_tree(t, ss_train, ss_test, sampled_rhos, n_rho, nid, accepted, rule_diag, sigma, train,
              test, tpi, gen);
  }
  void prune() {
    prune_tree(t, ss_train, ss_test, sampled_rhos, n_rho, nid, accepted, sigma, train, test, tpi,
               gen);
  }
  void change() { change_tree(t, ss_train, sampled_rhos, n_rho, accepted, sigma, train, tpi, gen); }
  void update() {
    update_tree(t, ss_train, ss_test, sampled_rhos, n_rho, nid, accepted, move, rule_diag, sigma,
                train, test, tpi, gen);
  }

  RNG gen;
};

void expect_vec_eq(const arma::vec& a, const arma::vec& b) {
  ASSERT_EQ(a.n_elem, b.n_elem);
  for (arma::uword k = 0; k < a.n_elem; ++k) EXPECT_EQ(a[k], b[k]);
}

void expect_rule_diag(const rule_diag_t& d, std::vector<int> want) {
  EXPECT_EQ((std::vector<int>{d.aa_proposed, d.aa_rejected, d.cat_proposed, d.cat_rejected,
                              d.obl_proposed, d.obl_rejected}),
            want);
}

TEST_F(TreeMoves, WorkedProposalAndPriorTerms) {
  set_split_prior(tpi, 0.95, 2.0);
  EXPECT_NEAR(log_prior_grow(tpi, 0), 2.40213344, 1e-8);
  EXPECT_NEAR(log_prior_prune(tpi, 0), -2.40213344, 1e-8);
  // Every depth a move can meet has its terms, a prune the exact reverse of a grow; past the
  // depth limit there are none.
  for (int d = 0; d < max_tree_depth; ++d) {
    const double p = 0.95 / std::pow(d + 1.0, 2.0), q = 0.95 / std::pow(d + 2.0, 2.0);
    EXPECT_EQ(split_prob(tpi, d), p);
    EXPECT_NEAR(log_prior_grow(tpi, d), std::log(p * (1 - q) * (1 - q) / (1 - p)), 1e-12);
    EXPECT_NEAR(log_prior_prune(tpi, d), -log_prior_grow(tpi, d), 1e-12);
  }
  EXPECT_STOP(log_prior_grow(tpi, max_tree_depth),
              "[log_prior_grow]: no tree-prior term for depth 30!");
  EXPECT_STOP(log_prior_prune(tpi, -1), "[log_prior_prune]: no tree-prior term for depth -1!");

  const double pg = 0.5;
  for (double pb : {1.0, 0.5}) {
    SCOPED_TRACE(testing::Message() << "prob_bd " << pb);
    t.to_null();
    set_leaf(&t, 0.3);
    refresh_maps();
    // Single leaf: the grow is forced, its reverse prune is taken with pb (1 - pg); the prune
    // of the resulting three-node tree is its exact reverse.
    EXPECT_NEAR(log_proposal_grow(t, t, 1, pb, pg), std::log(pb * 0.5), 1e-12);
    split(1, 0.0);
    EXPECT_NEAR(log_proposal_prune(t, t, pb, pg), -std::log(pb * 0.5), 1e-12);
    // Below the root pb weighs both directions and cancels. Leaves 2 and 3: growing 3 keeps
    // one nog.
    EXPECT_NEAR(log_proposal_grow(t, *t.get_ptr(3), 2, pb, pg), std::log(2.0), 1e-12);
    // Leaves 2, 6, 7 with node 3 the only nog.
    split(3, 0.5);
    EXPECT_NEAR(log_proposal_grow(t, *t.get_ptr(2), 3, pb, pg), std::log(1.5), 1e-12);
    EXPECT_NEAR(log_proposal_grow(t, *t.get_ptr(6), 3, pb, pg), std::log(3.0), 1e-12);
    EXPECT_NEAR(log_proposal_prune(t, *t.get_ptr(3), pb, pg), -std::log(2.0), 1e-12);
  }
}

// Effects of a grow at the root by outcome and length-scale option.
TEST_F(TreeMoves, GrowEffectsTable) {
  struct Case {
    bool accept;
    int rho_option;
  };
  const Case cases[] = {{true, 1}, {false, 1}, {true, 0}, {false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "accept " << c.accept << " rho " << c.rho_option);
    t.to_null();
    set_leaf(&t, 0.3);
    refresh_maps();
    const suff_stat_map train_before = ss_train, test_before = ss_test;
    const std::vector<rho_counts> registry_before = sampled_rhos;
    std::fill(var_count.begin(), var_count.end(), 0);
    split_count = 0;
    rule_diag = rule_diag_t{};
    rho_option = c.rho_option;
    if (c.accept)
      favour_grow();
    else
      favour_prune();

    set_seed(11);
    grow();

    EXPECT_EQ(nid, 1);
    EXPECT_EQ(accepted, c.accept ? 1 : 0);
    if (c.rho_option == 0) {
      EXPECT_EQ(sampled_rhos, registry_before);
      EXPECT_EQ(n_rho, 1);
    } else {
      expect_registry_counts_leaves();
    }
    if (c.accept) {
      EXPECT_EQ(leaf_ids(), (std::vector<int>{2, 3}));
      expect_maps_in_step();
      EXPECT_EQ(split_count, 1);
      EXPECT_EQ(var_count.at(t.rule.phi.begin()->first), 1);
      EXPECT_EQ(std::accumulate(var_count.begin(), var_count.end(), 0), 1);
      expect_rule_diag(rule_diag, {1, 0, 0, 0, 0, 0});
      for (tree* child : {t.left, t.right}) {
        EXPECT_EQ(child->leaf.activation_option, activation);
        EXPECT_EQ(child->leaf.b.n_elem, 1u);
        EXPECT_EQ(child->leaf.w.n_rows, 1u);
      }
      if (c.rho_option == 0) expect_vec_eq(t.left->leaf.rho, arma::vec(rho_fixed));
    } else {
      EXPECT_EQ(t.get_treesize(), 1);
      EXPECT_EQ(ss_train, train_before);
      EXPECT_EQ(ss_test, test_before);
      expect_vec_eq(t.leaf.b, arma::vec{0.3});
      EXPECT_EQ(split_count, 0);
      EXPECT_EQ(std::accumulate(var_count.begin(), var_count.end(), 0), 0);
      expect_rule_diag(rule_diag, {1, 1, 0, 0, 0, 0});
    }
  }
}

TEST_F(TreeMoves, PruneAcceptedMergesChildren) {
  split(1, 0.0);
  split_count = 1;
  var_count[0] = 1;
  const std::vector<int> obs_left = ss_train.at(2), obs_right = ss_train.at(3);
  favour_prune();

  set_seed(5);
  prune();

  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(nid, 1);
  EXPECT_EQ(t.get_treesize(), 1);
  std::vector<int> merged = obs_left;
  merged.insert(merged.end(), obs_right.begin(), obs_right.end());
  EXPECT_EQ(ss_train, (suff_stat_map{{1, merged}}));
  expect_keys_are_leaves();
  EXPECT_EQ(split_count, 0);
  EXPECT_EQ(var_count[0], 0);
  expect_rule_diag(rule_diag, {0, 0, 0, 0, 0, 0});
  expect_registry_counts_leaves();
}

TEST_F(TreeMoves, PruneRejectedChangesNothing) {
  split(1, 0.0);
  split(3, 0.5);
  split_count = 2;
  const suff_stat_map train_before = ss_train, test_before = ss_test;
  // Node 3 (depth 1) is the only nog; split probability p(1) = 1 makes Tp -inf.
  set_split_prior(tpi, 2.0, 1.0);

  set_seed(5);
  prune();

  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(nid, 3);
  EXPECT_EQ(leaf_ids(), (std::vector<int>{2, 6, 7}));
  EXPECT_EQ(ss_train, train_before);
  EXPECT_EQ(ss_test, test_before);
  EXPECT_EQ(split_count, 2);
  expect_registry_counts_leaves();
}

TEST_F(TreeMoves, CategoricalGrowThenPruneCountsPredictor) {
  prob_cat = 1.0;
  favour_grow();
  set_seed(3);
  grow();
  ASSERT_EQ(accepted, 1);
  ASSERT_TRUE(t.rule.is_cat);
  const int v = kP_cont + t.rule.v_cat;
  EXPECT_EQ(var_count.at(v), 1);
  EXPECT_EQ(std::accumulate(var_count.begin(), var_count.end(), 0), 1);
  EXPECT_EQ(split_count, 1);
  expect_rule_diag(rule_diag, {0, 0, 1, 0, 0, 0});
  expect_maps_in_step();

  favour_prune();
  prune();
  ASSERT_EQ(accepted, 1);
  EXPECT_EQ(var_count.at(v), 0);
  EXPECT_EQ(split_count, 0);
  expect_rule_diag(rule_diag, {0, 0, 1, 0, 0, 0});
  expect_keys_are_leaves();
}

TEST_F(TreeMoves, PruneOfObliqueRuleLeavesVarCount) {
  rule_t rule;
  rule.phi = {{0, 0.6}, {2, 0.8}};
  rule.c = 0.1;
  t.birth(1, rule);
  set_leaf(t.left, 0.2);
  set_leaf(t.right, 0.4);
  refresh_maps();
  split_count = 1;
  favour_prune();
  set_seed(2);
  prune();
  ASSERT_EQ(accepted, 1);
  EXPECT_EQ(split_count, 0);
  EXPECT_EQ(std::accumulate(var_count.begin(), var_count.end(), 0), 0);
}

TEST_F(TreeMoves, ChangeEffects) {
  // A constant basis makes every model fit alike (ratio 0, always accepted); a NaN residual
  // makes the ratio NaN (always rejected).
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "rejected");
    activation = 8;
    t.to_null();
    set_leaf(&t, 0.3);
    split(1, 0.0);
    split(3, 0.5);
    residual[0] = accept ? 0.5 : NAN;
    const suff_stat_map train_before = ss_train;
    std::vector<arma::vec> old_rhos, old_bs;
    for (int id : leaf_ids()) {
      old_rhos.push_back(t.get_ptr(id)->leaf.rho);
      old_bs.push_back(t.get_ptr(id)->leaf.b);
    }

    set_seed(8);
    change();

    EXPECT_EQ(accepted, accept ? 1 : 0);
    EXPECT_EQ(ss_train, train_before);
    EXPECT_EQ(split_count, 0);
    expect_rule_diag(rule_diag, {0, 0, 0, 0, 0, 0});
    const std::vector<int> ids = leaf_ids();
    expect_registry_counts_leaves();
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const leaf_ft& leaf = t.get_ptr(ids[k])->leaf;
      if (accept) {
        EXPECT_NE(leaf.b[0], old_bs[k][0]);
      } else {
        expect_vec_eq(leaf.b, old_bs[k]);
        expect_vec_eq(leaf.rho, old_rhos[k]);
      }
    }
  }
}

TEST_F(TreeMoves, NanRatioGrowIsRejectedAndCounted) {
  residual[2] = NAN;
  favour_grow();
  set_seed(4);
  grow();
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(t.get_treesize(), 1);
  expect_rule_diag(rule_diag, {1, 1, 0, 0, 0, 0});
}

// update_tree on a single leaf: U1, U2, the leaf's uniform, draw_rule's kind, variable and
// cutpoint uniforms, the left model (b, rho, w), the right model, the log-uniform, then one
// normal per leaf for the coefficients; R's own generator must give the same values.
TEST_F(TreeMoves, UpdateTreeDrawOrderOnSingleLeaf) {
  tpi.prob_bd = 0.1;  // a single leaf grows whatever the move probabilities are
  tpi.prob_b = 0.0;
  rho_alpha = 1e12;  // both children take new length scales, none from the urn
  favour_grow();
  set_seed(42);
  update();
  const double next_cpp = gen.uniform(0.0, 1.0);
  ASSERT_EQ(move, 1);
  ASSERT_EQ(accepted, 1);

  set_seed(42);
  // Rule: kind uniform, variable uniform, cutpoint uniform on (-1, 1). Models: b uniform on
  // (0, 2 pi), the new-value uniform, a gamma(1.5, scale 1.5) length scale, one normal for w.
  const Rcpp::NumericVector d(
      r_eval("c(runif(3), runif(2), runif(1, -1, 1),"
             "  runif(1, 0, 2 * pi), runif(1), rgamma(1, 1.5) * 1.5, rnorm(1),"
             "  runif(1, 0, 2 * pi), runif(1), rgamma(1, 1.5) * 1.5, rnorm(1),"
             "  -rexp(1), rnorm(2), runif(1))"));
  enum { kVar = 4, kCut, kLeft, kRight = kLeft + 4, kNext = kRight + 7 };
  EXPECT_EQ(t.rule.phi.begin()->first, static_cast<int>(std::floor(d[kVar] * kP_cont)));
  EXPECT_EQ(t.rule.c, d[kCut]);
  for (int side : {kLeft, kRight}) {
    const leaf_ft& leaf = (side == kLeft ? t.left : t.right)->leaf;
    EXPECT_EQ(leaf.b[0], d[side]);
    EXPECT_EQ(leaf.rho[0], d[side + 2]);
    EXPECT_DOUBLE_EQ(leaf.w(0, 0), d[side + 3] / d[side + 2]);
  }
  EXPECT_EQ(next_cpp, d[kNext]);
}

TEST_F(TreeMoves, UpdateTreeChangeKeepsNid) {
  split(1, 0.0);
  tpi.prob_bd = 0.0;
  nid = 42;
  set_seed(9);
  update();
  EXPECT_EQ(move, 3);
  EXPECT_EQ(nid, 42);
  EXPECT_EQ(leaf_ids(), (std::vector<int>{2, 3}));
}

TEST_F(TreeMoves, BadInputStopsCleanly) {
  favour_grow();
  set_seed(1);
  {
    suff_stat_map empty;
    EXPECT_STOP(grow_tree(t, empty, ss_test, sampled_rhos, n_rho, nid, accepted, rule_diag, sigma,
                          train, test, tpi, gen),
                "[grow_tree]: training sufficient stat map has no leaves!");
  }
  {
    suff_stat_map stray = {{5, {}}};
    EXPECT_STOP(grow_tree(t, stray, ss_test, sampled_rhos, n_rho, nid, accepted, rule_diag, sigma,
                          train, test, tpi, gen),
                "[grow_tree]: leaf of the sufficient stat map is not in the tree!");
    EXPECT_STOP(change_tree(t, stray, sampled_rhos, n_rho, accepted, sigma, train, tpi, gen),
                "[change_tree]: leaf of the sufficient stat map is not in the tree!");
  }
  EXPECT_STOP(prune(), "[prune_tree]: tree has no node whose children are both leaves!");

  // A split count vector too short for the predictor of the accepted rule.
  train.p_cont = test.p_cont = 1;
  var_count.clear();
  EXPECT_STOP(grow(), "vector::_M_range_check: __n (which is 0) >= this->size() (which is 0)");
}

TEST_F(TreeMoves, GrowRefusesLeafAtIdLimit) {
  // A chain of left children down to depth 30, whose children's ids would overflow int.
  rule_t rule;
  rule.phi[0] = 1.0;
  tree* node = &t;
  for (int d = 0; d < 30; ++d) {
    t.birth(node->get_nid(), rule);
    node = node->left;
  }
  suff_stat_map deepest = {{node->get_nid(), {}}};
  set_seed(1);
  EXPECT_STOP(grow_tree(t, deepest, ss_test, sampled_rhos, n_rho, nid, accepted, rule_diag, sigma,
                        train, test, tpi, gen),
              "[grow_tree]: cannot split a leaf at depth 30 or more!");
}

}  // namespace
