// Defaults of the prior/proposal record; the data record and edge are plain aggregates.
#include "model/records.h"

#include <cmath>

#include "model/tree.h"

tree_prior_info::tree_prior_info()
    : alpha(0.95),
      beta(2.0),
      prob_bd(1.0),
      prob_b(0.5),
      prob_cat(nullptr),
      aux_real(nullptr),
      theta(nullptr),
      var_count(nullptr),
      split_count(nullptr),
      unif_cuts(nullptr),
      cutpoints(nullptr),
      cat_levels(nullptr),
      edges(nullptr),
      K(nullptr),
      graph_split(nullptr),
      graph_cut_type(0),
      rule_diag(false),
      spare_word(0),
      aux_int(nullptr),
      sampled_rhos(nullptr),
      rho_option(nullptr),
      rho_fixed(nullptr),
      rho_alpha(nullptr),
      rho_nu(nullptr),
      rho_lambda(nullptr),
      activation_option(nullptr),
      intercept_option(0),
      omega_option(nullptr),
      D(0),
      beta_cov_det(1.0),
      beta_mean_quad(0.0) {
  // The coefficient prior has order intercept_option + D, which is 0 until the owner sets it:
  // beta_mean, beta_cov and beta_cov_inv start empty, and the empty determinant is 1.
  set_split_prior(*this, alpha, beta);
}

tree_prior_info::~tree_prior_info() {}

// Growing a leaf at depth d turns a leaf of probability 1 - p(d) into a split, p(d), with two
// leaves, (1 - p(d + 1))^2; pruning is the reverse.
void set_split_prior(tree_prior_info& tpi, double alpha, double beta) {
  tpi.alpha = alpha;
  tpi.beta = beta;
  std::vector<double> p(max_tree_depth + 1), grow(max_tree_depth), prune(max_tree_depth);
  for (int d = 0; d <= max_tree_depth; ++d) p[d] = alpha / std::pow(d + 1.0, beta);
  for (int d = 0; d < max_tree_depth; ++d) {
    grow[d] = ((std::log(p[d]) + std::log(1.0 - p[d + 1])) + std::log(1.0 - p[d + 1])) -
              std::log(1.0 - p[d]);
    prune[d] = std::log(1.0 - p[d]) -
               ((std::log(1.0 - p[d + 1]) + std::log(1.0 - p[d + 1])) + std::log(p[d]));
  }
  tpi.split_prob_at_depth = std::move(p);
  tpi.log_grow_at_depth = std::move(grow);
  tpi.log_prune_at_depth = std::move(prune);
}
