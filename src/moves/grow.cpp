// The grow move: split one leaf by a proposed rule, with its Metropolis-Hastings ratio.
//
// Target: p(T, models | r) ∝ p(T) * p(models | T) * prod_leaves m(r_l | model_l), where the
// leaf coefficients are integrated out (leaf_likelihood.h):
//   log m(r_l) = -(n_l / 2) log(2 pi sigma^2) - r_l'r_l / (2 sigma^2) + lil_l - Kbeta.
// Proposal T -> T': with probability g pick one of n_leaves leaves, draw a rule from
// draw_rule and two child models from their prior. Reverse T' -> T: with probability
// pb (1 - pg) pick one of the nnog' nogs of T' and draw the merged model from its prior.
// For a leaf with a parent g = pb pg; a single leaf is always grown, g = 1.
//
//   log r = [lil_left + lil_right - lil_old - Kbeta]                 (likelihood)
//         + [log p(d) + 2 log(1 - p(d+1)) - log(1 - p(d))]          (tree prior, Tg)
//         + [log(1 - pg) - log nnog' - (log g - log n_leaves)]       (proposal, Q)
//         + [log pb, at the root only]
//
// What cancels:
// - The first two terms of log m sum over all observations whatever the partition, so only
//   lil and one -Kbeta (one leaf more) remain.
// - The rule's prior is the draw_rule distribution itself, so its density cancels with the
//   forward proposal of the rule.
// - Every model is drawn from its prior given the rest of the ensemble (b and w independently,
//   rho from the Polya urn of all other leaves, see tree_update.h): the children's prior
//   densities cancel with their forward proposal, the old leaf's with the reverse proposal of
//   the merged model.
// - pb multiplies both directions of a grow from a leaf with a parent. From a single leaf the
//   forward move is forced and pb stays in the reverse prune, hence the extra log pb.
#include <cmath>
#include <iterator>
#include <utility>

#include "leaves/leaf_likelihood.h"
#include "model/r_unwind.h"
#include "moves/posterior_pool.h"
#include "moves/tree_update.h"
#include "rules/rule_proposal.h"

namespace {

// Moves the children's entries from the proposal's map into the tree's map and drops the split
// leaf's entry; the proposal's map is discarded afterwards.
void commit_grow(suff_stat_map& ss, suff_stat_map& proposed, int nid, int left, int right,
                 const char* data_name) {
  auto it_left = proposed.find(left);
  auto it_right = proposed.find(right);
  if (it_left == proposed.end() || it_right == proposed.end()) {
    r_console << "[grow_tree]: sufficient stat map for " << data_name
              << " data not updated correctly in grow move!" << std::endl;
    r_console << "  left child id = " << left << "  right child = " << right << std::endl;
    print_map_keys("  available ids in map:", proposed);
    Rcpp::stop("missing id for either left or right child in proposed suff_stat_map!");
  }
  // The proposal's nodes move over whole, without new allocations; the split leaf's list is kept
  // for the next proposal.
  fit_kept_list(ss.insert(proposed.extract(it_left)).position->second);
  fit_kept_list(ss.insert(proposed.extract(it_right)).position->second);
  proposal_lists().give(ss.extract(nid));
}

void count_grow(rule_diag_t& rule_diag, rule_kind kind, bool rejected) {
  const int r = rejected ? 1 : 0;
  switch (kind) {
    case rule_kind::axis_aligned:
      rule_diag.aa_proposed += 1;
      rule_diag.aa_rejected += r;
      break;
    case rule_kind::categorical:
      rule_diag.cat_proposed += 1;
      rule_diag.cat_rejected += r;
      break;
    case rule_kind::oblique:
      rule_diag.obl_proposed += 1;
      rule_diag.obl_rejected += r;
      break;
  }
}

}  // namespace

void grow_tree(tree& t, suff_stat_map& ss_train, suff_stat_map& ss_test,
               std::vector<rho_counts>& sampled_rhos, int& n_rho, int& nid, int& accepted,
               rule_diag_t& rule_diag, double& sigma, data_info& di_train, data_info& di_test,
               tree_prior_info& tree_pi, RNG& gen, leaf_posterior_map* formed) {
  const int n_leaves = static_cast<int>(ss_train.size());
  if (n_leaves == 0) Rcpp::stop("[grow_tree]: training sufficient stat map has no leaves!");
  const int pos = static_cast<int>(std::floor(n_leaves * gen.uniform(0.0, 1.0)));
  if (pos < 0 || pos >= n_leaves) Rcpp::stop("[grow_tree]: leaf index out of range!");
  nid = std::next(ss_train.begin(), pos)->first;
  tree* node = t.get_ptr(nid);
  if (node == nullptr)
    Rcpp::stop("[grow_tree]: leaf of the sufficient stat map is not in the tree!");

  const int depth = node->get_depth();
  // Children of a leaf at depth 30 would have ids beyond the int range.
  if (depth >= 30) Rcpp::stop("[grow_tree]: cannot split a leaf at depth 30 or more!");
  const double Q = log_proposal_grow(t, *node, n_leaves, tree_pi.prob_bd, tree_pi.prob_b);
  const double Tg = log_prior_grow(tree_pi, depth);

  rule_t rule;
  if (!draw_rule(rule, t, nid, di_train, tree_pi, gen)) {
    // No rule on the chosen predictor: the tree stays as it is, a rejected proposal.
    accepted = 0;
    count_grow(rule_diag, rule_kind::categorical, true);
    return;
  }
  const rule_kind kind = kind_of(rule);

  const bool has_test = di_test.n > 0;
  // The proposal's maps hold only the two children; the rest of the tree's maps stays as it is.
  suff_stat_map prop_train, prop_test;
  grow_children(ss_train, nid, rule, di_train, prop_train);
  if (has_test) grow_children(ss_test, nid, rule, di_test, prop_test);

  int left = 2 * nid;
  int right = 2 * nid + 1;
  // The split node keeps its model after birth, so it serves as the old model in place.
  leaf_ft& old = node->leaf;

  std::set<int> vars;
  if (*tree_pi.omega_option == 1) {
    node->get_ancestors(vars);
    if (!rule.is_cat)
      for (const auto& term : rule.phi) vars.insert(term.first);
  }
  release_rhos({&old}, sampled_rhos, n_rho, di_train, tree_pi);
  leaf_ft left_leaf = draw_new_leaf(vars, sampled_rhos, n_rho, di_train, tree_pi, gen);
  leaf_ft right_leaf = draw_new_leaf(vars, sampled_rhos, n_rho, di_train, tree_pi, gen);

  const row_cause_scope cause(row_cause::grow);
  count_needed_rows(ss_train.find(nid)->second.size());
  // One pass over the children, the split leaf and the tree's other leaves.
  posterior_pool& pool = move_posteriors();
  auto nodes = pool.take({left, right, nid});
  leaf_posterior& post_left = nodes[0].mapped();
  leaf_posterior& post_right = nodes[1].mapped();
  leaf_posterior& post_old = nodes[2].mapped();
  std::vector<posterior_task>& tasks = move_tasks(ss_train.size() + 2);
  tasks.push_back({&lil_entry(prop_train, left), &left_leaf, &post_left, kProposalRows});
  tasks.push_back({&lil_entry(prop_train, right), &right_leaf, &post_right, kProposalRows});
  tasks.push_back({&lil_entry(ss_train, nid), &old, &post_old, true});
  add_other_leaves(t, ss_train, {nid}, formed, tasks);
  form_posteriors(tasks, sigma, di_train, tree_pi);
  const double lil_left = leaf_lil(post_left, sigma);
  const double lil_right = leaf_lil(post_right, sigma);
  const double lil_old = leaf_lil(post_old, sigma);
  const double r = ((((lil_left + lil_right) - lil_old) - leaf_prior_const(tree_pi)) + Tg) + Q;

  if (!mh_accept(r, gen)) {
    accepted = 0;
    release_rhos({&left_leaf, &right_leaf}, sampled_rhos, n_rho, di_train, tree_pi);
    register_rhos({&old}, sampled_rhos, n_rho, di_train, tree_pi);
    count_grow(rule_diag, kind, true);
    if (formed != nullptr) pool.put(*formed, std::move(nodes[2]));
    pool.give(nodes);
    proposal_lists().give_all(prop_train);
    proposal_lists().give_all(prop_test);
    return;
  }

  *tree_pi.split_count += 1;
  count_grow(rule_diag, kind, false);
  add_to_var_count(rule, di_train.p_cont, *tree_pi.var_count, 1);

  commit_grow(ss_train, prop_train, nid, left, right, "training");
  if (has_test) commit_grow(ss_test, prop_test, nid, left, right, "testing");

  t.birth(nid, std::move(rule));
  node->left->leaf = std::move(left_leaf);
  node->right->leaf = std::move(right_leaf);
  if (formed != nullptr) {
    pool.put(*formed, std::move(nodes[0]));
    pool.put(*formed, std::move(nodes[1]));
  }
  pool.give(nodes);
  accepted = 1;
}
