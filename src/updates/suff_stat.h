// Per-leaf observation lists of a tree on one data set, and the proposed lists of grow and prune.
#ifndef KORVANITH_UPDATES_SUFF_STAT_H
#define KORVANITH_UPDATES_SUFF_STAT_H

#include <map>
#include <vector>

#include "model/records.h"
#include "model/tree.h"

// Leaf id -> 0-based numbers of the observations that reach the leaf. Every
// leaf has an entry (possibly empty); the order inside an entry is the row
// order of the leaf's blocks and so fixes the order of downstream sums.
typedef std::map<int, std::vector<int>> suff_stat_map;

void tree_traversal(suff_stat_map& ss, tree& t, data_info& di);

void compute_suff_stat_grow(suff_stat_map& ss_old, suff_stat_map& ss_new, int& nid, rule_t& rule,
                            tree& t, data_info& di);

void compute_suff_stat_prune(suff_stat_map& ss_old, suff_stat_map& ss_new, int& nl, int& nr,
                             int& np, tree& t, data_info& di);

void fit_ensemble(std::vector<double>& fit, std::vector<tree>& trees, data_info& di);

#endif
