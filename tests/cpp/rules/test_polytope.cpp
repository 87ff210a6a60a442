// Constraint sets of oblique-rule regions: membership, printing, projection, shifts and sampling.
#include "r_harness.h"
#include "rules/polytope.h"

#include <algorithm>
#include <cmath>

#include "rules/region_fixtures.h"

namespace {
const double two_pi = 6.283185307179586;
}

TEST(Polytope, NormsAndProducts) {
  std::map<int, double> phi = {{0, 3.0}, {2, -4.0}};
  EXPECT_DOUBLE_EQ(calc_phi_norm(phi), 5.0);
  EXPECT_DOUBLE_EQ(calc_phi_norm({}), 0.0);
  EXPECT_DOUBLE_EQ(calc_phi_x(phi, {1.0, 100.0, 0.5}), 1.0);
  std::vector<double> norms = {9.0};
  calc_norms({phi, {{1, 1.0}}}, norms);
  EXPECT_EQ(norms, (std::vector<double>{5.0, 1.0}));
  EXPECT_STOP(calc_phi_x(phi, {1.0, 2.0}),
              "[calc_phi_x]: direction key 2 is outside a point of 2 coordinates!");
}

TEST(Polytope, CheckConstraints) {
  constraint_set s = box({-1.0, -1.0}, {1.0, 1.0});
  s.add({{0, 1.0}, {1, 1.0}}, 0.5);
  struct {
    std::vector<double> x;
    bool inside;
  } cases[] = {{{0.0, 0.0}, true},  {{0.25, 0.25}, false},  // on the oblique face
               {{1.0, 0.0}, false}, {{-0.9, 0.9}, true},
               {{0.4, 0.2}, false}, {{NAN, 0.0}, true}};  // NaN fails no comparison
  for (auto& tc : cases) EXPECT_EQ(check_constraints(s.phis, s.c, tc.x), tc.inside);
  EXPECT_TRUE(check_constraints({}, {}, {5.0}));
  // Extra bounds are ignored; missing ones are an error, not a read past the end.
  EXPECT_TRUE(check_constraints({{{0, 1.0}}}, {1.0, -7.0}, {0.0}));
  EXPECT_STOP(check_constraints(s.phis, {1.0}, {0.0, 0.0}),
              "[check_constraints]: 5 constraint directions but only 1 bounds!");
}

TEST(Polytope, PrintConstraints) {
  ConsoleCapture cap;
  print_constraints({{{0, 0.5}, {2, -1.0}}, {{1, -1.0}}}, {2.0, 0.25});
  EXPECT_EQ(cap.text(), "0.5*X[1] + -1*X[3] < 2\n-1*X[2] < 0.25\n");
}

TEST(Polytope, ProjectionOntoHyperplane) {
  struct {
    std::map<int, double> phi;
    double c;
    std::vector<double> x0, want;
  } cases[] = {{{{0, 2.0}}, 1.0, {1.0, 1.0}, {0.5, 1.0}},
               {{{0, 1.0}, {1, 1.0}}, 0.0, {1.0, 1.0}, {0.0, 0.0}},
               {{{1, 3.0}, {2, -4.0}}, 5.0, {7.0, 0.0, 0.0}, {7.0, 0.6, -0.8}},
               {{}, 0.0, {1.0, 2.0}, {1.0, 2.0}}};
  for (auto& tc : cases) {
    calc_proj(tc.x0, tc.phi, tc.c);
    for (size_t j = 0; j < tc.want.size(); ++j) EXPECT_NEAR(tc.x0[j], tc.want[j], 1e-14);
  }
  // No direction to move along: the hyperplane 0 = 1 cannot be reached.
  ConsoleCapture cap;
  std::vector<double> x = {1.0, 2.0};
  double c = 1.0;
  EXPECT_STOP(calc_proj(x, {}, c), "[calc_proj]: projection onto the hyperplane failed!");
  EXPECT_EQ(cap.text(), " x0 is now : 1 2\n phi'x0 = 0 c = 1\n1\n");
}

TEST(Polytope, FindShift) {
  // One constraint x_0 < 0: the slack of the point (-k) is k. Shuffled to exercise the sort.
  std::vector<std::vector<double>> cloud;
  for (int k = 1; k <= 50; ++k) cloud.push_back({-static_cast<double>((k * 17) % 50 + 1)});
  std::vector<std::map<int, double>> phis = {{{0, 1.0}}};
  std::vector<double> c = {0.0};
  int p = 1;
  EXPECT_DOUBLE_EQ(find_shift(cloud, phis, c, p, 0.5), 25.5);
  EXPECT_DOUBLE_EQ(find_shift(cloud, phis, c, p, 1.0 - 1.0 / 50), 49.5);
  // The slack is the smallest over the constraints: with x_0 > 40 as well, point -k has slack
  // -40 - k, so the sorted slacks run from -90 to -41.
  phis.push_back({{0, -1.0}});
  c.push_back(-40.0);
  EXPECT_DOUBLE_EQ(find_shift(cloud, phis, c, p, 0.5), -65.5);

  EXPECT_STOP(find_shift({{0.0}}, {{{0, 1.0}}}, {0.0}, p, 0.0),
              "[find_shift]: quantile 0 of 1 points has no pair of neighbouring slacks!");
  EXPECT_STOP(find_shift(cloud, {}, {}, p, 0.5), "[find_shift]: the constraint set is empty!");
}

// Without constraints the whole ellipse is feasible: theta = 2 pi U.
TEST(LinEss, UnconstrainedMovesAlongWholeEllipse) {
  RNG gen;
  int p = 2;
  std::vector<double> x0 = {1.0, 2.0}, x_new = {9.0, 9.0, 9.0};
  set_seed(3);
  lin_ess(x_new, {}, {}, x0, p, gen);
  double after = next_r_uniform();
  set_seed(3);
  Rcpp::NumericVector r(r_eval("c(rnorm(2), runif(1), runif(1))"));
  double theta = two_pi * r[2];
  ASSERT_EQ(x_new.size(), 2u);
  for (int i = 0; i < 2; ++i)
    EXPECT_NEAR(x_new[i], x0[i] * std::cos(theta) + r[i] * std::sin(theta), 1e-12);
  EXPECT_EQ(after, r[3]);
}

// A chain of draws on a box and on an oblique triangle never leaves the region, and on the box
// its coordinates have the moments of a standard normal truncated to (-1, 1).
TEST(LinEss, ChainStaysInsideAndHasTruncatedNormalMoments) {
  RNG gen;
  set_seed(21);
  constraint_set sq = box({-1.0, -1.0}, {1.0, 1.0});
  constraint_set tri;
  tri.add({{0, 1.0}, {1, 1.0}}, 1.0);
  tri.add({{0, -1.0}}, 0.5);
  tri.add({{1, -1.0}}, 0.5);
  int p = 2;
  for (const constraint_set* s : {&sq, &tri}) {
    std::vector<double> x = {0.0, 0.0}, next;
    double sum = 0.0, sum_sq = 0.0;
    const int n = 6000;
    for (int it = 0; it < n; ++it) {
      lin_ess(next, s->phis, s->c, x, p, gen);
      ASSERT_TRUE(check_constraints(s->phis, s->c, next)) << "draw " << it;
      x = next;
      sum += x[0];
      sum_sq += x[0] * x[0];
    }
    if (s == &sq) {
      EXPECT_NEAR(sum / n, 0.0, 0.03);
      // 1 - 2 dnorm(1) / (2 pnorm(1) - 1)
      EXPECT_NEAR(sum_sq / n, 0.29112, 0.02);
    }
  }
}

TEST(LinEss, ConsumesPNormalsThenOneUniform) {
  RNG gen;
  constraint_set s = box({-1.0, -1.0, -1.0}, {1.0, 1.0, 1.0});
  std::vector<double> x0 = {0.1, -0.2, 0.3}, x_new;
  int p = 3;
  set_seed(8);
  lin_ess(x_new, s.phis, s.c, x0, p, gen);
  double after = next_r_uniform();
  set_seed(8);
  EXPECT_EQ(after, Rcpp::as<double>(r_eval("rnorm(3); runif(1); runif(1)")));
}

TEST(LinEss, BadStartIsAnError) {
  RNG gen;
  set_seed(2);
  int p = 2;
  std::vector<double> x_new;
  // The ellipse through the origin never reaches x_0 < -50.
  EXPECT_STOP(lin_ess(x_new, {{{0, 1.0}}}, {-50.0}, {0.0, 0.0}, p, gen),
              "[lin_ess]: no feasible arc on the ellipse; the start point must lie strictly "
              "inside the polytope!");
  EXPECT_STOP(lin_ess(x_new, {}, {}, {0.0}, p, gen),
              "[lin_ess]: the start point has 1 coordinates but p = 2!");
}

TEST(GetInitPoint, PointAlreadyInsideDrawsNothing) {
  RNG gen;
  constraint_set parent = box({-1.0, -1.0}, {1.0, 1.0});
  constraint_set child = parent;
  child.add({{0, 1.0}, {1, 1.0}}, 0.0);
  std::vector<double> x = {-0.5, 0.2};
  int p = 2;
  set_seed(4);
  get_init_point(x, parent.phis, parent.c, child.phis, child.c, p, gen);
  EXPECT_EQ(x, (std::vector<double>{-0.5, 0.2}));
  double after = next_r_uniform();
  set_seed(4);
  EXPECT_EQ(after, Rcpp::as<double>(r_eval("runif(1)")));
}

// Children of shrinking size: a half, a corner that phase 1 finds, and a sliver that needs the
// shifted polytopes of phase 2.
TEST(GetInitPoint, FindsAPointInsideTheChild) {
  RNG gen;
  constraint_set parent = box({-1.0, -1.0}, {1.0, 1.0});
  int p = 2;
  for (double cut : {0.0, -1.6, -1.97}) {
    constraint_set child = parent;
    child.add({{0, 1.0}, {1, 1.0}}, cut);
    for (int seed = 1; seed <= 3; ++seed) {
      set_seed(seed);
      std::vector<double> x = {0.5, 0.5};
      ConsoleCapture cap;
      get_init_point(x, parent.phis, parent.c, child.phis, child.c, p, gen);
      EXPECT_TRUE(check_constraints(child.phis, child.c, x)) << "cut " << cut << " seed " << seed;
      EXPECT_EQ(cap.text(), "");
    }
  }
}

TEST(GetInitPoint, NoCoordinatesCannotBeShifted) {
  RNG gen;
  set_seed(1);
  int p = 0;
  std::vector<double> x;
  // 0 < -1 holds nowhere, and widening along an empty direction changes nothing.
  EXPECT_STOP(get_init_point(x, {}, {}, {{}}, {-1.0}, p, gen),
              "could not find point in initial shifted polytope");
}
