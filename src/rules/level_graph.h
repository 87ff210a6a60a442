// Graph utilities over the level graph of a categorical predictor, shared by the graph partitions.
#ifndef KORVANITH_RULES_LEVEL_GRAPH_H
#define KORVANITH_RULES_LEVEL_GRAPH_H

#include <RcppArmadillo.h>

#include <map>
#include <set>
#include <vector>

#include "model/records.h"

// Vertices are level ids; a vertex's rank is its position in the ascending vertex set and is the
// row/column index of every matrix below.

// One entry per vertex; every edge with both ends in the vertex set is stored under its source as
// given and under its sink reversed, in input order. Edges touching other levels are reported and
// skipped.
void build_symmetric_edge_map(std::map<int, std::vector<edge>>& emap, std::vector<edge>& edges,
                              std::set<int>& vertices);

// The edges with both ends in the vertex set, unchanged and in input order.
std::vector<edge> get_induced_edges(std::vector<edge>& edges, std::set<int>& vertices);

// Keeps the first edge of every unordered vertex pair, whatever the weights.
void get_unique_edges(std::vector<edge>& edges);

// Depth-first search from v, appending vertices in visiting order (neighbours in stored order).
void dfs(int v, std::map<int, bool>& visited, std::vector<int>& component,
         std::map<int, std::vector<edge>>& emap);

// Connected components, ordered by their smallest vertex.
void find_components(std::vector<std::vector<int>>& components, std::vector<edge>& edges,
                     std::set<int>& vertices);

// Dense weighted adjacency by rank; of parallel edges the last stored one wins.
arma::mat get_adjacency_matrix(std::map<int, std::vector<edge>> emap);

// All-pairs shortest path lengths by rank; a missing or zero-weight edge has length n*n.
arma::mat floydwarshall(std::vector<edge>& edges, std::set<int>& vertices);

// Minimum spanning forest by Boruvka passes (only edges lighter than 1.0 are ever chosen).
void boruvka(std::vector<edge>& mst, std::vector<edge>& edges, std::set<int>& vertices);

#endif
