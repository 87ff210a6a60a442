// Defaults of the prior record, and that it never owns what its pointers lead to.
#include <vector>

#include "model/records.h"
#include "model/tree.h"
#include "r_harness.h"

// Default construction sets every scalar listed here, leaves every pointer field null and leaves
// the Armadillo members empty. beta_cov_det starts at 1, not 0.
TEST(Records, PriorDefaults) {
  const tree_prior_info tpi;
  EXPECT_EQ(tpi.alpha, 0.95);
  EXPECT_EQ(tpi.beta, 2.0);
  EXPECT_EQ(tpi.prob_bd, 1.0);
  EXPECT_EQ(tpi.prob_b, 0.5);
  EXPECT_EQ(tpi.graph_cut_type, 0);
  EXPECT_FALSE(tpi.rule_diag);
  EXPECT_EQ(tpi.spare_word, 0u);
  EXPECT_EQ(tpi.intercept_option, 0);
  EXPECT_EQ(tpi.D, 0);
  // Casting all twenty pointer fields to const void* lets one loop check them. The index streamed
  // on failure names the field by its place in this list.
  const std::vector<const void*> pointers = {tpi.prob_cat,
                                             tpi.aux_real,
                                             tpi.theta,
                                             tpi.var_count,
                                             tpi.split_count,
                                             tpi.unif_cuts,
                                             tpi.cutpoints,
                                             tpi.cat_levels,
                                             tpi.edges,
                                             tpi.K,
                                             tpi.graph_split,
                                             tpi.aux_int,
                                             tpi.sampled_rhos,
                                             tpi.rho_option,
                                             tpi.rho_fixed,
                                             tpi.rho_alpha,
                                             tpi.rho_nu,
                                             tpi.rho_lambda,
                                             tpi.activation_option,
                                             tpi.omega_option};
  for (std::size_t i = 0; i < pointers.size(); ++i) EXPECT_EQ(pointers[i], nullptr) << i;
  EXPECT_EQ(tpi.beta_mean.n_elem, 0u);
  EXPECT_EQ(tpi.beta_cov.n_rows, 0u);
  EXPECT_EQ(tpi.beta_cov.n_cols, 0u);
  EXPECT_EQ(tpi.beta_cov_inv.n_rows, 0u);
  EXPECT_EQ(tpi.beta_cov_inv.n_cols, 0u);
  EXPECT_EQ(tpi.beta_cov_det, 1.0);
  EXPECT_EQ(tpi.beta_mean_quad, 0.0);
}

// The prior holds pointers into locals declared outside its scope and goes out of scope before the
// checks. The locals must still hold their values afterwards. The two writes through the pointers
// land on the caller's objects: var_count[2] goes from 3 to 4 and split_count from 4 to 5.
TEST(Records, DestroyingThePriorLeavesItsTargets) {
  std::vector<int> var_count = {1, 2, 3};
  int split_count = 4;
  std::vector<std::set<double>> cutpoints = {{0.5}};
  std::vector<double> rho_fixed = {1.0};
  int activation = 2;
  {
    tree_prior_info tpi;
    tpi.var_count = &var_count;
    tpi.split_count = &split_count;
    tpi.cutpoints = &cutpoints;
    tpi.rho_fixed = &rho_fixed;
    tpi.activation_option = &activation;
    tpi.beta_mean = arma::ones<arma::vec>(3);
    (*tpi.var_count)[2] += 1;  // the sampler's only writes go through these two
    *tpi.split_count += 1;
  }
  EXPECT_EQ(var_count, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(split_count, 5);
  EXPECT_EQ(cutpoints.size(), 1u);
  EXPECT_EQ(rho_fixed[0], 1.0);
  EXPECT_EQ(activation, 2);
}

// The data record has no categorical inputs, so x_cat is null. The root is split on a categorical
// rule. get_bn must give null and write its line instead of reading categorical values.
TEST(Records, DataWithoutCategoricalInputsCannotRouteCategoricalRules) {
  std::vector<double> x_cont = {0.1, 0.2, 0.3, 0.4};
  const data_info di = {2, 2, 0, 0, 2, x_cont.data(), nullptr, nullptr, nullptr};
  tree t;
  rule_t r;
  r.is_cat = true;
  r.l_vals = {1};
  r.r_vals = {2};
  t.birth(1, r);
  ConsoleCapture cap;
  // The continuous inputs are passed from p_cont values past their start; the categorical pointer
  // passed is null.
  EXPECT_EQ(t.get_bn(di.x_cont + di.p_cont, di.x_cat), nullptr);
  EXPECT_EQ(cap.text(),
            "[get_bn]: encountered categorical decision rule but no categorical predictors "
            "were supplied!\n");
  // Aggregate order puts sink second: the edge {1, 2, 1.0} has sink 2.
  const edge e = {1, 2, 1.0};
  EXPECT_EQ(e.sink, 2);
}
