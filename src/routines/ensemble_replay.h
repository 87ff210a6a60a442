// Rebuilds a saved ensemble draw by draw from the per-tree fit logs of a fit's "trees" list;
// shared by prediction and basis extraction, which read users' saved objects.
#ifndef KORVANITH_ROUTINES_ENSEMBLE_REPLAY_H
#define KORVANITH_ROUTINES_ENSEMBLE_REPLAY_H

#include <RcppArmadillo.h>

#include <map>
#include <string>
#include <vector>

#include "model/level_set_hex.h"
#include "model/records.h"
#include "model/tree.h"

// Parses the transposed inputs of a reader and points a data record at them (no residuals).
data_info reader_inputs(Rcpp::NumericMatrix& X_cont, Rcpp::IntegerMatrix& X_cat,
                        Rcpp::NumericMatrix& Z_mat);

class ensemble_replay {
 public:
  // Reads every element of fit_list (as.list where needed) into its fit log; `caller` names the
  // routine in error messages. Stops when fit_list is empty or a tree logs fewer draws than the
  // first one, whose number of beta_log entries fixes nd.
  ensemble_replay(Rcpp::List& fit_list, const std::string& caller);

  // Brings every tree to saved draw `iter` (called for 0, 1, ..., nd - 1 in order) and stops
  // when a rebuilt rule addresses a predictor row that `di` does not have.
  void advance(int iter, const data_info& di);

  // The "nd = ... p_smooth = ..." line that opens a verbose replay.
  void print_header(const data_info& di) const;

  int nd() const { return nd_; }
  int M() const { return static_cast<int>(trees_.size()); }
  std::vector<tree>& trees() { return trees_; }

 private:
  void check_rules(int m, int iter, const data_info& di) const;

  std::string caller_;
  set_str_conversion conv_;
  std::vector<std::vector<std::string>> change_log_;
  std::vector<std::vector<std::map<int, double>>> phi_log_;
  std::vector<std::vector<arma::mat>> w_log_;
  std::vector<std::vector<arma::vec>> b_log_;
  std::vector<std::vector<std::map<int, arma::vec>>> beta_log_;
  // One pair for all trees: the options read from the last tree serve every tree.
  int activation_option_ = 0;
  int intercept_option_ = 0;
  std::vector<tree> trees_;
  std::vector<int> pos_;
  int nd_ = 0;
};

#endif
