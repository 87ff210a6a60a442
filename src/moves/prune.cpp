// The prune move: merge the two leaf children of a nog into one leaf, with its Metropolis-Hastings
// ratio.
//
// The exact reverse of grow (grow.cpp has the target). Proposal T -> T': with probability
// 1 - pg pick one of the nnog nogs of T and draw the merged model from its prior. Reverse
// T' -> T: with probability g pick one of the nbots - 1 leaves of T', draw the rule and the
// two children's models.
//
//   log r = [Kbeta + lil_merged - lil_left - lil_right]                (likelihood)
//         + [log(1 - p(d)) - 2 log(1 - p(d+1)) - log p(d)]            (tree prior, Tp)
//         + [log g - log(nbots - 1) - (log(1 - pg) - log nnog)]        (proposal, Q)
//
// What cancels is what cancels in grow: the per-observation terms of the marginal likelihood,
// the rule (prior = draw_rule distribution) and every model (drawn from its prior); one leaf
// fewer gives +Kbeta. The forward prune is taken with probability pb (1 - pg). The reverse
// grow has g = pb pg, so pb cancels, except when the root is pruned: the single leaf left is
// always grown (g = 1), and -log pb stays in the ratio.
#include <cmath>
#include <utility>

#include "leaves/leaf_likelihood.h"
#include "model/r_unwind.h"
#include "moves/posterior_pool.h"
#include "moves/tree_update.h"

namespace {

// Drops the children's entries and moves the merged entry from the proposal's map in.
void commit_prune(suff_stat_map& ss, suff_stat_map& proposed, int nl, int nr, int np,
                  const char* data_name) {
  auto it = proposed.find(np);
  if (it == proposed.end()) {
    r_console << "[prune_tree]: did not find id of new leaf node in the keys of " << data_name
              << " sufficient stat map" << std::endl;
    r_console << "  id of new leaf: " << np << std::endl;
    print_map_keys("  ids in map:", proposed);
    Rcpp::stop(std::string("missing id for new leaf node in prune move in ") + data_name +
               " sufficient stat map");
  }
  // The children's lists are kept for the next proposal.
  leaf_obs_pool& lists = proposal_lists();
  lists.give(ss.extract(nl));
  lists.give(ss.extract(nr));
  fit_kept_list(ss.insert(proposed.extract(it)).position->second);
}

}  // namespace

void prune_tree(tree& t, suff_stat_map& ss_train, suff_stat_map& ss_test,
                std::vector<rho_counts>& sampled_rhos, int& n_rho, int& nid, int& accepted,
                double& sigma, data_info& di_train, data_info& di_test, tree_prior_info& tree_pi,
                RNG& gen, leaf_posterior_map* formed) {
  // Kept by the calling thread for the next prune: pointers only.
  static thread_local std::vector<tree*> kept_nogs;
  std::vector<tree*>& nogs = kept_nogs;
  nogs.clear();
  t.get_nogs(nogs);
  if (nogs.empty()) Rcpp::stop("[prune_tree]: tree has no node whose children are both leaves!");
  const std::size_t pos = static_cast<std::size_t>(std::floor(nogs.size() * gen.uniform(0.0, 1.0)));
  tree* nog = nogs.at(pos);

  const double Q = log_proposal_prune(t, *nog, tree_pi.prob_bd, tree_pi.prob_b);
  const double Tp = log_prior_prune(tree_pi, nog->get_depth());

  int np = nog->get_nid();
  nid = np;
  int nl = 2 * np;
  int nr = 2 * np + 1;

  const bool has_test = di_test.n > 0;
  // The proposal's maps hold only the merged leaf.
  suff_stat_map prop_train, prop_test;
  prune_children(ss_train, nl, nr, np, prop_train);
  if (has_test) prune_children(ss_test, nl, nr, np, prop_test);

  // The children live until death, so their models are read in place.
  leaf_ft& left_leaf = nog->left->leaf;
  leaf_ft& right_leaf = nog->right->leaf;

  std::set<int> vars;
  if (*tree_pi.omega_option == 1) nog->get_ancestors(vars);
  release_rhos({&left_leaf, &right_leaf}, sampled_rhos, n_rho, di_train, tree_pi);
  leaf_ft merged = draw_new_leaf(vars, sampled_rhos, n_rho, di_train, tree_pi, gen);
  const row_cause_scope cause(row_cause::prune);
  count_needed_rows(prop_train.find(np)->second.size());
  // One pass over the children, the merged leaf and the tree's other leaves.
  posterior_pool& pool = move_posteriors();
  auto nodes = pool.take({nl, nr, np});
  leaf_posterior& post_left = nodes[0].mapped();
  leaf_posterior& post_right = nodes[1].mapped();
  leaf_posterior& post_merged = nodes[2].mapped();
  std::vector<posterior_task>& tasks = move_tasks(ss_train.size() + 1);
  tasks.push_back({&lil_entry(ss_train, nl), &left_leaf, &post_left, true});
  tasks.push_back({&lil_entry(ss_train, nr), &right_leaf, &post_right, true});
  tasks.push_back({&lil_entry(prop_train, np), &merged, &post_merged, kProposalRows});
  add_other_leaves(t, ss_train, {nl, nr}, formed, tasks);
  form_posteriors(tasks, sigma, di_train, tree_pi);
  const double lil_left = leaf_lil(post_left, sigma);
  const double lil_right = leaf_lil(post_right, sigma);
  const double lil_merged = leaf_lil(post_merged, sigma);
  const double r = ((leaf_prior_const(tree_pi) + ((lil_merged - lil_left) - lil_right)) + Tp) + Q;

  if (!mh_accept(r, gen)) {
    accepted = 0;
    release_rhos({&merged}, sampled_rhos, n_rho, di_train, tree_pi);
    register_rhos({&left_leaf, &right_leaf}, sampled_rhos, n_rho, di_train, tree_pi);
    if (formed != nullptr) {
      pool.put(*formed, std::move(nodes[0]));
      pool.put(*formed, std::move(nodes[1]));
    }
    pool.give(nodes);
    proposal_lists().give_all(prop_train);
    proposal_lists().give_all(prop_test);
    return;
  }

  accepted = 1;
  *tree_pi.split_count -= 1;
  add_to_var_count(nog->rule, di_train.p_cont, *tree_pi.var_count, -1);

  commit_prune(ss_train, prop_train, nl, nr, np, "training");
  if (has_test) commit_prune(ss_test, prop_test, nl, nr, np, "testing");

  t.death(np);
  nog->leaf = std::move(merged);
  if (formed != nullptr) pool.put(*formed, std::move(nodes[2]));
  pool.give(nodes);
}
