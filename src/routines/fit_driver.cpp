// Set-up, sampling loop and result list shared by the Gaussian and probit fit drivers.
#include "routines/fit_driver.h"

#include <cstdint>
#include <limits>

#include "model/fit_log_list.h"
#include "model/fit_log_writer.h"
#include "model/parsing.h"
#include "model/r_unwind.h"
#include "routines/argument_checks.h"
#include "routines/record_setup.h"
#include "updates/leaf_cache.h"
#include "updates/leaf_draws.h"
#include "updates/leaf_likelihood.h"
#include "updates/parallel_blocks.h"
#include "updates/tree_update.h"

namespace {

[[noreturn]] void fail(const fit_state& st, const std::string& what) {
  Rcpp::stop("[" + st.routine + "]: " + what);
}

// Every setting of the fits, before anything is parsed or drawn: options in their sets,
// probabilities in [0, 1], and the limits that the loop divides by or sizes its outputs from.
void check_fit_settings(fit_state& st) {
  const fit_args& a = st.args;
  check_option(st.routine, "graph_cut_type", a.graph_cut_type, 0, 4);
  check_probability(st.routine, "prob_change", a.prob_change);
  check_beta_mean(st.routine, a.beta_mean);
  check_positive(st.routine, "beta_sd", a.beta_sd);
  check_split_prior(st.routine, a.alpha, a.beta);
  check_basis_settings(st.routine, a.activation_option, a.intercept_option, a.D);
  check_option(st.routine, "omega_option", a.omega_option, 0, 1);
  if (a.M < 0) fail(st, "M must be at least 0!");
  if (a.nd < 1) fail(st, "nd must be at least 1!");
  if (a.burn < 0) fail(st, "burn must be at least 0!");
  if (a.thin < 1) fail(st, "thin must be at least 1!");
  if (a.verbose && a.print_every < 1) fail(st, "print_every must be at least 1 when verbose!");
  const std::int64_t total =
      std::int64_t(a.burn) + std::int64_t(a.nd - 1) * std::int64_t(a.thin) + 1;
  if (total > std::numeric_limits<int>::max())
    fail(st, "burn + (nd - 1) * thin + 1 iterations exceed the largest int!");
  st.total_iter = static_cast<int>(total);
  check_matrix_size(st.routine, total, a.M, "tree_depths (iterations x M)");
}

// Everything the data sizes decide, once the inputs are parsed: the values of every input
// the sampler reads, the length-scale settings, and the outputs sized by the data.
void check_fit_inputs(fit_state& st) {
  const fit_args& a = st.args;
  const std::string& r = st.routine;
  if (st.p_cont >= 1) check_cont_inputs(r, "X_cont_train", a.X_cont_train, st.p_cont, st.n_train);
  if (st.p_smooth >= 1)
    check_smooth_inputs(r, "Z_mat_train", a.Z_mat_train, st.p_smooth, st.n_train);
  if (st.n_test >= 1) {
    if (st.p_cont >= 1) check_cont_inputs(r, "X_cont_test", a.X_cont_test, st.p_cont, st.n_test);
    if (st.p_smooth >= 1)
      check_smooth_inputs(r, "Z_mat_test", a.Z_mat_test, st.p_smooth, st.n_test);
  }
  check_basis_inputs(r, a.activation_option, a.D, st.p_smooth);
  check_rho_settings(r, a.rho_option, a.rho_fixed, st.p_smooth, a.rho_alpha, a.rho_nu,
                     a.rho_lambda);
  check_matrix_size(r, st.total_iter, st.p_cont + st.p_cat, "var_count (iterations x predictors)");
  if (a.save_samples) {
    check_matrix_size(r, a.nd, st.n_train, "fit_train (nd x training observations)");
    check_matrix_size(r, a.nd, st.n_test, "fit_test (nd x test observations)");
  }
}

// A test matrix must hold the training data's kind of input for every test observation;
// otherwise the sampler would route test observations through memory that is not there.
void check_test_matrix(fit_state& st, SEXP m, int rows, const char* name, const char* train_name) {
  if (rows == 0 || st.n_test == 0) return;
  const int r = Rf_nrows(m), c = Rf_ncols(m);
  if (r != rows || c != st.n_test)
    fail(st, std::string(name) + " has " + std::to_string(r) + " rows and " + std::to_string(c) +
                 " columns but needs one row per row of " + train_name + " (" +
                 std::to_string(rows) + ") and one column per test observation (" +
                 std::to_string(st.n_test) + ")!");
}

// Observations per span of the passes over all of them, and the spans below which the threads
// cost more than they gain: these passes are a few operations per observation, so at n 10,000
// four threads were slower than one.
constexpr long kObsSpan = 2048;
constexpr long kMinParallelObsSpans = 32;

// Takes tree m's stored fit out of allfit and the residual, which so become the fit and the
// partial residual of all the other trees.
void take_out_tree_fit(fit_state& st, int m) {
  const double* f = st.tree_fit[m].data();
  double* allfit = st.allfit.data();
  double* residual = st.residual.data();
  for_spans(st.n_train, kObsSpan, kMinParallelObsSpans, [&](long begin, long end) {
    for (long i = begin; i < end; ++i) {
      allfit[i] -= f[i];
      residual[i] += f[i];
    }
  });
}

// Puts tree m's stored fit back into allfit and the residual.
void put_back_tree_fit(fit_state& st, int m) {
  const double* f = st.tree_fit[m].data();
  double* allfit = st.allfit.data();
  double* residual = st.residual.data();
  for_spans(st.n_train, kObsSpan, kMinParallelObsSpans, [&](long begin, long end) {
    for (long i = begin; i < end; ++i) {
      allfit[i] += f[i];
      residual[i] -= f[i];
    }
  });
}

// Adds the leaf values of tree m at the observations of one map to fit, all leaves in one pass.
void add_leaf_values(fit_state& st, tree& t, suff_stat_map& ss, data_info& di,
                     std::vector<double>& fit) {
  std::vector<leaf_task> tasks;
  std::vector<const arma::vec*> betas;
  for (auto it = ss.begin(); it != ss.end(); ++it) {
    if (it->second.empty()) continue;
    tree* node = t.get_ptr(it->first);
    if (node == nullptr) fail(st, "leaf-id map lists a node that the tree does not have!");
    tasks.push_back(leaf_task{&it->second, &node->leaf, nullptr});
    betas.push_back(&node->leaf.beta);
  }
  leaves_values(tasks, di, betas, fit, true);
}

void print_progress(const fit_state& st, int iter) {
  const int burn = st.args.burn, total = st.total_iter, every = st.args.print_every;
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

arma::mat rho_table(const std::map<double, int>& counts) {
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
  check_fit_settings(st);

  // Sizes of the training and test data; every test matrix must match its training kind.
  parse_training_data(st.n_train, st.p_cont, st.p_cat, st.p_smooth, a.X_cont_train, a.X_cat_train,
                      a.Z_mat_train);
  if (a.Y_train.size() != st.n_train)
    Rcpp::stop(
        "Number of observations in Y_train does not match number of rows in training design "
        "matrices");
  steps.check_outcomes(st);
  parse_testing_data(st.n_test, a.X_cont_test, a.X_cat_test, a.Z_mat_test, st.p_cat, st.p_cont,
                     st.p_smooth);
  check_test_matrix(st, a.X_cont_test, st.p_cont, "X_cont_test", "X_cont_train");
  check_test_matrix(st, a.X_cat_test, st.p_cat, "X_cat_test", "X_cat_train");
  check_test_matrix(st, a.Z_mat_test, st.p_smooth, "Z_mat_test", "Z_mat_train");
  check_fit_inputs(st);

  st.p = st.p_cont + st.p_cat;
  if (a.verbose)
    r_console << "n_train = " << st.n_train << " n_test = " << st.n_test
              << " p_cont = " << st.p_cont << "  p_cat = " << st.p_cat
              << "  p_smooth = " << st.p_smooth << std::endl;

  // Cutpoints, levels and level graphs of each predictor.
  parse_predictor_lists(st.lists, st.routine, st.p_cont, st.p_cat, a.cutpoints_list,
                        a.cat_levels_list, a.edge_mat_list, a.unif_cuts, a.graph_split);
  if (st.p_cat >= 1) {
    check_cat_inputs(st.routine, "X_cat_train", a.X_cat_train, st.p_cat, st.n_train,
                     st.lists.cat_levels);
    if (st.n_test >= 1)
      check_cat_inputs(st.routine, "X_cat_test", a.X_cat_test, st.p_cat, st.n_test,
                       st.lists.cat_levels);
  }

  // Running fits and the two data records; the training record reads the residual in place.
  st.allfit.assign(st.n_train, 0.0);
  st.residual.assign(st.n_train, 0.0);
  st.test_fit.assign(st.n_test, 0.0);

  st.di_train = make_data_info(st.n_train, st.p_cont, st.p_cat, st.p_smooth, a.X_cont_train,
                               a.X_cat_train, a.Z_mat_train, st.residual.data());
  st.di_test = st.n_test >= 1 ? make_data_info(st.n_test, st.p_cont, st.p_cat, st.p_smooth,
                                               a.X_cont_test, a.X_cat_test, a.Z_mat_test, nullptr)
                              : data_info{};

  // Splitting probabilities, split counters and the prior record the moves read.
  tree_prior_info& tpi = st.tpi;
  start_split_counters(tpi, st.theta, st.var_count, st.split_count, st.prob_cat, st.p_cat, st.p);
  tpi.alpha = a.alpha;
  tpi.beta = a.beta;
  tpi.prob_bd = 1.0 - a.prob_change;
  tpi.aux_real = &a.aux_real;
  point_at_predictors(tpi, st.lists, st.p_cont, st.p_cat, a.unif_cuts, a.graph_split,
                      a.graph_cut_type);
  tpi.rule_diag = a.rule_diag;
  tpi.aux_int = &a.aux_int;
  tpi.sampled_rhos = &st.sampled_rhos;
  tpi.rho_option = &a.rho_option;
  tpi.rho_alpha = &a.rho_alpha;
  tpi.rho_nu = &a.rho_nu;
  tpi.rho_lambda = &a.rho_lambda;
  tpi.rho_fixed = &st.rho_fixed;
  tpi.activation_option = &a.activation_option;
  tpi.omega_option = &a.omega_option;
  tpi.intercept_option = a.intercept_option;
  tpi.D = a.D;

  // Leaf-coefficient prior; missing means are 0.
  set_coefficient_prior(tpi, st.routine, a.beta_mean, a.beta_sd * a.beta_sd, "beta_sd^2");

  // Length-scale registry (it gets the root models below) and fixed length scales.
  st.n_rho = 0;
  st.sampled_rhos.clear();
  if (a.rho_option != 0 && st.p_smooth >= 1) st.sampled_rhos.resize(st.p_smooth);
  copy_rho_fixed(st.rho_fixed, st.routine, a.rho_fixed, st.p_smooth);

  st.sigma = sigma_start;
  st.rule_diag = rule_diag_t{};

  // Single-leaf trees and their maps.
  st.trees = std::vector<tree>(a.M);
  st.ss_train = std::vector<suff_stat_map>(a.M);
  st.ss_test = std::vector<suff_stat_map>(a.M);

  // Root leaf models, tree by tree; b, then rho, then w, which is the order of the draws.
  for (int m = 0; m < a.M; ++m) {
    std::vector<tree*> bots;
    st.trees[m].get_bots(bots);
    for (tree* leaf_node : bots) {
      std::set<int> vars;
      if (*tpi.omega_option == 1) leaf_node->get_ancestors(vars);
      leaf_node->leaf.intercept_option = tpi.intercept_option;
      leaf_node->set_leaf_dim(st.p_smooth, tpi.D, tpi.intercept_option);
      leaf_node->leaf.b = draw_b(tpi, st.rng);
      leaf_node->leaf.rho = draw_rho(st.sampled_rhos, st.n_rho, st.di_train, tpi, st.rng);
      arma::vec rho = leaf_node->leaf.rho;
      leaf_node->leaf.w = draw_omega(rho, vars, st.di_train, tpi, st.rng);
      leaf_node->leaf.activation_option = *tpi.activation_option;
    }
  }
  // Registered only once all roots are drawn, so each root's rho is a fresh draw; from here on
  // the registry counts every leaf of the ensemble, which the moves' urn draws rely on.
  if (a.rho_option != 0)
    for (tree& t : st.trees) add_rho(st.sampled_rhos, t.leaf.rho, st.n_rho, st.di_train);

  // Initial maps and fit; the leaves are evaluated even though every beta is zero (a basis
  // value that is not finite makes the fit NaN, as it would be in any later iteration).
  std::fill(st.allfit.begin(), st.allfit.end(), 0.0);
  st.tree_fit.assign(a.M, std::vector<double>(st.n_train, 0.0));
  for (int m = 0; m < a.M; ++m) {
    check_interrupt();
    tree_traversal(st.ss_train[m], st.trees[m], st.di_train);
    add_leaf_values(st, st.trees[m], st.ss_train[m], st.di_train, st.tree_fit[m]);
    for (int i = 0; i < st.n_train; ++i) st.allfit[i] += st.tree_fit[m][i];
    if (st.n_test >= 1) tree_traversal(st.ss_test[m], st.trees[m], st.di_test);
  }
  for (int i = 0; i < st.n_train; ++i) st.residual[i] = a.Y_train[i] - st.allfit[i];

  // Output containers; per-iteration outputs have one row per iteration.
  const arma::uword T = st.total_iter;
  st.fit_train_mean = arma::zeros<arma::vec>(st.n_train);
  st.fit_test_mean = arma::zeros<arma::vec>(st.n_test >= 1 ? st.n_test : 1);
  st.fit_train = a.save_samples ? arma::mat(a.nd, st.n_train, arma::fill::zeros)
                                : arma::mat(1, 1, arma::fill::zeros);
  st.fit_test = (a.save_samples && st.n_test >= 1) ? arma::mat(a.nd, st.n_test, arma::fill::zeros)
                                                   : arma::mat(1, 1, arma::fill::zeros);
  st.sigma_out = arma::zeros<arma::vec>(T);
  st.total_accept = arma::zeros<arma::vec>(T);
  st.tree_depths = arma::zeros<arma::mat>(T, a.M);
  st.var_count_out = arma::zeros<arma::mat>(T, st.p);
  st.theta_out =
      a.sparse ? arma::mat(T, st.p, arma::fill::zeros) : arma::mat(1, 1, arma::fill::zeros);
  for (arma::vec* counter : {&st.aa_proposed, &st.aa_rejected, &st.cat_proposed, &st.cat_rejected,
                             &st.obl_proposed, &st.obl_rejected})
    *counter = arma::zeros<arma::vec>(T);

  // One empty fit log per tree.
  st.change_log.assign(a.M, {});
  st.phi_log.assign(a.M, {});
  st.w_log.assign(a.M, {});
  st.b_log.assign(a.M, {});
  st.beta_log.assign(a.M, {});
}

void run_iteration(fit_state& st, const outcome_steps& steps, int iter) {
  fit_args& a = st.args;
  const int burn = a.burn, thin = a.thin;

  if (a.verbose) print_progress(st, iter);
  // Checked whatever verbose says, and again before every tree (an iteration over many trees
  // or observations can take long); the checks draw nothing.
  check_interrupt();
  if (steps.start_iteration) steps.start_iteration(st, iter);

  // Diagnostics are collected afresh in every iteration.
  st.rule_diag = rule_diag_t{};
  int accepted_count = 0;

  const bool saved = iter >= burn && (iter - burn) % thin == 0;

  // Each tree in turn against the partial residual of all the others.
  for (int m = 0; m < a.M; ++m) {
    check_interrupt();
    take_out_tree_fit(st, m);
    // The coefficient draw that ends the update leaves the tree's new fit in tree_fit[m].
    update_tree(st.trees[m], st.ss_train[m], st.ss_test[m], st.sampled_rhos, st.n_rho, st.nid,
                st.accepted, st.move, st.rule_diag, st.sigma, st.di_train, st.di_test, st.tpi,
                st.rng, &st.tree_fit[m]);
    if (saved && a.save_trees) {
      // Replay applies at most one record per saved draw, so with thin > 1 the moves accepted
      // between saved iterations would be lost; a full dump (stamp 0) at every saved draw
      // lets replay rebuild each saved tree exactly.
      int stamp = thin > 1 ? 0 : iter - burn;
      write_fit_logs(st.change_log[m], st.phi_log[m], st.w_log[m], st.b_log[m], st.beta_log[m],
                     st.tpi, st.trees[m], st.nid, stamp, st.move, st.accepted, st.str_conv);
    }
    accepted_count += st.accepted;
    put_back_tree_fit(st, m);
  }

  // Outcome-specific end of the iteration (the Gaussian fit draws sigma from the SSE here).
  if (steps.end_iteration) steps.end_iteration(st, iter);

  // Per-iteration outputs.
  for (int j = 0; j < st.p; ++j) {
    if (a.sparse) st.theta_out(iter, j) = st.theta[j];
    st.var_count_out(iter, j) = st.var_count[j];
  }
  st.total_accept[iter] = accepted_count;
  if (a.rule_diag) {
    st.aa_proposed[iter] = st.rule_diag.aa_proposed;
    st.aa_rejected[iter] = st.rule_diag.aa_rejected;
    st.cat_proposed[iter] = st.rule_diag.cat_proposed;
    st.cat_rejected[iter] = st.rule_diag.cat_rejected;
    st.obl_proposed[iter] = st.rule_diag.obl_proposed;
    st.obl_rejected[iter] = st.rule_diag.obl_rejected;
  }
  for (int m = 0; m < a.M; ++m) st.tree_depths(iter, m) = st.trees[m].get_tree_depth();

  // Fits of a saved draw; the test fit is rebuilt from the test maps.
  if (saved) {
    const int s = (iter - burn) / thin;
    for (int i = 0; i < st.n_train; ++i) {
      double f = steps.probability_scale ? R::pnorm(st.allfit[i], 0.0, 1.0, 1, 0) : st.allfit[i];
      if (a.save_samples) st.fit_train(s, i) = f;
      st.fit_train_mean[i] += f;
    }
    if (st.n_test >= 1) {
      std::fill(st.test_fit.begin(), st.test_fit.end(), 0.0);
      for (int m = 0; m < a.M; ++m)
        add_leaf_values(st, st.trees[m], st.ss_test[m], st.di_test, st.test_fit);
      for (int i = 0; i < st.n_test; ++i) {
        double f =
            steps.probability_scale ? R::pnorm(st.test_fit[i], 0.0, 1.0, 1, 0) : st.test_fit[i];
        if (a.save_samples) st.fit_test(s, i) = f;
        st.fit_test_mean[i] += f;
      }
    }
  }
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
  st.fit_train_mean /= st.args.nd;
  if (st.n_test >= 1) st.fit_test_mean /= st.args.nd;
}

namespace {

Rcpp::List fit_result_list(fit_state& st) {
  const fit_args& a = st.args;
  Rcpp::List result;
  result["fit_train_mean"] = r_matrix(st.fit_train_mean);
  if (a.save_samples) result["fit_train"] = r_matrix(st.fit_train);
  if (st.n_test >= 1) {
    result["fit_test_mean"] = r_matrix(st.fit_test_mean);
    if (a.save_samples) result["fit_test"] = r_matrix(st.fit_test);
  }
  result["sigma"] = r_matrix(st.sigma_out);
  result["total_accept"] = r_matrix(st.total_accept);
  result["tree_depths"] = r_matrix(st.tree_depths);
  result["var_count"] = r_matrix(st.var_count_out);
  if (a.save_trees) {
    Rcpp::List trees(a.M);
    for (int m = 0; m < a.M; ++m)
      trees[m] = parse_fit_logs(st.change_log[m], st.phi_log[m], st.w_log[m], st.b_log[m],
                                st.beta_log[m], st.tpi, st.di_train);
    result["trees"] = trees;
  }
  if (a.sparse) result["theta"] = r_matrix(st.theta_out);
  if (a.rule_diag) {
    result["aa_proposed"] = r_matrix(st.aa_proposed);
    result["aa_rejected"] = r_matrix(st.aa_rejected);
    result["cat_proposed"] = r_matrix(st.cat_proposed);
    result["cat_rejected"] = r_matrix(st.cat_rejected);
    result["obl_proposed"] = r_matrix(st.obl_proposed);
    result["obl_rejected"] = r_matrix(st.obl_rejected);
  }
  if (a.rho_option != 0) {
    // One row per distinct registered value, ascending, with the number of leaves using it.
    Rcpp::List rhos(st.sampled_rhos.size());
    for (std::size_t j = 0; j < st.sampled_rhos.size(); ++j)
      rhos[j] = r_matrix(rho_table(st.sampled_rhos[j]));
    result["rhos"] = rhos;
  }
  return result;
}

}  // namespace

Rcpp::List build_fit_result(fit_state& st) {
  // An R allocation that fails unwinds the fit's state instead of jumping over it; the large
  // matrices are allocated one by one, so a failing one leaves none of the others behind.
  return Rcpp::List(call_r([&]() -> SEXP { return fit_result_list(st); }));
}
