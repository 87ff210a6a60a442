// Hand-built data sets, rules and prior records shared by the model, sampler and routine tests.
#pragma once

#include <RcppArmadillo.h>

#include <cmath>

#include <map>
#include <set>
#include <vector>

#include "model/records.h"
#include "model/tree.h"

// Scalar form of each activation that uses the affine map (NaN for the others).
inline double activation_formula(int option, double z) {
  switch (option) {
    case 1:
      return std::cos(z) * 1.4142135623730951;
    case 2:
      return std::tanh(z);
    case 3:
      return 1.0 / (1.0 - std::exp(-z));
    case 5:
      return z > 0.0 ? z : 0.0;
    case 6:
      return z / (1.0 - std::exp(-z));
    case 7:
      return std::sin(z) / z;
  }
  return NAN;
}

// Owns the storage that a data_info points into.
struct test_data {
  std::vector<double> x_cont, z, residuals;
  std::vector<int> x_cat;
  data_info di;

  test_data(int n, int p_cont, int p_cat, int p_smooth) {
    x_cont.assign(static_cast<std::size_t>(n) * p_cont, 0.0);
    x_cat.assign(static_cast<std::size_t>(n) * p_cat, 0);
    z.assign(static_cast<std::size_t>(n) * p_smooth, 0.0);
    residuals.assign(n, 0.0);
    di.n = n;
    di.p_cont = p_cont;
    di.p_cat = p_cat;
    di.p_smooth = p_smooth;
    di.p = p_cont + p_cat;
    di.x_cont = p_cont > 0 ? x_cont.data() : nullptr;
    di.x_cat = p_cat > 0 ? x_cat.data() : nullptr;
    di.z = p_smooth > 0 ? z.data() : nullptr;
    di.residuals = residuals.data();
  }
  test_data(const test_data&) = delete;
  test_data& operator=(const test_data&) = delete;

  double& cont(int i, int j) { return x_cont[static_cast<std::size_t>(i) * di.p_cont + j]; }
  int& cat(int i, int v) { return x_cat[static_cast<std::size_t>(i) * di.p_cat + v]; }
  double& smooth(int i, int j) { return z[static_cast<std::size_t>(i) * di.p_smooth + j]; }
};

// phi . x < c on the continuous predictors.
inline rule_t cont_rule(std::map<int, double> phi, double c) {
  rule_t r;
  r.phi = std::move(phi);
  r.c = c;
  return r;
}

// x_j < c.
inline rule_t axis_rule(int j, double c) { return cont_rule({{j, 1.0}}, c); }

// Levels l of categorical predictor v go left, levels rv go right.
inline rule_t cat_rule(int v, std::set<int> l, std::set<int> rv) {
  rule_t r;
  r.is_cat = true;
  r.v_cat = v;
  r.l_vals = std::move(l);
  r.r_vals = std::move(rv);
  return r;
}

// Leaf coefficient prior N(mu, Sigma) with its derived fields filled as the drivers do.
inline void set_beta_prior(tree_prior_info& tpi, const arma::vec& mu, const arma::mat& Sigma) {
  tpi.beta_mean = mu;
  tpi.beta_cov = Sigma;
  tpi.beta_cov_inv = arma::inv(Sigma);
  tpi.beta_cov_det = arma::det(Sigma);
  tpi.beta_mean_quad = arma::as_scalar(mu.t() * tpi.beta_cov_inv * mu);
}

// The containers and settings a driver owns behind tree_prior_info's pointers. Fixtures fill
// what their case needs and wire again after reassigning a vector, whose data() may move.
struct prior_storage {
  double prob_cat = 0.0;
  std::vector<int> unif_cuts;
  std::vector<std::set<double>> cutpoints;
  std::vector<std::set<int>> cat_levels;
  std::vector<std::vector<edge>> edges;
  std::vector<int> K;
  std::vector<int> graph_split;
  std::vector<double> theta;
  std::vector<int> var_count;
  int split_count = 0;
  int rho_option = 0;
  std::vector<double> rho_fixed;
  double rho_alpha = 1.0, rho_nu = 3.0, rho_lambda = 1.0;
  int activation = 1;
  int omega = 0;

  void wire(tree_prior_info& tpi) {
    tpi.prob_cat = &prob_cat;
    tpi.unif_cuts = unif_cuts.data();
    tpi.cutpoints = &cutpoints;
    tpi.cat_levels = &cat_levels;
    tpi.edges = &edges;
    tpi.K = &K;
    tpi.graph_split = graph_split.data();
    tpi.theta = &theta;
    tpi.var_count = &var_count;
    tpi.split_count = &split_count;
    tpi.rho_option = &rho_option;
    tpi.rho_fixed = &rho_fixed;
    tpi.rho_alpha = &rho_alpha;
    tpi.rho_nu = &rho_nu;
    tpi.rho_lambda = &rho_lambda;
    tpi.activation_option = &activation;
    tpi.omega_option = &omega;
  }
};
