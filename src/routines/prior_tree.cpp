// Draw of one regression tree from the prior: level-by-level growth, leaf bases, then coefficients.
#include "routines/prior_tree.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "leaves/leaf_draws.h"
#include "model/parsing.h"
#include "routines/argument_checks.h"
#include "rules/rule_proposal.h"

namespace {

const double two_pi = 6.283185307179586;
const int max_levels = 100;
const double max_depth_limit_probability = 1e-3;

// The chance that a node at depth d splits: U ~ U(0, 1) is drawn and the node splits when
// alpha / (1 + d)^beta > U.
double split_chance(double alpha, double beta, int d) {
  return std::min(1.0, std::max(0.0, alpha / std::pow(d + 1.0, beta)));
}

std::string with_constants(double alpha, double beta) {
  return "with alpha = " + value_text(alpha) + " and beta = " + value_text(beta);
}

// Offsets, then length scales, then weights: w is scaled by the leaf's own rho.
void draw_leaf_basis(leaf_ft& leaf, std::set<int>& vars, std::vector<rho_counts>& sampled_rhos,
                     int& n_rho, data_info& di, tree_prior_info& tpi, RNG& rng) {
  leaf.b = rng.unif_vec(tpi.D, 0.0, two_pi);
  draw_rho_into(leaf.rho, sampled_rhos, n_rho, di, tpi, rng);
  draw_omega_into(leaf.w, leaf.rho, vars, di, tpi, rng);
  leaf.activation_option = *tpi.activation_option;
  leaf.intercept_option = tpi.intercept_option;
}

// False when the rule's predictor cannot be split; the node then stays a leaf.
bool split_leaf(tree& t, tree& node, rule_t& rule, std::vector<rho_counts>& sampled_rhos,
                int& n_rho, data_info& di, tree_prior_info& tpi, RNG& rng) {
  int nid = node.get_nid();
  if (!draw_rule(rule, t, nid, di, tpi, rng)) return false;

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
  return true;
}

}  // namespace

void draw_tree(tree& t, std::vector<rho_counts>& sampled_rhos, int& n_rho, data_info& di,
               tree_prior_info& tpi, RNG& rng) {
  const int k = tpi.intercept_option;

  // Root leaf
  t.to_null();
  t.leaf.intercept_option = k;
  t.set_leaf_dim(di.p_smooth, tpi.D, k);
  t.leaf.b = rng.unif_vec(tpi.D, 0.0, two_pi);
  draw_rho_into(t.leaf.rho, sampled_rhos, n_rho, di, tpi, rng);
  if (*tpi.rho_option == 1) add_rho(sampled_rhos, t.leaf.rho, n_rho, di);
  std::set<int> root_vars;
  if (*tpi.omega_option == 1) t.get_ancestors(root_vars);
  draw_omega_into(t.leaf.w, t.leaf.rho, root_vars, di, tpi, rng);
  t.leaf.activation_option = *tpi.activation_option;

  // Growth: at level r only the leaves of depth r are tested, each exactly once; leaves that
  // the level creates wait for the next level.
  rule_t rule;
  int n_leaves = 1;
  for (int r = 0; r < max_levels; ++r) {
    std::vector<tree*> bots;
    t.get_bots(bots);
    bool any_split = false;
    for (tree* node : bots) {
      if (node->get_depth() != r) continue;
      const double u = rng.uniform(0.0, 1.0);
      // Leaves lie at depth max_tree_depth or less, where the table ends.
      if (tpi.split_prob_at_depth.at(static_cast<std::size_t>(r)) > u) {
        if (r >= max_tree_depth)
          Rcpp::stop("[draw_tree]: a tree drawn " + with_constants(tpi.alpha, tpi.beta) +
                     " needs a split at depth " + std::to_string(r) +
                     ", below which node ids run out; choose a larger beta or a smaller alpha!");
        if (n_leaves >= max_prior_leaves)
          Rcpp::stop("[draw_tree]: a tree drawn " + with_constants(tpi.alpha, tpi.beta) +
                     " would have more than " + std::to_string(max_prior_leaves) +
                     " leaves; choose a larger beta or a smaller alpha!");
        if (!split_leaf(t, *node, rule, sampled_rhos, n_rho, di, tpi, rng)) continue;
        ++n_leaves;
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

// A node at depth d leads to a split at the depth limit L when it splits and at least one of
// its two subtrees, which grow independently, does:
//   h(L) = q(L),   h(d) = q(d) (1 - (1 - h(d + 1))^2) = q(d) h(d + 1) (2 - h(d + 1)),
// with q(d) the chance that a node at depth d splits; the root gives h(0). The product form
// keeps the small probabilities of the usual settings exact.
double depth_limit_probability(double alpha, double beta) {
  double h = split_chance(alpha, beta, max_tree_depth);
  for (int d = max_tree_depth - 1; d >= 0; --d) h = split_chance(alpha, beta, d) * h * (2.0 - h);
  return h;
}

// Each split adds a level of two children, so the expected number of nodes at depth d is
// prod_{k < d} 2 q(k). It stays bounded only when 2 q(k) eventually falls below 1: always
// for beta > 0 (q falls to 0), for beta = 0 only with alpha < 1/2, for beta < 0 (q rises with
// depth) only with alpha = 0. Within the depth limit a tree is finite, but one that reaches
// max_tree_depth cannot be drawn; such settings fail so often that they are refused here.
void check_prior_growth(const std::string& routine, double alpha, double beta) {
  check_probability(routine, "alpha", alpha);
  check_finite(routine, "beta", beta);
  const std::string constants =
      with_constants(alpha, beta) + " the split probability alpha / (1 + depth)^beta";
  if (alpha > 0.0 && beta < 0.0)
    stop_argument(routine, constants +
                               " rises with depth, so the expected size of a tree is unbounded; "
                               "choose beta > 0!");
  if (alpha >= 0.5 && beta == 0.0)
    stop_argument(routine, constants +
                               " stays at alpha >= 1/2 at every depth, so the expected size of a "
                               "tree is unbounded; choose beta > 0, or alpha < 0.5 with beta = 0!");
  const double h = depth_limit_probability(alpha, beta);
  if (h > max_depth_limit_probability)
    stop_argument(routine, with_constants(alpha, beta) + " a tree needs a split at depth " +
                               std::to_string(max_tree_depth) +
                               ", below which node ids run out, with probability " + value_text(h) +
                               " (more than 1 in 1000); choose a larger beta or a smaller alpha!");
}
