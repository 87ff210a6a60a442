// Checks and measures the R input matrices and fills the per-predictor containers
// (cutpoint sets, level sets, level graphs) that the sampler reads.
#ifndef KORVANITH_MODEL_PARSING_H
#define KORVANITH_MODEL_PARSING_H

#include <RcppArmadillo.h>

#include <set>
#include <string>
#include <vector>

#include "model/records.h"

// A double as messages show it: "NA", "NaN", "Inf", "-Inf" or the value.
std::string value_text(double v);

void parse_training_data(int& n_train, int& p_cont, int& p_cat, int& p_smooth,
                         Rcpp::NumericMatrix& X_cont_train, Rcpp::IntegerMatrix& X_cat_train,
                         Rcpp::NumericMatrix& Z_mat_train);

// The training counts come categorical first, continuous second.
void parse_testing_data(int& n_test, Rcpp::NumericMatrix& X_cont_test,
                        Rcpp::IntegerMatrix& X_cat_test, Rcpp::NumericMatrix& Z_mat_test,
                        const int& p_cat, const int& p_cont, const int& p_smooth);

// Every cutpoint read must be a finite number.
void parse_cutpoints(std::vector<std::set<double>>& cutpoints, int p_cont,
                     Rcpp::List& cutpoints_list, Rcpp::LogicalVector& unif_cuts);

// Every level must be a code that the fit logs can store (see highest_encodable_level).
void parse_cat_levels(std::vector<std::set<int>>& cat_levels, std::vector<int>& K, int& p_cat,
                      Rcpp::List& cat_levels_list);

void parse_graphs(std::vector<std::vector<edge>>& edges, int& p_cat, Rcpp::List& edge_mat_list,
                  Rcpp::LogicalVector& graph_split);

// Vertices must be whole numbers in the int range, weights finite numbers above 0 whose sum is
// within the int range; `predictor` (1-based) names the matrix in the messages.
void parse_edge_mat(Rcpp::NumericMatrix edge_mat, std::vector<edge>& edges, int predictor);

void parse_z_mat(arma::mat& target, Rcpp::NumericMatrix& source);

#endif
