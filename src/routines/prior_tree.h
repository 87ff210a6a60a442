// Draw of one regression tree, with all its leaf models, from the sum-of-trees prior.
#ifndef KORVANITH_ROUTINES_PRIOR_TREE_H
#define KORVANITH_ROUTINES_PRIOR_TREE_H

#include <map>
#include <string>
#include <vector>

#include "model/records.h"
#include "model/rho_counts.h"
#include "model/rng.h"
#include "model/tree.h"

// Replaces t by a tree grown level by level from a single leaf: a leaf of depth r splits with
// probability alpha / (r + 1)^beta, at most 100 levels. With rho option 1 the registry gains
// exactly the length scales of the new tree's leaves; otherwise it is left as it was. A tree
// that would split a leaf at max_tree_depth, or grow beyond max_prior_leaves leaves, stops
// the call.
void draw_tree(tree& t, std::vector<rho_counts>& sampled_rhos, int& n_rho, data_info& di,
               tree_prior_info& tpi, RNG& rng);

// No tree drawn from the prior may have more leaves: a bound on the memory of one tree for
// split constants that the set-up check lets through but that grow a tree unusually wide.
inline constexpr int max_prior_leaves = 16384;

// Probability that a tree drawn with split constants alpha and beta needs a split at
// max_tree_depth, where node ids run out.
double depth_limit_probability(double alpha, double beta);

// Refuses split constants under which the trees of the prior grow without bound or need a
// split at max_tree_depth in more than one draw in a thousand; `routine` names the caller.
void check_prior_growth(const std::string& routine, double alpha, double beta);

#endif
