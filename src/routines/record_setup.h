// Set-up steps that the fits and the prior draws share: the per-predictor containers, the data
// record and the parts of the prior record that come straight from the R arguments.
#ifndef KORVANITH_ROUTINES_RECORD_SETUP_H
#define KORVANITH_ROUTINES_RECORD_SETUP_H

#include <RcppArmadillo.h>

#include <set>
#include <string>
#include <vector>

#include "model/records.h"

// Cutpoint sets, level sets with their supplied counts, and level graphs of one call; the prior
// record points into them, so they live as long as the record.
struct predictor_lists {
  std::vector<std::set<double>> cutpoints;
  std::vector<std::set<int>> cat_levels;
  std::vector<int> K;
  std::vector<std::vector<edge>> edges;
};

// Fills the containers from the optional R lists and checks that the flag vectors cover every
// predictor. `routine` names the caller in its messages.
void parse_predictor_lists(predictor_lists& lists, const std::string& routine, int p_cont,
                           int p_cat, Rcpp::Nullable<Rcpp::List>& cutpoints_list,
                           Rcpp::Nullable<Rcpp::List>& cat_levels_list,
                           Rcpp::Nullable<Rcpp::List>& edge_mat_list,
                           Rcpp::LogicalVector& unif_cuts, Rcpp::LogicalVector& graph_split);

// The record of one data set; its pointers lead into the matrices, null for an absent kind.
data_info make_data_info(int n, int p_cont, int p_cat, int p_smooth, Rcpp::NumericMatrix& x_cont,
                         Rcpp::IntegerMatrix& x_cat, Rcpp::NumericMatrix& z, double* residuals);

// Points the prior record at the containers and flags of the kinds of predictor that exist.
void point_at_predictors(tree_prior_info& tpi, predictor_lists& lists, int p_cont, int p_cat,
                         Rcpp::LogicalVector& unif_cuts, Rcpp::LogicalVector& graph_split,
                         int graph_cut_type);

// Leaf-coefficient prior N(beta_mean, variance I) over intercept_option + D coefficients (both
// already in the record), with its inverse, determinant and quadratic form; missing means are 0.
// `variance_name` says how the caller's arguments give the variance, for the messages.
void set_coefficient_prior(tree_prior_info& tpi, const std::string& routine,
                           const Rcpp::NumericVector& beta_mean, double variance,
                           const char* variance_name);

// Uniform splitting probabilities, zero split counters and the probability of a categorical
// rule, with the prior record pointed at all four.
void start_split_counters(tree_prior_info& tpi, std::vector<double>& theta,
                          std::vector<int>& var_count, int& split_count, double& prob_cat,
                          int p_cat, int p);

// The p_smooth values of rho_fixed, which must have exactly that many.
void copy_rho_fixed(std::vector<double>& out, const std::string& routine,
                    const Rcpp::NumericVector& rho_fixed, int p_smooth);

#endif
