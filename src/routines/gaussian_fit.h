// The Gaussian fit: sum-of-trees regression with normal errors and a conjugate update of sigma.
#ifndef KORVANITH_ROUTINES_GAUSSIAN_FIT_H
#define KORVANITH_ROUTINES_GAUSSIAN_FIT_H

#include <RcppArmadillo.h>

struct outcome_steps;

Rcpp::List Korvanith_fit(
    Rcpp::NumericVector Y_train, Rcpp::NumericMatrix X_cont_train, Rcpp::IntegerMatrix X_cat_train,
    Rcpp::NumericMatrix Z_mat_train, Rcpp::NumericMatrix X_cont_test,
    Rcpp::IntegerMatrix X_cat_test, Rcpp::NumericMatrix Z_mat_test, Rcpp::LogicalVector unif_cuts,
    Rcpp::Nullable<Rcpp::List> cutpoints_list, Rcpp::Nullable<Rcpp::List> cat_levels_list,
    Rcpp::Nullable<Rcpp::List> edge_mat_list, Rcpp::LogicalVector graph_split, int graph_cut_type,
    bool rule_diag, double aux_real, int aux_int, bool sparse, double spare_real_1,
    double spare_real_2, double prob_change, Rcpp::NumericVector beta_mean, double beta_sd,
    double alpha, double beta, double sigma0, double lambda, double nu, int activation_option,
    int intercept_option, int omega_option, int D, int rho_option, Rcpp::NumericVector rho_fixed,
    double rho_alpha, double rho_nu, double rho_lambda, int M, int nd, int burn, int thin,
    bool save_samples, bool save_trees, bool verbose, int print_every);

// The Gaussian fit's own step of the sampling loop: sigma drawn from its full conditional after
// every tree is updated, with prior sigma^2 ~ nu * lambda / chi^2_nu.
outcome_steps gaussian_steps(double nu, double lambda);

#endif
