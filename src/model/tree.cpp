// Tree nodes: structure changes, ids from the links, routing, region queries and printing.
#include "model/tree.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "model/r_unwind.h"

namespace {

// Sums x_cont[j] * weight over the rule's phi entries, so x_cont must reach every index in phi. An
// empty phi gives 0.
double phi_x(const rule_t& r, const double* x_cont) {
  double s = 0.0;
  for (const auto& entry : r.phi) s += x_cont[entry.first] * entry.second;
  return s;
}

}  // namespace

// The default is a continuous rule with no terms and c = 0. Nodes without children keep this rule,
// and birth and death rely on it.
rule_t::rule_t() : is_cat(false), phi(), c(0.0), v_cat(0), l_vals(), r_vals() {}

tree::tree() : leaf(), rule(), parent(nullptr), left(nullptr), right(nullptr) {}

// Sizes the leaf for D coefficients: b and beta have length D, and w is p by D.
tree::tree(int p, int D) : tree() {
  leaf.b = arma::zeros<arma::vec>(D);
  leaf.w = arma::zeros<arma::mat>(p, D);
  leaf.beta = arma::zeros<arma::vec>(D);
}

// The members go with the node; only the children need deleting (each its own subtree).
tree::~tree() {
  delete left;
  delete right;
}

// to_null first frees any subtree and clears parent, so the target becomes a root with no
// children, which is what cp requires.
tree& tree::operator=(const tree& o) {
  if (&o != this) {
    to_null();
    cp(this, &o);
  }
  return *this;
}

// Copies leaf and rule node by node down o's subtree. n's own parent link is left as it is. It
// relies on each node having two children or none, because o->right is read whenever o->left is
// set.
void tree::cp(tree* n, const tree* o) {
  if (n->left) Rcpp::stop("[cp]:tree n has children.");
  n->leaf.b = o->leaf.b;
  n->leaf.w = o->leaf.w;
  n->leaf.beta = o->leaf.beta;
  n->rule = o->rule;
  if (o->left) {
    n->left = new tree();
    n->left->parent = n;
    cp(n->left, o->left);
    n->right = new tree();
    n->right->parent = n;
    cp(n->right, o->right);
  }
}

// Each step up that leaves a right child adds the current power of two. For example, with root,
// then left, then right: 1 is added at weight 1, weight goes to 2 and then 4, and the result is 1
// + 4 = 5 = 2*2 + 1.
int tree::get_nid() const {
  int weight = 1;
  int sum = 0;
  for (const tree* node = this; node->parent; node = node->parent) {
    if (node != node->parent->left) sum += weight;
    weight *= 2;
  }
  return sum + weight;
}

// Counts ancestors, so the root is at depth 0.
int tree::get_depth() const {
  int depth = 0;
  for (const tree* node = parent; node; node = node->parent) ++depth;
  return depth;
}

// The root is 't' even when it has children. Other nodes are 'b' without children, 'n' when both
// children have children, and 'i' otherwise.
char tree::get_ntype() const {
  if (!parent) return 't';
  if (!left) return 'b';
  if (left->left && right->left) return 'n';
  return 'i';
}

// A nog is a node whose two children are both leaves. It reads right whenever left exists.
bool tree::is_nog() const { return left && !left->left && !right->left; }

tree* tree::get_ptr(int nid) {
  // Descend by the bits of nid below this node's own id; ids are unique, so this is the
  // node a pre-order search would find first.
  const int own = get_nid();
  // Ids in this subtree are never below this node's own id.
  if (nid < own) return nullptr;
  int shift = 0;
  while ((nid >> shift) > own) ++shift;
  // If nid's leading bits are not this node's id, nid lies outside the subtree. For example, with
  // own = 2 and nid = 11, the shift is 2 and 11 >> 2 = 2. The remaining bits 1 and 1 then lead
  // right and right again, through 5 to 11.
  if ((nid >> shift) != own) return nullptr;
  tree* node = this;
  for (int s = shift - 1; s >= 0; --s) {
    // The path ran into a leaf before nid's bits were used up.
    if (!node->left) return nullptr;
    node = ((nid >> s) & 1) ? node->right : node->left;
  }
  return node;
}

// Appends leaves from left to right.
void tree::get_bots(std::vector<tree*>& bots) {
  if (!left) {
    bots.push_back(this);
    return;
  }
  left->get_bots(bots);
  right->get_bots(bots);
}

// Stops at the first nog on each path, since a nog's children are leaves and cannot be nogs.
void tree::get_nogs(std::vector<tree*>& nogs) {
  if (!left) return;
  if (is_nog()) {
    nogs.push_back(this);
    return;
  }
  left->get_nogs(nogs);
  right->get_nogs(nogs);
}

void tree::get_nodes(std::vector<const tree*>& nodes) const {
  nodes.push_back(this);
  if (!left) return;
  // The cast selects the const overload, so the vector of const pointers is filled.
  static_cast<const tree*>(left)->get_nodes(nodes);
  static_cast<const tree*>(right)->get_nodes(nodes);
}

void tree::get_nodes(std::vector<tree*>& nodes) {
  nodes.push_back(this);
  if (!left) return;
  left->get_nodes(nodes);
  right->get_nodes(nodes);
}

int tree::get_treesize() const {
  if (!left) return 1;
  return 1 + left->get_treesize() + right->get_treesize();
}

int tree::get_nbots() const {
  if (!left) return 1;
  return left->get_nbots() + right->get_nbots();
}

int tree::get_nnogs() const {
  if (!left) return 0;
  if (is_nog()) return 1;
  return left->get_nnogs() + right->get_nnogs();
}

int tree::get_tree_depth() const {
  // The deepest leaf's depth, which is floor(log2) of the largest id; one pass, no walks up to
  // the root.
  if (!left) return 0;
  return 1 + std::max(left->get_tree_depth(), right->get_tree_depth());
}

// Walks down from this node. It stops at a leaf with fault none, or at the first node whose rule
// cannot place the point.
tree* tree::route(double* x_cont, int* x_cat, route_fault& fault) {
  fault = route_fault::none;
  tree* node = this;
  while (node->left) {
    const rule_t& r = node->rule;
    if (r.is_cat) {
      if (!x_cat) {
        fault = route_fault::no_cat_inputs;
        return node;
      }
      // x_cat is indexed by the rule's categorical predictor. The level must lie in exactly one of
      // the two sets.
      const int level = x_cat[r.v_cat];
      const bool in_left = r.l_vals.count(level) > 0;
      const bool in_right = r.r_vals.count(level) > 0;
      if (in_left == in_right) {
        fault = in_left ? route_fault::level_in_both : route_fault::level_in_neither;
        return node;
      }
      node = in_left ? node->left : node->right;
    } else {
      const double s = phi_x(r, x_cont);
      if (s < r.c) {
        node = node->left;
      } else if (s >= r.c) {
        node = node->right;
      } else {
        // Only NaN in s or c fails both comparisons.
        fault = route_fault::cont_unresolved;
        return node;
      }
    }
  }
  return node;
}

// Returns the node only when routing reached a leaf. Every fault is reported on the console and
// gives nullptr.
tree* tree::get_bn(double* x_cont, int* x_cat) {
  route_fault fault;
  tree* node = route(x_cont, x_cat, fault);
  switch (fault) {
    case route_fault::none:
      return node;
    case route_fault::no_cat_inputs:
      r_console << "[get_bn]: encountered categorical decision rule but no categorical "
                   "predictors were supplied!"
                << std::endl;
      break;
    case route_fault::level_in_both:
      r_console << "[get_bn]: value of categorical predictor in both left & right cutset!"
                << std::endl;
      break;
    case route_fault::level_in_neither:
      r_console << "[get_bn]: could not find value of categorical predictor in either left "
                   "or right cutset!"
                << std::endl;
      break;
    case route_fault::cont_unresolved:
      r_console << "[get_bn]: Could not resolve continuous decision rule." << std::endl;
      // phi'x is recomputed here only for the message.
      r_console << "  phi'x = " << phi_x(node->rule, x_cont) << " c = " << node->rule.c
                << std::endl;
      break;
  }
  return nullptr;
}

double tree::evaluate(arma::vec& z, double* x_cont, int* x_cat) {
  tree* bn = get_bn(x_cont, x_cat);
  // A nullptr from get_bn means routing stopped at an interior node, so there is no leaf to
  // evaluate.
  if (!bn) Rcpp::stop("[tree::evaluate]: unable to find valid bottom node.]");
  return bn->leaf.eval_leaf(z);
}

void tree::birth(int nid, rule_t rule) {
  tree* node = get_ptr(nid);
  if (!node) {
    r_console << "Trying birth at node w/ id " << nid << " but pointer is invalid!" << std::endl;
    Rcpp::stop("[birth]: invalid pointer to node!");
  }
  if (node->left) Rcpp::stop("[birth]: trying to split a node that already has children!");
  // Children of a node at the deepest level would have ids beyond the int range.
  if (node->get_depth() >= max_tree_depth) {
    // A node at depth 30 already has ids up to 2^31 - 1, the int maximum.
    Rcpp::stop("[birth]: cannot split a node at depth 30; node ids would overflow.");
  }
  // The unique_ptrs free the first child if allocating the second throws, leaving the node
  // untouched.
  std::unique_ptr<tree> l(new tree());
  std::unique_ptr<tree> r(new tree());
  // The node's leaf is kept as it is. The children start with empty default leaves that the caller
  // must fill.
  node->rule = std::move(rule);
  node->left = l.release();
  node->right = r.release();
  node->left->parent = node;
  node->right->parent = node;
}

void tree::death(int nid) {
  tree* node = get_ptr(nid);
  if (!node) Rcpp::stop("[death]: missing pointer for nid!");
  // Only a nog can be merged: this test rejects both leaves and nodes with grandchildren.
  if (!node->left || node->left->left || node->right->left) {
    Rcpp::stop("[death]: cannot perform death move on a node with grandchildren.");
  }
  delete node->left;
  delete node->right;
  node->left = nullptr;
  node->right = nullptr;
  // The node's leaf is not touched here. Callers set the merged model afterwards.
  node->rule = rule_t();
}

void tree::to_null() {
  // Each child's destructor resets and deletes its own subtree; depth is at most 30.
  if (left) {
    delete left;
    delete right;
  }
  leaf.clear();
  rule = rule_t();
  // The parent's child link to this node is not changed here.
  parent = nullptr;
  left = nullptr;
  right = nullptr;
}

// For example, p = 3, D = 2 and k = 1 give b and beta of length 3 and a 3 by 3 w.
void tree::set_leaf_dim(int p, int D, int k) {
  if (p < 0 || D + k < 0) {
    Rcpp::stop("[set_leaf_dim]: leaf dimensions must not be negative.");
  }
  leaf.b = arma::zeros<arma::vec>(D + k);
  leaf.w = arma::zeros<arma::mat>(p, D + k);
  leaf.beta = arma::zeros<arma::vec>(D + k);
}

void tree::get_rg_aa(int& v, double& lo, double& hi) const {
  // Only axis-aligned rules on v narrow the range, and the caller supplies the starting lo and hi.
  // A left side means x < c, which lowers hi; a right side means x >= c, which raises lo. With lo
  // = 0, hi = 10 and ancestors x_v < 4 (left) and x_v >= 1 (right), the result is [1, 4].
  for (const tree* node = this; node->parent; node = node->parent) {
    const rule_t& r = node->parent->rule;
    if (r.is_cat || r.phi.size() != 1 || r.phi.begin()->first != v) continue;
    if (node == node->parent->left) {
      if (r.c < hi) hi = r.c;
    } else {
      if (r.c > lo) lo = r.c;
    }
  }
}

void tree::get_rg_cat(int& v, std::set<int>& levels) const {
  // The nearest ancestor that splits on v decides. If there is none, levels stays as the caller
  // set it.
  for (const tree* node = this; node->parent; node = node->parent) {
    const tree* p = node->parent;
    if (!p->rule.is_cat || p->rule.v_cat != v) continue;
    if (node == p->left) {
      levels = p->rule.l_vals;
    } else if (node == p->right) {
      levels = p->rule.r_vals;
    } else {
      Rcpp::stop("[get_rg_cat]: this was not equal to either left or right child of its parent!");
    }
    return;
  }
}

void tree::get_ancestors(std::set<int>& vars) const {
  // Collects the indices of every continuous ancestor rule, oblique ones included, into vars
  // without clearing it first.
  for (const tree* p = parent; p; p = p->parent) {
    if (p->rule.is_cat) continue;
    for (const auto& entry : p->rule.phi) vars.insert(entry.first);
  }
}

void tree::get_recent_phi(std::map<int, double>& phi, double& c, int& nid, bool& is_left) const {
  // nid == 0 on entry means nothing has been found yet. Once a result is found, nid becomes the
  // parent's id, so later calls leave the outputs alone.
  if (nid != 0 || !parent || parent->rule.is_cat) return;
  phi = parent->rule.phi;
  c = parent->rule.c;
  nid = parent->get_nid();
  is_left = (this == parent->left);
}

void tree::get_cont_constraints(std::vector<std::map<int, double>>& A, std::vector<double>& b,
                                std::vector<double>& lower, std::vector<double>& upper,
                                int& p_cont) const {
  const auto check_index = [&](int j) {
    if (j < 0 || static_cast<std::size_t>(j) >= lower.size() ||
        static_cast<std::size_t>(j) >= upper.size()) {
      Rcpp::stop(
          "[get_cont_constraints]: lower and upper bounds missing for continuous "
          "predictor " +
          std::to_string(j) + ".");
    }
  };
  // Axis-aligned rules tighten lower and upper in place. Oblique ones add a row giving row'x < b
  // on the left, or row'x <= b on the right.
  for (const tree* node = this; node->parent; node = node->parent) {
    const rule_t& r = node->parent->rule;
    if (r.is_cat) continue;
    const bool from_left = (node == node->parent->left);
    if (r.phi.size() == 1) {
      const int j = r.phi.begin()->first;
      check_index(j);
      if (from_left) {
        if (r.c < upper[j]) upper[j] = r.c;
      } else {
        if (r.c > lower[j]) lower[j] = r.c;
      }
    } else {
      // Right of an oblique rule is -phi'x < -c; the boundary belongs to the right side.
      const double sign = from_left ? 1.0 : -1.0;
      std::map<int, double> row;
      for (const auto& entry : r.phi) row[entry.first] = entry.second * sign;
      A.push_back(row);
      b.push_back(r.c * sign);
    }
  }
  // Runs after the path, so the box rows use the tightened bounds. For example, predictor 0 with
  // bounds [1, 4] gives -x0 <= -1 and x0 <= 4.
  for (int i = 0; i < p_cont; ++i) {
    check_index(i);
    A.push_back({{i, -1.0}});
    b.push_back(-lower[i]);
    A.push_back({{i, 1.0}});
    b.push_back(upper[i]);
  }
}

void tree::print() const {
  // Only the root prints the size, since the nodes print in pre-order.
  if (!parent) r_console << "tree size:" << get_treesize() << std::endl;
  r_console << "id." << get_nid();
  if (!left) {
    r_console << "  b: ";
    for (double v : leaf.b) r_console << " " << v;
    r_console << std::endl;

    r_console << "  w: ";
    // A line break follows every m values of w, where m is b's length.
    const arma::uword m = leaf.b.n_elem;
    const arma::uword n_w = leaf.w.n_elem;
    for (arma::uword k = 0; k < n_w; ++k) {
      r_console << " " << leaf.w[k];
      // One line per m entries; with no offsets there are no line breaks to place.
      if (m > 0 && (k + 1) % m == 0) {
        r_console << std::endl;
        // Continuation lines are indented. After the last value only the root gets the indent.
        if (k + 1 < n_w || !parent) r_console << "   ";
      }
    }
    r_console << "  beta: ";
    for (double v : leaf.beta) r_console << " " << v;
    r_console << std::endl;
    return;
  }
  if (rule.is_cat) {
    // Predictor indices are printed 1-based.
    r_console << " categorical split on X_cat[" << rule.v_cat + 1 << "]" << std::endl;
    r_console << "   left levels: ";
    for (int level : rule.l_vals) r_console << " " << level;
    r_console << std::endl;
    r_console << "    right levels: ";
    for (int level : rule.r_vals) r_console << " " << level;
    r_console << std::endl;
  } else if (rule.phi.size() == 1) {
    r_console << " axis-aligned split: X_cont[" << rule.phi.begin()->first + 1 << "] < " << rule.c
              << std::endl;
  } else {
    r_console << " oblique split: ";
    bool first = true;
    for (const auto& entry : rule.phi) {
      if (first) {
        r_console << entry.second << "* X_cont[" << entry.first + 1 << "]";
        first = false;
      } else {
        r_console << " + " << entry.second << "*X_cont[" << entry.first + 1 << "]";
      }
    }
    r_console << " < " << rule.c << std::endl;
  }
  left->print();
  right->print();
}
