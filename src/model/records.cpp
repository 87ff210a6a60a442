// Defaults of the prior/proposal record; the data record and edge are plain aggregates.
#include "model/records.h"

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
}

tree_prior_info::~tree_prior_info() {}
