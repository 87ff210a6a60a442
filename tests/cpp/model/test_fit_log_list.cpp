// Fit logs as R lists: the stored layout, exact inversion, and the errors of damaged lists.
#include "r_harness.h"

#include "fit_log_fixture.h"
#include "model/fit_log_list.h"
#include "model/fit_log_replay.h"

namespace {

// Builds the R list form of the logs. tree_pi holds the address of this function's own activation
// parameter, so that pointer must not be used after the call returns. data_info is passed
// value-initialised.
Rcpp::List to_list(const fit_logs& logs, int activation, int intercept) {
  tree_prior_info tree_pi;
  tree_pi.activation_option = &activation;
  tree_pi.intercept_option = intercept;
  data_info di{};
  return parse_fit_logs(logs.change_log, logs.phi_log, logs.w_log, logs.b_log, logs.beta_log,
                        tree_pi, di);
}

// Inverse of to_list. parse_fit_list fills the four logs and writes both options through the
// reference arguments. It reads the betas into a beta_table, which maps_of turns into the form
// that fit_logs keeps.
fit_logs from_list(Rcpp::List list, int& activation, int& intercept) {
  fit_logs logs;
  beta_table betas;
  parse_fit_list(logs.change_log, logs.phi_log, logs.w_log, logs.b_log, betas, activation,
                 intercept, list);
  logs.beta_log = maps_of(betas);
  return logs;
}

// Evaluates R code into a list and parses it, discarding the options. Any stop raised while
// evaluating or parsing leaves this function, and DamagedLists relies on that with EXPECT_STOP.
fit_logs from_r(const std::string& code) {
  int a = 0, i = 0;
  return from_list(Rcpp::List(r_eval(code)), a, i);
}

// A valid one-leaf list with one element replaced by R code.
std::string leaf_list(const std::string& key, const std::string& value) {
  // The defaults fit together as one consistent draw: w_log holds a 1 x 2 matrix, b_log a 2 x 1
  // matrix, and beta_log one entry named `1` of length 2. Replacing a single element therefore
  // tests that element alone.
  std::map<std::string, std::string> el = {
      {"change_log", "'0 1 l 0 \\n'"},
      {"phi_log", "list()"},
      {"w_log", "list(matrix(1, 1, 2))"},
      {"b_log", "list(matrix(1, 2, 1))"},
      {"beta_log", "list(list(`1` = matrix(1, 2, 1)))"},
      {"activation_option", "1L"},
      {"intercept_option", "0L"},
  };
  el[key] = value;
  std::string code = "list(";
  const char* order[] = {"change_log", "phi_log",           "w_log",           "b_log",
                         "beta_log",   "activation_option", "intercept_option"};
  for (int k = 0; k < 7; ++k) {
    // An empty value leaves its key out of the list entirely; DamagedLists uses this to build a
    // list with no w_log.
    if (el[order[k]].empty()) continue;
    // The separator is left off only for k == 0, the first key in order.
    code += std::string(k ? ", " : "") + order[k] + " = " + el[order[k]];
  }
  return code + ")";
}

}  // namespace

// For the worked example with activation 1 and no intercept, this pins down the fixed order of the
// seven names and each element's length. It also checks the 1 x 2 w and 2 x 1 b shapes and the
// node ids, as strings, that every draw of beta_log names.
TEST(FitLogList, WorkedExampleLayout) {
  worked_example ex;
  Rcpp::List list = to_list(ex.logs, 1, 0);
  // Binding the list to fl in R's global environment lets the R expression refer to it; this
  // replaces any fl left by an earlier test.
  Rcpp::Environment::global_env().assign("fl", list);
  EXPECT_TRUE(Rcpp::as<bool>(r_eval(
      "identical(names(fl), c('change_log', 'phi_log', 'w_log', 'b_log', 'beta_log',"
      "  'activation_option', 'intercept_option')) &&"
      "identical(lengths(fl), c(change_log = 4L, phi_log = 2L, w_log = 9L, b_log = 9L,"
      "  beta_log = 5L, activation_option = 1L, intercept_option = 1L)) &&"
      "identical(fl$phi_log[[2]], matrix(c(1, 1), 1, 2)) &&"
      "identical(dim(fl$w_log[[1]]), c(1L, 2L)) && identical(dim(fl$b_log[[1]]), c(2L, 1L)) &&"
      "identical(lapply(fl$beta_log, names), list(c('2', '6', '7'), c('4', '5', '6', '7'),"
      "  c('4', '5', '6', '7'), c('3', '4', '5'), c('3', '4', '5'))) &&"
      "identical(fl$activation_option, 1L) && identical(fl$intercept_option, 0L)")));
}

// Through R and back the logs replay to the same trees, and convert to an identical list.
TEST(FitLogList, ExactInverse) {
  worked_example ex;
  Rcpp::List first = to_list(ex.logs, 1, 0);
  // Both options start at -1, so a from_list that failed to write them would show up as a mismatch
  // with 1 and 0.
  int act = -1, icpt = -1;
  fit_logs back = from_list(first, act, icpt);
  EXPECT_EQ(act, 1);
  EXPECT_EQ(icpt, 0);
  EXPECT_EQ(back.change_log, ex.logs.change_log);
  // The second list is built from what came back, options included. R's identical() then compares
  // values, names and attributes, so the round trip must lose nothing.
  Rcpp::List second = to_list(back, act, icpt);
  Rcpp::Environment::global_env().assign("first", first);
  Rcpp::Environment::global_env().assign("second", second);
  EXPECT_TRUE(Rcpp::as<bool>(r_eval("identical(first, second)")));

  // Replay check: t and pos are declared outside the loop and shared by every call, so draws are
  // read in order 0 to 4. table_of turns the map form of beta_log back into the table that
  // read_fit_logs takes.
  set_str_conversion conv;
  tree t;
  fit_log_cursor pos;
  for (int iter = 0; iter < 5; ++iter) {
    read_fit_logs(t, pos, iter, back.change_log, back.phi_log, back.w_log, back.b_log,
                  table_of(back.beta_log), act, icpt, conv);
    EXPECT_EQ(describe(t), ex.snapshots[iter]) << "draw " << iter;
  }
}

TEST(FitLogList, SingleLeafTree) {
  // The change_log given is the default one, so this parses the unmodified one-leaf list.
  fit_logs logs = from_r(leaf_list("change_log", "'0 1 l 0 \\n'"));
  // to_list is given options 8 and 1 directly rather than the ones parsed, and activation 8 must
  // come back as the integer 8L.
  Rcpp::List list = to_list(logs, 8, 1);
  Rcpp::Environment::global_env().assign("fl", list);
  EXPECT_TRUE(Rcpp::as<bool>(r_eval(
      "length(fl$change_log) == 1 && identical(fl$phi_log, list()) && length(fl$w_log) == 1 &&"
      "length(fl$b_log) == 1 && identical(names(fl$beta_log[[1]]), '1') &&"
      "identical(fl$activation_option, 8L)")));
}

TEST(FitLogList, NumbersThatReadBack) {
  // R fills matrices by column, so the rows are (2, 3) and (5, 4). Column 1 is the predictor index
  // and column 2 the weight, giving {2: 3, 5: 4}; an integer matrix is accepted as well.
  fit_logs logs = from_r(leaf_list("phi_log", "list(matrix(c(2L, 5L, 3L, 4L), 2, 2))"));
  EXPECT_EQ(logs.phi_log.at(0), (std::map<int, double>{{2, 3.0}, {5, 4.0}}));
  // Columns past the second are not kept (the 99s vanish), and the map orders rows by index, so
  // (2, 0.5) and (0, 7) read as {0: 7, 2: 0.5}.
  logs = from_r(leaf_list("phi_log", "list(rbind(c(2, 0.5, 99), c(0, 7, 99)))"));
  EXPECT_EQ(logs.phi_log.at(0), (std::map<int, double>{{0, 7.0}, {2, 0.5}}));
  // Names are read as numbers, so `07` becomes node 7 and `10` node 10; node 7 keeps both of its
  // coefficients.
  logs = from_r(leaf_list("beta_log", "list(list(`10` = 1, `07` = c(2, 3)))"));
  ASSERT_EQ(logs.beta_log.at(0).size(), 2u);
  EXPECT_EQ(logs.beta_log[0].at(10)(0), 1.0);
  EXPECT_EQ(logs.beta_log[0].at(7).n_elem, 2u);
  int act = 0, icpt = 0;
  // A double option is accepted when it is whole, so 2 reads as activation 2.
  from_list(Rcpp::List(r_eval(leaf_list("activation_option", "2"))), act, icpt);
  EXPECT_EQ(act, 2);
}

// Indices and options are ints: a double from a damaged list is checked before it is cast.
TEST(FitLogList, DamagedLists) {
  // Each pair is R code and the exact message it must raise. Messages from parse_fit_list's own
  // checks name the element and count rows from 1; the others come from Rcpp's conversions, such
  // as a vector where a matrix is expected. 1e10 and 99999999999 are whole but beyond the int
  // range, and `07` after `7` names the same node.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {leaf_list("phi_log", "list(matrix(1, 2, 1))"),
       "[parse_fit_list]: phi_log[[1]] must have 2 columns (predictor index, weight) but has 1."},
      {leaf_list("phi_log", "list(matrix(c(0, 1), 1, 2), matrix(numeric(0), 0, 0))"),
       "[parse_fit_list]: phi_log[[2]] must have 2 columns (predictor index, weight) but has 0."},
      {leaf_list("phi_log", "list(c(0, 1))"), "Not a matrix."},
      {leaf_list("phi_log", "list(matrix(c(NaN, 1), 1, 2))"),
       "[parse_fit_list]: phi_log[[1]] row 1 has the predictor index NaN, which is not a "
       "non-negative integer."},
      {leaf_list("phi_log", "list(matrix(c(0, NA, 1, 1), 2, 2))"),
       "[parse_fit_list]: phi_log[[1]] row 2 has the predictor index NA, which is not a "
       "non-negative integer."},
      {leaf_list("phi_log", "list(matrix(c(Inf, 1), 1, 2))"),
       "[parse_fit_list]: phi_log[[1]] row 1 has the predictor index Inf, which is not a "
       "non-negative integer."},
      {leaf_list("phi_log", "list(matrix(c(2.9, 1), 1, 2))"),
       "[parse_fit_list]: phi_log[[1]] row 1 has the predictor index 2.9, which is not a "
       "non-negative integer."},
      {leaf_list("phi_log", "list(matrix(c(1e10, 1), 1, 2))"),
       "[parse_fit_list]: phi_log[[1]] row 1 has the predictor index 10000000000, which is not "
       "a non-negative integer."},
      {leaf_list("phi_log", "list(matrix(c(-1, 1), 1, 2))"),
       "[parse_fit_list]: phi_log[[1]] row 1 has the predictor index -1, which is not a "
       "non-negative integer."},
      {leaf_list("phi_log", "list(matrix(c(2, 2, 1, 3), 2, 2))"),
       "[parse_fit_list]: phi_log[[1]] has two rows for predictor index 2."},
      {leaf_list("w_log", "list(1:2)"), "Not a matrix."},
      {leaf_list("beta_log", "list(list(x3 = 1))"),
       "[parse_fit_list]: beta_log[[1]] has the name 'x3', which is not a node id."},
      {leaf_list("beta_log", "list(list(`3x` = 1))"),
       "[parse_fit_list]: beta_log[[1]] has the name '3x', which is not a node id."},
      {leaf_list("beta_log", "list(list(`99999999999` = 1))"),
       "[parse_fit_list]: beta_log[[1]] has the name '99999999999', which is not a node id."},
      {leaf_list("beta_log", "list(list(`1` = 1), list(`7` = 1, `07` = 2))"),
       "[parse_fit_list]: beta_log[[2]] names node 7 twice."},
      {leaf_list("beta_log", "list(list(1))"), "Not compatible with STRSXP: [type=NULL]."},
      {leaf_list("change_log", "list('0 1 l 0 \\n')"), "Not compatible with STRSXP: [type=list]."},
      {leaf_list("intercept_option", "c(0L, 1L)"), "Expecting a single value: [extent=2]."},
      {leaf_list("activation_option", "2.7"),
       "[parse_fit_list]: activation_option is 2.7, which is not an integer."},
      {leaf_list("activation_option", "NaN"),
       "[parse_fit_list]: activation_option is NaN, which is not an integer."},
      {leaf_list("intercept_option", "-Inf"),
       "[parse_fit_list]: intercept_option is -Inf, which is not an integer."},
      {leaf_list("intercept_option", "NA_integer_"), "[parse_fit_list]: intercept_option is NA."},
      {leaf_list("w_log", ""), "Index out of bounds: [index='w_log']."},
  };
  for (const auto& c : cases) {
    // Attaches the R code to any failure so the failing case can be told apart.
    SCOPED_TRACE(c.first);
    EXPECT_STOP(from_r(c.first), c.second);
  }
}
