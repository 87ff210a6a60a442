// Prior draws of whole ensembles (and of one tree) at the training inputs: fits, leaf
// occupancy, the co-occurrence kernel and fit logs that prediction can replay.
#include "routines/prior_ensemble.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "leaves/leaf_likelihood.h"
#include "leaves/suff_stat.h"
#include "model/fit_log_list.h"
#include "model/fit_log_writer.h"
#include "model/level_set_hex.h"
#include "model/parsing.h"
#include "model/r_unwind.h"
#include "model/records.h"
#include "model/rng.h"
#include "model/tree.h"
#include "routines/argument_checks.h"
#include "routines/prior_tree.h"
#include "routines/reader_progress.h"
#include "routines/record_setup.h"

namespace {

// The arguments the set-up reads. tree_prior_info keeps the addresses of several of them, so a
// prior_args lives inside its prior_state for the whole call and is never moved.
struct prior_args {
  Rcpp::NumericMatrix X_cont_train;
  Rcpp::IntegerMatrix X_cat_train;
  Rcpp::NumericMatrix Z_mat_train;
  Rcpp::LogicalVector unif_cuts;
  Rcpp::Nullable<Rcpp::List> cutpoints_list;
  Rcpp::Nullable<Rcpp::List> cat_levels_list;
  Rcpp::Nullable<Rcpp::List> edge_mat_list;
  Rcpp::LogicalVector graph_split;
  int graph_cut_type;
  bool rule_diag;
  double aux_real;
  int aux_int;
  Rcpp::NumericVector beta_mean;
  double beta_var;
  double alpha;
  double beta;
  int activation_option;
  int intercept_option;
  int D;
  int rho_option;
  Rcpp::NumericVector rho_fixed;
  double rho_alpha;
  double rho_nu;
  double rho_lambda;
};

// Everything one prior-draw call owns.
struct prior_state {
  prior_state(const prior_args& a, const char* routine_name) : args(a), routine(routine_name) {}
  prior_state(const prior_state&) = delete;
  prior_state& operator=(const prior_state&) = delete;

  prior_args args;
  std::string routine;  // names the caller in its own error messages

  set_str_conversion str_conv;
  predictor_lists lists;

  int n = 0, p_cont = 0, p_cat = 0, p_smooth = 0, p = 0;
  data_info di{};

  std::vector<double> theta;
  std::vector<int> var_count;
  int split_count = 0;
  double prob_cat = 0.0;
  // No argument supplies the omega option; 0 draws every row of every leaf's w.
  int omega_option = 0;
  tree_prior_info tpi;

  std::vector<rho_counts> sampled_rhos;
  int n_rho = 0;
  std::vector<double> rho_fixed;

  RNG rng;
};

// Kernel entries updated between interrupt checks, about a millisecond of work.
constexpr std::size_t kPairsPerInterruptCheck = std::size_t(1) << 20;

[[noreturn]] void fail(const prior_state& st, const std::string& what) {
  Rcpp::stop("[" + st.routine + "]: " + what);
}

// Steps shared by drawEnsemble and drawTree: parsing, data record, prior record, registry.
// Every argument is checked here, before the first draw.
void set_up_prior(prior_state& st) {
  prior_args& a = st.args;
  const std::string& r = st.routine;
  check_option(r, "graph_cut_type", a.graph_cut_type, 0, 4);
  check_beta_mean(r, a.beta_mean);
  check_positive(r, "beta_var", a.beta_var);
  check_prior_growth(r, a.alpha, a.beta);
  check_basis_settings(r, a.activation_option, a.intercept_option, a.D);

  parse_training_data(st.n, st.p_cont, st.p_cat, st.p_smooth, a.X_cont_train, a.X_cat_train,
                      a.Z_mat_train);
  check_training_count(r, st.n);
  st.p = st.p_cont + st.p_cat;
  if (st.p_cont >= 1) check_cont_inputs(r, "X_cont_train", a.X_cont_train, st.p_cont, st.n);
  if (st.p_smooth >= 1) check_smooth_inputs(r, "Z_mat_train", a.Z_mat_train, st.p_smooth, st.n);
  check_basis_inputs(r, a.activation_option, a.D, st.p_smooth);
  check_rho_settings(r, a.rho_option, a.rho_fixed, st.p_smooth, a.rho_alpha, a.rho_nu,
                     a.rho_lambda);

  parse_predictor_lists(st.lists, st.routine, st.p_cont, st.p_cat, a.cutpoints_list,
                        a.cat_levels_list, a.edge_mat_list, a.unif_cuts, a.graph_split);
  if (st.p_cont >= 1)
    warn_uniform_cut_range(r, "X_cont_train", a.X_cont_train, st.p_cont, st.n, a.unif_cuts);
  if (st.p_cat >= 1)
    check_cat_inputs(r, "X_cat_train", a.X_cat_train, st.p_cat, st.n, st.lists.cat_levels);
  st.di = make_data_info(st.n, st.p_cont, st.p_cat, st.p_smooth, a.X_cont_train, a.X_cat_train,
                         a.Z_mat_train, nullptr);

  tree_prior_info& tpi = st.tpi;
  start_split_counters(tpi, st.theta, st.var_count, st.split_count, st.prob_cat, st.p_cat, st.p);
  // A user who sets the split constants expects the tree prior they name, as in the fits.
  set_split_prior(tpi, a.alpha, a.beta);
  point_at_predictors(tpi, st.lists, st.p_cont, st.p_cat, a.unif_cuts, a.graph_split,
                      a.graph_cut_type);
  tpi.aux_int = &a.aux_int;
  tpi.activation_option = &a.activation_option;
  tpi.intercept_option = a.intercept_option;
  tpi.omega_option = &st.omega_option;
  tpi.D = a.D;
  tpi.rho_option = &a.rho_option;

  // beta_var is the coefficients' variance itself; the fits square a standard deviation.
  set_coefficient_prior(tpi, st.routine, a.beta_mean, a.beta_var, "beta_var");

  // One registry for every tree of the call; only rho option 1 keeps it.
  st.n_rho = 0;
  st.sampled_rhos.clear();
  if (a.rho_option == 1 && st.p_smooth >= 1) st.sampled_rhos.resize(st.p_smooth);
  copy_rho_fixed(st.rho_fixed, st.routine, a.rho_fixed, st.p_smooth);
  tpi.rho_fixed = &st.rho_fixed;
  tpi.rho_alpha = &a.rho_alpha;
  tpi.rho_nu = &a.rho_nu;
  tpi.rho_lambda = &a.rho_lambda;

  tpi.rule_diag = a.rule_diag;
  tpi.aux_real = &a.aux_real;
}

// phi(z_i)' beta of the leaf that entry `it` lists, at each of its observations.
arma::vec leaf_values(prior_state& st, tree& t, suff_stat_map::iterator& it) {
  tree* node = t.get_ptr(it->first);
  if (node == nullptr) fail(st, "leaf-id map lists a node that the tree does not have!");
  return node->leaf.eval_leaf(get_z_mat(it, st.di));
}

// One tree's complete fit log: a full description of the tree and its coefficients, as an R
// list built under unwind protection (the C++ logs are freed if R cannot allocate it).
SEXP full_tree_log(prior_state& st, tree& t) {
  std::vector<std::string> change_log;
  std::vector<std::map<int, double>> phi_log;
  std::vector<arma::mat> w_log;
  std::vector<arma::vec> b_log;
  std::vector<std::map<int, arma::vec>> beta_log;
  int nid = 0, iter = 0, change_type = 0, accepted = 0;
  write_fit_logs(change_log, phi_log, w_log, b_log, beta_log, st.tpi, t, nid, iter, change_type,
                 accepted, st.str_conv);
  return call_r([&]() -> SEXP {
    return parse_fit_logs(change_log, phi_log, w_log, b_log, beta_log, st.tpi, st.di);
  });
}

}  // namespace

Rcpp::List drawEnsemble(Rcpp::NumericMatrix X_cont_train, Rcpp::IntegerMatrix X_cat_train,
                        Rcpp::NumericMatrix Z_mat_train, Rcpp::LogicalVector unif_cuts,
                        Rcpp::Nullable<Rcpp::List> cutpoints_list,
                        Rcpp::Nullable<Rcpp::List> cat_levels_list,
                        Rcpp::Nullable<Rcpp::List> edge_mat_list, Rcpp::LogicalVector graph_split,
                        int graph_cut_type, bool rule_diag, double aux_real, int aux_int,
                        bool /*sparse*/, double /*spare_real_1*/, double /*spare_real_2*/,
                        Rcpp::NumericVector beta_mean, double beta_var, double alpha, double beta,
                        int activation_option, int intercept_option, int D, int rho_option,
                        Rcpp::NumericVector rho_fixed, double rho_alpha, double rho_nu,
                        double rho_lambda, int M, bool verbose, int print_every) {
  // The routine's own scope, nested in the frame's; it closes when the call ends either way.
  Rcpp::RNGScope rng_scope;
  // clang-format off
  const prior_args args{X_cont_train, X_cat_train, Z_mat_train, unif_cuts, cutpoints_list,
                        cat_levels_list, edge_mat_list, graph_split, graph_cut_type, rule_diag,
                        aux_real, aux_int, beta_mean, beta_var, alpha, beta, activation_option,
                        intercept_option, D, rho_option, rho_fixed, rho_alpha, rho_nu,
                        rho_lambda};
  // clang-format on
  prior_state st(args, "drawEnsemble");
  // The kernel is a share of the trees, which M = 0 leaves undefined.
  if (M < 1) fail(st, "M must be at least 1!");
  check_print_every(verbose, print_every, st.routine);
  set_up_prior(st);
  const int n = st.n;

  // Every R object is allocated under unwind protection (see model/r_unwind.h).
  Rcpp::IntegerVector num_leafs(r_zeros(INTSXP, M)), num_singletons(r_zeros(INTSXP, M)),
      num_empty(r_zeros(INTSXP, M)), max_leaf_size(r_zeros(INTSXP, M)),
      min_leaf_size(r_zeros(INTSXP, M));
  Rcpp::NumericMatrix tree_fits(r_zero_matrix(REALSXP, n, M));
  Rcpp::IntegerMatrix leaf(r_zero_matrix(INTSXP, n, M));
  Rcpp::NumericVector fit(r_zeros(REALSXP, n));
  Rcpp::NumericMatrix kernel(r_zero_matrix(REALSXP, n, n));
  Rcpp::List trees(r_zeros(VECSXP, M));
  tree t;
  suff_stat_map ss;

  const std::size_t nn = static_cast<std::size_t>(n);
  double* share = kernel.begin();
  std::size_t pairs_since_check = 0;
  for (int m = 0; m < M; ++m) {
    if (verbose && m % print_every == 0)
      r_console << "Drawing tree " << (m + 1) << " of " << M << std::endl;
    check_interrupt();

    t.to_null();
    draw_tree(t, st.sampled_rhos, st.n_rho, st.di, st.tpi, st.rng);
    check_interrupt();
    ss.clear();
    tree_traversal(ss, t, st.di);
    check_interrupt();

    num_leafs[m] = static_cast<int>(ss.size());
    int singletons = 0, empty = 0, largest = 0, smallest = n;
    const std::size_t col = static_cast<std::size_t>(m) * nn;
    for (auto it = ss.begin(); it != ss.end(); ++it) {
      const std::vector<int>& obs = it->second;
      const int size = static_cast<int>(obs.size());
      if (size == 1) ++singletons;
      if (size == 0) ++empty;
      largest = std::max(largest, size);
      smallest = std::min(smallest, size);
      if (size == 0) continue;

      const arma::vec f = leaf_values(st, t, it);
      for (int j = 0; j < size; ++j) {
        tree_fits[col + obs[j]] = f[j];
        fit[obs[j]] += f[j];
      }
      // A singleton shares its leaf with nobody: no id, no kernel count, not even its own.
      if (size < 2) continue;
      for (int a = 0; a < size; ++a) {
        // The pairs of a large leaf are quadratic work: seconds at tens of thousands.
        pairs_since_check += static_cast<std::size_t>(size - a);
        if (pairs_since_check >= kPairsPerInterruptCheck) {
          check_interrupt();
          pairs_since_check = 0;
        }
        const std::size_t i = static_cast<std::size_t>(obs[a]);
        leaf[col + i] = it->first;
        share[i + i * nn] += 1.0;
        for (int b = a + 1; b < size; ++b) {
          const std::size_t j = static_cast<std::size_t>(obs[b]);
          share[i + j * nn] += 1.0;
          share[j + i * nn] += 1.0;
        }
      }
    }
    num_singletons[m] = singletons;
    num_empty[m] = empty;
    max_leaf_size[m] = largest;
    min_leaf_size[m] = smallest;

    trees[m] = full_tree_log(st, t);
  }

  const double n_trees = static_cast<double>(M);
  for (std::size_t col = 0; col < nn; ++col) {
    if (col % (kPairsPerInterruptCheck / (nn + 1) + 1) == 0) check_interrupt();
    for (std::size_t e = col * nn; e < (col + 1) * nn; ++e) share[e] /= n_trees;
  }

  return Rcpp::List(call_r([&]() -> SEXP {
    return Rcpp::List::create(
        Rcpp::Named("fit") = fit, Rcpp::Named("trees") = trees,
        Rcpp::Named("tree_fits") = tree_fits, Rcpp::Named("leaf") = leaf,
        Rcpp::Named("num_leafs") = num_leafs, Rcpp::Named("num_singletons") = num_singletons,
        Rcpp::Named("num_empty") = num_empty, Rcpp::Named("max_leaf_size") = max_leaf_size,
        Rcpp::Named("min_leaf_size") = min_leaf_size, Rcpp::Named("kernel") = kernel);
  }));
}

Rcpp::List drawTree(Rcpp::NumericMatrix X_cont_train, Rcpp::IntegerMatrix X_cat_train,
                    Rcpp::NumericMatrix Z_mat_train, Rcpp::LogicalVector unif_cuts,
                    Rcpp::Nullable<Rcpp::List> cutpoints_list,
                    Rcpp::Nullable<Rcpp::List> cat_levels_list,
                    Rcpp::Nullable<Rcpp::List> edge_mat_list, Rcpp::LogicalVector graph_split,
                    int graph_cut_type, bool rule_diag, double aux_real, int aux_int,
                    bool /*sparse*/, double /*spare_real_1*/, double /*spare_real_2*/,
                    Rcpp::NumericVector beta_mean, double beta_var, double alpha, double beta,
                    int activation_option, int intercept_option, int D, int rho_option,
                    Rcpp::NumericVector rho_fixed, double rho_alpha, double rho_nu,
                    double rho_lambda, int /*M*/, bool /*verbose*/, int /*print_every*/) {
  Rcpp::RNGScope rng_scope;
  // clang-format off
  const prior_args args{X_cont_train, X_cat_train, Z_mat_train, unif_cuts, cutpoints_list,
                        cat_levels_list, edge_mat_list, graph_split, graph_cut_type, rule_diag,
                        aux_real, aux_int, beta_mean, beta_var, alpha, beta, activation_option,
                        intercept_option, D, rho_option, rho_fixed, rho_alpha, rho_nu,
                        rho_lambda};
  // clang-format on
  prior_state st(args, "drawTree");
  set_up_prior(st);

  Rcpp::NumericVector fit(r_zeros(REALSXP, st.n));
  tree t;
  suff_stat_map ss;
  draw_tree(t, st.sampled_rhos, st.n_rho, st.di, st.tpi, st.rng);
  t.print();
  tree_traversal(ss, t, st.di);
  for (auto it = ss.begin(); it != ss.end(); ++it) {
    if (it->second.empty()) continue;
    const arma::vec f = leaf_values(st, t, it);
    for (std::size_t j = 0; j < it->second.size(); ++j) fit[it->second[j]] += f[j];
  }

  Rcpp::List trees(r_zeros(VECSXP, 1));
  trees[0] = full_tree_log(st, t);
  return Rcpp::List(call_r([&]() -> SEXP {
    return Rcpp::List::create(Rcpp::Named("fit") = fit, Rcpp::Named("trees") = trees);
  }));
}
