// Building and editing the per-leaf observation lists; evaluating an ensemble without them.
#include "leaves/suff_stat.h"

#include <algorithm>
#include <cstddef>

#include <RcppArmadillo.h>

#include "model/r_unwind.h"
#include "leaves/leaf_routes.h"
#include "leaves/thread_scratch.h"
#include "parallel/parallel_blocks.h"

namespace {

// Observations per span of a grow's split, and the spans from which the split runs over the
// threads.
constexpr int kSplitSpan = 1024;
constexpr long kSplitSpansForThreads = 4;

// Inputs of observation i, or null when the data set has none of that kind.
inline double* cont_of(const data_info& di, int i) {
  return di.x_cont ? di.x_cont + static_cast<std::size_t>(i) * di.p_cont : nullptr;
}
inline int* cat_of(const data_info& di, int i) {
  return di.x_cat ? di.x_cat + static_cast<std::size_t>(i) * di.p_cat : nullptr;
}

// Routing by a rule reads x_cont[j] for every key j of phi, or x_cat[v_cat];
// stop before a read that the data set cannot serve. A categorical rule on data
// without categorical inputs is left to tree::get_bn (which reports it) when
// missing_cat_ok is set.
void check_rule_inputs(const rule_t& rule, const data_info& di, const char* caller,
                       bool missing_cat_ok) {
  if (rule.is_cat) {
    if (di.x_cat == nullptr && missing_cat_ok) return;
    const int p_cat = di.x_cat ? di.p_cat : 0;
    if (rule.v_cat < 0 || rule.v_cat >= p_cat)
      Rcpp::stop(
          "[%s]: a decision rule uses categorical predictor %d but the data have %d "
          "categorical predictors!",
          caller, rule.v_cat + 1, p_cat);
  } else {
    const int p_cont = di.x_cont ? di.p_cont : 0;
    for (const auto& term : rule.phi)
      if (term.first < 0 || term.first >= p_cont)
        Rcpp::stop(
            "[%s]: a decision rule uses continuous predictor %d but the data have %d "
            "continuous predictors!",
            caller, term.first + 1, p_cont);
  }
}

// floor(log2(capacity)), 0 for an empty list.
int size_class(std::size_t capacity) {
  int c = 0;
  while (capacity >> (c + 1) != 0) ++c;
  return c;
}

void check_tree_inputs(const tree& t, const data_info& di, const char* caller) {
  std::vector<const tree*> nodes;
  t.get_nodes(nodes);
  for (const tree* node : nodes)
    if (node->left) check_rule_inputs(node->rule, di, caller, true);
}

}  // namespace

leaf_obs_pool::node leaf_obs_pool::take(int id, std::size_t size) {
  // The last list of size's class when it is large enough, else one of the class above, which
  // always is: at most four times the size, so that a kept list of a small leaf does not hold
  // the memory of a large one.
  const std::size_t c = static_cast<std::size_t>(size_class(size));
  for (std::size_t k = c; k <= c + 1; ++k) {
    std::vector<node>& spares = spare_[k];
    if (spares.empty() || spares.back().mapped().capacity() < size) continue;
    node n = std::move(spares.back());
    spares.pop_back();
    n.key() = id;
    return n;
  }
  suff_stat_map fresh;
  fresh.try_emplace(id);
  node n = fresh.extract(fresh.begin());
  n.mapped().reserve(size);
  return n;
}

void leaf_obs_pool::give(node n) {
  if (n.empty()) return;
  std::vector<node>& spares = spare_[static_cast<std::size_t>(size_class(n.mapped().capacity()))];
  if (spares.size() >= kPerClass) return;
  n.mapped().clear();
  n.mapped().cache.clear();
  spares.push_back(std::move(n));
}

void leaf_obs_pool::give_all(suff_stat_map& map) {
  while (!map.empty()) give(map.extract(map.begin()));
}

void leaf_obs_pool::release() {
  for (std::vector<node>& spares : spare_) std::vector<node>().swap(spares);
}

leaf_obs_pool& proposal_lists() { return thread_scratch<leaf_obs_pool>(); }

void fit_kept_list(leaf_obs& list) {
  if (list.capacity() > list.size() + list.size() / 4 + 16) list.shrink_to_fit();
}

void tree_traversal(suff_stat_map& ss, tree& t, data_info& di) {
  ss.clear();
  std::vector<tree*> bots;
  t.get_bots(bots);
  for (tree* leaf : bots) ss.emplace(leaf->get_nid(), std::vector<int>());
  if (di.n > 0) check_tree_inputs(t, di, "tree_traversal");

  for (int i = 0; i < di.n; ++i) {
    tree* bn = t.get_bn(cont_of(di, i), cat_of(di, i));
    if (bn == nullptr) {
      r_console << "i = " << i << std::endl;
      t.print();
      Rcpp::stop("[tree_traversal]: could not find bottom node!");
    }
    suff_stat_map::iterator it = ss.find(bn->get_nid());
    if (it == ss.end())
      Rcpp::stop("[tree_traversal]: bottom node not included in sufficient statistic map!");
    it->second.push_back(i);
  }
}

void grow_children(const suff_stat_map& ss, int nid, const rule_t& rule, const data_info& di,
                   suff_stat_map& children) {
  suff_stat_map::const_iterator old_it = ss.find(nid);
  if (old_it == ss.end())
    Rcpp::stop("[compute_ss_grow]: did not find node %d in suff stat map!", nid);
  const std::vector<int>& obs = old_it->second;
  if (!obs.empty()) check_rule_inputs(rule, di, "compute_ss_grow", false);

  leaf_obs_pool& lists = proposal_lists();
  lists.give_all(children);
  if (obs.empty()) {
    children.insert(lists.take(2 * nid, 0));
    children.insert(lists.take(2 * nid + 1, 0));
    return;
  }

  // The tests and sums of tree::get_bn, so every observation lands where routing through the
  // grown tree would send it.
  // Span by span, each span's two sides in their old order, then the spans' left sides one
  // after the other and their right sides: the order a single split gives.
  struct grow_work {
    std::vector<int> obs;
  };
  std::vector<int>& work = thread_scratch<grow_work>().obs;
  work.assign(obs.begin(), obs.end());
  const int n = static_cast<int>(obs.size());
  const long n_spans = (n + kSplitSpan - 1) / kSplitSpan;
  // Each span's count sent left; a leaf of a few spans keeps them on the stack.
  constexpr long kSpansOnStack = 8;
  int spans_on_stack[kSpansOnStack];
  std::vector<int> spans_on_heap;
  if (n_spans > kSpansOnStack) spans_on_heap.resize(static_cast<std::size_t>(n_spans));
  int* const span_left = n_spans > kSpansOnStack ? spans_on_heap.data() : spans_on_stack;
  for_blocks(n_spans, kSplitSpansForThreads, [&](long sp) {
    static thread_local route_scratch span_scratch;
    const int first = static_cast<int>(sp) * kSplitSpan;
    const int len = std::min(kSplitSpan, n - first);
    span_left[sp] = split_obs(rule, di, work.data() + first, len, span_scratch);
  });
  if (std::find_if(span_left, span_left + n_spans, [](int v) { return v < 0; }) ==
      span_left + n_spans) {
    std::size_t n_left = 0;
    for (long sp = 0; sp < n_spans; ++sp) n_left += static_cast<std::size_t>(span_left[sp]);
    std::vector<int>& left = children.insert(lists.take(2 * nid, n_left)).position->second;
    std::vector<int>& right =
        children.insert(lists.take(2 * nid + 1, obs.size() - n_left)).position->second;
    for (long sp = 0; sp < n_spans; ++sp) {
      const auto first = work.begin() + sp * kSplitSpan;
      left.insert(left.end(), first, first + span_left[sp]);
    }
    for (long sp = 0; sp < n_spans; ++sp) {
      const auto first = work.begin() + sp * kSplitSpan;
      right.insert(right.end(), first + span_left[sp],
                   first + std::min<long>(kSplitSpan, n - sp * kSplitSpan));
    }
    return;
  }

  // Some observation cannot be placed: say which and why.
  for (int m : obs) {
    if (rule.is_cat) {
      const int level = di.x_cat[static_cast<std::size_t>(m) * di.p_cat + rule.v_cat];
      const bool in_l = rule.l_vals.count(level) > 0;
      const bool in_r = rule.r_vals.count(level) > 0;
      if (in_l != in_r) continue;
      if (in_l) Rcpp::stop("[compute_ss_grow]: observation goes to both left & right child...");
      r_console << "i = " << m << "v = " << rule.v_cat + 1 << "  value = " << level << std::endl;
      r_console << "left values:";
      for (int l : rule.l_vals) r_console << " " << l;
      r_console << std::endl;
      r_console << "right values:";
      for (int l : rule.r_vals) r_console << " " << l;
      r_console << std::endl;
      Rcpp::stop(
          "[compute_ss_grow]: could not assign observation to left or right child in "
          "categorical split!");
    }
    const double* x = di.x_cont + static_cast<std::size_t>(m) * di.p_cont;
    double s = 0.0;
    for (const auto& term : rule.phi) s += x[term.first] * term.second;
    if (s < rule.c || s >= rule.c) continue;
    r_console << "i = " << m << " phi'x = " << s << " c = " << rule.c << std::endl;
    Rcpp::stop(
        "[compute_ss_grow]: could not assign observation to left or right child in oblique "
        "split!");
  }
  Rcpp::stop("[compute_ss_grow]: could not assign an observation to either child!");
}

void prune_children(const suff_stat_map& ss, int nl, int nr, int np, suff_stat_map& merged) {
  suff_stat_map::const_iterator l_it = ss.find(nl);
  if (l_it == ss.end()) Rcpp::stop("[compute_ss_prune]: did not find left node in suff stat map");
  suff_stat_map::const_iterator r_it = ss.find(nr);
  if (r_it == ss.end()) Rcpp::stop("[compute_ss_prune]: did not find right node in suff stat map");

  // Left child's observations, then the right child's, unsorted: this order is
  // the row order of the merged leaf's blocks.
  leaf_obs_pool& lists = proposal_lists();
  lists.give_all(merged);
  std::vector<int>& obs =
      merged.insert(lists.take(np, l_it->second.size() + r_it->second.size())).position->second;
  obs.insert(obs.end(), l_it->second.begin(), l_it->second.end());
  obs.insert(obs.end(), r_it->second.begin(), r_it->second.end());
}

void compute_suff_stat_grow(suff_stat_map& ss_old, suff_stat_map& ss_new, int& nid, rule_t& rule,
                            tree& /*t*/, data_info& di) {
  suff_stat_map children;
  grow_children(ss_old, nid, rule, di, children);
  ss_new = ss_old;
  ss_new.erase(nid);
  for (auto& entry : children) ss_new[entry.first] = std::move(entry.second);
}

void compute_suff_stat_prune(suff_stat_map& ss_old, suff_stat_map& ss_new, int& nl, int& nr,
                             int& np, tree& /*t*/, data_info& /*di*/) {
  suff_stat_map merged;
  prune_children(ss_old, nl, nr, np, merged);
  ss_new = ss_old;
  ss_new.erase(nl);
  ss_new.erase(nr);
  ss_new[np] = std::move(merged[np]);
}

void fit_ensemble(std::vector<double>& fit, std::vector<tree>& trees, data_info& di) {
  if (fit.size() != static_cast<std::size_t>(di.n))
    Rcpp::stop("[fit_ensemble]: size of fit must be equal to di.n!");
  if (di.n > 0)
    for (const tree& t : trees) check_tree_inputs(t, di, "fit_ensemble");

  const bool has_z = di.z != nullptr && di.p_smooth > 0;
  const std::size_t p_smooth = has_z ? static_cast<std::size_t>(di.p_smooth) : 0;
  arma::vec z(di.p_smooth > 0 ? di.p_smooth : 0, arma::fill::zeros);
  for (int i = 0; i < di.n; ++i) {
    double* xc = cont_of(di, i);
    int* xk = cat_of(di, i);
    if (has_z) {
      const double* zi = di.z + static_cast<std::size_t>(i) * p_smooth;
      std::copy(zi, zi + p_smooth, z.memptr());
    }
    fit[i] = 0.0;
    for (tree& t : trees) fit[i] += t.evaluate(z, xc, xk);
  }
}
