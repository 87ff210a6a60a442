// Draw of one regression tree, with all its leaf models, from the sum-of-trees prior.
#ifndef KORVANITH_ROUTINES_PRIOR_TREE_H
#define KORVANITH_ROUTINES_PRIOR_TREE_H

#include <map>
#include <vector>

#include "model/records.h"
#include "model/rng.h"
#include "model/tree.h"

// Replaces t by a tree grown level by level from a single leaf: a leaf of depth r splits with
// probability alpha / (r + 1)^beta, at most 100 levels. With rho option 1 the registry gains
// exactly the length scales of the new tree's leaves; otherwise it is left as it was.
void draw_tree(tree& t, std::vector<std::map<double, int>>& sampled_rhos, int& n_rho, data_info& di,
               tree_prior_info& tpi, RNG& rng);

#endif
