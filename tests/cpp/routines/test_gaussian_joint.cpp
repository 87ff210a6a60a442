// The whole Gaussian update samples its posterior: alternating a draw of the outcome from the
// model given the current parameters with one sampler iteration keeps the parameters' marginal
// at the prior, and the pair of parameters and outcome a draw of the model.
#include <RcppArmadillo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "chain_summary.h"
#include "r_harness.h"
#include "routines/fit_driver.h"
#include "routines/gaussian_fit.h"

namespace {

constexpr int kN = 6;
constexpr double kNu = 4.0, kLambda = 0.3;
constexpr double kBetaSd = 0.5, kBetaMean0 = 0.3;
constexpr double kRhoFixed = 0.8, kRhoAlpha = 1.0, kRhoNu = 6.0, kRhoLambda = 0.5;

// The tree prior matters for what prob_bd weighs: with alpha 0.95 and beta 2 the prune back to
// a single leaf is seldom accepted, so its ratio decides how often trees are single leaves;
// with alpha 0.6 and beta 1 the grow from a single leaf is the one so decided.
struct joint_case {
  const char* name;
  int activation, D, intercept, rho_option, M;
  double prob_change;
  double alpha, beta;
};

// Draws of one scalar whose prior distribution function F is known, through U = F(x): the
// fraction of draws below each quartile must be that quartile.
struct pit {
  std::string name;
  std::vector<chain_mean> below;
  pit(std::string what, int draws) : name(std::move(what)), below(3, chain_mean(draws)) {}
  void add(double u) {
    for (int q = 0; q < 3; ++q) below[q].add(u <= 0.25 * (q + 1) ? 1.0 : 0.0);
  }
  void expect_uniform() const {
    for (int q = 0; q < 3; ++q)
      expect_chain_mean(below[q], 0.25 * (q + 1),
                        name + " below its " + std::to_string(25 * (q + 1)) + "% quantile");
  }
};

// P(a tree has 1, 2 or 3 leaves) under the tree prior, where a node at depth d splits with
// probability alpha / (1 + d)^beta: the leaf counts of a node's subtree at depth d are 1 with
// probability 1 - p(d), else the sum of two independent subtrees at depth d + 1.
std::vector<double> leaf_count_prior(double alpha, double beta) {
  const int depth_max = 4;  // three leaves never reach deeper than depth 2
  std::vector<std::vector<double>> q(depth_max + 1, std::vector<double>(4, 0.0));
  q[depth_max][1] = 1.0;
  for (int d = depth_max - 1; d >= 0; --d) {
    const double p = alpha / std::pow(1.0 + d, beta);
    q[d][1] = 1.0 - p;
    for (int k = 2; k <= 3; ++k)
      for (int j = 1; j < k; ++j) q[d][k] += p * q[d + 1][j] * q[d + 1][k - j];
  }
  return {q[0][1], q[0][2], q[0][3]};
}

// E[number of distinct values | L leaves] under the Polya urn with concentration a.
double expected_distinct(int L, double a) {
  double e = 0.0;
  for (int i = 0; i < L; ++i) e += a / (a + i);
  return e;
}

fit_args make_args(const joint_case& c, int total_iter) {
  fit_args a{};
  r_eval("set.seed(5); xc <- matrix(runif(" + std::to_string(kN) +
         ", -1, 1), 1); zz <- matrix(runif(" + std::to_string(kN) + ", -1, 1), 1)");
  a.Y_train = Rcpp::NumericVector(kN);  // never read after set-up: the test draws the outcome
  a.X_cont_train = Rcpp::NumericMatrix(r_eval("xc"));
  a.X_cat_train = Rcpp::IntegerMatrix(1, 1);
  a.Z_mat_train = Rcpp::NumericMatrix(r_eval("zz"));
  a.X_cont_test = Rcpp::NumericMatrix(1, 1);
  a.X_cat_test = Rcpp::IntegerMatrix(1, 1);
  a.Z_mat_test = Rcpp::NumericMatrix(1, 1);
  a.unif_cuts = Rcpp::LogicalVector::create(true);
  a.cutpoints_list = R_NilValue;
  a.cat_levels_list = R_NilValue;
  a.edge_mat_list = R_NilValue;
  a.graph_split = Rcpp::LogicalVector::create(false);
  a.prob_change = c.prob_change;
  a.beta_mean = Rcpp::NumericVector::create(kBetaMean0);
  a.beta_sd = kBetaSd;
  a.alpha = c.alpha;
  a.beta = c.beta;
  a.activation_option = c.activation;
  a.intercept_option = c.intercept;
  a.omega_option = 0;
  a.D = c.D;
  a.rho_option = c.rho_option;
  a.rho_fixed = Rcpp::NumericVector::create(kRhoFixed);
  a.rho_alpha = kRhoAlpha;
  a.rho_nu = kRhoNu;
  a.rho_lambda = kRhoLambda;
  a.M = c.M;
  // One saved draw at the end: every iteration the test runs has its row in the outputs.
  a.nd = 1;
  a.burn = total_iter - 1;
  a.thin = 1;
  a.print_every = 100;
  return a;
}

// The leaf that observation 0 reaches in tree m.
tree* leaf_of_first(ensemble_state& ens, int m) {
  for (const auto& entry : ens.ss_train[m])
    if (std::find(entry.second.begin(), entry.second.end(), 0) != entry.second.end())
      return ens.trees[m].get_ptr(entry.first);
  return nullptr;
}

class GaussianJoint : public ::testing::TestWithParam<joint_case> {};

TEST_P(GaussianJoint, DrawsStayDrawsOfTheModel) {
  const joint_case& c = GetParam();
  const int burn = 2000, draws = 150000;
  const int k = c.intercept + c.D;

  const fit_args args = make_args(c, burn + draws);
  set_seed(17);
  fit_state st(args, "Korvanith_fit");
  const outcome_steps steps = gaussian_steps(kNu, kLambda);
  set_up_fit(st, steps, 1.0);

  pit sigma_pit("sigma^2", draws), beta_first("first coefficient", draws),
      beta_last("last coefficient", draws), b_pit("b", draws), w_pit("w rho", draws),
      rho_pit("rho", draws), sse_pit("SSE / sigma^2", draws);
  std::vector<chain_mean> leaves(3, chain_mean(draws));
  chain_mean distinct_excess(draws);

  // The set-up's start (single leaves, zero coefficients, sigma0) is not a prior draw: burn in.
  for (int iter = 0; iter < burn + draws; ++iter) {
    // y = fit + sigma e; the loop reads the outcome only through the residual y - allfit.
    for (int i = 0; i < kN; ++i) st.ens.residual[i] = st.ens.sigma * st.rng.normal(0.0, 1.0);
    run_iteration(st, steps, iter);
    if (iter < burn) continue;

    // sigma^2 ~ nu lambda / chi^2_nu, so nu lambda / sigma^2 is chi-square.
    sigma_pit.add(R::pchisq(kNu * kLambda / (st.ens.sigma * st.ens.sigma), kNu, 0, 0));
    // The new parameters with the outcome they were drawn against are again a draw of the
    // model, so (y - fit) / sigma is standard normal: this sees a wrong posterior that the
    // marginals alone may not.
    double sse = 0.0;
    for (double r : st.ens.residual) sse += r * r;
    sse_pit.add(R::pchisq(sse / (st.ens.sigma * st.ens.sigma), kN, 1, 0));
    const int n_leaves = st.ens.trees[0].get_nbots();
    for (int L = 1; L <= 3; ++L) leaves[L - 1].add(n_leaves == L ? 1.0 : 0.0);

    const leaf_ft& leaf = leaf_of_first(st.ens, 0)->leaf;
    // Coefficient prior N(beta_mean, beta_sd^2), beta_mean padded with zeros.
    beta_first.add(R::pnorm(leaf.beta[0], kBetaMean0, kBetaSd, 1, 0));
    beta_last.add(R::pnorm(leaf.beta[k - 1], k == 1 ? kBetaMean0 : 0.0, kBetaSd, 1, 0));
    if (c.activation == 1) {
      // b ~ U(0, 2 pi); each w entry is a standard normal divided by rho.
      b_pit.add(leaf.b[0] / (2.0 * M_PI));
      w_pit.add(R::pnorm(leaf.w(0, 0) * leaf.rho[0], 0.0, 1.0, 1, 0));
    }
    if (c.rho_option == 1) {
      rho_pit.add(R::pgamma(leaf.rho[0], kRhoNu * 0.5, kRhoLambda * kRhoNu * 0.5, 1, 0));
      int total_leaves = 0;
      for (tree& t : st.ens.trees) total_leaves += t.get_nbots();
      ASSERT_EQ(st.rhos.n_rho, total_leaves);
      distinct_excess.add(static_cast<double>(st.rhos.sampled[0].size()) -
                          expected_distinct(total_leaves, kRhoAlpha));
    }
  }

  sigma_pit.expect_uniform();
  sse_pit.expect_uniform();
  const std::vector<double> prior = leaf_count_prior(c.alpha, c.beta);
  for (int L = 1; L <= 3; ++L)
    expect_chain_mean(leaves[L - 1], prior[L - 1], "tree 0 with " + std::to_string(L) + " leaves");
  beta_first.expect_uniform();
  if (k > 1) beta_last.expect_uniform();
  if (c.activation == 1) {
    b_pit.expect_uniform();
    w_pit.expect_uniform();
  }
  if (c.rho_option == 1) {
    rho_pit.expect_uniform();
    expect_chain_mean(distinct_excess, 0.0, "distinct rho values beyond their expectation");
  }
}

// Names the case in test listings instead of its bytes.
void PrintTo(const joint_case& c, std::ostream* os) { *os << c.name; }

const joint_case kJointCases[] = {
    {"ConstantLeaves", 8, 1, 0, 0, 2, 0.5, 0.95, 2.0},
    {"RandomFeaturesFixedRho", 1, 1, 1, 0, 1, 0.4, 0.6, 1.0},
    {"RandomFeaturesUrnRho", 1, 2, 1, 1, 2, 0.4, 0.6, 1.0},
};

INSTANTIATE_TEST_SUITE_P(Fit, GaussianJoint, ::testing::ValuesIn(kJointCases),
                         [](const testing::TestParamInfo<joint_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
