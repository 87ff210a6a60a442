// Random two-way partitions of a level graph, used to propose categorical rules on graph
// predictors.
#ifndef KORVANITH_RULES_GRAPH_PARTITION_H
#define KORVANITH_RULES_GRAPH_PARTITION_H

#include <set>
#include <vector>

#include "model/records.h"
#include "model/rng.h"

// Splits the graph induced on `vertices` into two non-empty level sets, or stops. A disconnected
// graph is split by coin flips over its components; a connected one by the kind `cut_type`
// (1 spanning-tree edge deletion, 2 spanning-tree spectral split, 3 spectral split, 4 hotspot
// ball, 0 one of them at random).
void graph_partition(std::set<int>& l_vals, std::set<int>& r_vals, std::vector<edge>& edges,
                     std::set<int>& vertices, int& cut_type, RNG& gen);

// Appends a random spanning tree of (edges, vertices) drawn by Wilson's loop-erased random walks;
// uniform over spanning trees for unit weights.
void wilson(std::vector<edge>& tree_edges, std::vector<edge>& edges, std::set<int>& vertices,
            RNG& gen);

// The two sides of the spanning tree minus one uniformly chosen edge (both empty if that does
// not give exactly two components).
void delete_unif_edge(std::set<int>& l_vals, std::set<int>& r_vals, std::vector<edge>& tree_edges,
                      std::set<int>& vertices, RNG& gen);

// Sign split of the Fiedler vector of the weighted graph Laplacian; draws nothing.
void signcheck_split(std::set<int>& l_vals, std::set<int>& r_vals, std::vector<edge>& edges,
                     std::set<int>& vertices);

// A ball of random radius in graph distance around a random vertex, and the rest.
void hotspot(std::set<int>& l_vals, std::set<int>& r_vals, std::vector<edge>& edges,
             std::set<int>& vertices, RNG& gen, bool verbose);

#endif
