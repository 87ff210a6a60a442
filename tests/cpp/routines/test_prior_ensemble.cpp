// The single-tree prior draw, which has no registered routine: it draws the tree that a
// one-tree ensemble draw would, and prints it.
#include <string>

#include "r_harness.h"
#include "routines/prior_ensemble.h"

namespace {

// Twenty observations with two continuous inputs, one categorical input with levels 0..3 and one
// smooth input; x_cont's expression also seeds R before drawing its uniforms.
struct prior_inputs {
  Rcpp::NumericMatrix x_cont =
      Rcpp::NumericMatrix(r_eval("set.seed(1); matrix(runif(40, -1, 1), 2, 20)"));
  Rcpp::IntegerMatrix x_cat = Rcpp::IntegerMatrix(r_eval("matrix(rep(0:3, 5), 1, 20)"));
  Rcpp::NumericMatrix z = Rcpp::NumericMatrix(r_eval("matrix(seq(-1, 1, length.out = 20), 1, 20)"));
  Rcpp::LogicalVector unif_cuts = Rcpp::LogicalVector(r_eval("c(TRUE, TRUE)"));
  Rcpp::Nullable<Rcpp::List> cat_levels = Rcpp::Nullable<Rcpp::List>(r_eval("list(0:3)"));
  Rcpp::LogicalVector graph_split = Rcpp::LogicalVector(r_eval("FALSE"));
  Rcpp::NumericVector beta_mean = Rcpp::NumericVector(r_eval("0"));
  Rcpp::NumericVector rho_fixed = Rcpp::NumericVector(r_eval("1"));
};

// drawEnsemble and drawTree take the same arguments; M, the last-but-two, is the number of trees.
template <typename F>
Rcpp::List call(F fn, prior_inputs& in, int M) {
  return fn(in.x_cont, in.x_cat, in.z, in.unif_cuts, R_NilValue, in.cat_levels, R_NilValue,
            in.graph_split, 0, false, 0.0, 0, false, 0.0, 0.0, in.beta_mean, 1.0, 0.95, 2.0, 1, 1,
            3, 1, in.rho_fixed, 1.0, 3.0, 1.0, M, false, 1);
}

TEST(DrawTree, DrawsAndPrintsTheTreeOfAOneTreeEnsemble) {
  prior_inputs in;
  // Both calls start from seed 17, so the one-tree ensemble and the single tree make the same
  // draws.
  set_seed(17);
  const Rcpp::List ensemble = call(drawEnsemble, in, 1);
  set_seed(17);
  // Capture starts after the ensemble call, so only drawTree's printing is collected.
  ConsoleCapture cap;
  // M is not read: the single tree is drawn whatever it says
  const Rcpp::List one = call(drawTree, in, 0);

  EXPECT_EQ(Rcpp::as<std::vector<std::string>>(one.names()),
            (std::vector<std::string>{"fit", "trees"}));
  // rfind at position 0 checks that the printed text begins with "tree size:".
  EXPECT_EQ(cap.text().rfind("tree size:", 0), 0u);
  const Rcpp::NumericVector fit = one["fit"], ensemble_fit = ensemble["fit"];
  ASSERT_EQ(fit.size(), 20);
  // Each of the 20 fitted values must match the ensemble's.
  for (int i = 0; i < 20; ++i) EXPECT_DOUBLE_EQ(fit[i], ensemble_fit[i]);
  const Rcpp::List trees = one["trees"], ensemble_trees = ensemble["trees"];
  ASSERT_EQ(trees.size(), 1);
  const Rcpp::RObject tree = trees[0], ensemble_tree = ensemble_trees[0];
  // The whole saved tree objects must also be identical.
  EXPECT_TRUE(R_compute_identical(tree, ensemble_tree, 16));
}

}  // namespace
