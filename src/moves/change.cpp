// The change move: new basis models for every leaf at once, with its Metropolis-Hastings ratio.
//
// The structure stays, so the tree prior, the number of leaves (and with it the Kbeta terms)
// and the proposal probabilities are the same in both directions. Every new model is drawn
// from its prior given the rest of the ensemble (the leaves' rho one after another from the
// Polya urn of all other leaves, see tree_update.h), so the proposal density of the new models
// cancels with their prior in the target, and the old models' prior with the reverse
// proposal. What remains is the ratio of the integrated likelihoods:
//
//   log r = sum_leaves lil(new model) - sum_leaves lil(current model).
#include <utility>

#include "leaves/leaf_likelihood.h"
#include "moves/posterior_pool.h"
#include "moves/tree_update.h"

void change_tree(tree& t, suff_stat_map& ss_train, std::vector<rho_counts>& sampled_rhos,
                 int& n_rho, int& accepted, double& sigma, data_info& di_train,
                 tree_prior_info& tree_pi, RNG& gen, leaf_posterior_map* formed) {
  const std::size_t n_leaves = ss_train.size();
  // One record per leaf, in ascending id order: its node, the proposed model and the nodes of
  // both posteriors (the proposal's only when its basis differs).
  struct leaf_change {
    tree* node;
    leaf_ft proposed{leaf_ft::to_be_drawn{}};
    posterior_pool::node post_old, post_new;
    bool same;  // the proposal has the old model's basis (constant leaves, say)
    double lil_old;
  };
  posterior_pool& pool = move_posteriors();
  std::vector<leaf_change> leaves(n_leaves);
  std::vector<const leaf_ft*> models;
  models.reserve(n_leaves);
  std::vector<posterior_task>& tasks = move_tasks(2 * n_leaves);
  const row_cause_scope cause(row_cause::change);
  std::size_t k = 0;
  for (auto& entry : ss_train) {
    tree* node = t.get_ptr(entry.first);
    if (node == nullptr)
      Rcpp::stop("[change_tree]: leaf of the sufficient stat map is not in the tree!");
    leaves[k].node = node;
    leaves[k].post_old = pool.take(entry.first);
    tasks.push_back(
        posterior_task{&entry.second, &node->leaf, &leaves[k].post_old.mapped(), true});
    models.push_back(&node->leaf);
    ++k;
  }

  // Each leaf's model is drawn whole before the next leaf's, in ascending id order; no
  // likelihood draws, so all of them come from one pass after the draws.
  release_rhos(models, sampled_rhos, n_rho, di_train, tree_pi);
  for (leaf_change& c : leaves) {
    std::set<int> vars;
    if (*tree_pi.omega_option == 1) c.node->get_ancestors(vars);
    draw_new_leaf_into(c.proposed, vars, sampled_rhos, n_rho, di_train, tree_pi, gen);
    c.same = c.proposed.same_basis(c.node->leaf);
  }
  for (k = 0; k < n_leaves; ++k) {
    leaf_change& c = leaves[k];
    if (c.same) continue;
    leaf_obs* entry = tasks[k].entry;
    count_needed_rows(entry->size());
    c.post_new = pool.take(c.post_old.key());
    tasks.push_back(posterior_task{entry, &c.proposed, &c.post_new.mapped(), kProposalRows});
  }
  form_posteriors(tasks, sigma, di_train, tree_pi);

  double s_old = 0.0;
  for (leaf_change& c : leaves) {
    c.lil_old = leaf_lil(c.post_old.mapped(), sigma);
    s_old += c.lil_old;
  }
  double s_new = 0.0;
  for (leaf_change& c : leaves)
    s_new += c.same ? c.lil_old : leaf_lil(c.post_new.mapped(), sigma);

  // The leaves keep the models of whichever side wins, and with them that side's posteriors.
  const bool accept = mh_accept(s_new - s_old, gen);
  for (leaf_change& c : leaves) {
    if (formed != nullptr) pool.put(*formed, std::move(accept && !c.same ? c.post_new : c.post_old));
    pool.give(std::move(c.post_old));
    pool.give(std::move(c.post_new));
  }
  if (!accept) {
    accepted = 0;
    // The old models go back into the registry in place of the proposed ones.
    for (k = 0; k < n_leaves; ++k) models[k] = &leaves[k].proposed;
    release_rhos(models, sampled_rhos, n_rho, di_train, tree_pi);
    for (k = 0; k < n_leaves; ++k) models[k] = &leaves[k].node->leaf;
    register_rhos(models, sampled_rhos, n_rho, di_train, tree_pi);
    return;
  }

  for (leaf_change& c : leaves) c.node->leaf = std::move(c.proposed);
  accepted = 1;
}
