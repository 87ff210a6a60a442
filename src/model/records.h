// The prior/proposal record of one call, the description of one data set, and a level-graph edge.
#ifndef KORVANITH_MODEL_RECORDS_H
#define KORVANITH_MODEL_RECORDS_H

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include <RcppArmadillo.h>

#include "model/rho_counts.h"

// One edge of a categorical predictor's level graph.
struct edge {
  int source;
  int sink;
  double weight;  // 1.0 for an unweighted graph
};

// Filled once by the owning routine, read-only afterwards except through var_count and
// split_count. Pointers never own their targets.
struct tree_prior_info {
  double alpha;  // split probability alpha / (1 + depth)^beta
  double beta;
  double prob_bd;  // probability of grow-or-prune rather than change
  double prob_b;   // probability of grow given grow-or-prune
  double* prob_cat;
  double* aux_real;
  std::vector<double>* theta;
  std::vector<int>* var_count;  // continuous j at j, categorical v at p_cont + v
  int* split_count;
  int* unif_cuts;  // per continuous predictor; nonzero draws cutpoints uniformly
  std::vector<std::set<double>>* cutpoints;
  std::vector<std::set<int>>* cat_levels;
  std::vector<std::vector<edge>>* edges;
  std::vector<int>* K;
  int* graph_split;  // per categorical predictor; exactly 1 draws graph partitions
  int graph_cut_type;
  bool rule_diag;
  std::uint64_t spare_word;
  int* aux_int;
  std::vector<rho_counts>* sampled_rhos;
  int* rho_option;  // 0 fixed, 1 gamma, 2 scaled inverse chi-square
  std::vector<double>* rho_fixed;
  double* rho_alpha;
  double* rho_nu;
  double* rho_lambda;
  int* activation_option;
  int intercept_option;
  int* omega_option;
  int D;
  arma::vec beta_mean;  // length intercept_option + D
  arma::mat beta_cov;
  arma::mat beta_cov_inv;
  double beta_cov_det;
  double beta_mean_quad;  // beta_mean' beta_cov_inv beta_mean
  // Split probability alpha / (d + 1)^beta at depths 0 to max_tree_depth, and the log
  // tree-prior ratios of growing a leaf at depth d and of pruning a nog at d, for d below
  // max_tree_depth; set_split_prior keeps them with alpha and beta.
  std::vector<double> split_prob_at_depth, log_grow_at_depth, log_prune_at_depth;

  tree_prior_info();
  ~tree_prior_info();
};

// Sets the split constants and the per-depth tables that the prior draws and the moves read.
void set_split_prior(tree_prior_info& tpi, double alpha, double beta);

// One data set; pointers lead into R's column-major matrices (one column per observation)
// and the driver's residual buffer, null when absent.
struct data_info {
  int n;
  int p_cont;
  int p_cat;
  int p_smooth;
  int p;
  double* x_cont;
  int* x_cat;
  double* z;
  double* residuals;
};

#endif
