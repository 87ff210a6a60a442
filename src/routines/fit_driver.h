// Set-up, sampling loop and result list shared by the Gaussian and probit fit drivers.
#ifndef KORVANITH_ROUTINES_FIT_DRIVER_H
#define KORVANITH_ROUTINES_FIT_DRIVER_H

#include <RcppArmadillo.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "leaves/suff_stat.h"
#include "model/level_set_hex.h"
#include "model/r_unwind.h"
#include "model/records.h"
#include "model/rho_counts.h"
#include "model/rng.h"
#include "model/tree.h"
#include "moves/diagnostics.h"
#include "routines/record_setup.h"

// The arguments both fits take. tree_prior_info keeps the addresses of several of them, so a
// fit_args lives inside its fit_state for the whole call and is never moved.
struct fit_args {
  Rcpp::NumericVector Y_train;
  Rcpp::NumericMatrix X_cont_train;
  Rcpp::IntegerMatrix X_cat_train;
  Rcpp::NumericMatrix Z_mat_train;
  Rcpp::NumericMatrix X_cont_test;
  Rcpp::IntegerMatrix X_cat_test;
  Rcpp::NumericMatrix Z_mat_test;
  Rcpp::LogicalVector unif_cuts;
  Rcpp::Nullable<Rcpp::List> cutpoints_list;
  Rcpp::Nullable<Rcpp::List> cat_levels_list;
  Rcpp::Nullable<Rcpp::List> edge_mat_list;
  Rcpp::LogicalVector graph_split;
  int graph_cut_type;
  bool rule_diag;
  double aux_real;
  int aux_int;
  bool sparse;
  double prob_change;
  Rcpp::NumericVector beta_mean;
  double beta_sd;
  double alpha;
  double beta;
  int activation_option;
  int intercept_option;
  int omega_option;
  int D;
  int rho_option;
  Rcpp::NumericVector rho_fixed;
  double rho_alpha;
  double rho_nu;
  double rho_lambda;
  int M;
  int nd;
  int burn;
  int thin;
  bool save_samples;
  bool save_trees;
  bool verbose;
  int print_every;
};

// The parsed inputs: sizes, each predictor's cutpoints, levels and graphs, and the two data
// records. The training record reads ensemble_state::residual in place.
struct fit_data {
  int n_train = 0, n_test = 0, p_cont = 0, p_cat = 0, p_smooth = 0, p = 0;
  predictor_lists lists;
  data_info di_train{}, di_test{};
};

// The prior record the moves read, and the split counters it points at, which the moves update.
struct fit_prior {
  std::vector<double> theta;
  std::vector<int> var_count;
  int split_count = 0;
  double prob_cat = 0.0;
  std::vector<double> rho_fixed;
  tree_prior_info tpi;
};

// The trees, their leaf-id maps and fits, and the residual they are fitted to.
struct ensemble_state {
  std::vector<tree> trees;
  std::vector<suff_stat_map> ss_train, ss_test;
  // Each tree's current value at every training observation, as last added to allfit: what
  // the tree takes out of allfit at its next update is exactly what it put in at its last.
  std::vector<std::vector<double>> tree_fit;
  std::vector<double> allfit, residual, test_fit;
  // The tree being updated writes its new fit here, before it is moved into tree_fit.
  std::vector<double> fresh;
  double sigma = 1.0;
};

// Every length scale in use, per smooth predictor, with the number of leaves using it.
struct rho_registry {
  std::vector<rho_counts> sampled;
  int n_rho = 0;
};

// What update_tree reports of the tree just updated; nid carries over when a change move
// leaves it alone, as the fit-log writer expects.
struct move_report {
  int nid = 0, accepted = 0, move = 0;
  rule_diag_t rule_diag{};
};

// The fit logs of every tree, one log of each kind per tree, from which replay rebuilds every
// saved tree.
struct ensemble_logs {
  set_str_conversion str_conv;  // the writer's level-set encoding
  std::vector<std::vector<std::string>> change_log;
  std::vector<std::vector<std::map<int, double>>> phi_log;
  std::vector<std::vector<arma::mat>> w_log;
  std::vector<std::vector<arma::vec>> b_log;
  std::vector<std::vector<std::map<int, arma::vec>>> beta_log;
};

// The result list's matrices.
struct fit_outputs {
  arma::vec fit_train_mean, fit_test_mean;
  arma::mat fit_train, fit_test;
  arma::vec sigma_out, total_accept;
  arma::mat tree_depths, var_count_out, theta_out;
  arma::vec aa_proposed, aa_rejected, cat_proposed, cat_rejected, obl_proposed, obl_rejected;
};

// Everything one fit call owns, from set-up to the result list. The parts point into each
// other (the prior at the data and the registry, the training record at the residual), so a
// fit_state is never copied or moved.
struct fit_state {
  explicit fit_state(const fit_args& a, const char* routine_name)
      : args(a), routine(routine_name) {}
  fit_state(const fit_state&) = delete;
  fit_state& operator=(const fit_state&) = delete;

  fit_args args;
  std::string routine;  // names the driver in its own error messages
  int total_iter = 0;

  fit_data data;
  fit_prior prior;
  ensemble_state ens;
  rho_registry rhos;
  move_report report;
  ensemble_logs logs;
  fit_outputs out;

  RNG rng;
  interrupt_poll interrupts;  // the sampling loop's checks between trees
};

// What the two outcome models do differently in set-up and inside an iteration.
struct outcome_steps {
  // once Y_train is known to have one value per observation, before any draw
  std::function<void(const Rcpp::NumericVector& y, const std::string& routine)> check_outcomes;
  // after the progress line, before the trees are updated (probit: redraw the latent values)
  std::function<void(ensemble_state&, RNG&, int iter)> start_iteration;
  // after every tree is updated (Gaussian: draw sigma and store it)
  std::function<void(ensemble_state&, RNG&, fit_outputs&, int iter)> end_iteration;
  // the probit fit: its error scale is fixed at 1, and saved fits are standard normal
  // probabilities of the ensemble fit
  bool probability_scale = false;
};

// Set-up up to and including the output containers and empty fit logs; every argument is
// checked before the first draw. The caller has opened the driver's random-number scope. Ends
// with residual = Y_train - allfit; the probit driver overwrites the residual with its latent
// draw pass afterwards.
void set_up_fit(fit_state& st, const outcome_steps& steps, double sigma_start);

// One iteration of Bayesian backfitting: every tree against the partial residual of the others,
// the outcome's own steps, and the iteration's outputs.
void run_iteration(fit_state& st, const outcome_steps& steps, int iter);

// burn + (nd - 1) * thin + 1 iterations, then the means of the saved fits.
void run_sampler(fit_state& st, const outcome_steps& steps);

// The named result list, entries in their fixed order and only under their conditions. Frees
// the sampler's leaf maps and per-tree fits first: the fit cannot be continued afterwards.
Rcpp::List build_fit_result(fit_state& st);

#endif
