// The probit fit: the Gaussian driver run on latent normal outcomes with sigma fixed at 1,
// reporting fits as probabilities.
#include "routines/probit_fit.h"

#include "model/r_unwind.h"
#include "routines/fit_driver.h"

namespace {

// The latent draws need every outcome to be 0 or 1; the first that is not is shown.
void check_binary_outcomes(const Rcpp::NumericVector& y, const std::string&) {
  for (R_xlen_t i = 0; i < y.size(); ++i) {
    if (y[i] == 1.0 || y[i] == 0.0) continue;
    r_console << " Outcome for observation i = " << (i + 1) << " is " << y[i] << std::endl;
    Rcpp::stop("For probit regression, all outcomes must be 1 or 0.");
  }
}

// Latent z_i ~ N(allfit_i, 1) truncated to the side of 0 that y_i requires; the residual is
// all the sampler needs of it. One draw per observation, in index order.
void draw_latent(ensemble_state& ens, const Rcpp::NumericVector& y, RNG& rng) {
  const double* yv = y.begin();
  const int n = static_cast<int>(ens.residual.size());
  for (int i = 0; i < n; ++i) {
    const double z = yv[i] == 1.0 ? rng.lo_trunc_norm(ens.allfit[i], 0.0)
                                  : rng.hi_trunc_norm(ens.allfit[i], 0.0);
    ens.residual[i] = z - ens.allfit[i];
  }
}

}  // namespace

Rcpp::List probit_Korvanith_fit(
    Rcpp::NumericVector Y_train, Rcpp::NumericMatrix X_cont_train, Rcpp::IntegerMatrix X_cat_train,
    Rcpp::NumericMatrix Z_mat_train, Rcpp::NumericMatrix X_cont_test,
    Rcpp::IntegerMatrix X_cat_test, Rcpp::NumericMatrix Z_mat_test, Rcpp::LogicalVector unif_cuts,
    Rcpp::Nullable<Rcpp::List> cutpoints_list, Rcpp::Nullable<Rcpp::List> cat_levels_list,
    Rcpp::Nullable<Rcpp::List> edge_mat_list, Rcpp::LogicalVector graph_split, int graph_cut_type,
    bool rule_diag, double aux_real, int aux_int, bool sparse, double /*spare_real_1*/,
    double /*spare_real_2*/, double prob_change, Rcpp::NumericVector beta_mean, double beta_sd,
    double alpha, double beta, int activation_option, int intercept_option, int omega_option, int D,
    int rho_option, Rcpp::NumericVector rho_fixed, double rho_alpha, double rho_nu,
    double rho_lambda, int M, int nd, int burn, int thin, bool save_samples, bool save_trees,
    bool verbose, int print_every) {
  Rcpp::RNGScope scope;
  // clang-format off
  const fit_args args{
      Y_train, X_cont_train, X_cat_train, Z_mat_train, X_cont_test, X_cat_test, Z_mat_test,
      unif_cuts, cutpoints_list, cat_levels_list, edge_mat_list, graph_split, graph_cut_type,
      rule_diag, aux_real, aux_int, sparse, prob_change, beta_mean, beta_sd, alpha, beta,
      activation_option, intercept_option, omega_option, D, rho_option, rho_fixed, rho_alpha,
      rho_nu, rho_lambda, M, nd, burn, thin, save_samples, save_trees, verbose, print_every};
  // clang-format on
  fit_state st(args, "probit_Korvanith_fit");
  outcome_steps steps;
  steps.check_outcomes = check_binary_outcomes;
  steps.probability_scale = true;
  set_up_fit(st, steps, 1.0);
  // Replaces the Gaussian start residual Y - allfit; every beta is still 0, so allfit is 0.
  const Rcpp::NumericVector& y = st.args.Y_train;
  draw_latent(st.ens, y, st.rng);

  steps.start_iteration = [&y](ensemble_state& ens, RNG& rng, int) { draw_latent(ens, y, rng); };
  steps.end_iteration = [](ensemble_state&, RNG&, fit_outputs&, int) {
  };  // sigma stays 1 and "sigma" stays zero
  run_sampler(st, steps);
  return build_fit_result(st);
}
