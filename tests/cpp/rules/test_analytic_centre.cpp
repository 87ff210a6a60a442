// Analytic centres: both Newton methods on boxes and triangles, and centres of child regions.
#include "r_harness.h"
#include "rules/analytic_centre.h"

#include <cmath>

#include "rules/polytope.h"
#include "rules/region_fixtures.h"

namespace {

// Expands each sparse row (coordinate to coefficient) into a dense row of A, keeping the row order
// of s.c so that row k pairs with bound c[k].
arma::mat as_matrix(const constraint_set& s, int p) {
  arma::mat A(s.phis.size(), p, arma::fill::zeros);
  for (size_t k = 0; k < s.phis.size(); ++k)
    for (const auto& e : s.phis[k]) A(k, e.first) = e.second;
  return A;
}

// Each row reads phi . x < c: -x < 0, -y < 0 and x + y < 1.
constraint_set unit_triangle() {  // x > 0, y > 0, x + y < 1
  constraint_set s;
  s.add({{0, -1.0}}, 0.0);
  s.add({{1, -1.0}}, 0.0);
  s.add({{0, 1.0}, {1, 1.0}}, 1.0);
  return s;
}

}  // namespace

TEST(AnalyticCenter, FeasibleStartReachesTheCentre) {
  // With barrier weight w on the third row, symmetry gives x = y = t, and stationarity 1/t = w/(1
  // - 2t) yields t = 1/(2 + w). For w = sqrt(2), t is about 0.2929.
  const double t = 1.0 / (2.0 + std::sqrt(2.0));  // sqrt(2)-weighted hypotenuse pulls inwards
  struct {
    constraint_set s;
    std::vector<double> x0, want;
  } cases[] = {{box({-1, -1, -1}, {1, 1, 1}), {0.3, -0.5, 0.9}, {0.0, 0.0, 0.0}},
               {box({0, -1}, {2, 3}), {1.9, -0.9}, {1.0, 1.0}},
               {unit_triangle(), {0.1, 0.7}, {t, t}}};
  // The start is updated in place, with a cap of 50 Newton iterations. Each start is strictly
  // inside its region. The second box has midpoint (1, 1).
  for (auto& tc : cases) {
    int p = static_cast<int>(tc.x0.size());
    calc_analytic_center(tc.x0, tc.s.phis, tc.s.c, p, 50);
    for (int j = 0; j < p; ++j) EXPECT_NEAR(tc.x0[j], tc.want[j], 1e-10);
  }
  // At the origin of the symmetric box tiny coordinates come out exactly zero.
  std::vector<double> x = {0.3, -0.5, 0.9};
  constraint_set cube = box({-1, -1, -1}, {1, 1, 1});
  int p = 3;
  calc_analytic_center(x, cube.phis, cube.c, p, 50);
  // Exact equality rather than EXPECT_NEAR: coordinates that converge near zero are snapped to
  // exactly zero.
  EXPECT_EQ(x, (std::vector<double>{0.0, 0.0, 0.0}));
}

TEST(AnalyticCenter, NoIterationsOnlyZeroesTinyCoordinates) {
  constraint_set s = box({-1, -1}, {1, 1});
  std::vector<double> x = {1e-10, 0.5};
  int p = 2;
  // With zero iterations no Newton step runs, yet 1e-10 is still zeroed while 0.5 is left as
  // given.
  calc_analytic_center(x, s.phis, s.c, p, 0);
  EXPECT_EQ(x, (std::vector<double>{0.0, 0.5}));
}

TEST(AnalyticCenter, BarrierDerivatives) {
  constraint_set s = unit_triangle();
  std::vector<double> w = {1.0, 2.0, 3.0}, x = {0.25, 0.5};
  int p = 2;
  arma::vec g;
  arma::mat H;
  // Slacks are c_k - phi_k . x. The gradient is the sum of w_k phi_k / s_k, and the Hessian is the
  // sum of w_k phi_k phi_k' / s_k^2. For example, g(0) = 1(-1)/0.25 + 3(1)/0.25 = 8.
  calc_gradient(s.phis, w, s.c, p, x, g);
  calc_hessian(s.phis, w, s.c, p, x, H);
  // Slacks 0.25, 0.5, 0.25.
  EXPECT_NEAR(g(0), -1.0 / 0.25 + 3.0 / 0.25, 1e-12);
  EXPECT_NEAR(g(1), -2.0 / 0.5 + 3.0 / 0.25, 1e-12);
  EXPECT_NEAR(H(0, 0), 1.0 / 0.0625 + 3.0 / 0.0625, 1e-10);
  EXPECT_NEAR(H(1, 1), 2.0 / 0.25 + 3.0 / 0.0625, 1e-10);
  EXPECT_NEAR(H(0, 1), 3.0 / 0.0625, 1e-10);
  EXPECT_NEAR(H(1, 0), 3.0 / 0.0625, 1e-10);
}

TEST(AnalyticCenter, Failures) {
  constraint_set s = box({-1, -1}, {1, 1});
  int p = 2;
  {
    ConsoleCapture cap;
    // Slack of the row x < 1 is zero here, so the feasibility check prints and stops before any
    // Newton step.
    std::vector<double> x = {1.0, 0.0};  // on a face
    EXPECT_STOP(calc_analytic_center(x, s.phis, s.c, p, 10), "We must start with a feasible x!!");
    EXPECT_EQ(cap.text(), "Distance to constraint is zero.\n");
  }
  // x_1 is unconstrained: the Hessian is singular.
  std::vector<std::map<int, double>> one = {{{0, 1.0}}};
  std::vector<double> c = {1.0}, x = {0.0, 0.0};
  EXPECT_STOP(calc_analytic_center(x, one, c, p, 10), "solve(): solution not found");
  // Keys and lengths that do not fit the point are errors, not reads past the end.
  std::vector<double> short_x = {0.0};
  EXPECT_STOP(calc_analytic_center(short_x, s.phis, s.c, p, 10),
              "[calc_gradient]: the point has 1 coordinates but p = 2!");
  std::vector<std::map<int, double>> far = {{{5, 1.0}}};
  EXPECT_STOP(calc_analytic_center(x, far, c, p, 10),
              "[calc_gradient]: direction key 5 is outside the point's 2 coordinates!");
}

TEST(InfAnalyticCenter, ResidualBlocks) {
  arma::mat A = {{1.0, 2.0}, {0.0, -1.0}, {3.0, 1.0}};
  arma::vec x = {0.5, -1.0}, y = {2.0, 1.0, 4.0};
  // b is built as A x + y. With nu = 0, only one block of the residual is nonzero. The residual
  // has 8 entries: 2 for x plus two blocks of 3, one per row of A.
  arma::vec b = A * x + y, nu = arma::zeros(3), g = {-0.5, -1.0, -0.25};
  arma::vec r = calc_res_vec(A, b, x, y, nu, g);
  arma::vec want = {0.0, 0.0, 0.5, 1.0, 0.25, 0.0, 0.0, 0.0};
  ASSERT_EQ(r.n_elem, 8u);
  for (arma::uword i = 0; i < 8; ++i) EXPECT_NEAR(r(i), want(i), 1e-15);
}

// These starts lie outside the region, e.g. (3, 0) beyond x < 1. The triangle centre here is (1/3,
// 1/3), unlike the weighted centre t of calc_analytic_center.
TEST(InfAnalyticCenter, ConvergesFromAnyStart) {
  struct {
    constraint_set s;
    arma::vec x0, want;
  } cases[] = {{box({-1, -1}, {1, 1}), {3.0, 0.0}, {0.0, 0.0}},
               {box({-1, -1}, {1, 1}), {0.0, 0.0}, {0.0, 0.0}},
               {box({0, -1}, {2, 3}), {-5.0, 10.0}, {1.0, 1.0}},
               {unit_triangle(), {4.0, -3.0}, {1.0 / 3, 1.0 / 3}}};
  for (auto& tc : cases) {
    arma::mat A = as_matrix(tc.s, 2);
    arma::vec b(tc.s.c);
    inf_analytic_center(tc.x0, A, b);
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(tc.x0(j), tc.want(j), 1e-9);
  }
  // With no constraint rows, the point is returned unchanged, bit for bit.
  arma::mat A(0, 2);
  arma::vec b, x = {0.7, -0.2};
  inf_analytic_center(x, A, b);
  EXPECT_EQ(x(0), 0.7);
  EXPECT_EQ(x(1), -0.2);
}

TEST(InfAnalyticCenter, Failures) {
  // A 2-D box gives 4 rows, so a b of length 3 and an x of length 3 each fail a size check. Each
  // check prints before throwing.
  arma::mat A = as_matrix(box({-1, -1}, {1, 1}), 2);
  {
    ConsoleCapture cap;
    arma::vec b = {1.0, 1.0, 1.0}, x = {0.0, 0.0};
    EXPECT_THROW(inf_analytic_center(x, A, b), std::exception);
    EXPECT_EQ(cap.text(), "A has 4 rows but b has 3 elements!\n");
  }
  {
    ConsoleCapture cap;
    arma::vec b = {1.0, 1.0, 1.0, 1.0}, x = {0.0, 0.0, 0.0};
    EXPECT_THROW(inf_analytic_center(x, A, b), std::exception);
    EXPECT_EQ(cap.text(), "A has 2 cols but x has 3 elements!\n");
  }
  // x_1 appears in no row: A'HA is singular.
  arma::mat A1 = {{1.0, 0.0}, {-1.0, 0.0}};
  arma::vec b1 = {1.0, 1.0}, x1 = {0.0, 0.0};
  EXPECT_STOP(inf_analytic_center(x1, A1, b1),
              "matrix multiplication: problem with matrix inverse; suggest to use solve() "
              "instead");
}

// Builds a root split by x + y < 0.5 into nodes 2 and 3, then splits node 2 at x = 0 into nodes 4
// and 5. Centres are keyed by node id, and node 1 starts at the origin of the box [-1, 1]^2.
class ChildCentre : public ::testing::Test {
 protected:
  tree root;
  data_info di{};
  RNG gen;
  std::map<int, std::vector<double>> centres;
  std::map<int, std::vector<int>> unused;

  void SetUp() override {
    di.p_cont = 2;
    rule_t oblique;
    oblique.phi = {{0, 1.0}, {1, 1.0}};
    oblique.c = 0.5;
    root.birth(1, oblique);
    rule_t axis;
    axis.phi = {{0, 1.0}};
    axis.c = 0.0;
    root.birth(2, axis);  // node 2: x + y < 0.5; its children split at x = 0
    centres[1] = {0.0, 0.0};
  }

  std::vector<std::map<int, double>> phis;
  std::vector<double> c;
  // Collects the constraints of node id inside the box [-1, 1]^2, so that check_constraints can
  // test a centre against the same region.
  void region(int id) {
    phis.clear();
    c.clear();
    std::vector<double> lo(2, -1.0), hi(2, 1.0);
    int p = 2;
    root.get_ptr(id)->get_cont_constraints(phis, c, lo, hi, p);
  }
};

TEST_F(ChildCentre, CentresLieInsideTheirRegions) {
  int one = 1, two = 2, three = 3, four = 4, five = 5;
  // Order matters: nodes 4 and 5 need node 2's centre, which the first call stores. Failures shows
  // a missing parent centre stops.
  get_child_analytic_center(centres, unused, one, two, root, di, gen);
  get_child_analytic_center(centres, unused, one, three, root, di, gen);
  get_child_analytic_center(centres, unused, two, four, root, di, gen);
  get_child_analytic_center(centres, unused, two, five, root, di, gen);
  for (int id : {2, 3, 4, 5}) {
    ASSERT_EQ(centres.count(id), 1u);
    region(id);
    EXPECT_TRUE(check_constraints(phis, c, centres[id])) << "node " << id;
  }
  // Node 3 is the region x + y > 0.5 of the box: symmetric about x = y.
  EXPECT_NEAR(centres[3][0], centres[3][1], 1e-9);
  // The cut crosses the diagonal at 0.25, and region 3 lies above it.
  EXPECT_GT(centres[3][0], 0.25);
}

TEST_F(ChildCentre, StoredCentreIsKept) {
  int one = 1, two = 2;
  // A centre already stored for the child is kept rather than recomputed.
  centres[2] = {-0.5, -0.5};
  get_child_analytic_center(centres, unused, one, two, root, di, gen);
  EXPECT_EQ(centres[2], (std::vector<double>{-0.5, -0.5}));
}

TEST_F(ChildCentre, Failures) {
  int two = 2, four = 4, five = 5, nine = 9, one = 1;
  {
    ConsoleCapture cap;
    // Only nodes 1 and 3 have centres, so parent 5 is missing. The printed list gives the stored
    // ids in key order.
    centres[3] = {0.5, 0.5};
    EXPECT_STOP(get_child_analytic_center(centres, unused, five, nine, root, di, gen),
                "Could not find analytic center for requested parent!");
    EXPECT_EQ(cap.text(),
              "[get_child_analytic_center]: Trying to find analytic center for node 5"
              "Only have analytic centers for nodes: 1 3\n");
  }
  // Stores node 2's centre so the next call passes the parent check and reaches the node lookup
  // for id 9.
  get_child_analytic_center(centres, unused, one, two, root, di, gen);
  EXPECT_STOP(get_child_analytic_center(centres, unused, two, nine, root, di, gen),
              "[get_child_analytic_center]: the tree has no node with id 9!");
  // A parent centre with too few coordinates for the box rows.
  centres[2] = {0.0};
  // The one-coordinate centre is indexed for a second coordinate, which Armadillo rejects.
  EXPECT_STOP(get_child_analytic_center(centres, unused, two, four, root, di, gen),
              "Mat::operator(): index out of bounds");
}

// A cut outside the box leaves the child region empty: no step keeps the slacks positive.
TEST_F(ChildCentre, EmptyRegionIsAnError) {
  rule_t outside;
  outside.phi = {{1, 1.0}};
  outside.c = -2.0;
  // The box already requires y > -1, so y < -2 leaves node 6 empty.
  root.birth(3, outside);  // node 6: y < -2 within the box
  int three = 3, six = 6, one = 1;
  get_child_analytic_center(centres, unused, one, three, root, di, gen);
  ConsoleCapture cap;
  EXPECT_STOP(get_child_analytic_center(centres, unused, three, six, root, di, gen),
              "Unable to find a feasible step size in 50 iterations.");
  EXPECT_EQ(cap.text(),
            "[inf_analytic_center]: maximum iterations reached in feasibility contraint check.\n");
  // On failure, no centre is stored for the child.
  EXPECT_EQ(centres.count(6), 0u);
}
