// The Gaussian fit's saved trees, replayed from its fit logs, reproduce its saved fits.
#include <RcppArmadillo.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model/fit_log_list.h"
#include "model/fit_log_replay.h"
#include "model/level_set_hex.h"
#include "model/tree.h"
#include "r_harness.h"
#include "routines/gaussian_fit.h"

namespace {

using Rcpp::IntegerMatrix;
using Rcpp::List;
using Rcpp::NumericMatrix;
using Rcpp::NumericVector;

struct sim_data {
  NumericVector y;
  NumericMatrix x_cont, z;
  IntegerMatrix x_cat;
};

sim_data simulate(int n) {
  r_eval("set.seed(3); n <- " + std::to_string(n) +
         "; xc <- matrix(runif(2 * n, -1, 1), 2); xk <- matrix(sample(0:3, n, TRUE), 1);"
         "storage.mode(xk) <- 'integer'; zz <- matrix(runif(n, -1, 1), 1);"
         "yy <- 1.5 * (xc[1, ] > 0) - (xk[1, ] < 2) + sin(3 * zz[1, ]) + rnorm(n, 0, 0.3)");
  return {NumericVector(r_eval("yy")), NumericMatrix(r_eval("xc")), NumericMatrix(r_eval("zz")),
          IntegerMatrix(r_eval("xk"))};
}

List fit(sim_data& d, int M, int nd, int burn, int thin) {
  NumericMatrix none(1, 1);
  IntegerMatrix none_int(1, 1);
  Rcpp::LogicalVector unif_cuts = Rcpp::LogicalVector::create(true, true);
  Rcpp::LogicalVector graph_split = Rcpp::LogicalVector::create(false);
  List levels = List::create(Rcpp::IntegerVector::create(0, 1, 2, 3));
  NumericVector zero = NumericVector::create(0.0), one = NumericVector::create(1.0);
  const int D = 3;
  return Korvanith_fit(d.y, d.x_cont, d.x_cat, d.z, none, none_int, none, unif_cuts, R_NilValue,
                       levels, R_NilValue, graph_split, 0, false, 0.0, 0, false, 0.0, 0.0, 0.2,
                       zero, 1.0 / std::sqrt(M * (D + 1.0)), 0.95, 2.0, 1.0, 0.1, 3.0, 1, 1, 0, D,
                       1, one, 1.0, 3.0, 1.0, M, nd, burn, thin, true, true, false, 100);
}

// Rebuilds every tree draw by draw and checks the ensemble's value at each training input
// against the fit that the sampler stored for that draw.
void expect_replay_matches(sim_data& d, List res, int nd) {
  NumericMatrix fit_train = res["fit_train"];
  List trees = res["trees"];
  const int M = trees.size(), n = d.y.size();
  std::vector<std::vector<std::string>> change_log(M);
  std::vector<std::vector<std::map<int, double>>> phi_log(M);
  std::vector<std::vector<arma::mat>> w_log(M);
  std::vector<std::vector<arma::vec>> b_log(M);
  std::vector<std::vector<std::map<int, arma::vec>>> beta_log(M);
  std::vector<int> act(M), icpt(M);
  std::vector<fit_log_cursor> pos(M);
  for (int m = 0; m < M; ++m) {
    List t = trees[m];
    parse_fit_list(change_log[m], phi_log[m], w_log[m], b_log[m], beta_log[m], act[m], icpt[m], t);
  }
  set_str_conversion conv;
  std::vector<tree> ensemble(M);
  for (int s = 0; s < nd; ++s) {
    for (int m = 0; m < M; ++m)
      read_fit_logs(ensemble[m], pos[m], s, change_log[m], phi_log[m], w_log[m], b_log[m],
                    beta_log[m], act[m], icpt[m], conv);
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
      arma::vec z = {d.z(0, i)};
      double sum = 0.0;
      for (int m = 0; m < M; ++m) sum += ensemble[m].evaluate(z, &d.x_cont(0, i), &d.x_cat(0, i));
      worst = std::max(worst, std::abs(sum - fit_train(s, i)));
    }
    EXPECT_LT(worst, 1e-9) << "draw " << s;
  }
}

TEST(GaussianFit, ReplayedLogsRebuildEverySavedDrawWithThinOne) {
  sim_data d = simulate(80);
  set_seed(10);
  expect_replay_matches(d, fit(d, 6, 8, 4, 1), 8);
}

TEST(GaussianFit, ReplayedLogsRebuildEverySavedDrawWithThinAboveOne) {
  sim_data d = simulate(80);
  set_seed(11);
  expect_replay_matches(d, fit(d, 6, 6, 3, 3), 6);
}

}  // namespace
