// Set-up, sampling loop and result list shared by the Gaussian and probit fit drivers.
#include "routines/fit_driver.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "leaves/leaf_cache.h"
#include "leaves/leaf_draws.h"
#include "leaves/leaf_likelihood.h"
#include "model/activation.h"
#include "model/fit_log_list.h"
#include "model/fit_log_writer.h"
#include "model/parsing.h"
#include "model/r_unwind.h"
#include "moves/posterior_pool.h"
#include "moves/tree_update.h"
#include "parallel/parallel_blocks.h"
#include "routines/argument_checks.h"
#include "routines/record_setup.h"

namespace {

[[noreturn]] void fail(const std::string& routine, const std::string& what) {
  Rcpp::stop("[" + routine + "]: " + what);
}

// Every setting of the fits, before anything is parsed or drawn: options in their sets,
// probabilities in [0, 1], and the limits that the loop divides by or sizes its outputs from.
// Returns the number of iterations.
int check_fit_settings(const fit_args& a, const std::string& r) {
  check_option(r, "graph_cut_type", a.graph_cut_type, 0, 4);
  check_probability(r, "prob_change", a.prob_change);
  check_beta_mean(r, a.beta_mean);
  check_positive(r, "beta_sd", a.beta_sd);
  check_split_prior(r, a.alpha, a.beta);
  check_basis_settings(r, a.activation_option, a.intercept_option, a.D);
  check_option(r, "omega_option", a.omega_option, 0, 1);
  if (a.M < 0) fail(r, "M must be at least 0!");
  if (a.nd < 1) fail(r, "nd must be at least 1!");
  if (a.burn < 0) fail(r, "burn must be at least 0!");
  if (a.thin < 1) fail(r, "thin must be at least 1!");
  if (a.verbose && a.print_every < 1) fail(r, "print_every must be at least 1 when verbose!");
  const std::int64_t total =
      std::int64_t(a.burn) + std::int64_t(a.nd - 1) * std::int64_t(a.thin) + 1;
  if (total > std::numeric_limits<int>::max())
    fail(r, "burn + (nd - 1) * thin + 1 iterations exceed the largest int!");
  check_matrix_size(r, total, a.M, "tree_depths (iterations x M)");
  return static_cast<int>(total);
}

// Everything the data sizes decide, once the inputs are parsed: the values of every input
// the sampler reads, the length-scale settings, and the outputs sized by the data.
void check_fit_inputs(const fit_data& d, const fit_args& a, const std::string& r, int total_iter) {
  if (d.p_cont >= 1) check_cont_inputs(r, "X_cont_train", a.X_cont_train, d.p_cont, d.n_train);
  if (d.p_smooth >= 1) check_smooth_inputs(r, "Z_mat_train", a.Z_mat_train, d.p_smooth, d.n_train);
  if (d.n_test >= 1) {
    if (d.p_cont >= 1) check_cont_inputs(r, "X_cont_test", a.X_cont_test, d.p_cont, d.n_test);
    if (d.p_smooth >= 1) check_smooth_inputs(r, "Z_mat_test", a.Z_mat_test, d.p_smooth, d.n_test);
  }
  check_basis_inputs(r, a.activation_option, a.D, d.p_smooth);
  check_rho_settings(r, a.rho_option, a.rho_fixed, d.p_smooth, a.rho_alpha, a.rho_nu, a.rho_lambda);
  check_matrix_size(r, total_iter, d.p_cont + d.p_cat, "var_count (iterations x predictors)");
  if (a.save_samples) {
    check_matrix_size(r, a.nd, d.n_train, "fit_train (nd x training observations)");
    check_matrix_size(r, a.nd, d.n_test, "fit_test (nd x test observations)");
  }
}

// A test matrix must hold the training data's kind of input for every test observation;
// otherwise the sampler would route test observations through memory that is not there.
void check_test_matrix(const std::string& routine, int n_test, SEXP m, int rows, const char* name,
                       const char* train_name) {
  if (rows == 0 || n_test == 0) return;
  const int r = Rf_nrows(m), c = Rf_ncols(m);
  if (r != rows || c != n_test)
    fail(routine, std::string(name) + " has " + std::to_string(r) + " rows and " +
                      std::to_string(c) + " columns but needs one row per row of " + train_name +
                      " (" + std::to_string(rows) + ") and one column per test observation (" +
                      std::to_string(n_test) + ")!");
}

// Sizes of the training and test data, every input checked against them, and the cutpoints,
// levels and level graphs of each predictor. The outcomes are checked as soon as their count
// is known.
void parse_fit_data(fit_data& d, fit_args& a, const std::string& r, int total_iter,
                    const outcome_steps& steps) {
  parse_training_data(d.n_train, d.p_cont, d.p_cat, d.p_smooth, a.X_cont_train, a.X_cat_train,
                      a.Z_mat_train);
  check_training_count(r, d.n_train);
  if (a.Y_train.size() != d.n_train)
    Rcpp::stop(
        "Number of observations in Y_train does not match number of rows in training design "
        "matrices");
  steps.check_outcomes(a.Y_train, r);
  parse_testing_data(d.n_test, a.X_cont_test, a.X_cat_test, a.Z_mat_test, d.p_cat, d.p_cont,
                     d.p_smooth);
  check_test_matrix(r, d.n_test, a.X_cont_test, d.p_cont, "X_cont_test", "X_cont_train");
  check_test_matrix(r, d.n_test, a.X_cat_test, d.p_cat, "X_cat_test", "X_cat_train");
  check_test_matrix(r, d.n_test, a.Z_mat_test, d.p_smooth, "Z_mat_test", "Z_mat_train");
  check_fit_inputs(d, a, r, total_iter);

  d.p = d.p_cont + d.p_cat;
  if (a.verbose)
    r_console << "n_train = " << d.n_train << " n_test = " << d.n_test << " p_cont = " << d.p_cont
              << "  p_cat = " << d.p_cat << "  p_smooth = " << d.p_smooth << std::endl;

  parse_predictor_lists(d.lists, r, d.p_cont, d.p_cat, a.cutpoints_list, a.cat_levels_list,
                        a.edge_mat_list, a.unif_cuts, a.graph_split);
  if (d.p_cont >= 1)
    warn_uniform_cut_range(r, "X_cont_train", a.X_cont_train, d.p_cont, d.n_train, a.unif_cuts);
  if (d.p_cat >= 1) {
    check_cat_inputs(r, "X_cat_train", a.X_cat_train, d.p_cat, d.n_train, d.lists.cat_levels);
    if (d.n_test >= 1)
      check_cat_inputs(r, "X_cat_test", a.X_cat_test, d.p_cat, d.n_test, d.lists.cat_levels);
  }
}

// The two data records; the training record reads the residual in place.
void make_data_records(fit_data& d, fit_args& a, double* residual) {
  d.di_train = make_data_info(d.n_train, d.p_cont, d.p_cat, d.p_smooth, a.X_cont_train,
                              a.X_cat_train, a.Z_mat_train, residual);
  d.di_test = d.n_test >= 1 ? make_data_info(d.n_test, d.p_cont, d.p_cat, d.p_smooth, a.X_cont_test,
                                             a.X_cat_test, a.Z_mat_test, nullptr)
                            : data_info{};
}

// Splitting probabilities, split counters and the prior record the moves read, which points
// into the arguments, the predictor lists and the length-scale registry.
void set_up_prior(fit_prior& pr, fit_args& a, fit_data& d, rho_registry& rhos,
                  const std::string& r) {
  tree_prior_info& tpi = pr.tpi;
  start_split_counters(tpi, pr.theta, pr.var_count, pr.split_count, pr.prob_cat, d.p_cat, d.p);
  set_split_prior(tpi, a.alpha, a.beta);
  tpi.prob_bd = 1.0 - a.prob_change;
  tpi.aux_real = &a.aux_real;
  point_at_predictors(tpi, d.lists, d.p_cont, d.p_cat, a.unif_cuts, a.graph_split,
                      a.graph_cut_type);
  tpi.rule_diag = a.rule_diag;
  tpi.aux_int = &a.aux_int;
  tpi.sampled_rhos = &rhos.sampled;
  tpi.rho_option = &a.rho_option;
  tpi.rho_alpha = &a.rho_alpha;
  tpi.rho_nu = &a.rho_nu;
  tpi.rho_lambda = &a.rho_lambda;
  tpi.rho_fixed = &pr.rho_fixed;
  tpi.activation_option = &a.activation_option;
  tpi.omega_option = &a.omega_option;
  tpi.intercept_option = a.intercept_option;
  tpi.D = a.D;

  // Leaf-coefficient prior; missing means are 0.
  set_coefficient_prior(tpi, r, a.beta_mean, a.beta_sd * a.beta_sd, "beta_sd^2");

  // An empty registry (it gets the root models in set_up_ensemble) and fixed length scales.
  rhos.n_rho = 0;
  rhos.sampled.clear();
  if (a.rho_option != 0 && d.p_smooth >= 1) rhos.sampled.resize(d.p_smooth);
  copy_rho_fixed(pr.rho_fixed, r, a.rho_fixed, d.p_smooth);
}

// Observations per span of the passes over all of them, and the spans below which the threads
// cost more than they gain: these passes are a few operations per observation, worth a pass
// of their own only once posting it costs less than a few thousand of them.
constexpr long kObsSpan = 1024;
constexpr long kMinParallelObsSpans = 4;

// Takes tree m's stored fit out of allfit and the residual, which so become the fit and the
// partial residual of all the other trees.
void take_out_tree_fit(ensemble_state& ens, int m) {
  const double* f = ens.tree_fit[m].data();
  double* allfit = ens.allfit.data();
  double* residual = ens.residual.data();
  for_spans(static_cast<long>(ens.residual.size()), kObsSpan, kMinParallelObsSpans,
            [&](long begin, long end) {
#pragma omp simd
              for (long i = begin; i < end; ++i) {
                allfit[i] -= f[i];
                residual[i] += f[i];
              }
            });
}

// The arrays of move_tree_fits; out is null after the last tree.
struct tree_fit_move {
  double* kept;
  double* allfit;
  double* residual;
  const double* fresh;
  const double* out;
};

KORVANITH_KERNELS_BEGIN

// Element by element, so every width of vector gives the same sums.
KORVANITH_INLINE void move_span_body(const tree_fit_move& f, long begin, long end) {
  double* kept = f.kept;
  double* allfit = f.allfit;
  double* residual = f.residual;
  const double* fresh = f.fresh;
  const double* out = f.out;
  if (out == nullptr) {
#pragma omp simd
    for (long i = begin; i < end; ++i) {
      kept[i] = fresh[i];
      allfit[i] += fresh[i];
      residual[i] -= fresh[i];
    }
    return;
  }
#pragma omp simd
  for (long i = begin; i < end; ++i) {
    kept[i] = fresh[i];
    allfit[i] = (allfit[i] + fresh[i]) - out[i];
    residual[i] = (residual[i] - fresh[i]) + out[i];
  }
}

void move_span_portable(const tree_fit_move& f, long begin, long end) {
  move_span_body(f, begin, end);
}

#if KORVANITH_HAS_V3
KORVANITH_V3 void move_span_v3(const tree_fit_move& f, long begin, long end) {
  move_span_body(f, begin, end);
}
#endif

KORVANITH_KERNELS_END

using move_span_fn = void (*)(const tree_fit_move&, long, long);

move_span_fn chosen_move_span() {
#if KORVANITH_HAS_V3
  if (has_kernel_variant(kernel_variant::v3)) return move_span_v3;
#endif
  return move_span_portable;
}

// Puts tree m's new fit (fresh) into allfit and the residual, keeps it as tree m's stored fit
// and, when there is a tree m + 1, takes its stored fit out, all in one pass: the same additions
// in the same order as a put-back followed by a take-out, so the same numbers.
void move_tree_fits(ensemble_state& ens, int m, const double* fresh) {
  static const move_span_fn move_span = chosen_move_span();
  const std::size_t next = static_cast<std::size_t>(m) + 1;
  const tree_fit_move f{ens.tree_fit[m].data(), ens.allfit.data(), ens.residual.data(), fresh,
                        next < ens.tree_fit.size() ? ens.tree_fit[next].data() : nullptr};
  for_spans(static_cast<long>(ens.residual.size()), kObsSpan, kMinParallelObsSpans,
            [&](long begin, long end) { move_span(f, begin, end); });
}

// Adds the leaf values of a tree at the observations of one map to fit, all leaves in one pass.
void add_leaf_values(const std::string& routine, tree& t, suff_stat_map& ss, data_info& di,
                     std::vector<double>& fit) {
  std::vector<leaf_task> tasks;
  std::vector<const arma::vec*> betas;
  for (auto it = ss.begin(); it != ss.end(); ++it) {
    if (it->second.empty()) continue;
    tree* node = t.get_ptr(it->first);
    if (node == nullptr) fail(routine, "leaf-id map lists a node that the tree does not have!");
    tasks.push_back(leaf_task{&it->second, &node->leaf, nullptr});
    betas.push_back(&node->leaf.beta);
  }
  leaves_values(tasks, di, betas, fit, true);
}

// Single-leaf trees with their root leaf models, the registry of their length scales, their
// maps and fits, and residual = Y_train - allfit.
void set_up_ensemble(ensemble_state& ens, rho_registry& rhos, fit_data& d, tree_prior_info& tpi,
                     const fit_args& a, const std::string& r, double sigma_start, RNG& rng) {
  ens.sigma = sigma_start;
  ens.trees = std::vector<tree>(a.M);
  ens.ss_train = std::vector<suff_stat_map>(a.M);
  ens.ss_test = std::vector<suff_stat_map>(a.M);

  // Root leaf models, tree by tree; b, then rho, then w, which is the order of the draws.
  for (int m = 0; m < a.M; ++m) {
    std::vector<tree*> bots;
    ens.trees[m].get_bots(bots);
    for (tree* leaf_node : bots) {
      std::set<int> vars;
      if (*tpi.omega_option == 1) leaf_node->get_ancestors(vars);
      leaf_node->leaf.intercept_option = tpi.intercept_option;
      leaf_node->set_leaf_dim(d.p_smooth, tpi.D, tpi.intercept_option);
      draw_b_into(leaf_node->leaf.b, tpi, rng);
      draw_rho_into(leaf_node->leaf.rho, rhos.sampled, rhos.n_rho, d.di_train, tpi, rng);
      draw_omega_into(leaf_node->leaf.w, leaf_node->leaf.rho, vars, d.di_train, tpi, rng);
      leaf_node->leaf.activation_option = *tpi.activation_option;
    }
  }
  // Registered only once all roots are drawn, so each root's rho is a fresh draw; from here on
  // the registry counts every leaf of the ensemble, which the moves' urn draws rely on.
  if (a.rho_option != 0)
    for (tree& t : ens.trees) add_rho(rhos.sampled, t.leaf.rho, rhos.n_rho, d.di_train);

  // Initial maps and fit; the leaves are evaluated even though every beta is zero (a basis
  // value that is not finite makes the fit NaN, as it would be in any later iteration).
  std::fill(ens.allfit.begin(), ens.allfit.end(), 0.0);
  ens.tree_fit.assign(a.M, std::vector<double>(d.n_train, 0.0));
  interrupt_poll interrupts;
  for (int m = 0; m < a.M; ++m) {
    interrupts();
    tree_traversal(ens.ss_train[m], ens.trees[m], d.di_train);
    add_leaf_values(r, ens.trees[m], ens.ss_train[m], d.di_train, ens.tree_fit[m]);
    for (int i = 0; i < d.n_train; ++i) ens.allfit[i] += ens.tree_fit[m][i];
    if (d.n_test >= 1) tree_traversal(ens.ss_test[m], ens.trees[m], d.di_test);
  }
  for (int i = 0; i < d.n_train; ++i) ens.residual[i] = a.Y_train[i] - ens.allfit[i];
}

// Output containers; per-iteration outputs have one row per iteration.
void set_up_outputs(fit_outputs& out, const fit_data& d, const fit_args& a, int total_iter) {
  const arma::uword T = total_iter;
  out.fit_train_mean = arma::zeros<arma::vec>(d.n_train);
  out.fit_test_mean = arma::zeros<arma::vec>(d.n_test >= 1 ? d.n_test : 1);
  out.fit_train = a.save_samples ? arma::mat(a.nd, d.n_train, arma::fill::zeros)
                                 : arma::mat(1, 1, arma::fill::zeros);
  out.fit_test = (a.save_samples && d.n_test >= 1) ? arma::mat(a.nd, d.n_test, arma::fill::zeros)
                                                   : arma::mat(1, 1, arma::fill::zeros);
  out.sigma_out = arma::zeros<arma::vec>(T);
  out.total_accept = arma::zeros<arma::vec>(T);
  out.tree_depths = arma::zeros<arma::mat>(T, a.M);
  out.var_count_out = arma::zeros<arma::mat>(T, d.p);
  out.theta_out =
      a.sparse ? arma::mat(T, d.p, arma::fill::zeros) : arma::mat(1, 1, arma::fill::zeros);
  for (arma::vec* counter : {&out.aa_proposed, &out.aa_rejected, &out.cat_proposed,
                             &out.cat_rejected, &out.obl_proposed, &out.obl_rejected})
    *counter = arma::zeros<arma::vec>(T);
}

// One empty fit log per tree.
void set_up_logs(ensemble_logs& logs, int M) {
  logs.change_log.assign(M, {});
  logs.phi_log.assign(M, {});
  logs.w_log.assign(M, {});
  logs.b_log.assign(M, {});
  logs.beta_log.assign(M, {});
}

void print_progress(int iter, int burn, int total, int every) {
  const char* text = nullptr;
  int shown = iter;
  if (iter < burn && iter % every == 0) {
    text = "; Warmup";
  } else if (iter >= burn && (iter == burn || iter % every == 0)) {
    text = "; Sampling";
  } else if (iter == total - 1) {
    text = "; Sampling";
    shown = iter + 1;
  }
  if (text == nullptr) return;
  r_console << "  MCMC Iteration: " << shown << " of " << total << text << std::endl;
}

// The outputs every iteration has a row of.
void record_iteration(fit_outputs& out, const fit_prior& pr, const move_report& report,
                      const std::vector<tree>& trees, const fit_args& a, int p, int iter,
                      int accepted_count) {
  for (int j = 0; j < p; ++j) {
    if (a.sparse) out.theta_out(iter, j) = pr.theta[j];
    out.var_count_out(iter, j) = pr.var_count[j];
  }
  out.total_accept[iter] = accepted_count;
  if (a.rule_diag) {
    out.aa_proposed[iter] = report.rule_diag.aa_proposed;
    out.aa_rejected[iter] = report.rule_diag.aa_rejected;
    out.cat_proposed[iter] = report.rule_diag.cat_proposed;
    out.cat_rejected[iter] = report.rule_diag.cat_rejected;
    out.obl_proposed[iter] = report.rule_diag.obl_proposed;
    out.obl_rejected[iter] = report.rule_diag.obl_rejected;
  }
  for (int m = 0; m < a.M; ++m) out.tree_depths(iter, m) = trees[m].get_tree_depth();
}

// Fits of saved draw s; the test fit is rebuilt from the test maps.
// A fit that is not finite is no posterior draw; its bases overflowed at these inputs.
void check_fit_value(const std::string& r, double value, const char* kind, int i, int s) {
  if (std::isfinite(value)) return;
  stop_argument(r, std::string("the fit at ") + kind + " observation " + std::to_string(i + 1) +
                       " is " + value_text(value) + " at saved draw " + std::to_string(s + 1) +
                       "; the leaf bases leave the range of a double at its inputs (check the "
                       "scale of the smooth inputs)!");
}

void record_saved_fits(fit_outputs& out, ensemble_state& ens, fit_data& d, const fit_args& a,
                       const std::string& r, bool probability_scale, int s) {
  for (int i = 0; i < d.n_train; ++i) {
    check_fit_value(r, ens.allfit[i], "training", i, s);
    double f = probability_scale ? R::pnorm(ens.allfit[i], 0.0, 1.0, 1, 0) : ens.allfit[i];
    if (a.save_samples) out.fit_train(s, i) = f;
    out.fit_train_mean[i] += f;
  }
  if (d.n_test >= 1) {
    std::fill(ens.test_fit.begin(), ens.test_fit.end(), 0.0);
    for (int m = 0; m < a.M; ++m)
      add_leaf_values(r, ens.trees[m], ens.ss_test[m], d.di_test, ens.test_fit);
    for (int i = 0; i < d.n_test; ++i) {
      check_fit_value(r, ens.test_fit[i], "test", i, s);
      double f = probability_scale ? R::pnorm(ens.test_fit[i], 0.0, 1.0, 1, 0) : ens.test_fit[i];
      if (a.save_samples) out.fit_test(s, i) = f;
      out.fit_test_mean[i] += f;
    }
  }
}

arma::mat rho_table(const rho_counts& counts) {
  arma::mat out(counts.size(), 2);
  arma::uword r = 0;
  for (const auto& kv : counts) {
    out(r, 0) = kv.first;
    out(r, 1) = static_cast<double>(kv.second);
    ++r;
  }
  return out;
}

}  // namespace

void set_up_fit(fit_state& st, const outcome_steps& steps, double sigma_start) {
  fit_args& a = st.args;
  st.total_iter = check_fit_settings(a, st.routine);
  parse_fit_data(st.data, a, st.routine, st.total_iter, steps);

  // Running fits, then the records that read them.
  st.ens.allfit.assign(st.data.n_train, 0.0);
  st.ens.residual.assign(st.data.n_train, 0.0);
  st.ens.test_fit.assign(st.data.n_test, 0.0);
  make_data_records(st.data, a, st.ens.residual.data());
  check_start_scale(st.routine, sigma_start, a.beta_sd, a.activation_option, a.intercept_option,
                    a.D, st.data.di_train.z, st.data.p_smooth, st.data.n_train,
                    steps.probability_scale);

  set_up_prior(st.prior, a, st.data, st.rhos, st.routine);
  st.report.rule_diag = rule_diag_t{};
  set_up_ensemble(st.ens, st.rhos, st.data, st.prior.tpi, a, st.routine, sigma_start, st.rng);
  set_up_outputs(st.out, st.data, a, st.total_iter);
  set_up_logs(st.logs, a.M);
}

void run_iteration(fit_state& st, const outcome_steps& steps, int iter) {
  const fit_args& a = st.args;
  const int burn = a.burn, thin = a.thin;
  ensemble_state& ens = st.ens;
  move_report& report = st.report;

  if (a.verbose) print_progress(iter, burn, st.total_iter, a.print_every);
  // Checked whatever verbose says, and again between trees (an iteration over many trees or
  // observations can take long), at most once a millisecond; the checks draw nothing.
  st.interrupts();
  if (steps.start_iteration) steps.start_iteration(ens, st.rng, iter);

  // Diagnostics are collected afresh in every iteration.
  report.rule_diag = rule_diag_t{};
  int accepted_count = 0;

  const bool saved = iter >= burn && (iter - burn) % thin == 0;

  // Each tree in turn against the partial residual of all the others. The coefficient draw that
  // ends a tree's update writes its new fit to fresh, which stays in cache for the leaves'
  // scattered writes, where tree_fit[m] would have to be fetched from memory for them.
  ens.fresh.resize(ens.residual.size());
  std::vector<double>& fresh = ens.fresh;
  if (a.M > 0) take_out_tree_fit(ens, 0);
  for (int m = 0; m < a.M; ++m) {
    st.interrupts();
    update_tree(ens.trees[m], ens.ss_train[m], ens.ss_test[m], st.rhos.sampled, st.rhos.n_rho,
                report.nid, report.accepted, report.move, report.rule_diag, ens.sigma,
                st.data.di_train, st.data.di_test, st.prior.tpi, st.rng, &fresh);
    if (saved && a.save_trees) {
      // Replay applies at most one record per saved draw, so with thin > 1 the moves accepted
      // between saved iterations would be lost; a full dump (stamp 0) at every saved draw
      // lets replay rebuild each saved tree exactly.
      int stamp = thin > 1 ? 0 : iter - burn;
      ensemble_logs& logs = st.logs;
      write_fit_logs(logs.change_log[m], logs.phi_log[m], logs.w_log[m], logs.b_log[m],
                     logs.beta_log[m], st.prior.tpi, ens.trees[m], report.nid, stamp, report.move,
                     report.accepted, logs.str_conv);
    }
    accepted_count += report.accepted;
    move_tree_fits(ens, m, fresh.data());
  }

  // Outcome-specific end of the iteration (the Gaussian fit draws sigma from the SSE here).
  if (steps.end_iteration) steps.end_iteration(ens, st.rng, st.out, iter);

  record_iteration(st.out, st.prior, report, ens.trees, a, st.data.p, iter, accepted_count);
  if (saved)
    record_saved_fits(st.out, ens, st.data, a, st.routine, steps.probability_scale,
                      (iter - burn) / thin);
}

void run_sampler(fit_state& st, const outcome_steps& steps) {
  // Each iteration runs on the team that the iterations' times favour; the draws do not
  // depend on it.
  team_tuner tuner(thread_cap());
  for (int iter = 0; iter < st.total_iter; ++iter) {
    tuned_step step(tuner);
    run_iteration(st, steps, iter);
  }

  // Means over the saved draws.
  st.out.fit_train_mean /= st.args.nd;
  if (st.data.n_test >= 1) st.out.fit_test_mean /= st.args.nd;
}

namespace {

Rcpp::List fit_result_list(const fit_outputs& out, const ensemble_logs& logs,
                           const rho_registry& rhos, tree_prior_info& tpi, data_info& di_train,
                           const fit_args& a, int n_test) {
  Rcpp::List result;
  result["fit_train_mean"] = r_matrix(out.fit_train_mean);
  if (a.save_samples) result["fit_train"] = r_matrix(out.fit_train);
  if (n_test >= 1) {
    result["fit_test_mean"] = r_matrix(out.fit_test_mean);
    if (a.save_samples) result["fit_test"] = r_matrix(out.fit_test);
  }
  result["sigma"] = r_matrix(out.sigma_out);
  result["total_accept"] = r_matrix(out.total_accept);
  result["tree_depths"] = r_matrix(out.tree_depths);
  result["var_count"] = r_matrix(out.var_count_out);
  if (a.save_trees) {
    Rcpp::List trees(a.M);
    for (int m = 0; m < a.M; ++m)
      trees[m] = parse_fit_logs(logs.change_log[m], logs.phi_log[m], logs.w_log[m], logs.b_log[m],
                                logs.beta_log[m], tpi, di_train);
    result["trees"] = trees;
  }
  if (a.sparse) result["theta"] = r_matrix(out.theta_out);
  if (a.rule_diag) {
    result["aa_proposed"] = r_matrix(out.aa_proposed);
    result["aa_rejected"] = r_matrix(out.aa_rejected);
    result["cat_proposed"] = r_matrix(out.cat_proposed);
    result["cat_rejected"] = r_matrix(out.cat_rejected);
    result["obl_proposed"] = r_matrix(out.obl_proposed);
    result["obl_rejected"] = r_matrix(out.obl_rejected);
  }
  if (a.rho_option != 0) {
    // One row per distinct registered value, ascending, with the number of leaves using it.
    Rcpp::List rho_list(rhos.sampled.size());
    for (std::size_t j = 0; j < rhos.sampled.size(); ++j)
      rho_list[j] = r_matrix(rho_table(rhos.sampled[j]));
    result["rhos"] = rho_list;
  }
  return result;
}

// The leaf maps (with their cached basis rows) and the per-tree fits are the sampler's working
// state, none of it in the result; at large n they are most of the fit's memory, so they go
// before the result's R copies are allocated. The trees and the residual stay: the fit-log
// replay reads the prior and training records, which point into them.
void release_sampler_state(ensemble_state& ens) {
  std::vector<suff_stat_map>().swap(ens.ss_train);
  std::vector<suff_stat_map>().swap(ens.ss_test);
  std::vector<std::vector<double>>().swap(ens.tree_fit);
  std::vector<double>().swap(ens.fresh);
  std::vector<double>().swap(ens.test_fit);
  move_posteriors().release();
  proposal_lists().release();
}

}  // namespace

Rcpp::List build_fit_result(fit_state& st) {
  release_sampler_state(st.ens);
  // An R allocation that fails unwinds the fit's state instead of jumping over it; the large
  // matrices are allocated one by one, so a failing one leaves none of the others behind.
  return Rcpp::List(call_r([&]() -> SEXP {
    return fit_result_list(st.out, st.logs, st.rhos, st.prior.tpi, st.data.di_train, st.args,
                           st.data.n_test);
  }));
}
