// Tree nodes: ids and counts, structure changes and their messages, routing, region queries,
// printing and the deep copy.
#include <cmath>
#include <string>
#include <vector>

#include "fixtures.h"
#include "model/tree.h"
#include "r_harness.h"

namespace {

// 1: X_cont[0] < 0.5; 2: X_cat[0] in {1, 2} vs {3}; 3: 1.5 x0 - 2 x1 < 0.25; leaves 4 to 7.
void build_mixed(tree& t) {
  t.birth(1, axis_rule(0, 0.5));
  t.birth(2, cat_rule(0, {1, 2}, {3}));
  // Oblique split at node 3 with coefficient 1.5 on x0 and -2 on x1, cut at 0.25.
  t.birth(3, cont_rule({{0, 1.5}, {1, -2.0}}, 0.25));
}

// Keeps traversal order, so comparing id lists also checks the order nodes were visited in.
std::vector<int> ids(const std::vector<tree*>& nodes) {
  std::vector<int> out;
  for (const tree* n : nodes) out.push_back(n->get_nid());
  return out;
}

// A fresh node's leaf model: one-element zero b, beta and rho, a 1x1 zero w, and both options 0.
bool is_empty_leaf_model(const leaf_ft& l) {
  return l.b.n_elem == 1 && l.b[0] == 0.0 && l.w.n_rows == 1 && l.w.n_cols == 1 &&
         l.w(0, 0) == 0.0 && l.beta.n_elem == 1 && l.beta[0] == 0.0 && l.rho.n_elem == 1 &&
         l.rho[0] == 0.0 && l.activation_option == 0 && l.intercept_option == 0;
}

bool is_empty_rule(const rule_t& r) {
  return !r.is_cat && r.phi.empty() && r.c == 0.0 && r.v_cat == 0 && r.l_vals.empty() &&
         r.r_vals.empty();
}

bool same_rule(const rule_t& a, const rule_t& b) {
  return a.is_cat == b.is_cat && a.phi == b.phi && a.c == b.c && a.v_cat == b.v_cat &&
         a.l_vals == b.l_vals && a.r_vals == b.r_vals;
}

}  // namespace

// A lone node is the root (type 't'), a bottom node and its own only node, and not a nog.
TEST(Tree, SingleNode) {
  tree t;
  EXPECT_EQ(t.get_nid(), 1);
  EXPECT_EQ(t.get_depth(), 0);
  EXPECT_EQ(t.get_tree_depth(), 0);
  EXPECT_EQ(t.get_treesize(), 1);
  EXPECT_EQ(t.get_nbots(), 1);
  EXPECT_EQ(t.get_nnogs(), 0);
  EXPECT_EQ(t.get_ntype(), 't');
  EXPECT_FALSE(t.is_nog());
  std::vector<tree*> bots, nogs;
  t.get_bots(bots);
  t.get_nogs(nogs);
  EXPECT_EQ(bots, std::vector<tree*>{&t});
  EXPECT_TRUE(nogs.empty());
  EXPECT_EQ(t.get_ptr(1), &t);
  EXPECT_TRUE(is_empty_leaf_model(t.leaf));
  EXPECT_TRUE(is_empty_rule(t.rule));
  EXPECT_EQ(t.parent, nullptr);
  EXPECT_EQ(t.left, nullptr);
  EXPECT_EQ(t.right, nullptr);
}

// set_leaf_dim(4, 5, 1) gives b and beta length 5 + 1 = 6 and w 4 x 6, while rho and the options
// are left as set. A negative dimension stops.
TEST(Tree, SizedConstructorAndLeafDimensions) {
  tree t(3, 2);
  EXPECT_EQ(t.leaf.b.n_elem, 2u);
  EXPECT_EQ(t.leaf.w.n_rows, 3u);
  EXPECT_EQ(t.leaf.w.n_cols, 2u);
  EXPECT_EQ(t.leaf.beta.n_elem, 2u);
  EXPECT_EQ(t.leaf.rho.n_elem, 1u);
  t.leaf.rho = {4.0, 5.0};
  t.leaf.activation_option = 2;
  t.set_leaf_dim(4, 5, 1);
  EXPECT_EQ(t.leaf.b.n_elem, 6u);
  EXPECT_EQ(t.leaf.w.n_rows, 4u);
  EXPECT_EQ(t.leaf.w.n_cols, 6u);
  EXPECT_EQ(t.leaf.beta.n_elem, 6u);
  EXPECT_EQ(t.leaf.rho.n_elem, 2u);  // rho and the options stay
  EXPECT_EQ(t.leaf.activation_option, 2);
  EXPECT_STOP(t.set_leaf_dim(4, -2, 1), "[set_leaf_dim]: leaf dimensions must not be negative.");
}

// Children of node n get ids 2n and 2n + 1 and point back to it. The rule is copied in, while the
// children start with empty leaf models.
TEST(Tree, BirthAtRoot) {
  tree t;
  t.leaf.b = {7.0};
  const rule_t r = axis_rule(2, 0.1);
  t.birth(1, r);
  EXPECT_EQ(t.left->get_nid(), 2);
  EXPECT_EQ(t.right->get_nid(), 3);
  EXPECT_EQ(t.left->parent, &t);
  EXPECT_EQ(t.right->parent, &t);
  EXPECT_EQ(t.get_nnogs(), 1);
  EXPECT_TRUE(t.is_nog());
  EXPECT_EQ(t.left->get_ntype(), 'b');
  EXPECT_EQ(t.get_tree_depth(), 1);
  EXPECT_TRUE(same_rule(t.rule, r));
  EXPECT_EQ(t.leaf.b[0], 7.0);  // the split node keeps its leaf model
  EXPECT_TRUE(is_empty_leaf_model(t.left->leaf));
  EXPECT_TRUE(is_empty_leaf_model(t.right->leaf));
}

// After build_mixed, get_nodes visits in pre-order: 1, 2, 4, 5, 3, 6, 7. The nogs are 2 and 3, the
// interior nodes whose children are both leaves.
TEST(Tree, TraversalsCountsAndKinds) {
  tree t;
  build_mixed(t);
  std::vector<tree*> bots, nogs, nodes;
  t.get_bots(bots);
  t.get_nogs(nogs);
  t.get_nodes(nodes);
  EXPECT_EQ(ids(bots), (std::vector<int>{4, 5, 6, 7}));
  EXPECT_EQ(ids(nogs), (std::vector<int>{2, 3}));
  EXPECT_EQ(ids(nodes), (std::vector<int>{1, 2, 4, 5, 3, 6, 7}));
  std::vector<const tree*> cnodes;
  static_cast<const tree&>(t).get_nodes(cnodes);
  EXPECT_EQ(cnodes.size(), 7u);
  // Traversals append.
  t.get_bots(bots);
  EXPECT_EQ(bots.size(), 8u);
  EXPECT_EQ(t.get_treesize(), 7);
  EXPECT_EQ(t.get_nbots(), 4);
  EXPECT_EQ(t.get_nnogs(), 2);
  EXPECT_EQ(t.get_tree_depth(), 2);
  EXPECT_EQ(t.get_ptr(7)->get_depth(), 2);
  EXPECT_EQ(t.get_ntype(), 't');
  // Type letters as tested: 't' for the root, 'b' for a leaf, 'i' for a non-root node whose
  // children are both leaves, 'n' for a non-root node with grandchildren.
  EXPECT_EQ(t.get_ptr(2)->get_ntype(), 'i');
  // Splitting 4 and 5 turns node 2 from 'i' into 'n' and creates leaves 8 to 11, so the tree depth
  // becomes 3. Node 3's subtree is still 3 nodes.
  t.birth(4, axis_rule(0, 0.1));
  t.birth(5, axis_rule(0, 0.2));
  EXPECT_EQ(t.get_ptr(2)->get_ntype(), 'n');
  EXPECT_EQ(t.get_ptr(3)->get_ntype(), 'i');
  EXPECT_EQ(t.get_ptr(9)->get_ntype(), 'b');
  EXPECT_EQ(t.get_tree_depth(), 3);
  EXPECT_EQ(t.get_ptr(3)->get_treesize(), 3);
  EXPECT_EQ(t.get_ptr(2)->get_nnogs(), 2);
}

// From any node, get_ptr searches only that node's subtree but by whole-tree ids. Node 3 finds 3
// and 7 but not 1, 2 or 5. Ids that are absent, zero or negative give null.
TEST(Tree, GetPtrUsesWholeTreeIds) {
  tree t;
  build_mixed(t);
  for (int id = 1; id <= 7; ++id) {
    ASSERT_NE(t.get_ptr(id), nullptr);
    EXPECT_EQ(t.get_ptr(id)->get_nid(), id);
  }
  for (int id : {0, -3, 8, 15, 1 << 30}) EXPECT_EQ(t.get_ptr(id), nullptr) << id;
  tree* n3 = t.get_ptr(3);
  EXPECT_EQ(n3->get_ptr(3), n3);
  EXPECT_EQ(n3->get_ptr(7), t.get_ptr(7));
  EXPECT_EQ(n3->get_ptr(2), nullptr);
  EXPECT_EQ(n3->get_ptr(1), nullptr);
  EXPECT_EQ(n3->get_ptr(5), nullptr);
}

// Each refused move leaves the tree untouched at 7 nodes. Death on leaf 4 and on the root, which
// has grandchildren, both stop with the grandchildren message.
TEST(Tree, BirthAndDeathMessages) {
  tree t;
  build_mixed(t);
  {
    ConsoleCapture cap;
    EXPECT_STOP(t.birth(8, axis_rule(0, 0.0)), "[birth]: invalid pointer to node!");
    EXPECT_EQ(cap.text(), "Trying birth at node w/ id 8 but pointer is invalid!\n");
  }
  EXPECT_STOP(t.birth(2, axis_rule(0, 0.0)),
              "[birth]: trying to split a node that already has children!");
  EXPECT_STOP(t.death(9), "[death]: missing pointer for nid!");
  EXPECT_STOP(t.death(4), "[death]: cannot perform death move on a node with grandchildren.");
  EXPECT_STOP(t.death(1), "[death]: cannot perform death move on a node with grandchildren.");
  EXPECT_EQ(t.get_treesize(), 7);
}

// Death drops both children and resets the rule to empty but keeps the node's own leaf model.
// Killing 2, then 3, then 1 shrinks the tree 7, 5, 3, 1, and the root's original b and option come
// back.
TEST(Tree, DeathKeepsLeafModelAndResetsRule) {
  tree t;
  t.leaf.b = {3.0};
  t.leaf.activation_option = 5;
  build_mixed(t);
  t.get_ptr(2)->leaf.beta = {9.0};
  t.death(2);
  tree* n2 = t.get_ptr(2);
  EXPECT_EQ(n2->left, nullptr);
  EXPECT_EQ(n2->right, nullptr);
  EXPECT_TRUE(is_empty_rule(n2->rule));
  EXPECT_EQ(n2->leaf.beta[0], 9.0);
  EXPECT_EQ(t.get_treesize(), 5);
  t.death(3);
  t.death(1);
  EXPECT_EQ(t.get_treesize(), 1);
  EXPECT_EQ(t.leaf.b[0], 3.0);
  EXPECT_EQ(t.leaf.activation_option, 5);
}

// Growing only right children takes ids 1, 3, 7, ... up to 2^31 - 1 = INT_MAX at depth 30. One
// more split would need ids past int's range, so birth refuses it.
TEST(Tree, DepthThirtyIsTheLimit) {
  tree t;
  int nid = 1;
  for (int d = 0; d < 30; ++d) {
    t.birth(nid, axis_rule(0, 0.0));
    nid = 2 * nid + 1;
  }
  ASSERT_EQ(nid, 2147483647);
  tree* deepest = t.get_ptr(nid);
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(deepest->get_nid(), 2147483647);
  EXPECT_EQ(deepest->get_depth(), 30);
  EXPECT_EQ(t.get_ptr(1 << 30), nullptr);  // the left-most chain was never grown
  EXPECT_EQ(t.get_tree_depth(), 30);
  EXPECT_STOP(t.birth(nid, axis_rule(0, 0.0)),
              "[birth]: cannot split a node at depth 30; node ids would overflow.");
  t.to_null();
  EXPECT_EQ(t.get_treesize(), 1);
}

// to_null resets the root's own leaf model and rule as well as removing its children.
TEST(Tree, ToNullResetsTheRoot) {
  tree t;
  t.leaf.beta = {1.0, 2.0};
  t.leaf.activation_option = 3;
  build_mixed(t);
  t.to_null();
  EXPECT_EQ(t.get_treesize(), 1);
  EXPECT_TRUE(is_empty_leaf_model(t.leaf));
  EXPECT_TRUE(is_empty_rule(t.rule));
  EXPECT_EQ(t.left, nullptr);
  EXPECT_EQ(t.right, nullptr);
}

TEST(Tree, RoutingByRules) {
  tree t;
  build_mixed(t);
  struct Case {
    std::vector<double> x_cont;
    int level;
    int leaf;
  };
  const std::vector<Case> cases = {
      {{0.2, 0.0}, 1, 4},  {{0.2, 0.0}, 2, 4}, {{0.2, 9.0}, 3, 5},
      {{0.5, 0.5}, 1, 6},   // x0 equal to the cutpoint goes right; 0.75 - 1 < 0.25 goes left
      {{0.5, 0.25}, 1, 7},  // oblique sum equal to c goes right
      {{2.0, 0.0}, 1, 7},
  };
  // level is the categorical value. For {0.2, 0.0} the root sends left, then level 1 or 2 goes
  // left to 4 and level 3 right to 5. For {2.0, 0.0} the root sends right, and 3.0 - 0 = 3 is at
  // least 0.25, giving leaf 7.
  for (const Case& c : cases) {
    std::vector<double> x = c.x_cont;
    int level = c.level;
    tree* bn = t.get_bn(x.data(), &level);
    ASSERT_NE(bn, nullptr);
    EXPECT_EQ(bn->get_nid(), c.leaf) << x[0] << " " << x[1] << " " << level;
  }
  // Continuous rules alone need no categorical input.
  std::vector<double> x = {0.9, 1.0};
  // For {0.9, 1.0} the route is root right, then 1.35 - 2 = -0.65 < 0.25, to leaf 6. It meets no
  // categorical rule, so a null categorical pointer is fine.
  EXPECT_EQ(t.get_bn(x.data(), nullptr)->get_nid(), 6);
  // Routing from an inner node starts there.
  EXPECT_EQ(t.get_ptr(3)->get_bn(x.data(), nullptr)->get_nid(), 6);
}

// The four cases, in order: a null categorical pointer at node 2, level 4 in neither cutset, a NaN
// x0 at the root, and a NaN x1 at node 3 after x0 = 0.7 goes right. Each writes its line and
// returns null.
TEST(Tree, RoutingFailuresWriteTheirLinesAndReturnNull) {
  tree t;
  build_mixed(t);
  std::vector<double> x = {0.2, 0.0};
  struct Case {
    std::vector<double> x_cont;
    int level;
    bool no_cat;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{0.2, 0.0},
       1,
       true,
       "[get_bn]: encountered categorical decision rule but no categorical predictors were "
       "supplied!\n"},
      {{0.2, 0.0},
       4,
       false,
       "[get_bn]: could not find value of categorical predictor in either left or right "
       "cutset!\n"},
      {{NAN, 0.0},
       1,
       false,
       "[get_bn]: Could not resolve continuous decision rule.\n  phi'x = nan c = 0.5\n"},
      {{0.7, NAN},
       1,
       false,
       "[get_bn]: Could not resolve continuous decision rule.\n  phi'x = nan c = 0.25\n"},
  };
  for (const Case& c : cases) {
    std::vector<double> xc = c.x_cont;
    int level = c.level;
    ConsoleCapture cap;
    EXPECT_EQ(t.get_bn(xc.data(), c.no_cat ? nullptr : &level), nullptr);
    EXPECT_EQ(cap.text(), c.text);
  }
  // Adding 2 to the right set puts level 2 in both sets, a separate failure.
  t.get_ptr(2)->rule.r_vals = {2, 3};
  int level = 2;
  ConsoleCapture cap;
  EXPECT_EQ(t.get_bn(x.data(), &level), nullptr);
  EXPECT_EQ(cap.text(), "[get_bn]: value of categorical predictor in both left & right cutset!\n");
}

// Each leaf's beta is set to its own id with activation_option 8. Getting 5.0 back for level 3
// therefore identifies leaf 5. A failed route makes evaluate stop instead of returning a value.
TEST(Tree, EvaluateUsesTheReachedLeaf) {
  tree t;
  build_mixed(t);
  std::vector<tree*> bots;
  t.get_bots(bots);
  for (tree* b : bots) {
    b->leaf.activation_option = 8;
    b->leaf.beta = {static_cast<double>(b->get_nid())};
  }
  arma::vec z = {0.0};
  std::vector<double> x = {0.2, 0.0};
  int level = 3;
  EXPECT_EQ(t.evaluate(z, x.data(), &level), 5.0);
  level = 7;
  ConsoleCapture cap;
  EXPECT_STOP(t.evaluate(z, x.data(), &level),
              "[tree::evaluate]: unable to find valid bottom node.]");
}

// Only axis-aligned ancestors narrow the range, by their cutpoint even when the weight is 2, as at
// the root. Node 16's path is left at 1 (x0 < 0.8), 2, 4 (oblique, ignored) and 8 (x0 < 0.5),
// which gives x0 in [-1, 0.5]. Categorical rules and untouched variables leave the interval as
// passed.
TEST(Tree, AxisAlignedRange) {
  // 1: x0 (weight 2) < 0.8; 2: x1 < 0.3; 4: oblique x0 + x1 < 0; 8: x0 < 0.5; 9: cat.
  tree t;
  rule_t root = axis_rule(0, 0.8);
  root.phi[0] = 2.0;
  t.birth(1, root);
  t.birth(2, axis_rule(1, 0.3));
  t.birth(4, cont_rule({{0, 1.0}, {1, 1.0}}, 0.0));
  t.birth(8, axis_rule(0, 0.5));
  t.birth(9, cat_rule(0, {1}, {2}));
  struct Case {
    int nid, v;
    double lo, hi;
  };
  const std::vector<Case> cases = {
      {16, 0, -1.0, 0.5}, {17, 0, 0.5, 0.8},  {9, 0, -1.0, 0.8},
      {18, 0, -1.0, 0.8}, {16, 1, -1.0, 0.3}, {5, 1, 0.3, 1.0},
      {3, 0, 0.8, 1.0},   {1, 0, -1.0, 1.0},  {16, 2, -1.0, 1.0},
  };
  for (const Case& c : cases) {
    int v = c.v;
    double lo = -1.0, hi = 1.0;
    t.get_ptr(c.nid)->get_rg_aa(v, lo, hi);
    EXPECT_EQ(lo, c.lo) << "node " << c.nid << " var " << c.v;
    EXPECT_EQ(hi, c.hi) << "node " << c.nid << " var " << c.v;
  }
  // Only narrowing: an outer interval already tighter is kept.
  int v = 0;
  double lo = 0.6, hi = 0.7;
  t.get_ptr(17)->get_rg_aa(v, lo, hi);
  EXPECT_EQ(lo, 0.6);
  EXPECT_EQ(hi, 0.7);
}

// Starting from levels {1..5}, each categorical ancestor on v0 keeps only its side's set. Node 3
// gets {4} and node 8 gets {1}. Level 5 is in neither of the root's sets, so it is dropped on both
// sides.
TEST(Tree, AvailableLevelsAndAncestors) {
  // 1: cat v0 {1,2,3} | {4}; 2: x2 < 0; 4: cat v0 {1} | {2,3}; 9: oblique x0, x1.
  tree t;
  t.birth(1, cat_rule(0, {1, 2, 3}, {4}));
  t.birth(2, axis_rule(2, 0.0));
  t.birth(4, cat_rule(0, {1}, {2, 3}));
  t.birth(9, cont_rule({{0, 1.0}, {1, 1.0}}, 0.0));
  struct Case {
    int nid, v;
    std::set<int> levels;
  };
  const std::set<int> all = {1, 2, 3, 4, 5};
  const std::vector<Case> cases = {
      {8, 0, {1}}, {9, 0, {2, 3}}, {19, 0, {2, 3}}, {5, 0, {1, 2, 3}},
      {3, 0, {4}}, {1, 0, all},    {19, 1, all},
  };
  for (const Case& c : cases) {
    int v = c.v;
    std::set<int> levels = all;
    t.get_ptr(c.nid)->get_rg_cat(v, levels);
    EXPECT_EQ(levels, c.levels) << "node " << c.nid << " var " << c.v;
  }
  // Existing entries such as 7 are kept. Node 8's ancestors include two categorical splits on v0,
  // yet only 2 is added, so only continuous ancestors contribute variables.
  std::set<int> vars = {7};
  t.get_ptr(19)->get_ancestors(vars);
  EXPECT_EQ(vars, (std::set<int>{0, 1, 2, 7}));
  vars.clear();
  t.get_ptr(8)->get_ancestors(vars);
  EXPECT_EQ(vars, (std::set<int>{2}));
  vars.clear();
  t.get_ancestors(vars);
  EXPECT_TRUE(vars.empty());
}

// Only the immediate parent is examined, and only while nid is 0 on entry. Node 3's parent is the
// root (x0 < 0.5, entered on the right), and phi is replaced, not merged. Node 4's grandparent has
// a continuous rule, yet nid stays 0.
TEST(Tree, RecentPhi) {
  tree t;
  build_mixed(t);
  std::map<int, double> phi = {{5, 5.0}};
  double c = -1.0;
  int nid = 0;
  bool is_left = true;
  t.get_ptr(3)->get_recent_phi(phi, c, nid, is_left);
  EXPECT_EQ(phi, (std::map<int, double>{{0, 1.0}}));
  EXPECT_EQ(c, 0.5);
  EXPECT_EQ(nid, 1);
  EXPECT_FALSE(is_left);
  t.get_ptr(6)->get_recent_phi(phi, c, nid, is_left);  // nid is no longer 0
  EXPECT_EQ(nid, 1);
  nid = 0;
  t.get_ptr(6)->get_recent_phi(phi, c, nid, is_left);
  EXPECT_EQ(nid, 3);
  EXPECT_TRUE(is_left);
  EXPECT_EQ(c, 0.25);
  // A categorical parent and the root change nothing.
  nid = 0;
  t.get_ptr(4)->get_recent_phi(phi, c, nid, is_left);
  t.get_recent_phi(phi, c, nid, is_left);
  EXPECT_EQ(nid, 0);
  EXPECT_EQ(c, 0.25);
}

// Constraints take the form A x <= b, with two rows per predictor from the bounds: -x_j <=
// -lower_j and x_j <= upper_j. Lower -1 gives b = 1 and upper 2 gives b = 2.
TEST(Tree, ContinuousConstraints) {
  tree t;
  int p_cont = 2;
  {
    std::vector<std::map<int, double>> A;
    std::vector<double> b, lower = {-1.0, -2.0}, upper = {1.0, 2.0};
    t.get_cont_constraints(A, b, lower, upper, p_cont);
    const std::vector<std::map<int, double>> wantA = {
        {{0, -1.0}}, {{0, 1.0}}, {{1, -1.0}}, {{1, 1.0}}};
    EXPECT_EQ(A, wantA);
    EXPECT_EQ(b, (std::vector<double>{1.0, 1.0, 2.0, 2.0}));
  }
  // 1: x0 < 0.5; 3: 1.5 x0 - 2 x1 < 0.25; 7: oblique x0 + x1 < 1; 14: cat; leaf 29.
  build_mixed(t);
  t.birth(7, cont_rule({{0, 1.0}, {1, 1.0}}, 1.0));
  t.birth(14, cat_rule(0, {1}, {2}));
  std::vector<std::map<int, double>> A;
  std::vector<double> b, lower = {-1.0, -1.0}, upper = {1.0, 1.0};
  // Leaf 29 is right of 14 (categorical, ignored). 14 is left of 7 (x0 + x1 < 1, a row with b 1),
  // and 7 is right of 3 (1.5 x0 - 2 x1 >= 0.25, stored negated with b -0.25). Node 3 is right of
  // the root (x0 >= 0.5), which raises lower[0] to 0.5 instead of adding a row. The box rows come
  // last.
  t.get_ptr(29)->get_cont_constraints(A, b, lower, upper, p_cont);
  const std::vector<std::map<int, double>> wantA = {{{0, 1.0}, {1, 1.0}}, {{0, -1.5}, {1, 2.0}},
                                                    {{0, -1.0}},          {{0, 1.0}},
                                                    {{1, -1.0}},          {{1, 1.0}}};
  EXPECT_EQ(A, wantA);
  EXPECT_EQ(b, (std::vector<double>{1.0, -0.25, -0.5, 1.0, 1.0, 1.0}));
  EXPECT_EQ(lower, (std::vector<double>{0.5, -1.0}));
  // Appends to what the caller holds; a left path lowers upper only when tighter.
  std::vector<double> lo = {-1.0, -1.0}, up = {0.2, 1.0};
  t.get_ptr(4)->get_cont_constraints(A, b, lo, up, p_cont);
  EXPECT_EQ(A.size(), 10u);
  EXPECT_EQ(up[0], 0.2);
  up = {0.9, 1.0};
  A.clear();
  b.clear();
  t.get_ptr(4)->get_cont_constraints(A, b, lo, up, p_cont);
  EXPECT_EQ(up[0], 0.5);
  EXPECT_EQ(A.size(), 4u);
}

// Bounds cover only predictor 0 while p_cont is 2, so predictor 1 is reported. After a split on x3
// with p_cont 1, the variable used by the rule must also have bounds.
TEST(Tree, ContinuousConstraintsNeedBoundsForEveryPredictor) {
  tree t;
  build_mixed(t);
  std::vector<std::map<int, double>> A;
  std::vector<double> b, lower = {-1.0}, upper = {1.0};
  int p_cont = 2;
  EXPECT_STOP(t.get_cont_constraints(A, b, lower, upper, p_cont),
              "[get_cont_constraints]: lower and upper bounds missing for continuous predictor 1.");
  t.birth(4, axis_rule(3, 0.0));
  p_cont = 1;
  EXPECT_STOP(t.get_ptr(8)->get_cont_constraints(A, b, lower, upper, p_cont),
              "[get_cont_constraints]: lower and upper bounds missing for continuous predictor 3.");
}

// Format for a default leaf: the size line, then id with b, w and beta on separate lines.
TEST(Tree, PrintSingleNode) {
  tree t;
  ConsoleCapture cap;
  t.print();
  EXPECT_EQ(cap.text(), "tree size:1\nid.1  b:  0\n  w:  0\n     beta:  0\n");
}

// Variables print 1-based, so variable 0 appears as X_cont[1]. Leaf 4's 3 x 2 w prints its six
// entries in column-major order, two per line.
TEST(Tree, PrintEveryKindOfNode) {
  tree t;
  build_mixed(t);
  leaf_ft& l4 = t.get_ptr(4)->leaf;
  l4.b = {1.0, 2.0};
  l4.w = arma::mat({{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}});
  l4.beta = {0.5, -1.0};
  t.get_ptr(7)->leaf.beta = {1.0 / 3.0};
  ConsoleCapture cap;
  t.print();
  EXPECT_EQ(cap.text(),
            "tree size:7\n"
            "id.1 axis-aligned split: X_cont[1] < 0.5\n"
            "id.2 categorical split on X_cat[1]\n"
            "   left levels:  1 2\n"
            "    right levels:  3\n"
            "id.4  b:  1 2\n"
            "  w:  1 3\n"
            "    5 2\n"
            "    4 6\n"
            "  beta:  0.5 -1\n"
            "id.5  b:  0\n  w:  0\n  beta:  0\n"
            "id.3 oblique split: 1.5* X_cont[1] + -2*X_cont[2] < 0.25\n"
            "id.6  b:  0\n  w:  0\n  beta:  0\n"
            "id.7  b:  0\n  w:  0\n  beta:  0.333333\n");
}

// Empty b and beta print only their labels, and a one-row w is followed directly by beta on the
// same line.
TEST(Tree, PrintLeafWithoutOffsets) {
  tree t;
  t.leaf.b.reset();
  t.leaf.w = arma::mat({{1.0, 2.0}});
  t.leaf.beta.reset();
  ConsoleCapture cap;
  t.print();
  EXPECT_EQ(cap.text(), "tree size:1\nid.1  b: \n  w:  1 2  beta: \n");
}

// Assignment rebuilds the structure, rules, b, w and beta in new nodes whose parents lie inside
// dst. rho returns to a single 0 and both options to 0 on every node, the root included. Later
// changes to dst leave src alone, and self-assignment keeps dst at 5 nodes.
TEST(Tree, AssignmentIsDeep) {
  tree src;
  src.leaf.rho = {2.0};
  src.leaf.activation_option = 4;
  build_mixed(src);
  std::vector<tree*> bots;
  src.get_bots(bots);
  for (tree* b : bots) {
    b->leaf.b = {double(b->get_nid())};
    b->leaf.w = arma::mat(2, 1, arma::fill::value(b->get_nid() + 0.5));
    b->leaf.beta = {1.0, -double(b->get_nid())};
    b->leaf.rho = {3.0};
    b->leaf.activation_option = 1;
    b->leaf.intercept_option = 1;
  }
  tree dst;
  dst.birth(1, axis_rule(4, 4.0));
  dst.birth(2, axis_rule(4, 4.0));
  dst = src;
  std::vector<tree*> sn, dn;
  src.get_nodes(sn);
  dst.get_nodes(dn);
  ASSERT_EQ(ids(dn), ids(sn));
  for (std::size_t i = 0; i < sn.size(); ++i) {
    EXPECT_NE(dn[i], sn[i]);
    EXPECT_TRUE(same_rule(dn[i]->rule, sn[i]->rule));
    EXPECT_TRUE(arma::approx_equal(dn[i]->leaf.b, sn[i]->leaf.b, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(dn[i]->leaf.w, sn[i]->leaf.w, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(dn[i]->leaf.beta, sn[i]->leaf.beta, "absdiff", 0.0));
    EXPECT_EQ(dn[i]->leaf.rho.n_elem, 1u);
    EXPECT_EQ(dn[i]->leaf.rho[0], 0.0);
    EXPECT_EQ(dn[i]->leaf.activation_option, 0);
    EXPECT_EQ(dn[i]->leaf.intercept_option, 0);
    if (dn[i]->parent) {
      EXPECT_EQ(dn[i]->parent, dst.get_ptr(dn[i]->get_nid() / 2));
    }
  }
  dst.get_ptr(4)->leaf.b[0] = -9.0;
  dst.death(3);
  EXPECT_EQ(src.get_ptr(4)->leaf.b[0], 4.0);
  EXPECT_EQ(src.get_treesize(), 7);
  dst = dst;
  EXPECT_EQ(dst.get_treesize(), 5);
}

// cp refuses to copy into a node that already has children.
TEST(Tree, CopyIntoNodeWithChildrenFails) {
  tree n, o;
  n.birth(1, axis_rule(0, 0.0));
  EXPECT_STOP(n.cp(&n, &o), "[cp]:tree n has children.");
}
