// Leaf regression with its coefficients integrated out: log integrated likelihood and coefficient
// draws.
#ifndef KORVANITH_LEAVES_LEAF_LIKELIHOOD_H
#define KORVANITH_LEAVES_LEAF_LIKELIHOOD_H

#include <RcppArmadillo.h>

#include <map>
#include <vector>

#include "model/leaf_ft.h"
#include "model/records.h"
#include "model/rng.h"
#include "model/tree.h"
#include "leaves/suff_stat.h"

// Partial residuals of the entry's observations, in stored order.
arma::vec get_res_vec(suff_stat_map::iterator& it, data_info& di);

// Smooth inputs of the entry's observations, one row each, in stored order.
arma::mat get_z_mat(suff_stat_map::iterator& it, data_info& di);

// Posterior precision Phi'Phi / sigma^2 + Sigma^-1.
arma::mat calc_precision(arma::mat Phi, double& sigma, tree_prior_info& tpi);

// Canonical posterior mean Phi'r / sigma^2 + Sigma^-1 mu.
arma::vec calc_theta(arma::mat Phi, arma::vec r, double& sigma, tree_prior_info& tpi);

// Precision and canonical mean of one leaf's posterior, as compute_lil forms them, with the
// basis statistics it formed for a model that the leaf's map entry does not hold yet (a
// proposal's, or the leaf's own before its entry has any); empty when the entry's served.
struct leaf_posterior {
  arma::mat P;
  arma::vec theta;
  leaf_cache formed;
  // P = L L' and L v = theta, once leaf_lil has factored P; the draw reuses them.
  arma::mat L;
  arma::vec v;
  bool factored = false;
};

// Posteriors already formed in a tree update, by leaf id, for leaves the tree keeps as they
// were formed (same observations, residuals, sigma and model).
using leaf_posterior_map = std::map<int, leaf_posterior>;

// A leaf whose posterior form_posteriors forms: its map entry, a model (the entry's own or a
// proposal's), where the posterior goes, and whether basis rows that it forms are kept.
struct posterior_task {
  leaf_obs* entry;
  const leaf_ft* leaf;
  leaf_posterior* out;
  bool keep_rows;
};

// The posterior of every task, in one pass over all their observations: from the entry's
// statistics when they belong to the task's model, else from statistics formed now into
// out->formed. Nothing here draws.
void form_posteriors(const std::vector<posterior_task>& tasks, double sigma, const data_info& di,
                     const tree_prior_info& tpi);

// (1/2) theta' P^-1 theta - (1/2) log det P of a formed posterior, which keeps its factor.
double leaf_lil(leaf_posterior& post, double sigma);

// (1/2) theta' P^-1 theta - (1/2) log det P for leaf nid's observations under
// the basis of `leaf` (which need not belong to a tree; its beta is not read), leaving the
// posterior it formed in `formed` when given.
double compute_lil(suff_stat_map& ss, int& nid, double& sigma, data_info& di, tree_prior_info& tpi,
                   leaf_ft& leaf, leaf_posterior* formed = nullptr);

// Redraws the beta of every leaf listed in ss from its full conditional,
// in ascending id order, one multivariate normal draw per leaf. When leaf_fit is
// given (one entry per observation of di), entry i receives the value Phi beta
// of the leaf that observation i reaches. A leaf found in `formed` is drawn from that posterior
// (which is consumed, its basis statistics going to the leaf's map entry) instead of a new one.
void draw_betas(tree& t, suff_stat_map& ss, double& sigma, data_info& di, tree_prior_info& tpi,
                RNG& rng, std::vector<double>* leaf_fit = nullptr,
                leaf_posterior_map* formed = nullptr);

#endif
