// Leaf basis model: every activation with and without intercept, one-point against block form,
// special values of the activations, and the error messages of bad options and shapes.
#include <cmath>
#include <limits>
#include <string>

#include "fixtures.h"
#include "model/leaf_ft.h"
#include "r_harness.h"

namespace {

// p_smooth = 3, D = 2; X holds 4 points as rows, none with z = 0.
struct Fixture {
  arma::mat X = {{0.3, -1.2, 0.7}, {1.5, 0.2, -0.4}, {-0.8, -0.6, 0.1}, {0.05, 2.0, -1.1}};
  arma::mat w = {{0.9, -0.3}, {0.4, 1.1}, {-0.7, 0.5}};
  arma::vec b = {0.25, 1.75};
};

// K is the basis width before the intercept: the three raw inputs for option 4, a single constant
// for option 8, and the two columns of w otherwise. beta gets K + ic evenly spaced values from -1
// to 2; for example, option 1 with an intercept gives -1, 0.5, 2.
leaf_ft make_leaf(int act, int ic) {
  Fixture f;
  leaf_ft leaf;
  leaf.w = f.w;
  leaf.b = f.b;
  leaf.activation_option = act;
  leaf.intercept_option = ic;
  const arma::uword K = act == 4 ? 3 : (act == 8 ? 1 : 2);
  leaf.beta = arma::linspace<arma::vec>(-1.0, 2.0, K + ic);
  return leaf;
}

// Basis row of point i computed entry by entry from the definition.
arma::rowvec expected_row(const leaf_ft& leaf, const arma::rowvec& x) {
  // Reference computation: z_k = b_k plus the sum over j of x_j * w(j, k) feeds
  // activation_formula. Option 4 returns x itself and option 8 a single 1; an intercept puts a 1
  // before everything.
  arma::rowvec phi;
  if (leaf.activation_option == 4) {
    phi = x;
  } else if (leaf.activation_option == 8) {
    phi = arma::ones<arma::rowvec>(1);
  } else {
    phi.set_size(leaf.w.n_cols);
    for (arma::uword k = 0; k < leaf.w.n_cols; ++k) {
      double z = leaf.b[k];
      for (arma::uword j = 0; j < x.n_elem; ++j) z += x[j] * leaf.w(j, k);
      phi[k] = activation_formula(leaf.activation_option, z);
    }
  }
  if (leaf.intercept_option == 1) phi = arma::join_rows(arma::ones<arma::rowvec>(1), phi);
  return phi;
}

}  // namespace

// For each of the 16 option pairs, the block form on all of X, the one-point form on each row, and
// the reference row must agree to 1e-12. eval_leaf must equal the basis row dotted with beta, in
// both forms.
TEST(LeafFt, EveryActivationAndInterceptAgreesWithDefinitionPointAndBlock) {
  Fixture f;
  for (int act = 1; act <= 8; ++act) {
    for (int ic = 0; ic <= 1; ++ic) {
      SCOPED_TRACE("activation " + std::to_string(act) + ", intercept " + std::to_string(ic));
      const leaf_ft leaf = make_leaf(act, ic);
      const arma::mat block = leaf.get_phi(f.X);
      const arma::vec values = leaf.eval_leaf(f.X);
      ASSERT_EQ(block.n_rows, f.X.n_rows);
      ASSERT_EQ(block.n_cols, leaf.beta.n_elem);
      ASSERT_EQ(values.n_elem, f.X.n_rows);
      for (arma::uword i = 0; i < f.X.n_rows; ++i) {
        // A column vector selects the one-point form, which returns a 1-row matrix, while an
        // arma::mat is read as one point per row.
        const arma::vec xi = f.X.row(i).t();
        const arma::mat row = leaf.get_phi(xi);
        const arma::rowvec want = expected_row(leaf, f.X.row(i));
        ASSERT_EQ(row.n_rows, 1u);
        ASSERT_EQ(row.n_cols, want.n_elem);
        for (arma::uword k = 0; k < want.n_elem; ++k) {
          EXPECT_NEAR(row(0, k), want[k], 1e-12);
          EXPECT_NEAR(block(i, k), row(0, k), 1e-12);
        }
        // With an intercept the first column is exactly 1, not merely close.
        if (ic == 1) EXPECT_EQ(row(0, 0), 1.0);
        const double v = leaf.eval_leaf(xi);
        EXPECT_NEAR(v, arma::dot(want, leaf.beta), 1e-12);
        EXPECT_NEAR(values[i], v, 1e-12);
      }
    }
  }
}

// With w = 1 and b = 0, z is 0, and option 1 must give exactly the double nearest root two;
// EXPECT_EQ asks for equal bits, not a tolerance.
TEST(LeafFt, ScaledCosineAtZeroIsRootTwo) {
  leaf_ft leaf;
  leaf.w = arma::ones<arma::mat>(1, 1);
  leaf.b = {0.0};
  leaf.activation_option = 1;
  const arma::mat phi = leaf.get_phi(arma::vec{0.0});
  ASSERT_EQ(phi.n_elem, 1u);
  EXPECT_EQ(phi(0, 0), 1.4142135623730951);
}

TEST(LeafFt, SpecialValuesAtZeroAndNaN) {
  // w = 1 and b = 0 make z equal to the input, so each call below probes the activation itself.
  leaf_ft leaf;
  leaf.w = arma::ones<arma::mat>(1, 1);
  leaf.b = {0.0};
  const arma::vec zero = {0.0};
  leaf.activation_option = 3;
  // Option 3 runs to +Inf at 0 and is negative at -1.
  EXPECT_EQ(leaf.get_phi(zero)(0, 0), std::numeric_limits<double>::infinity());
  EXPECT_LT(leaf.get_phi(arma::vec{-1.0})(0, 0), 0.0);
  leaf.activation_option = 6;
  EXPECT_TRUE(std::isnan(leaf.get_phi(zero)(0, 0)));
  leaf.activation_option = 7;
  EXPECT_TRUE(std::isnan(leaf.get_phi(zero)(0, 0)));
  // The rectifier maps NaN to 0, in both forms; other activations let NaN through.
  leaf.activation_option = 5;
  EXPECT_EQ(leaf.get_phi(arma::vec{NAN})(0, 0), 0.0);
  // arma::mat of a vector is a 3 x 1 block, three points with one input each, so this checks the
  // block path: NaN and -2 both go to 0, and 3 stays 3.
  const arma::mat rect = leaf.get_phi(arma::mat(arma::vec{NAN, -2.0, 3.0}));
  EXPECT_EQ(rect(0, 0), 0.0);
  EXPECT_EQ(rect(1, 0), 0.0);
  EXPECT_EQ(rect(2, 0), 3.0);
  leaf.activation_option = 2;
  EXPECT_TRUE(std::isnan(leaf.get_phi(arma::vec{NAN})(0, 0)));
}

TEST(LeafFt, ConstantAndRawInputShapes) {
  leaf_ft leaf;  // w and b are 1 x 1 zeros: options 4 and 8 must not use them
  leaf.activation_option = 8;
  // The values in X are random, which does not matter because only the row count shows in the
  // result: 5 rows give 5 ones.
  const arma::mat X(5, 3, arma::fill::randu);
  EXPECT_TRUE(arma::approx_equal(leaf.get_phi(arma::vec{1.0, 2.0, 3.0}),
                                 arma::ones<arma::mat>(1, 1), "absdiff", 0.0));
  EXPECT_TRUE(
      arma::approx_equal(leaf.get_phi(X), arma::mat(5, 1, arma::fill::ones), "absdiff", 0.0));
  leaf.intercept_option = 1;
  // Intercept followed by the constant gives the row 1, 1.
  EXPECT_TRUE(arma::approx_equal(leaf.get_phi(arma::vec{1.0, 2.0, 3.0}), arma::mat{{1.0, 1.0}},
                                 "absdiff", 0.0));
  EXPECT_TRUE(
      arma::approx_equal(leaf.get_phi(X), arma::mat(5, 2, arma::fill::ones), "absdiff", 0.0));
  leaf.activation_option = 4;
  // Option 4 with an intercept puts the 1 before the raw input 1, 2, 3.
  EXPECT_TRUE(arma::approx_equal(leaf.get_phi(arma::vec{1.0, 2.0, 3.0}),
                                 arma::mat{{1.0, 1.0, 2.0, 3.0}}, "absdiff", 0.0));
  leaf.intercept_option = 0;
  // Without an intercept, option 4 returns the block unchanged, exactly.
  EXPECT_TRUE(arma::approx_equal(leaf.get_phi(X), X, "absdiff", 0.0));
}

TEST(LeafFt, RectifierOnePointShapes) {
  // The rectifier's one-point form is a 1 x 2 row like the other activations, not a 2 x 1 column.
  leaf_ft leaf = make_leaf(5, 0);
  const arma::vec x = {0.3, -1.2, 0.7};
  EXPECT_EQ(leaf.get_phi(x).n_rows, 1u);
  EXPECT_EQ(leaf.get_phi(x).n_cols, 2u);
  leaf.intercept_option = 1;
  const arma::mat phi = leaf.get_phi(x);
  EXPECT_EQ(phi.n_cols, 3u);
  EXPECT_EQ(phi(0, 0), 1.0);
}

// A leaf that no observation reaches (run under UndefinedBehaviorSanitizer too).
TEST(LeafFt, EmptyBlockGivesEmptyBasisAndValues) {
  for (int act = 1; act <= 8; ++act) {
    for (int ic = 0; ic <= 1; ++ic) {
      const leaf_ft leaf = make_leaf(act, ic);
      // Zero rows but three inputs: phi still has as many columns as beta has entries, and
      // eval_leaf returns an empty vector.
      const arma::mat none(0, 3);
      const arma::mat phi = leaf.get_phi(none);
      EXPECT_EQ(phi.n_rows, 0u);
      EXPECT_EQ(phi.n_cols, leaf.beta.n_elem);
      EXPECT_EQ(leaf.eval_leaf(none).n_elem, 0u);
    }
  }
}

TEST(LeafFt, AffineMapOfOnePointAndBlock) {
  Fixture f;
  const leaf_ft leaf = make_leaf(1, 0);
  // calc_basis gives the values before the activation, one row per point and one column per column
  // of w. Each row must match the one-point call.
  const arma::mat Z = leaf.calc_basis(f.X);
  ASSERT_EQ(Z.n_rows, 4u);
  ASSERT_EQ(Z.n_cols, 2u);
  for (arma::uword i = 0; i < 4; ++i) {
    const arma::mat zi = leaf.calc_basis(arma::vec(f.X.row(i).t()));
    EXPECT_TRUE(arma::approx_equal(zi, Z.row(i), "absdiff", 1e-12));
  }
  // No smooth inputs and no weight rows: the product part is zero, leaving b'.
  leaf_ft empty = leaf;
  // Zero rows but two columns keep D at 2, so the result still has two columns.
  empty.w.set_size(0, 2);
  EXPECT_TRUE(arma::approx_equal(empty.calc_basis(arma::vec()), f.b.t(), "absdiff", 0.0));
  // Three points with no inputs give three copies of b'.
  EXPECT_TRUE(arma::approx_equal(empty.calc_basis(arma::mat(3, 0)), arma::repmat(f.b.t(), 3, 1),
                                 "absdiff", 0.0));
}

TEST(LeafFt, DefaultAndClearedModelsAreEmpty) {
  leaf_ft leaf = make_leaf(3, 1);
  // rho is set only so that clear() has something to reset.
  leaf.rho = {1.0, 2.0};
  leaf.clear();
  // The cleared leaf and a new one must match: every array is a single zero and both options are
  // 0.
  for (const leaf_ft& l : {leaf, leaf_ft()}) {
    EXPECT_TRUE(arma::approx_equal(l.b, arma::zeros<arma::vec>(1), "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(l.w, arma::zeros<arma::mat>(1, 1), "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(l.beta, arma::zeros<arma::vec>(1), "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(l.rho, arma::zeros<arma::vec>(1), "absdiff", 0.0));
    EXPECT_EQ(l.activation_option, 0);
    EXPECT_EQ(l.intercept_option, 0);
  }
}

TEST(LeafFt, InvalidOptionsReportActivationFirst) {
  leaf_ft leaf;
  {
    ConsoleCapture cap;
    // A default leaf has activation 0, which is refused; a console line naming the value comes
    // before the stop.
    EXPECT_STOP(leaf.get_phi(arma::vec{0.0}), "[get_phi]: invalid activation option.");
    EXPECT_EQ(cap.text(), "'0' passed as activation option.\n");
  }
  // With both options invalid the activation is reported, so it is checked first.
  leaf.activation_option = 9;
  leaf.intercept_option = 2;
  {
    ConsoleCapture cap;
    EXPECT_STOP(leaf.get_phi(arma::mat(2, 1)), "[get_phi]: invalid activation option.");
    EXPECT_EQ(cap.text(), "'9' passed as activation option.\n");
  }
  // Once the activation is valid, intercept 2 is refused by every form. eval_leaf reports under
  // the get_phi tag, so it goes through get_phi.
  for (int act : {1, 4, 8}) {
    leaf.activation_option = act;
    EXPECT_STOP(leaf.get_phi(arma::vec{0.0}), "[get_phi]: intercept option must be set to 0 or 1!");
    EXPECT_STOP(leaf.get_phi(arma::mat(2, 1)),
                "[get_phi]: intercept option must be set to 0 or 1!");
    EXPECT_STOP(leaf.eval_leaf(arma::vec{0.0}),
                "[get_phi]: intercept option must be set to 0 or 1!");
  }
}

TEST(LeafFt, ShapeMismatchesRaiseLinearAlgebraErrors) {
  // Runs the callable and returns the text of whatever it throws, or "no exception". The parts
  // matched below come from Armadillo's size checks.
  const auto message_of = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no exception";
  };
  const auto contains = [](const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
  };
  leaf_ft leaf = make_leaf(2, 0);
  // Two smooth inputs where w has three rows.
  EXPECT_TRUE(contains(message_of([&] {
                         leaf.get_phi(arma::vec{1.0, 2.0});
                       }),
                       "matrix multiplication"));
  EXPECT_TRUE(
      contains(message_of([&] { leaf.get_phi(arma::mat(4, 2)); }), "matrix multiplication"));
  // beta one entry short
  leaf.beta = {1.0};
  EXPECT_TRUE(contains(message_of([&] {
                         leaf.eval_leaf(arma::vec{1.0, 2.0, 3.0});
                       }),
                       "matrix multiplication"));
  EXPECT_TRUE(
      contains(message_of([&] { leaf.eval_leaf(arma::mat(4, 3)); }), "matrix multiplication"));
  // b with three offsets for two basis functions
  leaf = make_leaf(2, 0);
  leaf.b = {1.0, 2.0, 3.0};
  // The one-point form reports an addition mismatch, while the block form fails in each_row, so
  // there b is added row by row. rfind at 0 tests only the prefix of the message.
  EXPECT_TRUE(contains(message_of([&] { leaf.get_phi(arma::vec{1.0, 2.0, 3.0}); }), "addition"));
  EXPECT_EQ(message_of([&] {
              leaf.get_phi(arma::mat(4, 3));
            }).rfind("each_row(): incompatible size; expected 1x", 0),
            0u);
}
