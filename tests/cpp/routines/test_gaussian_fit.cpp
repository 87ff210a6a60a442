// The Gaussian fit's saved trees, replayed from its fit logs, reproduce its saved fits and the
// counters it reports.
#include <RcppArmadillo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "model/fit_log_list.h"
#include "model/fit_log_replay.h"
#include "model/level_set_hex.h"
#include "model/tree.h"
#include "r_harness.h"
#include "routines/gaussian_fit.h"
#include "leaves/leaf_cache.h"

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

List fit(sim_data& d, int M, int nd, int burn, int thin, int rho_option = 1) {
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
                       rho_option, one, 1.0, 3.0, 1.0, M, nd, burn, thin, true, true, false, 100);
}

// Rebuilds every tree of the fit draw by draw from its fit logs and hands each saved draw's
// ensemble to visit(s, ensemble).
template <typename Visit>
void replay_draws(List res, int nd, Visit visit) {
  List trees = res["trees"];
  const int M = trees.size();
  std::vector<std::vector<std::string>> change_log(M);
  std::vector<std::vector<std::map<int, double>>> phi_log(M);
  std::vector<std::vector<arma::mat>> w_log(M);
  std::vector<std::vector<arma::vec>> b_log(M);
  std::vector<beta_table> beta_log(M);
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
    visit(s, ensemble);
  }
}

// The ensemble's value at each training input matches the fit that the sampler stored for that
// draw.
void expect_replay_matches(sim_data& d, List res, int nd) {
  NumericMatrix fit_train = res["fit_train"];
  const int n = d.y.size();
  replay_draws(res, nd, [&](int s, std::vector<tree>& ensemble) {
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
      arma::vec z = {d.z(0, i)};
      double sum = 0.0;
      for (tree& t : ensemble) sum += t.evaluate(z, &d.x_cont(0, i), &d.x_cat(0, i));
      worst = std::max(worst, std::abs(sum - fit_train(s, i)));
    }
    EXPECT_LT(worst, 1e-9) << "draw " << s;
  });
}

// Splits per predictor over the ensemble, continuous predictors first; oblique rules have none.
std::vector<int> splits_per_predictor(std::vector<tree>& ensemble, int p_cont, int p) {
  std::vector<int> counts(p, 0);
  for (tree& t : ensemble) {
    std::vector<tree*> nodes;
    t.get_nodes(nodes);
    for (tree* node : nodes) {
      if (node->left == nullptr) continue;
      if (node->rule.is_cat)
        ++counts.at(p_cont + node->rule.v_cat);
      else if (node->rule.phi.size() == 1)
        ++counts.at(node->rule.phi.begin()->first);
    }
  }
  return counts;
}

// "var_count" and "tree_depths" at every saved iteration describe the saved trees of that draw,
// and "rhos" counts the leaves of the last one. Returns the splits of every saved draw.
std::vector<std::vector<int>> expect_counters_match(List res, int nd, int burn, int thin) {
  NumericMatrix var_count = res["var_count"], tree_depths = res["tree_depths"];
  const int p_cont = 2, p = var_count.ncol();
  std::vector<std::vector<int>> splits;
  int last_leaves = 0;
  replay_draws(res, nd, [&](int s, std::vector<tree>& ensemble) {
    const int iter = burn + s * thin;
    splits.push_back(splits_per_predictor(ensemble, p_cont, p));
    for (int j = 0; j < p; ++j)
      EXPECT_EQ(var_count(iter, j), splits.back()[j]) << "draw " << s << " predictor " << j;
    last_leaves = 0;
    for (std::size_t m = 0; m < ensemble.size(); ++m) {
      EXPECT_EQ(tree_depths(iter, m), ensemble[m].get_tree_depth())
          << "draw " << s << " tree " << m;
      last_leaves += ensemble[m].get_nbots();
    }
  });
  EXPECT_EQ(var_count.nrow(), burn + (nd - 1) * thin + 1);  // the last iteration is saved
  List rhos = res["rhos"];
  EXPECT_EQ(rhos.size(), 1);  // one smooth input
  for (int j = 0; j < rhos.size(); ++j) {
    NumericMatrix table = rhos[j];
    double total = 0.0;
    for (int r = 0; r < table.nrow(); ++r) {
      EXPECT_GT(table(r, 1), 0.0) << "smooth input " << j << " value " << table(r, 0);
      total += table(r, 1);
    }
    EXPECT_EQ(total, last_leaves) << "smooth input " << j;
  }
  return splits;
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

TEST(GaussianFit, CountersAgreeWithTheSavedTrees) {
  struct fit_case {
    int rho_option, nd, burn, thin, seed;
  };
  sim_data d = simulate(80);
  for (fit_case c : {fit_case{2, 40, 5, 1, 12}, fit_case{1, 15, 5, 3, 13}}) {
    SCOPED_TRACE("rho_option " + std::to_string(c.rho_option) + ", thin " + std::to_string(c.thin));
    set_seed(c.seed);
    std::vector<std::vector<int>> splits =
        expect_counters_match(fit(d, 6, c.nd, c.burn, c.thin, c.rho_option), c.nd, c.burn, c.thin);
    // The fixture is only worth its name if trees grew and shrank, on every kind of predictor.
    bool grew = false, shrank = false;
    std::vector<bool> used(splits[0].size(), false);
    for (std::size_t s = 0; s < splits.size(); ++s) {
      int total = 0, before = 0;
      for (std::size_t j = 0; j < splits[s].size(); ++j) {
        total += splits[s][j];
        if (s > 0) before += splits[s - 1][j];
        used[j] = used[j] || splits[s][j] > 0;
      }
      grew = grew || (s > 0 && total > before);
      shrank = shrank || (s > 0 && total < before);
    }
    EXPECT_TRUE(grew && shrank);
    for (std::size_t j = 0; j < used.size(); ++j) EXPECT_TRUE(used[j]) << "predictor " << j;
  }
}

// The basis rows that leaves keep are only a shortcut: with no room for them, or room for some,
// every number of the fit is the same.
TEST(GaussianFit, RoomForCachedBasisRowsChangesNoNumber) {
  sim_data d = simulate(120);
  const std::size_t budget = basis_cache_budget();
  std::vector<List> runs;
  for (std::size_t room : {budget, std::size_t{0}, std::size_t{20000}}) {
    set_basis_cache_budget(room);
    set_seed(12);
    runs.push_back(fit(d, 6, 5, 5, 1));
  }
  set_basis_cache_budget(budget);
  for (std::size_t k = 1; k < runs.size(); ++k) {
    for (const char* key : {"fit_train", "sigma", "tree_depths"}) {
      NumericMatrix a = runs[0][key], b = runs[k][key];
      EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << key << " run " << k;
    }
  }
}

}  // namespace
