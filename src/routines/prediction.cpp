// Fits of every saved draw at new inputs, rebuilt from the fit logs that a fit returned.
#include "routines/prediction.h"

#include "model/parsing.h"
#include "routines/ensemble_replay.h"
#include "updates/suff_stat.h"

Rcpp::NumericMatrix predict_Korvanith(Rcpp::List fit_list, Rcpp::NumericMatrix X_cont,
                                      Rcpp::IntegerMatrix X_cat, Rcpp::NumericMatrix Z_mat,
                                      bool probit, bool verbose, int print_every) {
  int n = 0, p_cont = 0, p_cat = 0, p_smooth = 0;
  parse_training_data(n, p_cont, p_cat, p_smooth, X_cont, X_cat, Z_mat);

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

  ensemble_replay replay(fit_list, "predict_Korvanith");
  const int nd = replay.nd();
  if (verbose) {
    Rcpp::Rcout << "nd = " << nd << " M = " << replay.M() << " n = " << n
                << " p_cont = " << p_cont << " p_cat = " << p_cat << " p_smooth = " << p_smooth
                << std::endl;
  }
  if (verbose && print_every < 1) Rcpp::stop("[predict_Korvanith]: print_every must be at least 1.");

  Rcpp::NumericMatrix result(nd, n);
  std::vector<double> fit(n);
  for (int i = 0; i < nd; ++i) {
    if (verbose && i % print_every == 0) {
      Rcpp::Rcout << "  Iteration: " << i << " of " << nd << std::endl;
      Rcpp::checkUserInterrupt();
    }
    replay.advance(i, di);
    fit_ensemble(fit, replay.trees(), di);
    for (int j = 0; j < n; ++j)
      result(i, j) = probit ? R::pnorm(fit[j], 0.0, 1.0, 1, 0) : fit[j];
  }
  return result;
}
