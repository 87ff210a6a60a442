// Draws of tree ensembles from the prior at the training inputs, with leaf-occupancy summaries.
#ifndef KORVANITH_ROUTINES_PRIOR_ENSEMBLE_H
#define KORVANITH_ROUTINES_PRIOR_ENSEMBLE_H

#include <RcppArmadillo.h>

// M trees drawn one after the other; returns "fit", "trees", "tree_fits", "leaf", "num_leafs",
// "num_singletons", "num_empty", "max_leaf_size", "min_leaf_size", "kernel".
Rcpp::List drawEnsemble(Rcpp::NumericMatrix X_cont_train, Rcpp::IntegerMatrix X_cat_train,
                        Rcpp::NumericMatrix Z_mat_train, Rcpp::LogicalVector unif_cuts,
                        Rcpp::Nullable<Rcpp::List> cutpoints_list,
                        Rcpp::Nullable<Rcpp::List> cat_levels_list,
                        Rcpp::Nullable<Rcpp::List> edge_mat_list, Rcpp::LogicalVector graph_split,
                        int graph_cut_type, bool rule_diag, double aux_real, int aux_int,
                        bool sparse, double spare_real_1, double spare_real_2,
                        Rcpp::NumericVector beta_mean, double beta_var, double alpha, double beta,
                        int activation_option, int intercept_option, int D, int rho_option,
                        Rcpp::NumericVector rho_fixed, double rho_alpha, double rho_nu,
                        double rho_lambda, int M, bool verbose, int print_every);

// One tree, printed to the console; returns "fit" and "trees". M, verbose and print_every are
// not read.
Rcpp::List drawTree(Rcpp::NumericMatrix X_cont_train, Rcpp::IntegerMatrix X_cat_train,
                    Rcpp::NumericMatrix Z_mat_train, Rcpp::LogicalVector unif_cuts,
                    Rcpp::Nullable<Rcpp::List> cutpoints_list,
                    Rcpp::Nullable<Rcpp::List> cat_levels_list,
                    Rcpp::Nullable<Rcpp::List> edge_mat_list, Rcpp::LogicalVector graph_split,
                    int graph_cut_type, bool rule_diag, double aux_real, int aux_int, bool sparse,
                    double spare_real_1, double spare_real_2, Rcpp::NumericVector beta_mean,
                    double beta_var, double alpha, double beta, int activation_option,
                    int intercept_option, int D, int rho_option, Rcpp::NumericVector rho_fixed,
                    double rho_alpha, double rho_nu, double rho_lambda, int M, bool verbose,
                    int print_every);

#endif
