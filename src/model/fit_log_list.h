// Converts a tree's fit logs to the named R list that users save, and such a list back.
#ifndef KORVANITH_MODEL_FIT_LOG_LIST_H
#define KORVANITH_MODEL_FIT_LOG_LIST_H

#include <RcppArmadillo.h>

#include <map>
#include <string>
#include <vector>

#include "model/fit_log_replay.h"
#include "model/records.h"

// The list holds, in this order: "change_log", "phi_log", "w_log", "b_log", "beta_log",
// "activation_option", "intercept_option". It is a stored format: parse_fit_list inverts
// parse_fit_logs exactly.
Rcpp::List parse_fit_logs(const std::vector<std::string>& change_log,
                          const std::vector<std::map<int, double>>& phi_log,
                          const std::vector<arma::mat>& w_log, const std::vector<arma::vec>& b_log,
                          const std::vector<std::map<int, arma::vec>>& beta_log,
                          tree_prior_info& tree_pi, data_info& di);

// Appends to the five logs and overwrites the two options.
void parse_fit_list(std::vector<std::string>& change_log,
                    std::vector<std::map<int, double>>& phi_log, std::vector<arma::mat>& w_log,
                    std::vector<arma::vec>& b_log, beta_table& beta_log, int& activation_option,
                    int& intercept_option, Rcpp::List& fit_list);

#endif
