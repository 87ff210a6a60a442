// Prior draws of b, w and rho against R's own generator, and the length-scale registry.
#include <cmath>

#include "fixtures.h"
#include "leaves/leaf_draws.h"
#include "model/rng.h"
#include "r_harness.h"

namespace {

// One rho_counts per smooth input; the tests index it as registry[input][length scale] = number of
// uses, and an empty map means nothing is registered for that input.
typedef std::vector<rho_counts> registry;

// A record whose pointer fields lead to this object's own settings: gamma length scales
// (rho option 1) with lambda 2.
struct draw_settings : prior_storage {
  tree_prior_info tpi;

  // D sets the length of each draw of b and the number of columns of w, so s(5) gives five phases
  // and s(4) gives rows of four entries.
  explicit draw_settings(int D) {
    rho_option = 1;
    rho_lambda = 2.0;
    // Because tpi reads through pointers into this object, later edits such as s.activation = 2 or
    // s.rho_option = 2 change what the draws see without rewiring.
    wire(tpi);
    tpi.D = D;
  }
};

// Paired with set_seed, this replays R's generator from the same seed, so a zero tolerance asks
// for the C++ draw to be bit for bit R's.
arma::vec r_vec(const std::string& code) { return Rcpp::as<arma::vec>(r_eval(code)); }

}  // namespace

TEST(DrawB, UniformPhaseForCosineOtherwiseNormal) {
  draw_settings s(5);
  RNG rng;
  // Drawn into a vector of another length with stale entries: nothing of them is left.
  arma::vec b1(3);
  b1.fill(7.0);
  set_seed(1);
  draw_b_into(b1, s.tpi, rng);
  set_seed(1);
  EXPECT_TRUE(arma::approx_equal(b1, r_vec("runif(5, 0, 2 * pi)"), "absdiff", 0));
  // The bounds hold as well as the equality, which shows the phases lie in (0, 2 pi).
  EXPECT_TRUE(arma::all(b1 > 0.0) && arma::all(b1 < 2.0 * M_PI));

  // A non-cosine activation replaces the uniform phase with a standard normal of the same length.
  s.activation = 2;
  arma::vec b2;
  set_seed(1);
  draw_b_into(b2, s.tpi, rng);
  set_seed(1);
  EXPECT_TRUE(arma::approx_equal(b2, r_vec("rnorm(5)"), "absdiff", 0));
}

TEST(DrawOmega, RowsScaledByLengthScaleInRowOrder) {
  draw_settings s(4);
  test_data d(1, 1, 0, 3);
  arma::vec rho{0.5, 2.0, 4.0};
  RNG rng;
  struct row_case {
    int omega;
    std::set<int> vars;
    std::vector<int> drawn_rows;
  };
  // Rows that are not drawn stay zero in the 3 by 4 result, one row per smooth input and one
  // column per D.
  const row_case cases[] = {
      {1, {1}, {1}},           // only the ancestors' variables
      {1, {0, 2, 7}, {0, 2}},  // indices beyond the smooth inputs select nothing
      {1, {}, {0, 1, 2}},      // no ancestors: every row
      {0, {1}, {0, 1, 2}},     // option off: every row
  };
  for (const row_case& rc : cases) {
    s.omega = rc.omega;
    std::set<int> vars = rc.vars;
    // Into a leaf's own matrix of another shape and stale entries: nothing of them is left.
    arma::mat w(5, 2);
    w.fill(7.0);
    set_seed(9);
    draw_omega_into(w, rho, vars, d.di, s.tpi, rng);
    // The next uniform equals R's runif(1) after the drawn rows' normals only when exactly four
    // normals per drawn row were taken.
    const double next = rng.uniform(0.0, 1.0);
    set_seed(9);
    arma::mat want(3, 4, arma::fill::zeros);
    // Each drawn row is four standard normals divided by that input's length scale; row 2, for
    // example, is divided by 4.0.
    for (int j : rc.drawn_rows) want.row(j) = (r_vec("rnorm(4)") / rho[j]).t();
    EXPECT_TRUE(arma::approx_equal(w, want, "absdiff", 0)) << "omega " << rc.omega;
    EXPECT_EQ(next, Rcpp::as<double>(r_eval("runif(1)")));
  }

  arma::vec short_rho{0.5};
  std::set<int> none;
  arma::mat w;
  EXPECT_STOP(draw_omega_into(w, short_rho, none, d.di, s.tpi, rng),
              "[draw_omega]: length-scale vector has 1 entries but there are 3 smooth inputs!");
}

TEST(DrawRho, FixedLengthScalesDrawNothing) {
  draw_settings s(2);
  s.rho_option = 0;
  s.rho_fixed = {0.25, 3.0, 7.0};
  test_data d(1, 1, 0, 2);
  // The registry holds 9.0 for both inputs, yet the fixed values come back unchanged, so the fixed
  // option ignores the registry.
  registry reg(2);
  reg[0][9.0] = 1;
  reg[1][9.0] = 1;
  int n_rho = 1;
  RNG rng;
  // Into a vector of another length: the fixed values replace it.
  arma::vec rho{1.0, 2.0, 3.0, 4.0, 5.0};
  set_seed(4);
  draw_rho_into(rho, reg, n_rho, d.di, s.tpi, rng);
  const double next = rng.uniform(0.0, 1.0);
  EXPECT_TRUE(arma::approx_equal(rho, arma::vec{0.25, 3.0, 7.0}, "absdiff", 0));
  set_seed(4);
  // The first uniform after the call is R's first runif, so fixed length scales take no random
  // numbers.
  EXPECT_EQ(next, Rcpp::as<double>(r_eval("runif(1)")));
}

TEST(DrawRho, EmptyRegistryDrawsEveryValueNew) {
  draw_settings s(2);
  test_data d(1, 1, 0, 3);
  registry reg(3);
  int n_rho = 0;
  RNG rng;
  // Per input: the decision uniform, then the new value.
  arma::vec gam, chi;
  set_seed(6);
  draw_rho_into(gam, reg, n_rho, d.di, s.tpi, rng);
  set_seed(6);
  // With the gamma option and an empty registry, each input takes one uniform for the reuse
  // decision and then a new value.
  const arma::vec want_gam =
      r_vec("sapply(1:3, function(j) { runif(1); rgamma(1, shape = 1.5) * 3 })");
  EXPECT_TRUE(arma::approx_equal(gam, want_gam, "absdiff", 0));

  s.rho_option = 2;
  set_seed(6);
  draw_rho_into(chi, reg, n_rho, d.di, s.tpi, rng);
  set_seed(6);
  const arma::vec want_chi = r_vec("sapply(1:3, function(j) { runif(1); 6 / rchisq(1, 3) })");
  EXPECT_TRUE(arma::approx_equal(chi, want_chi, "absdiff", 0));
  // The new values are not registered: the registry and the leaf count are left untouched.
  EXPECT_EQ(reg, registry(3));
  EXPECT_EQ(n_rho, 0);
}

TEST(DrawRho, ReusesInProportionToUse) {
  draw_settings s(2);
  // A tiny alpha sends nearly every draw to reuse. The second uniform then picks a value with
  // weight count over n_rho. For u = 0.2, ceil(0.8) = 1 gives 0.5; for u = 0.6, ceil(2.4) = 3
  // gives 2.0.
  s.rho_alpha = 1e-300;  // practically always reuse
  test_data d(1, 1, 0, 1);
  registry reg(1);
  reg[0] = {{0.5, 1}, {2.0, 3}};
  int n_rho = 4;
  RNG rng;
  int small = 0;
  arma::vec rho;
  for (int seed = 1; seed <= 40; ++seed) {
    set_seed(seed);
    draw_rho_into(rho, reg, n_rho, d.di, s.tpi, rng);
    set_seed(seed);
    const double u = Rcpp::as<arma::vec>(r_eval("runif(2)"))[1];
    const double want = std::ceil(4 * u) == 1 ? 0.5 : 2.0;
    EXPECT_EQ(rho[0], want) << "seed " << seed;
    small += want == 0.5;
  }
  // Over 40 seeds both registered values must turn up.
  EXPECT_GT(small, 0);
  EXPECT_LT(small, 40);
}

TEST(DrawRho, InvalidOptionAndBrokenRegistryStop) {
  draw_settings s(2);
  test_data d(1, 1, 0, 1);
  registry reg(1);
  int n_rho = 0;
  RNG rng;
  arma::vec rho;
  s.rho_option = 3;
  {
    ConsoleCapture cap;
    EXPECT_STOP(draw_rho_into(rho, reg, n_rho, d.di, s.tpi, rng), "Invalid rho_option!");
    EXPECT_EQ(cap.text(), "[draw_omega]: \"3\" is an invalid rho_option.\n");
  }
  s.rho_option = 1;
  // With alpha 0 and no leaves, the reuse probability is 0 / 0, which goes to the reuse branch
  // with nothing to pick.
  s.rho_alpha = 0.0;  // 0 / 0: the reuse branch on an empty registry
  EXPECT_STOP(draw_rho_into(rho, reg, n_rho, d.di, s.tpi, rng),
              "[draw_rho]: cannot reuse a length scale: the registry counts of smooth input 1 "
              "sum to 0 but 0 leaves are registered!");
  registry no_maps;
  EXPECT_STOP(draw_rho_into(rho, no_maps, n_rho, d.di, s.tpi, rng),
              "[draw_rho]: length-scale registry has no map for smooth input 1!");
  s.rho_alpha = 1e-300;
  reg[0] = {{0.5, 1}};
  n_rho = 4;
  // Counts that sum to 1 against 4 registered leaves stop rather than pick from a short table.
  EXPECT_STOP(draw_rho_into(rho, reg, n_rho, d.di, s.tpi, rng),
              "[draw_rho]: cannot reuse a length scale: the registry counts of smooth input 1 "
              "sum to 1 but 4 leaves are registered!");
}

TEST(Registry, AddThenRemoveRestores) {
  test_data d(1, 1, 0, 2);
  registry reg(2);
  int n_rho = 0;
  arma::vec a{0.5, 1.5}, b{0.5, 2.5};
  add_rho(reg, a, n_rho, d.di);
  add_rho(reg, b, n_rho, d.di);
  EXPECT_EQ(n_rho, 2);
  // Input 0 counts 0.5 twice while input 1 counts 1.5 and 2.5 once each, and each add moves n_rho
  // by one.
  EXPECT_EQ(reg, (registry{{{0.5, 2}}, {{1.5, 1}, {2.5, 1}}}));
  remove_rho(reg, a, n_rho, d.di);
  EXPECT_EQ(n_rho, 1);
  EXPECT_EQ(reg, (registry{{{0.5, 1}}, {{2.5, 1}}}));
  remove_rho(reg, b, n_rho, d.di);
  EXPECT_EQ(n_rho, 0);
  // A count that falls to zero erases its key, so the registry equals a fresh one.
  EXPECT_EQ(reg, registry(2));

  // No smooth inputs: only the leaf count moves.
  test_data flat(1, 1, 0, 0);
  registry none;
  arma::vec empty;
  add_rho(none, empty, n_rho, flat.di);
  EXPECT_EQ(n_rho, 1);
  remove_rho(none, empty, n_rho, flat.di);
  EXPECT_EQ(n_rho, 0);
  EXPECT_TRUE(none.empty());
}

TEST(Registry, RemovingAnUnregisteredValueStops) {
  test_data d(1, 1, 0, 2);
  registry reg(2);
  int n_rho = 0;
  arma::vec a{0.5, 1.5}, other{0.5, 3.0};
  add_rho(reg, a, n_rho, d.di);
  ConsoleCapture cap;
  EXPECT_STOP(remove_rho(reg, other, n_rho, d.di),
              "[remove_rho]: trying to remove a length scale that was never sampled!");
  // The printout already shows input 0 as empty, so its 0.5 was removed before input 1's 3.0 was
  // found missing.
  EXPECT_EQ(cap.text(),
            "trying to remove 3 from sampled_rhos\n"
            "the values in sampled_rhos are \n"
            "0th parameter length scale:\n"
            "1th parameter length scale:\n"
            "length scale: 1.5 selected 1 times.\n");
}

TEST(Registry, ShortVectorsStopBeforeAnyChange) {
  test_data d(1, 1, 0, 2);
  registry reg(2);
  int n_rho = 0;
  arma::vec short_rho{0.5};
  EXPECT_STOP(add_rho(reg, short_rho, n_rho, d.di),
              "[add_rho]: length-scale vector has 1 entries but there are 2 smooth inputs!");
  registry one_map(1);
  arma::vec rho{0.5, 1.0};
  EXPECT_STOP(remove_rho(one_map, rho, n_rho, d.di),
              "[remove_rho]: length-scale registry has 1 maps but there are 2 smooth inputs!");
  // Both length checks stop before any map or the leaf count changes.
  EXPECT_EQ(reg, registry(2));
  EXPECT_EQ(n_rho, 0);
}
