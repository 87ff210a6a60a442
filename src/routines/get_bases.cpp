// Per saved draw and tree, the basis parameters of the leaf that the first input point reaches.
#include "routines/get_bases.h"

#include "model/parsing.h"
#include "routines/ensemble_replay.h"

Rcpp::List get_bases(Rcpp::List fit_list, Rcpp::NumericMatrix X_cont, Rcpp::IntegerMatrix X_cat,
                     Rcpp::NumericMatrix Z_mat, bool /*probit*/, bool verbose, int print_every) {
  int n = 0, p_cont = 0, p_cat = 0, p_smooth = 0;
  parse_training_data(n, p_cont, p_cat, p_smooth, X_cont, X_cat, Z_mat);

  // Only the counts matter for the rule checks; the point is the first column.
  data_info di;
  di.n = n;
  di.p_cont = p_cont;
  di.p_cat = p_cat;
  di.p_smooth = p_smooth;
  di.p = p_cont + p_cat;
  di.x_cont = p_cont > 0 ? X_cont.begin() : nullptr;
  di.x_cat = p_cat > 0 ? X_cat.begin() : nullptr;
  di.z = p_smooth > 0 ? Z_mat.begin() : nullptr;
  di.residuals = nullptr;

  ensemble_replay replay(fit_list, "get_bases");
  const int nd = replay.nd();
  const int M = replay.M();
  if (verbose) {
    Rcpp::Rcout << "nd = " << nd << " M = " << M << " n = " << n << " p_cont = " << p_cont
                << " p_cat = " << p_cat << " p_smooth = " << p_smooth << std::endl;
  }
  if (verbose && print_every < 1) Rcpp::stop("[get_bases]: print_every must be at least 1.");

  Rcpp::List result(nd);
  for (int i = 0; i < nd; ++i) {
    if (verbose && i % print_every == 0) {
      Rcpp::Rcout << "  Iteration: " << i << " of " << nd << std::endl;
      Rcpp::checkUserInterrupt();
    }
    replay.advance(i, di);
    Rcpp::List draw(M);
    for (int m = 0; m < M; ++m) {
      tree* leaf = replay.trees()[m].get_bn(di.x_cont, di.x_cat);
      if (!leaf)
        Rcpp::stop("[get_bases]: the first observation reaches no leaf of tree %d at draw %d.",
                   m + 1, i + 1);
      draw[m] = Rcpp::List::create(Rcpp::Named("beta") = Rcpp::wrap(leaf->leaf.beta),
                                   Rcpp::Named("omega") = Rcpp::wrap(leaf->leaf.w),
                                   Rcpp::Named("b") = Rcpp::wrap(leaf->leaf.b));
    }
    result[i] = draw;
  }
  return result;
}
