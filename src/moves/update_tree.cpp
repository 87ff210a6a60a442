// The per-tree sampler step: choice of move, the acceptance test and the pieces the moves share.
#include <algorithm>
#include <cmath>

#include "leaves/leaf_draws.h"
#include "leaves/leaf_likelihood.h"
#include "leaves/thread_scratch.h"
#include "model/r_unwind.h"
#include "moves/posterior_pool.h"
#include "moves/tree_update.h"

void update_tree(tree& t, suff_stat_map& ss_train, suff_stat_map& ss_test,
                 std::vector<rho_counts>& sampled_rhos, int& n_rho, int& nid, int& accepted,
                 int& move, rule_diag_t& rule_diag, double& sigma, data_info& di_train,
                 data_info& di_test, tree_prior_info& tree_pi, RNG& gen,
                 std::vector<double>* train_fit) {
  accepted = 0;
  // A single leaf can only grow; both uniforms are still drawn so the stream does not depend
  // on the tree's shape.
  const bool single = t.left == nullptr;
  const double pb = single ? 1.0 : tree_pi.prob_bd;
  const double pg = single ? 1.0 : tree_pi.prob_b;
  leaf_posterior_map formed;

  if (gen.uniform(0.0, 1.0) < pb) {
    if (gen.uniform(0.0, 1.0) < pg) {
      grow_tree(t, ss_train, ss_test, sampled_rhos, n_rho, nid, accepted, rule_diag, sigma,
                di_train, di_test, tree_pi, gen, &formed);
      move = 1;
    } else {
      prune_tree(t, ss_train, ss_test, sampled_rhos, n_rho, nid, accepted, sigma, di_train, di_test,
                 tree_pi, gen, &formed);
      move = 2;
    }
  } else {
    change_tree(t, ss_train, sampled_rhos, n_rho, accepted, sigma, di_train, tree_pi, gen, &formed);
    move = 3;
  }

  // Coefficients are integrated out of every ratio, so they are refreshed after the move
  // whatever its outcome; the leaves whose posterior the move formed are drawn from it.
  draw_betas(t, ss_train, sigma, di_train, tree_pi, gen, train_fit, &formed);
  move_posteriors().give_all(formed);
}

posterior_pool::node posterior_pool::take(int id) {
  if (spare_.empty()) {
    leaf_posterior_map fresh;
    fresh.try_emplace(id);
    return fresh.extract(fresh.begin());
  }
  node n = std::move(spare_.back());
  spare_.pop_back();
  n.key() = id;
  return n;
}

leaf_posterior& posterior_pool::put(leaf_posterior_map& map, node n) {
  auto placed = map.insert(std::move(n));
  if (!placed.inserted) give(std::move(placed.node));
  return placed.position->second;
}

void posterior_pool::give(node n) {
  if (n.empty() || spare_.size() >= kMaxSpare) return;
  n.mapped().formed.clear();
  spare_.push_back(std::move(n));
}

void posterior_pool::give_all(leaf_posterior_map& map) {
  while (!map.empty()) give(map.extract(map.begin()));
}

void posterior_pool::release() { std::vector<node>().swap(spare_); }

posterior_pool& move_posteriors() { return thread_scratch<posterior_pool>(); }

std::vector<posterior_task>& move_tasks(std::size_t size) {
  struct task_list {
    std::vector<posterior_task> tasks;
  };
  std::vector<posterior_task>& tasks = thread_scratch<task_list>().tasks;
  tasks.clear();
  tasks.reserve(size);
  return tasks;
}

leaf_obs& lil_entry(suff_stat_map& ss, int id) {
  suff_stat_map::iterator it = ss.find(id);
  if (it == ss.end()) Rcpp::stop("[compute_lil]: did not find node in suff stat map!");
  return it->second;
}

void add_other_leaves(tree& t, suff_stat_map& ss, std::initializer_list<int> skip,
                      leaf_posterior_map* formed, std::vector<posterior_task>& tasks) {
  if (formed == nullptr) return;
  // The skipped leaves are in ss: the other leaves are the rest of it.
  tasks.reserve(tasks.size() + ss.size() - std::min(skip.size(), ss.size()));
  posterior_pool& pool = move_posteriors();
  for (auto& entry : ss) {
    if (std::find(skip.begin(), skip.end(), entry.first) != skip.end()) continue;
    tree* node = t.get_ptr(entry.first);
    if (node == nullptr) continue;  // draw_betas reports it
    leaf_posterior& post = pool.put(*formed, pool.take(entry.first));
    tasks.push_back(posterior_task{&entry.second, &node->leaf, &post, true});
  }
}

bool mh_accept(double log_ratio, RNG& gen) {
  const double lu = gen.log_uniform();
  const double m = log_ratio > 0.0 ? 0.0 : log_ratio;
  return lu <= m;
}

leaf_ft draw_new_leaf(std::set<int>& vars, std::vector<rho_counts>& sampled_rhos, int& n_rho,
                      data_info& di_train, tree_prior_info& tree_pi, RNG& gen) {
  leaf_ft leaf{leaf_ft::to_be_drawn{}};
  draw_new_leaf_into(leaf, vars, sampled_rhos, n_rho, di_train, tree_pi, gen);
  return leaf;
}

void draw_new_leaf_into(leaf_ft& leaf, std::set<int>& vars, std::vector<rho_counts>& sampled_rhos,
                        int& n_rho, data_info& di_train, tree_prior_info& tree_pi, RNG& gen) {
  // Drawn straight into the leaf's members.
  draw_b_into(leaf.b, tree_pi, gen);
  draw_rho_into(leaf.rho, sampled_rhos, n_rho, di_train, tree_pi, gen);
  // Registered before the next leaf of the same proposal draws, which may then reuse it.
  if (*tree_pi.rho_option != 0) add_rho(sampled_rhos, leaf.rho, n_rho, di_train);
  draw_omega_into(leaf.w, leaf.rho, vars, di_train, tree_pi, gen);
  leaf.activation_option = *tree_pi.activation_option;
  leaf.intercept_option = tree_pi.intercept_option;
}

namespace {

template <typename Leaves>
void release_each(const Leaves& leaves, std::vector<rho_counts>& sampled_rhos, int& n_rho,
                  data_info& di_train, const tree_prior_info& tree_pi) {
  if (*tree_pi.rho_option == 0) return;
  for (const leaf_ft* leaf : leaves) remove_rho(sampled_rhos, leaf->rho, n_rho, di_train);
}

template <typename Leaves>
void register_each(const Leaves& leaves, std::vector<rho_counts>& sampled_rhos, int& n_rho,
                   data_info& di_train, const tree_prior_info& tree_pi) {
  if (*tree_pi.rho_option == 0) return;
  for (const leaf_ft* leaf : leaves) add_rho(sampled_rhos, leaf->rho, n_rho, di_train);
}

}  // namespace

void release_rhos(const std::vector<const leaf_ft*>& leaves, std::vector<rho_counts>& sampled_rhos,
                  int& n_rho, data_info& di_train, const tree_prior_info& tree_pi) {
  release_each(leaves, sampled_rhos, n_rho, di_train, tree_pi);
}

void register_rhos(const std::vector<const leaf_ft*>& leaves, std::vector<rho_counts>& sampled_rhos,
                   int& n_rho, data_info& di_train, const tree_prior_info& tree_pi) {
  register_each(leaves, sampled_rhos, n_rho, di_train, tree_pi);
}

void release_rhos(std::initializer_list<const leaf_ft*> leaves, std::vector<rho_counts>& sampled_rhos,
                  int& n_rho, data_info& di_train, const tree_prior_info& tree_pi) {
  release_each(leaves, sampled_rhos, n_rho, di_train, tree_pi);
}

void register_rhos(std::initializer_list<const leaf_ft*> leaves, std::vector<rho_counts>& sampled_rhos,
                   int& n_rho, data_info& di_train, const tree_prior_info& tree_pi) {
  register_each(leaves, sampled_rhos, n_rho, di_train, tree_pi);
}

double leaf_prior_const(const tree_prior_info& tree_pi) {
  return 0.5 * (std::log(tree_pi.beta_cov_det) + tree_pi.beta_mean_quad);
}

namespace {

double at_depth(const std::vector<double>& table, int depth, const char* what) {
  if (depth < 0 || static_cast<std::size_t>(depth) >= table.size())
    Rcpp::stop("[%s]: no tree-prior term for depth %d!", what, depth);
  return table[static_cast<std::size_t>(depth)];
}

}  // namespace

double split_prob(const tree_prior_info& tree_pi, int depth) {
  return at_depth(tree_pi.split_prob_at_depth, depth, "split_prob");
}

double log_prior_grow(const tree_prior_info& tree_pi, int depth) {
  return at_depth(tree_pi.log_grow_at_depth, depth, "log_prior_grow");
}

double log_prior_prune(const tree_prior_info& tree_pi, int depth) {
  return at_depth(tree_pi.log_prune_at_depth, depth, "log_prior_prune");
}

double log_proposal_grow(const tree& t, const tree& node, int n_leaves, double pb, double pg) {
  // The reverse prune picks among the nogs of the grown tree: the new split is one, and the
  // parent stops being one if it was.
  double nnog_after = 1.0;
  double g = 1.0;  // a single leaf is always grown
  if (node.parent != nullptr) {
    const int nnog = t.get_nnogs();
    nnog_after = node.parent->is_nog() ? nnog : nnog + 1.0;
    g = pg;
  }
  const double q = (std::log(1.0 - pg) - std::log(nnog_after)) - (std::log(g) - std::log(n_leaves));
  // prob_bd weighs both directions of any other grow; from a single leaf only the reverse.
  return node.parent != nullptr ? q : q + std::log(pb);
}

double log_proposal_prune(const tree& t, const tree& nog, double pb, double pg) {
  const double nbots = t.get_nbots();
  const double nnog = t.get_nnogs();
  // Pruning the root leaves a single leaf, whose grow is forced: the reverse has probability
  // 1 where the prune itself was taken with prob_bd (1 - pg).
  const double g = nog.parent != nullptr ? pg : 1.0;
  const double q = (std::log(g) - std::log(nbots - 1.0)) - (std::log(1.0 - pg) - std::log(nnog));
  return nog.parent != nullptr ? q : q - std::log(pb);
}

rule_kind kind_of(const rule_t& rule) {
  if (rule.is_cat) return rule_kind::categorical;
  return rule.phi.size() == 1 ? rule_kind::axis_aligned : rule_kind::oblique;
}

void add_to_var_count(const rule_t& rule, int p_cont, std::vector<int>& var_count, int delta) {
  switch (kind_of(rule)) {
    case rule_kind::categorical:
      var_count.at(static_cast<std::size_t>(p_cont + rule.v_cat)) += delta;
      break;
    case rule_kind::axis_aligned:
      var_count.at(static_cast<std::size_t>(rule.phi.begin()->first)) += delta;
      break;
    case rule_kind::oblique:
      break;
  }
}

void print_map_keys(const char* label, const suff_stat_map& ss) {
  r_console << label;
  for (const auto& entry : ss) r_console << " " << entry.first;
  r_console << std::endl;
}
