// Draw of one regression tree from the prior: level-by-level growth, leaf bases, then coefficients.
#include "routines/prior_tree.h"

#include <cmath>
#include <set>

#include "updates/leaf_draws.h"
#include "updates/rule_proposal.h"

namespace {

const double two_pi = 6.283185307179586;
const int max_levels = 100;

// Offsets, then length scales, then weights: w is scaled by the leaf's own rho.
void draw_leaf_basis(leaf_ft& leaf, std::set<int>& vars,
                     std::vector<std::map<double, int>>& sampled_rhos, int& n_rho, data_info& di,
                     tree_prior_info& tpi, RNG& rng) {
  leaf.b = rng.unif_vec(tpi.D, 0.0, two_pi);
  leaf.rho = draw_rho(sampled_rhos, n_rho, di, tpi, rng);
  leaf.w = draw_omega(leaf.rho, vars, di, tpi, rng);
  leaf.activation_option = *tpi.activation_option;
  leaf.intercept_option = tpi.intercept_option;
}

void split_leaf(tree& t, tree& node, rule_t& rule, std::vector<std::map<double, int>>& sampled_rhos,
                int& n_rho, data_info& di, tree_prior_info& tpi, RNG& rng) {
  int nid = node.get_nid();
  draw_rule(rule, t, nid, di, tpi, rng);

  std::set<int> vars;
  if (*tpi.omega_option == 1) {
    node.get_ancestors(vars);
    if (!rule.is_cat)
      for (const auto& entry : rule.phi) vars.insert(entry.first);
  }

  // Both children draw against the registry as it was before the split, with the parent's
  // length scales still registered.
  leaf_ft left, right;
  draw_leaf_basis(left, vars, sampled_rhos, n_rho, di, tpi, rng);
  draw_leaf_basis(right, vars, sampled_rhos, n_rho, di, tpi, rng);

  t.birth(nid, rule);
  tree* l = t.get_ptr(2 * nid);
  tree* r = t.get_ptr(2 * nid + 1);
  l->leaf = std::move(left);
  r->leaf = std::move(right);

  if (*tpi.rho_option == 1) {
    add_rho(sampled_rhos, l->leaf.rho, n_rho, di);
    add_rho(sampled_rhos, r->leaf.rho, n_rho, di);
    remove_rho(sampled_rhos, node.leaf.rho, n_rho, di);
  }
}

}  // namespace

void draw_tree(tree& t, std::vector<std::map<double, int>>& sampled_rhos, int& n_rho, data_info& di,
               tree_prior_info& tpi, RNG& rng) {
  const int k = tpi.intercept_option;

  // Root leaf
  t.to_null();
  t.leaf.intercept_option = k;
  t.set_leaf_dim(di.p_smooth, tpi.D, k);
  t.leaf.b = rng.unif_vec(tpi.D, 0.0, two_pi);
  t.leaf.rho = draw_rho(sampled_rhos, n_rho, di, tpi, rng);
  if (*tpi.rho_option == 1) add_rho(sampled_rhos, t.leaf.rho, n_rho, di);
  std::set<int> root_vars;
  if (*tpi.omega_option == 1) t.get_ancestors(root_vars);
  t.leaf.w = draw_omega(t.leaf.rho, root_vars, di, tpi, rng);
  t.leaf.activation_option = *tpi.activation_option;

  // Growth: at level r only the leaves of depth r are tested, each exactly once; leaves that
  // the level creates wait for the next level.
  rule_t rule;
  for (int r = 0; r < max_levels; ++r) {
    std::vector<tree*> bots;
    t.get_bots(bots);
    const double p_split = tpi.alpha / std::pow(r + 1.0, tpi.beta);
    bool any_split = false;
    for (tree* node : bots) {
      if (node->get_depth() != r) continue;
      const double u = rng.uniform(0.0, 1.0);
      if (p_split > u) {
        split_leaf(t, *node, rule, sampled_rhos, n_rho, di, tpi, rng);
        any_split = true;
      }
    }
    if (!any_split) break;
  }

  // Coefficients from their prior N(beta_mean, beta_cov), given in canonical form.
  const arma::vec canonical_mean = tpi.beta_cov_inv * tpi.beta_mean;
  std::vector<tree*> leaves;
  t.get_bots(leaves);
  for (tree* node : leaves) node->leaf.beta = rng.mvnormal(canonical_mean, tpi.beta_cov_inv);
}
