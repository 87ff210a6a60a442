// Fits of every saved draw at new inputs, rebuilt from the fit logs that a fit returned.
#include "routines/prediction.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "model/r_unwind.h"
#include "routines/ensemble_replay.h"
#include "routines/reader_progress.h"
#include "leaves/leaf_routes.h"
#include "parallel/parallel_blocks.h"

Rcpp::NumericMatrix predict_Korvanith(Rcpp::List fit_list, Rcpp::NumericMatrix X_cont,
                                      Rcpp::IntegerMatrix X_cat, Rcpp::NumericMatrix Z_mat,
                                      bool probit, bool verbose, int print_every) {
  ensemble_replay replay(fit_list, "predict_Korvanith");
  data_info& di = replay.read_inputs(X_cont, X_cat, Z_mat, reader_use::evaluate_all);
  const int nd = replay.nd();
  const int M = replay.M();
  if (verbose) replay.print_header();
  check_print_every(verbose, print_every, "predict_Korvanith");

  // Every entry is written: draw i fills row i for every observation.
  Rcpp::NumericMatrix result(r_unfilled_matrix(REALSXP, nd, di.n));
  double* const out = result.begin();
  const std::size_t stride = static_cast<std::size_t>(nd);
  std::vector<double> fit(di.n);
  std::vector<obs_block>& blocks = replay.blocks();
  const long n_blocks = static_cast<long>(blocks.size());
  std::vector<std::vector<leaf_term>> terms(M);
  team_tuner tuner(thread_cap());
  for (int i = 0; i < nd; ++i) {
    tuned_step step(tuner);
    report_progress(verbose, print_every, i, nd);
    replay.advance(i);
    double columns = 0;
    for (int m = 0; m < M; ++m) {
      tree_terms(blocks, m, di.p_smooth, 1, terms[m]);
      int k = 0;
      for (const leaf_term& term : terms[m]) k = std::max(k, term.spec.k);
      columns += k;
    }
    const long min_parallel = min_parallel_blocks(columns * di.n);
    step.set_work(columns * di.n + replay.route_work());
    // Leaves of trees that did not change keep their basis rows: only the coefficients move.
    // Each block writes its own entries of the draw's row.
    for_blocks(n_blocks, min_parallel, [&](long b) {
      obs_block& blk = blocks[b];
      block_fit(blk, terms, di, fit.data(), true);
      if (probit) return;
      for (int j = blk.first; j < blk.first + blk.count; ++j)
        out[static_cast<std::size_t>(j) * stride + i] = fit[j];
    });
    if (probit)
      for (int j = 0; j < di.n; ++j)
        out[static_cast<std::size_t>(j) * stride + i] = R::pnorm(fit[j], 0.0, 1.0, 1, 0);
  }
  return result;
}
