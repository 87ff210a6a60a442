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
#include "moves/tree_update.h"

void change_tree(tree& t, suff_stat_map& ss_train, std::vector<rho_counts>& sampled_rhos,
                 int& n_rho, int& accepted, double& sigma, data_info& di_train,
                 tree_prior_info& tree_pi, RNG& gen, leaf_posterior_map* formed) {
  const std::size_t n_leaves = ss_train.size();
  std::vector<tree*> leaves;
  std::vector<const leaf_ft*> old_models;
  leaves.reserve(n_leaves);
  old_models.reserve(n_leaves);
  std::vector<leaf_posterior> post_old(n_leaves), post_new(n_leaves);
  std::vector<posterior_task> tasks;
  tasks.reserve(2 * n_leaves);
  const row_cause_scope cause(row_cause::change);
  for (auto& entry : ss_train) {
    tree* node = t.get_ptr(entry.first);
    if (node == nullptr)
      Rcpp::stop("[change_tree]: leaf of the sufficient stat map is not in the tree!");
    tasks.push_back(posterior_task{&entry.second, &node->leaf, &post_old[leaves.size()], true});
    leaves.push_back(node);
    old_models.push_back(&node->leaf);
  }

  // Each leaf's model is drawn whole before the next leaf's, in ascending id order; no
  // likelihood draws, so all of them come from one pass after the draws.
  release_rhos(old_models, sampled_rhos, n_rho, di_train, tree_pi);
  std::vector<leaf_ft> proposed;
  proposed.reserve(n_leaves);
  // A new model with the old one's basis (constant leaves, say) has its likelihood and
  // posterior too.
  std::vector<bool> same(n_leaves, false);
  for (std::size_t k = 0; k < n_leaves; ++k) {
    tree* node = leaves[k];
    std::set<int> vars;
    if (*tree_pi.omega_option == 1) node->get_ancestors(vars);
    proposed.push_back(draw_new_leaf(vars, sampled_rhos, n_rho, di_train, tree_pi, gen));
    same[k] = proposed.back().same_basis(node->leaf);
  }
  for (std::size_t k = 0; k < n_leaves; ++k) {
    if (same[k]) continue;
    leaf_obs* entry = tasks[k].entry;
    count_needed_rows(entry->size());
    tasks.push_back(posterior_task{entry, &proposed[k], &post_new[k], kProposalRows});
  }
  form_posteriors(tasks, sigma, di_train, tree_pi);

  double s_old = 0.0;
  std::vector<double> lil_old(n_leaves);
  for (std::size_t k = 0; k < n_leaves; ++k) {
    lil_old[k] = leaf_lil(post_old[k], sigma);
    s_old += lil_old[k];
  }
  double s_new = 0.0;
  for (std::size_t k = 0; k < n_leaves; ++k)
    s_new += same[k] ? lil_old[k] : leaf_lil(post_new[k], sigma);

  // The leaves keep the models of whichever side wins, and with them that side's posteriors.
  const bool accept = mh_accept(s_new - s_old, gen);
  if (formed != nullptr) {
    for (std::size_t k = 0; k < n_leaves; ++k)
      (*formed)[leaves[k]->get_nid()] = std::move(accept && !same[k] ? post_new[k] : post_old[k]);
  }
  if (!accept) {
    accepted = 0;
    std::vector<const leaf_ft*> new_models;
    for (const leaf_ft& leaf : proposed) new_models.push_back(&leaf);
    release_rhos(new_models, sampled_rhos, n_rho, di_train, tree_pi);
    register_rhos(old_models, sampled_rhos, n_rho, di_train, tree_pi);
    return;
  }

  for (std::size_t k = 0; k < n_leaves; ++k) leaves[k]->leaf = std::move(proposed[k]);
  accepted = 1;
}
