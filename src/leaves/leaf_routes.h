// Observations routed into the leaves of an ensemble's trees a block at a time, one pass of each
// node over its share, and the ensemble's values on them from the leaves' block kernels: how the
// readers of saved fits evaluate an ensemble draw after draw.
#ifndef KORVANITH_LEAVES_LEAF_ROUTES_H
#define KORVANITH_LEAVES_LEAF_ROUTES_H

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "model/records.h"
#include "model/tree.h"
#include "leaves/leaf_block.h"

// Observations per block. A value depends on its observation's inputs alone and every
// observation sums its trees in their order, so the values are the same however the
// observations are split into blocks and whichever thread works on a block.
constexpr int kRouteBlock = 512;

// A leaf's basis and coefficients as the kernels read them, checked on the calling thread so
// that the evaluation itself cannot fail.
struct leaf_term {
  basis_spec spec;
  const double* beta;
  const leaf_ft* leaf;
};

// The observations of one block that reach a leaf, ascending: a view into its tree's routes.
struct obs_list {
  const int* first = nullptr;
  std::size_t n = 0;

  const int* data() const { return first; }
  const int* begin() const { return first; }
  const int* end() const { return first + n; }
  std::size_t size() const { return n; }
  bool empty() const { return n == 0; }
  int operator[](std::size_t i) const { return first[i]; }
};

// Where a leaf's observations lie in its tree's routes and, when kept, their basis rows
// (kBlock-row blocks of spec.k columns) with the model they were formed with. The model is held
// only with rows: a reader keeps a share per block, tree and leaf, and constant leaves never
// form rows.
struct leaf_share {
  std::size_t begin = 0, count = 0;  // entries of the routes' order
  std::vector<double> rows;
  std::unique_ptr<leaf_ft> model;  // its options, w and b; null without rows

  bool rows_match(const leaf_ft& leaf) const;
};

// The observations of one block routed through one tree: its leaves left to right, their ids
// and their shares, and the block's observations in one array, leaf after leaf. Shares past
// the leaves are empty and kept for their memory.
struct tree_routes {
  std::vector<const tree*> leaves;
  std::vector<int> nids;
  std::vector<int> order;
  std::vector<leaf_share> shares;

  obs_list obs(std::size_t l) const {
    return obs_list{order.data() + shares[l].begin, shares[l].count};
  }
};

// Working memory of route_block, grown to the largest block and then kept.
struct route_scratch {
  std::vector<int> work;
  std::vector<int> right;
  std::vector<std::pair<int, double>> terms;
  std::vector<unsigned char> sides;
};

// Consecutive observations first .. first + count - 1, their routes through every tree and
// what the block needs to evaluate them: its own working memory and its share of the budget
// for basis rows, so that blocks never touch each other's state.
struct obs_block {
  int first = 0;
  int count = 0;
  std::vector<tree_routes> trees;
  tree_routes spare;  // the routes that the last re-routing replaced, kept for their memory
  std::size_t row_budget = 0, row_bytes = 0;
  std::vector<double> basis;  // one kBlock block of the widest basis
  double values[kBlock];
  route_scratch scratch;  // for routing the block on whichever thread takes it
};

// Blocks of block_size observations (the last one shorter) covering observations 0 .. n - 1,
// with room for the routes of n_trees trees; the blocks share row_budget bytes of basis rows
// evenly.
std::vector<obs_block> make_obs_blocks(int n, int n_trees, std::size_t row_budget,
                                       int block_size = kRouteBlock);

// Moves the observations a[0..n) that the rule sends left to the front and the others behind
// them, each side in its old order; returns the number sent left, or -1 when the rule cannot
// place one of them. The tests are those of tree::route, the sums in the same order. The rule's
// predictor indices must lie within di's inputs.
int split_obs(const rule_t& rule, const data_info& di, int* a, int n, route_scratch& s);

// Routes the block's observations through t into its routes for tree m, as tree::route routes
// each one (the same sums in the same order, the same tests). A leaf whose observations are
// the same as before keeps its rows. Returns false when a rule cannot place some observation;
// the routes of tree m are then unusable, and tree::route tells which observation and why. The
// rules' predictor indices must lie within di's inputs.
bool route_block(obs_block& blk, int m, const tree& t, const data_info& di, route_scratch& s);

// The term of a leaf for points with p_smooth smooth inputs. Stops as the leaf basis does on a
// model that does not fit the points, and as the product of an n_points-row basis with the
// coefficients does on coefficients of the wrong length.
leaf_term term_of(const leaf_ft& leaf, int p_smooth, int n_points);

// The terms of tree m's leaves in the order of the blocks' routes. Only leaves that some
// observation reaches are checked (term_of), since only they are evaluated; the others' terms
// are left empty.
void tree_terms(const std::vector<obs_block>& blocks, int m, int p_smooth, int n_points,
                std::vector<leaf_term>& out);

// The min_parallel of for_blocks (parallel_blocks.h) for the blocks of a draw whose evaluation
// takes `work`: observations times basis columns, summed over the trees. A draw must be long
// enough to pay for waking the threads.
long min_parallel_blocks(double work);

// values[obs[i]] += phi(z_obs[i])'beta for i < n, from rows when given (as leaf_share keeps
// them) or else from z, each observation's p smooth inputs contiguous. Uses basis (kBlock *
// spec.k entries at least) and out (kBlock) as working memory.
void add_term_values(const leaf_term& term, const int* obs, int n, const double* z,
                     const double* rows, double* basis, double* out, double* values);

// fit[o] = the sum over the trees, in order, of the value at o of the leaf that o reaches, for
// every observation o of the block; terms[m] are the terms of tree m's leaves in the order of
// the block's routes, di holds the smooth inputs. With keep_rows a leaf keeps its basis rows
// for the draws that follow, within the block's budget, for as long as its routes and model
// stand. Calls no R and fails only when memory runs out, so blocks may run on threads of their
// own.
void block_fit(obs_block& blk, const std::vector<std::vector<leaf_term>>& terms,
               const data_info& di, double* fit, bool keep_rows);

#endif
