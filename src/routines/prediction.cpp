// Fits of every saved draw at new inputs, rebuilt from the fit logs that a fit returned.
#include "routines/prediction.h"

#include "model/r_unwind.h"
#include "routines/ensemble_replay.h"
#include "routines/reader_progress.h"
#include "updates/suff_stat.h"

Rcpp::NumericMatrix predict_Korvanith(Rcpp::List fit_list, Rcpp::NumericMatrix X_cont,
                                      Rcpp::IntegerMatrix X_cat, Rcpp::NumericMatrix Z_mat,
                                      bool probit, bool verbose, int print_every) {
  ensemble_replay replay(fit_list, "predict_Korvanith");
  data_info& di = replay.read_inputs(X_cont, X_cat, Z_mat, reader_use::evaluate_all);
  const int nd = replay.nd();
  if (verbose) replay.print_header();
  check_print_every(verbose, print_every, "predict_Korvanith");

  Rcpp::NumericMatrix result(r_zero_matrix(REALSXP, nd, di.n));
  std::vector<double> fit(di.n);
  for (int i = 0; i < nd; ++i) {
    report_progress(verbose, print_every, i, nd);
    replay.advance(i);
    fit_ensemble(fit, replay.trees(), di);
    for (int j = 0; j < di.n; ++j)
      result(i, j) = probit ? R::pnorm(fit[j], 0.0, 1.0, 1, 0) : fit[j];
  }
  return result;
}
