// One node of a regression tree (a whole tree is its root) and the decision rule of a split.
#ifndef KORVANITH_MODEL_TREE_H
#define KORVANITH_MODEL_TREE_H

#include <map>
#include <set>
#include <vector>

#include "model/leaf_ft.h"

// An observation goes left when sum_j phi[j] * x_cont[j] < c (continuous rule), or when its
// level of categorical predictor v_cat is in l_vals (categorical rule).
struct rule_t {
  bool is_cat;
  std::map<int, double> phi;  // continuous-predictor index -> weight; one entry = axis-aligned
  double c;
  int v_cat;
  std::set<int> l_vals;
  std::set<int> r_vals;

  rule_t();
};

// Why routing a point stopped short of a leaf.
enum class route_fault { none, no_cat_inputs, level_in_both, level_in_neither, cont_unresolved };

// Ids are int: a node at depth max_tree_depth has the largest ids, so it cannot be split.
inline constexpr int max_tree_depth = 30;

// Ids are computed from the links: root 1, children of node k are 2k and 2k + 1, so nodes
// lie at depth 30 or less. A node has two children or none and owns them.
class tree {
 public:
  leaf_ft leaf;  // meaningful while the node has no children
  rule_t rule;   // meaningful while the node has children
  tree* parent;
  tree* left;
  tree* right;

  tree();
  tree(int p, int D);
  ~tree();
  // Nodes own raw child pointers: the only copy is the deep copy of operator=.
  tree(const tree&) = delete;
  tree& operator=(const tree& o);
  void cp(tree* n, const tree* o);

  // Links, ids and kinds
  int get_nid() const;
  int get_depth() const;
  char get_ntype() const;
  bool is_nog() const;
  tree* get_ptr(int nid);

  // Traversals append to the caller's vector; counts cover the subtree.
  void get_bots(std::vector<tree*>& bots);
  void get_nogs(std::vector<tree*>& nogs);
  void get_nodes(std::vector<const tree*>& nodes) const;
  void get_nodes(std::vector<tree*>& nodes);
  int get_treesize() const;
  int get_nbots() const;
  int get_nnogs() const;
  int get_tree_depth() const;

  // Routing and evaluation of one observation. route is get_bn without its message lines: the
  // leaf reached, or the node whose rule cannot place the point, with the reason in fault.
  tree* route(double* x_cont, int* x_cat, route_fault& fault);
  tree* get_bn(double* x_cont, int* x_cat);
  double evaluate(arma::vec& z, double* x_cont, int* x_cat);

  // Changing the structure
  void birth(int nid, rule_t rule);
  void death(int nid);
  void to_null();
  void set_leaf_dim(int p, int D, int k);

  // Region of this node, from the node up to the root
  void get_rg_aa(int& v, double& lo, double& hi) const;
  void get_rg_cat(int& v, std::set<int>& levels) const;
  void get_ancestors(std::set<int>& vars) const;
  void get_recent_phi(std::map<int, double>& phi, double& c, int& nid, bool& is_left) const;
  void get_cont_constraints(std::vector<std::map<int, double>>& A, std::vector<double>& b,
                            std::vector<double>& lower, std::vector<double>& upper,
                            int& p_cont) const;

  void print() const;
};

#endif
