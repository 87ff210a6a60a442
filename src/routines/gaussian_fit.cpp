// The Gaussian fit: the shared driver plus the draw of sigma from its conditional posterior.
#include "routines/gaussian_fit.h"

#include "routines/fit_driver.h"

#include <cmath>

#include "model/parsing.h"
#include "routines/argument_checks.h"
#include "leaves/leaf_cache.h"
#include "parallel/parallel_blocks.h"

Rcpp::List Korvanith_fit(
    Rcpp::NumericVector Y_train, Rcpp::NumericMatrix X_cont_train, Rcpp::IntegerMatrix X_cat_train,
    Rcpp::NumericMatrix Z_mat_train, Rcpp::NumericMatrix X_cont_test,
    Rcpp::IntegerMatrix X_cat_test, Rcpp::NumericMatrix Z_mat_test, Rcpp::LogicalVector unif_cuts,
    Rcpp::Nullable<Rcpp::List> cutpoints_list, Rcpp::Nullable<Rcpp::List> cat_levels_list,
    Rcpp::Nullable<Rcpp::List> edge_mat_list, Rcpp::LogicalVector graph_split, int graph_cut_type,
    bool rule_diag, double aux_real, int aux_int, bool sparse, double /*spare_real_1*/,
    double /*spare_real_2*/, double prob_change, Rcpp::NumericVector beta_mean, double beta_sd,
    double alpha, double beta, double sigma0, double lambda, double nu, int activation_option,
    int intercept_option, int omega_option, int D, int rho_option, Rcpp::NumericVector rho_fixed,
    double rho_alpha, double rho_nu, double rho_lambda, int M, int nd, int burn, int thin,
    bool save_samples, bool save_trees, bool verbose, int print_every) {
  // The driver's own scope, nested in the routine's; it closes when the call ends either way.
  Rcpp::RNGScope rng_scope;
  // clang-format off
  const fit_args args{
      Y_train, X_cont_train, X_cat_train, Z_mat_train, X_cont_test, X_cat_test, Z_mat_test,
      unif_cuts, cutpoints_list, cat_levels_list, edge_mat_list, graph_split, graph_cut_type,
      rule_diag, aux_real, aux_int, sparse, prob_change, beta_mean, beta_sd, alpha, beta,
      activation_option, intercept_option, omega_option, D, rho_option, rho_fixed, rho_alpha,
      rho_nu, rho_lambda, M, nd, burn, thin, save_samples, save_trees, verbose, print_every};
  // clang-format on
  fit_state st(args, "Korvanith_fit");
  // The error scale starts at sigma0; its scaled inverse chi-square prior needs nu and lambda.
  check_positive(st.routine, "sigma0", sigma0);
  check_positive(st.routine, "lambda", lambda);
  check_positive(st.routine, "nu", nu);
  check_error_scale(st.routine, sigma0, nu, lambda);

  const outcome_steps steps = gaussian_steps(nu, lambda);
  set_up_fit(st, steps, sigma0);
  run_sampler(st, steps);
#ifdef KORVANITH_ROW_COUNTS
  // Benchmark builds only: the process's basis rows so far, by cause (leaves/leaf_cache.h).
  Rcpp::List result = build_fit_result(st);
  const row_counts& rows = basis_row_counts();
  Rcpp::NumericVector counts = {rows.formed[0], rows.formed[1], rows.formed[2], rows.formed[3],
                                rows.formed[4], rows.formed[5], rows.needed};
  counts.names() = Rcpp::CharacterVector{"grow", "prune", "change", "draws", "evicted", "other",
                                         "needed"};
  result["row_counts"] = counts;
  return result;
#else
  return build_fit_result(st);
#endif
}

outcome_steps gaussian_steps(double nu, double lambda) {
  outcome_steps steps;
  steps.check_outcomes = [](const Rcpp::NumericVector& y, const std::string& routine) {
    double sum_squares = 0.0;
    for (R_xlen_t i = 0; i < y.size(); ++i) {
      if (!std::isfinite(y[i]))
        stop_argument(routine, "Y_train is " + value_text(y[i]) + " for observation " +
                                   std::to_string(i + 1) + "; outcomes must be finite numbers!");
      sum_squares += y[i] * y[i];
    }
    // The first draw of sigma divides the sum of squared residuals, which starts as this.
    if (!std::isfinite(sum_squares))
      stop_argument(routine, "the squares of Y_train sum to " + value_text(sum_squares) +
                                 ", beyond the range of a double; scale the outcomes first!");
  };
  // sigma^2 | rest is scaled inverse chi-square: (nu * lambda + SSE) / chi^2_(nu + n)
  steps.end_iteration = [nu, lambda](ensemble_state& ens, RNG& rng, fit_outputs& out, int iter) {
    // In spans of 1024 residuals, spans over threads from 16 of them on.
    const int n = static_cast<int>(ens.residual.size());
    const double* r = ens.residual.data();
    const double sse = sum_spans(n, 1024, 16, [r](long i) { return r[i] * r[i]; });
    ens.sigma = std::sqrt((nu * lambda + sse) / rng.chi_square(nu + n));
    if (!(std::isfinite(ens.sigma) && ens.sigma > 0.0))
      stop_argument("Korvanith_fit", "sigma is " + value_text(ens.sigma) + " at iteration " +
                                         std::to_string(iter + 1) +
                                         "; the fit has left the range of a double (check the "
                                         "scale of Y_train, sigma0 and lambda)!");
    out.sigma_out[iter] = ens.sigma;
  };
  return steps;
}
