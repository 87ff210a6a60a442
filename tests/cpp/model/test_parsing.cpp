// Input parsing: case order of the shape checks, console lines and messages, container filling.
#include "r_harness.h"

#include "model/parsing.h"

namespace {

// num and ints evaluate R code into the numeric or integer matrix that the parsers take.
Rcpp::NumericMatrix num(const std::string& code) { return Rcpp::NumericMatrix(r_eval(code)); }
Rcpp::IntegerMatrix ints(const std::string& code) { return Rcpp::IntegerMatrix(r_eval(code)); }

// A 1 x 1 matrix, which both data parsers take as no input of that kind.
const char* kPlaceholder = "matrix(0, 1, 1)";
const char* kIntPlaceholder = "matrix(0L, 1, 1)";

// One call of parse_training_data: the three R matrices, the counts it must set when no error is
// expected, and the exact console text and stop message. error is null for accepted cases.
struct training_case {
  const char* x_cont;
  const char* x_cat;
  const char* z;
  std::vector<int> counts;  // n, p_cont, p_cat, p_smooth when accepted
  const char* console;
  const char* error;
};

}  // namespace

TEST(ParseTrainingData, CasesInOrder) {
  // Observations are columns: a 3 x 5 continuous matrix gives p_cont = 3 and n = 5. In the second
  // case, the 2 x 4 categorical and 3 x 4 smooth matrices give n = 4, p_cat = 2 and p_smooth = 3.
  // A zero-length categorical matrix stops with "no covariate data" even beside continuous data.
  const std::vector<training_case> cases = {
      {"matrix(0, 3, 5)", kIntPlaceholder, kPlaceholder, {5, 3, 0, 0}, "", nullptr},
      {kPlaceholder, "matrix(1L, 2, 4)", "matrix(0, 3, 4)", {4, 0, 2, 3}, "", nullptr},
      {"matrix(0, 3, 5)", "matrix(1L, 2, 5)", kPlaceholder, {5, 3, 2, 0}, "", nullptr},
      // A 1 x 1 matrix cannot be told from the placeholder.
      {kPlaceholder, "matrix(1L, 2, 4)", kPlaceholder, {4, 0, 2, 0}, "", nullptr},
      {"matrix(0, 3, 5)",
       "matrix(1L, 2, 4)",
       kPlaceholder,
       {},
       "X_cat_train has 4 rows but X_cont_train has 5 rows\n",
       "[parse_training_data]: matrices for continuous and categorical inputs must have same "
       "number of rows!"},
      {kPlaceholder,
       kIntPlaceholder,
       "matrix(0, 2, 5)",
       {},
       "",
       "[parse_training_data]: must provide non-smooth data!"},
      {kPlaceholder,
       kIntPlaceholder,
       kPlaceholder,
       {},
       "",
       "[parse_training_data]: no covariate data provided!"},
      // Length 0 is not absent, yet it is no data either.
      {"matrix(0, 3, 5)",
       "matrix(0L, 0, 5)",
       kPlaceholder,
       {},
       "",
       "[parse_training_data]: no covariate data provided!"},
      {"matrix(0, 3, 5)",
       "matrix(0L, 0, 5)",
       "matrix(0, 2, 5)",
       {},
       "",
       "[parse_training_data]: must provide non-smooth data!"},
      {"matrix(0, 3, 5)",
       kIntPlaceholder,
       "matrix(0, 2, 4)",
       {},
       "n_train is 5 but Z_mat_train has 4 rows\n",
       "[parse_training_data]: matrices for smooth inputs must have same number of rows as "
       "continuous and categorical inputs!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.x_cont) + " / " + c.x_cat + " / " + c.z);
    Rcpp::NumericMatrix x_cont = num(c.x_cont);
    Rcpp::IntegerMatrix x_cat = ints(c.x_cat);
    Rcpp::NumericMatrix z = num(c.z);
    // The outputs start at -1, so any count left unset would fail the comparison.
    int n = -1, p_cont = -1, p_cat = -1, p_smooth = -1;
    // The capture covers both branches, so an accepted case must print nothing.
    ConsoleCapture cap;
    if (c.error) {
      EXPECT_STOP(parse_training_data(n, p_cont, p_cat, p_smooth, x_cont, x_cat, z), c.error);
    } else {
      parse_training_data(n, p_cont, p_cat, p_smooth, x_cont, x_cat, z);
      EXPECT_EQ((std::vector<int>{n, p_cont, p_cat, p_smooth}), c.counts);
    }
    EXPECT_EQ(cap.text(), c.console);
  }
}

namespace {

// The training counts come in as inputs here, in the order p_cat, p_cont, p_smooth. n_test is the
// expected result and is -1 where the call must stop.
struct testing_case {
  const char* x_cont;
  const char* x_cat;
  const char* z;
  int p_cat, p_cont, p_smooth;
  int n_test;
  const char* console;
  const char* error;
};

}  // namespace

TEST(ParseTestingData, CasesInOrder) {
  // All three inputs absent gives n_test = 0. Each kind of input present at test time but missing
  // from training is refused with its own message. In the last case n_test is already 0 from the
  // absent inputs when the smooth rows are compared.
  const std::vector<testing_case> cases = {
      {kPlaceholder, kIntPlaceholder, kPlaceholder, 2, 3, 1, 0, "", nullptr},
      {"matrix(0, 3, 7)", kIntPlaceholder, "matrix(0, 2, 7)", 0, 3, 2, 7, "", nullptr},
      {kPlaceholder, "matrix(1L, 2, 6)", kPlaceholder, 2, 0, 0, 6, "", nullptr},
      // Accepted here although the training data have categorical inputs.
      {"matrix(0, 3, 7)", "matrix(0L, 0, 7)", kPlaceholder, 2, 3, 0, 7, "", nullptr},
      {"matrix(0, 3, 7)", kIntPlaceholder, kPlaceholder, 2, 0, 0, -1, "",
       "[parse_testing_data]: No continuous preds in training data but continuous preds in testing "
       "data!"},
      {kPlaceholder, "matrix(1L, 2, 6)", kPlaceholder, 0, 3, 0, -1, "",
       "[parse_testing_data]: No categorical preds in training data but categorical preds in "
       "testing data!"},
      {kPlaceholder, kIntPlaceholder, "matrix(0, 2, 6)", 1, 1, 0, -1, "",
       "[parse_testing_data]: No smooth preds in training data but smooth preds in testing data!"},
      {"matrix(0, 3, 3)", "matrix(1L, 2, 2)", kPlaceholder, 2, 3, 0, -1,
       "X_cont_test has 3 rows but X_cat_test has 2 rows\n",
       "[parse_testing_data]: matrices for continuous and categorical inputs must have same number "
       "of rows!"},
      {kPlaceholder, kIntPlaceholder, "matrix(0, 2, 3)", 1, 1, 2, -1,
       "n_test is 0 rows but Z_mat_test has 3 rows\n",
       "[parse_testing_data]: matrices for smooth inputs must have same number of rows as "
       "continuous and categorical inputs!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.x_cont) + " / " + c.x_cat + " / " + c.z);
    Rcpp::NumericMatrix x_cont = num(c.x_cont);
    Rcpp::IntegerMatrix x_cat = ints(c.x_cat);
    Rcpp::NumericMatrix z = num(c.z);
    int n_test = -1;
    ConsoleCapture cap;
    if (c.error) {
      EXPECT_STOP(parse_testing_data(n_test, x_cont, x_cat, z, c.p_cat, c.p_cont, c.p_smooth),
                  c.error);
    } else {
      parse_testing_data(n_test, x_cont, x_cat, z, c.p_cat, c.p_cont, c.p_smooth);
      EXPECT_EQ(n_test, c.n_test);
    }
    EXPECT_EQ(cap.text(), c.console);
  }
}

TEST(ParseCutpoints, SetsFlagsAndErrors) {
  // The vector starts with one stale set and the wrong size; the call replaces it with one set per
  // variable.
  std::vector<std::set<double>> cutpoints = {{9.0}};
  // Duplicates go and values are sorted, so c(2, 1, 2) gives {1, 2}. The second variable, with
  // NULL cuts and a TRUE flag, and the third, with an NA flag, both end up empty.
  Rcpp::List cuts(r_eval("list(c(2, 1, 2), NULL, 1L, c(5, 5))"));
  Rcpp::LogicalVector unif(r_eval("c(FALSE, TRUE, NA, FALSE)"));
  parse_cutpoints(cutpoints, 4, cuts, unif);
  ASSERT_EQ(cutpoints.size(), 4u);
  EXPECT_EQ(cutpoints[0], (std::set<double>{1.0, 2.0}));
  EXPECT_TRUE(cutpoints[1].empty());
  EXPECT_TRUE(cutpoints[2].empty());
  EXPECT_EQ(cutpoints[3], (std::set<double>{5.0}));  // counted before duplicates go

  {
    ConsoleCapture cap;
    // A single cutpoint with a FALSE flag is refused, and the console numbers the variable from 1,
    // as X_cont[,2].
    Rcpp::List short_cuts(r_eval("list(c(1, 2), 3)"));
    Rcpp::LogicalVector flags(r_eval("c(FALSE, FALSE)"));
    EXPECT_STOP(parse_cutpoints(cutpoints, 2, short_cuts, flags),
                "[parse_cutpoints]: Not enough cutpoints supplied!");
    EXPECT_EQ(cap.text(), "Only 1 cutpoints supplied for variable X_cont[,2]\n");
  }
  {
    ConsoleCapture cap;
    Rcpp::List two(r_eval("list(c(1, 2), c(3, 4))"));
    Rcpp::LogicalVector three(r_eval("c(FALSE, FALSE, FALSE)"));
    // Two cut lists against three flags for p_cont = 2.
    EXPECT_STOP(parse_cutpoints(cutpoints, 2, two, three),
                "cutpoints_list & unif_cuts needs to have length p_cont!");
    EXPECT_EQ(cap.text(), "p_cont = 2  cutpoints_list.size() = 2\n  unif_cuts.size() = 3\n");
    // The failed calls with p_cont = 2 have left the vector at 2 sets, not 4.
    EXPECT_EQ(cutpoints.size(), 2u);
  }
}

TEST(ParseCutpoints, RefusesValuesThatAreNotFiniteNumbers) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"c(0, NaN, 1)", "cutpoint 2 of X_cont[,2] is NaN"},
      {"c(NA, 0, 1)", "cutpoint 1 of X_cont[,2] is NA"},
      {"c(-Inf, 1)", "cutpoint 1 of X_cont[,2] is -Inf"},
  };
  // The first variable, c(1, 2), passes in every case. The message gives the 1-based position in
  // the second variable and tells NA apart from NaN.
  std::vector<std::set<double>> cutpoints;
  Rcpp::LogicalVector flags(r_eval("c(FALSE, FALSE)"));
  for (const auto& c : cases) {
    Rcpp::List cuts(r_eval(std::string("list(c(1, 2), ") + c.first + ")"));
    EXPECT_STOP(
        parse_cutpoints(cutpoints, 2, cuts, flags),
        std::string("[parse_cutpoints]: ") + c.second + "; cutpoints must be finite numbers!");
  }
}

// K supplied levels are stored as floor(K/4) + 1 hex digits, which hold the codes 0 to
// 4 * floor(K/4) + 3.
TEST(ParseCatLevels, RefusesCodesThatTheFitLogCannotStore) {
  // Worked: 3 levels give one digit and codes 0 to 3, so 4 fails. 4 levels give two digits and
  // codes 0 to 7, so 7 passes and 8 fails. c(5, 5, 5, 5) counts as 4 levels, so 5 fits.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"c(1, 2, 3)", nullptr},
      {"c(1, 2, 4)",
       "level 4 of X_cat[,1] cannot be stored in a fit log: with 3 levels supplied, "
       "codes must lie in 0 to 3"},
      {"c(0, 1, 2, 7)", nullptr},
      {"c(0, 1, 2, 8)",
       "level 8 of X_cat[,1] cannot be stored in a fit log: with 4 levels "
       "supplied, codes must lie in 0 to 7"},
      {"c(-1, 0)",
       "level -1 of X_cat[,1] cannot be stored in a fit log: with 2 levels supplied, "
       "codes must lie in 0 to 3"},
      {"c(5, 5, 5, 5)", nullptr},  // duplicates count towards K
  };
  // levels and K are reused across cases, with the same p_cat of 1 for each call.
  std::vector<std::set<int>> levels;
  std::vector<int> K;
  int p_cat = 1;
  for (const auto& c : cases) {
    Rcpp::List lists(r_eval(std::string("list(") + c.first + ")"));
    if (c.second == nullptr) {
      EXPECT_NO_THROW(parse_cat_levels(levels, K, p_cat, lists)) << c.first;
    } else {
      EXPECT_STOP(parse_cat_levels(levels, K, p_cat, lists),
                  std::string("[parse_cat_levels]: ") + c.second +
                      " (number the levels from 0 or from 1)!");
    }
  }
  // NA gets its own message rather than the range one.
  Rcpp::List with_na(r_eval("list(c(0L, NA))"));
  EXPECT_STOP(parse_cat_levels(levels, K, p_cat, with_na),
              "[parse_cat_levels]: the levels of X_cat[,1] include NA; level codes must be whole "
              "numbers!");
}

TEST(ParseCatLevels, SetsCountsAndLengthText) {
  std::vector<std::set<int>> levels;
  std::vector<int> K;
  int p_cat = 2;
  Rcpp::List lists(r_eval("list(c(3, 1, 3), integer(0))"));
  // Sets drop duplicates, so c(3, 1, 3) is {1, 3}, yet K counts supplied values and is 3.
  // integer(0) gives an empty set and K = 0.
  parse_cat_levels(levels, K, p_cat, lists);
  EXPECT_EQ(levels, (std::vector<std::set<int>>{{1, 3}, {}}));
  EXPECT_EQ(K, (std::vector<int>{3, 0}));

  ConsoleCapture cap;
  Rcpp::List one(r_eval("list(1:3)"));
  EXPECT_STOP(parse_cat_levels(levels, K, p_cat, one),
              "cat_levels_list must have size equal to p_cat!");
  // The console text has nothing between its two parts and no trailing newline, and it is matched
  // exactly.
  EXPECT_EQ(cap.text(), "p_cat = 2cat_levels_list.size() = 1");
}

TEST(ParseGraphs, EdgesFlagsAndErrors) {
  std::vector<std::vector<edge>> edges;
  int p_cat = 4;
  // Element 1 is unweighted, element 2 weighted, element 3 a string, and element 4 a four-column
  // matrix.
  Rcpp::List mats(r_eval(
      "list(rbind(c(1, 2), c(2, -1)), rbind(c(0, 1, 0.5)), 'not a matrix', matrix(0, 1, 4))"));
  // Elements flagged FALSE or NA come back as empty edge lists, so neither the string nor the
  // four-column matrix stops the call. Vertex -1 in element 1 is accepted as is.
  Rcpp::LogicalVector flags(r_eval("c(TRUE, TRUE, FALSE, NA)"));
  parse_graphs(edges, p_cat, mats, flags);
  ASSERT_EQ(edges.size(), 4u);
  ASSERT_EQ(edges[0].size(), 2u);
  EXPECT_EQ(edges[0][0].source, 1);
  EXPECT_EQ(edges[0][0].sink, 2);
  // Two columns give every edge weight 1.
  EXPECT_EQ(edges[0][0].weight, 1.0);
  EXPECT_EQ(edges[0][1].source, 2);
  EXPECT_EQ(edges[0][1].sink, -1);
  ASSERT_EQ(edges[1].size(), 1u);
  EXPECT_EQ(edges[1][0].weight, 0.5);
  EXPECT_TRUE(edges[2].empty());
  EXPECT_TRUE(edges[3].empty());

  // Only the four-column matrix is flagged TRUE, so its shape is what gets reported.
  Rcpp::LogicalVector bad_flags(r_eval("c(FALSE, FALSE, FALSE, TRUE)"));
  EXPECT_STOP(parse_graphs(edges, p_cat, mats, bad_flags),
              "[parse_edge_mat]: The matrix edge_mat must have 2 columns (unweighted graph) or 3 "
              "columns (weighted graph)");
  Rcpp::LogicalVector short_flags(r_eval("c(FALSE, FALSE)"));
  // Two flags for four variables throws, but the message is not pinned here.
  EXPECT_THROW(parse_graphs(edges, p_cat, mats, short_flags), std::exception);
  {
    ConsoleCapture cap;
    // One matrix for four categorical variables stops after printing both counts.
    Rcpp::List one(r_eval("list(matrix(1, 1, 2))"));
    EXPECT_STOP(parse_graphs(edges, p_cat, one, flags),
                "edge_mat_list must have length equal to p_cat!");
    EXPECT_EQ(cap.text(),
              "[parse_graphs]: detected 4 categorical variables edge_mat_list has length 1\n");
  }
}

// Vertices are level codes, whole numbers in the int range; weights must be usable as walk
// probabilities and distances.
TEST(ParseGraphs, RefusesVerticesAndWeightsThatCannotBeRead) {
  // Vertices must be whole numbers in the int range, so NaN, -3e9, Inf, 2.9 and -1.7 fail. Weights
  // must be finite and above 0. Two weights of 1e308 are each finite but sum to Inf, which is
  // refused too.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"rbind(c(0, 1), c(NaN, 2))",
       "row 2 of edge_mat_list[[2]] has vertex NaN; vertices must be "
       "level codes!"},
      {"rbind(c(0, -3e9))",
       "row 1 of edge_mat_list[[2]] has vertex -3e+09; vertices must be "
       "level codes!"},
      {"rbind(c(0, Inf))",
       "row 1 of edge_mat_list[[2]] has vertex Inf; vertices must be level "
       "codes!"},
      {"rbind(c(0, 1), c(2.9, 1))",
       "row 2 of edge_mat_list[[2]] has vertex 2.9; vertices must be level codes!"},
      {"rbind(c(0, -1.7))",
       "row 1 of edge_mat_list[[2]] has vertex -1.7; vertices must be level codes!"},
      {"rbind(c(0, 1, 1), c(1, 2, NA))",
       "row 2 of edge_mat_list[[2]] has weight NA; weights must be finite numbers above 0 (leave "
       "out an edge rather than weigh it 0)!"},
      {"rbind(c(0, 1, -1))",
       "row 1 of edge_mat_list[[2]] has weight -1; weights must be finite numbers above 0 (leave "
       "out an edge rather than weigh it 0)!"},
      {"rbind(c(0, 1, 0))",
       "row 1 of edge_mat_list[[2]] has weight 0; weights must be finite numbers above 0 (leave "
       "out an edge rather than weigh it 0)!"},
      {"rbind(c(0, 1, 1e308), c(1, 2, 1e308))",
       "the weights of edge_mat_list[[2]] sum to Inf, but graph distances must stay within the "
       "int range; scale them down!"},
  };
  std::vector<std::vector<edge>> edges;
  int p_cat = 2;
  Rcpp::LogicalVector flags(r_eval("c(FALSE, TRUE)"));
  for (const auto& c : cases) {
    // The NULL first element has a FALSE flag, so only element 2 is parsed and every message names
    // edge_mat_list[[2]].
    Rcpp::List mats(r_eval(std::string("list(NULL, ") + c.first + ")"));
    EXPECT_STOP(parse_graphs(edges, p_cat, mats, flags),
                std::string("[parse_edge_mat]: ") + c.second);
  }
  // the ends of the int range are fine
  Rcpp::List fine(r_eval("list(NULL, rbind(c(-2147483648, 2147483647, 0.5)))"));
  parse_graphs(edges, p_cat, fine, flags);
  ASSERT_EQ(edges[1].size(), 1u);
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
  EXPECT_EQ(edges[1][0].source, -2147483647 - 1);
  EXPECT_EQ(edges[1][0].sink, 2147483647);
}

TEST(ParseZMat, CopiesShapeAndValues) {
  Rcpp::NumericMatrix src = num("matrix(c(1, 2, 3, 4, 5, 6), 2, 3)");
  // The 7 x 7 target of ones must take the source shape, not keep its own.
  arma::mat target(7, 7, arma::fill::ones);
  parse_z_mat(target, src);
  ASSERT_EQ(target.n_rows, 2u);
  ASSERT_EQ(target.n_cols, 3u);
  // R fills by column, so element (r, c), counted from 0, is 2c + r + 1: (1, 2) is 6 and (0, 1) is
  // 3.
  EXPECT_EQ(target(1, 2), 6.0);
  EXPECT_EQ(target(0, 1), 3.0);
}
