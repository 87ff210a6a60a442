// Spare nodes of leaf_posterior_map that the moves form their posteriors in: a tree update forms
// one for every leaf of the tree, and fresh storage for each (a node too large for the
// allocator's per-thread cache) costs more than the statistics of a small leaf.
#ifndef KORVANITH_MOVES_POSTERIOR_POOL_H
#define KORVANITH_MOVES_POSTERIOR_POOL_H

#include <array>
#include <cstddef>
#include <vector>

#include "leaves/leaf_likelihood.h"

class posterior_pool {
 public:
  using node = leaf_posterior_map::node_type;

  // A node keyed id. Its posterior holds whatever an earlier move left, all of which
  // form_posteriors overwrites before anything reads it.
  node take(int id);

  // One node per id, in the order given.
  template <std::size_t N>
  std::array<node, N> take(const int (&ids)[N]) {
    std::array<node, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = take(ids[i]);
    return out;
  }

  // Puts n into map and returns its posterior; where map has n's id already, n goes back to the
  // pool and the entry there is returned.
  leaf_posterior& put(leaf_posterior_map& map, node n);

  // Keeps n for reuse, its cached rows released; past kMaxSpare nodes it is freed.
  void give(node n);

  // Every node of the array that is not empty (not handed on).
  template <std::size_t N>
  void give(std::array<node, N>& nodes) {
    for (node& n : nodes) give(std::move(n));
  }

  // Every node of map, which is left empty.
  void give_all(leaf_posterior_map& map);

  // Frees the spare nodes, for the end of a fit.
  void release();

 private:
  static constexpr std::size_t kMaxSpare = 64;
  std::vector<node> spare_;
};

// The pool of the calling thread.
posterior_pool& move_posteriors();

#endif
