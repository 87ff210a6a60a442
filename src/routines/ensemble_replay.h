// Rebuilds a saved ensemble draw by draw from the per-tree fit logs of a fit's "trees" list;
// shared by prediction and basis extraction, which read users' saved objects.
#ifndef KORVANITH_ROUTINES_ENSEMBLE_REPLAY_H
#define KORVANITH_ROUTINES_ENSEMBLE_REPLAY_H

#include <RcppArmadillo.h>

#include <map>
#include <string>
#include <vector>

#include "model/fit_log_replay.h"
#include "model/level_set_hex.h"
#include "model/records.h"
#include "model/tree.h"
#include "leaves/leaf_routes.h"

// What a reader does with its inputs: prediction routes every observation and evaluates the
// leaves at its smooth inputs; basis extraction only routes the first observation.
enum class reader_use { evaluate_all, route_first };

class ensemble_replay {
 public:
  // Reads every element of fit_list (as.list where needed) into its fit log; `caller` names the
  // routine in error messages, which name the tree as well. Stops when fit_list is empty, a tree
  // logs another number of draws than the first one (whose beta_log fixes nd), or the trees'
  // w disagree on the number of smooth inputs.
  ensemble_replay(Rcpp::List& fit_list, const std::string& caller);

  // Parses the reader's transposed inputs against what the trees need and keeps them for
  // advance. A 1 x 1 matrix is R's placeholder for an absent input, but where the trees need
  // that kind of input and the other inputs hold one observation, it is that observation.
  // Z_mat must hold the trees' number of smooth inputs unless it is absent and not evaluated,
  // and holds no NA/NaN where evaluated.
  data_info& read_inputs(Rcpp::NumericMatrix& X_cont, Rcpp::IntegerMatrix& X_cat,
                         Rcpp::NumericMatrix& Z_mat, reader_use use);

  // Brings every tree to saved draw `iter` (called for 0, 1, ..., nd - 1 in order, after
  // read_inputs) and routes the observations through every tree that changed. Stops, naming
  // the tree and the draw, when a log does not replay, a rebuilt rule addresses a predictor row
  // the inputs lack, or a routed observation cannot be placed.
  void advance(int iter);

  // The "nd = ... p_smooth = ..." line that opens a verbose replay.
  void print_header() const;

  int nd() const { return nd_; }
  int M() const { return static_cast<int>(trees_.size()); }
  std::vector<tree>& trees() { return trees_; }

  // The routed observations (all of them when evaluated, else the first), in blocks, through
  // the trees as of the last advance.
  std::vector<obs_block>& blocks() { return blocks_; }
  // The leaf that the first observation reaches in tree m, or null when nothing is routed.
  const tree* first_leaf(int m) const;
  // Whether the last advance applied a record to tree m (else only its coefficients changed).
  bool changed(int m) const { return changed_[m] != 0; }
  // The work of the last advance's routing, in the units of min_parallel_blocks.
  double route_work() const;

 private:
  // The message of the first rule of tree m that addresses a predictor row the inputs lack,
  // or empty.
  std::string rule_fault(int m, int iter) const;
  // Brings t, tree m's replay with cursor cur, to draw iter; stops as the log's replay does.
  void replay_draw(tree& t, fit_log_cursor& cur, int m, int iter);
  // Brings tree m to draw iter and records what happened in outcome_[m] (and fault_[m]). Calls
  // no R and prints nothing, so trees may be replayed on threads of their own.
  void replay_tree(int m, int iter);
  // Stops with the error of tree m's log at draw iter, after the console line that goes with
  // it, by replaying the tree once more from its first draw on the calling thread.
  [[noreturn]] void stop_replay_fault(int m, int iter);
  // Routes the trees of reroute_ through every block in one pass; stops, naming the tree and
  // the observation, when a rule cannot place an observation.
  void route_changed(int iter);
  [[noreturn]] void stop_unplaced(int m, int iter, int j, const tree& node, route_fault fault);

  std::string caller_;
  set_str_conversion conv_;
  std::vector<std::vector<std::string>> change_log_;
  std::vector<std::vector<std::map<int, double>>> phi_log_;
  std::vector<std::vector<arma::mat>> w_log_;
  std::vector<std::vector<arma::vec>> b_log_;
  std::vector<beta_table> beta_log_;
  // One pair for all trees: the options read from the last tree serve every tree.
  int activation_option_ = 0;
  int intercept_option_ = 0;
  std::vector<tree> trees_;
  std::vector<fit_log_cursor> cursors_;
  int nd_ = 0;
  int p_smooth_ = -1;  // rows of the trees' w; -1 when no tree logs a leaf
  data_info di_{};
  int n_routed_ = 0;
  std::vector<obs_block> blocks_;
  std::vector<char> changed_;
  // What the last advance did to each tree, and the message of a fault found in it.
  enum class outcome : char { same, new_leaves, new_rules, log_fault, rule_fault };
  std::vector<outcome> outcome_;
  std::vector<std::string> fault_;
  std::vector<int> reroute_;   // trees whose rules the last advance changed, in order
  std::vector<int> unplaced_;  // per block, the first of them that it could not place, or their count
};

#endif
