// Per-leaf observation lists of a tree on one data set, and the proposed lists of grow and prune.
#ifndef KORVANITH_LEAVES_SUFF_STAT_H
#define KORVANITH_LEAVES_SUFF_STAT_H

#include <array>
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "model/records.h"
#include "model/tree.h"
#include "leaves/leaf_cache.h"

// The 0-based numbers of the observations that reach one leaf, and what the leaf has computed
// from them under its current model (empty until first needed; the moves hand over what their
// proposals formed). Whoever changes the list or the leaf's model without going through the
// moves leaves a cache that no longer matches, which leaf_cache::matches detects.
struct leaf_obs : std::vector<int> {
  using std::vector<int>::vector;
  leaf_obs() = default;
  leaf_obs(std::vector<int> obs) : std::vector<int>(std::move(obs)) {}
  leaf_cache cache;
};

// Leaf id -> the observations that reach the leaf. Every leaf has an entry (possibly empty);
// the order inside an entry is the row order of the leaf's blocks and so fixes the order of
// downstream sums.
typedef std::map<int, leaf_obs> suff_stat_map;

// Spare entries of suff_stat_map for the lists that grow and prune propose: most proposals are
// rejected, and a new list for each was allocated (too large for the allocator's per-thread
// cache) and first touched at every move. An entry comes back with its list emptied, its memory
// kept, and its cache cleared.
class leaf_obs_pool {
 public:
  using node = suff_stat_map::node_type;

  // A node keyed id whose empty list takes size observations without growing, and holds at most
  // about four times that when it is a spare one.
  node take(int id, std::size_t size);

  // Keeps n for reuse; past kPerClass nodes of its list's size class it is freed.
  void give(node n);

  // Every node of map, which is left empty.
  void give_all(suff_stat_map& map);

  // Frees the spare nodes, for the end of a fit.
  void release();

 private:
  // Spare nodes by the size class of their lists, floor(log2(capacity)): a look-up, where a
  // search over spare lists of random sizes mispredicted its branches.
  static constexpr int kClasses = 64;
  static constexpr std::size_t kPerClass = 4;
  std::array<std::vector<node>, kClasses> spare_;
};

// The pool of the calling thread.
leaf_obs_pool& proposal_lists();

// A proposed list that a tree keeps gives back what it holds beyond a quarter more than it needs.
void fit_kept_list(leaf_obs& list);

void tree_traversal(suff_stat_map& ss, tree& t, data_info& di);

// The entries that splitting leaf nid of ss by rule gives its two children, alone in children
// (whose earlier entries go to proposal_lists, where the new ones come from).
void grow_children(const suff_stat_map& ss, int nid, const rule_t& rule, const data_info& di,
                   suff_stat_map& children);

// The entry that merging leaves nl and nr of ss gives their parent np (nl's observations, then
// nr's), alone in merged (as for grow_children).
void prune_children(const suff_stat_map& ss, int nl, int nr, int np, suff_stat_map& merged);

// The whole map that results from ss_old when leaf nid is split, or nl and nr are merged.
void compute_suff_stat_grow(suff_stat_map& ss_old, suff_stat_map& ss_new, int& nid, rule_t& rule,
                            tree& t, data_info& di);

void compute_suff_stat_prune(suff_stat_map& ss_old, suff_stat_map& ss_new, int& nl, int& nr,
                             int& np, tree& t, data_info& di);

void fit_ensemble(std::vector<double>& fit, std::vector<tree>& trees, data_info& di);

#endif
