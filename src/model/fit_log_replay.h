// Replays a tree's fit log draw by draw, rebuilding the tree as it was at each saved draw.
#ifndef KORVANITH_MODEL_FIT_LOG_REPLAY_H
#define KORVANITH_MODEL_FIT_LOG_REPLAY_H

#include <RcppArmadillo.h>

#include <istream>
#include <map>
#include <string>
#include <vector>

#include "model/level_set_hex.h"
#include "model/tree.h"

// Where the replay of one tree stands. The writer fills the numeric logs in the order in which
// its records refer to them, so every leaf part and every continuous rule part must name the
// next entry; that ties each record to its place in the log.
struct fit_log_cursor {
  int pos = 0;        // next record of change_log
  int next_leaf = 0;  // next entry of w_log and b_log
  int next_phi = 0;   // next entry of phi_log
};

// Call once per draw, iter = 0, 1, 2, ..., with the same tree and cursor throughout, then
// finish_fit_logs after the last draw. Logs come back from users' saved objects, so replay
// accepts only what the writer can produce: a full dump (stamp 0) at draw 0 and then either a
// full dump at every draw or change records whose stamps are their draws, in order, each token
// used and the draw's coefficients given for exactly the tree's leaves. Anything else stops
// with an error naming the problem.
void read_fit_logs(tree& t, fit_log_cursor& cur, int& iter, std::vector<std::string>& change_log,
                   std::vector<std::map<int, double>>& phi_log, std::vector<arma::mat>& w_log,
                   std::vector<arma::vec>& b_log, std::vector<std::map<int, arma::vec>>& beta_log,
                   int& activation_option, int& intercept_option, set_str_conversion& set_str);

// Stops unless the draws up to last_iter used every record, every numeric entry and every
// beta_log entry of the logs.
void finish_fit_logs(const fit_log_cursor& cur, int last_iter,
                     const std::vector<std::string>& change_log,
                     const std::vector<std::map<int, double>>& phi_log,
                     const std::vector<arma::mat>& w_log, const std::vector<arma::vec>& b_log,
                     const std::vector<std::map<int, arma::vec>>& beta_log);

// Reads the rest of a rule part whose type letter has already been read.
void read_rule(std::istream& is, rule_t& rule, std::vector<std::map<int, double>>& phi_log,
               char& type, set_str_conversion& set_str, int& next_phi);

void read_leaf(std::istream& is, leaf_ft& leaf, std::vector<arma::mat>& w_log,
               std::vector<arma::vec>& b_log, int& activation_option, int& intercept_option,
               int& next_leaf);

// Whether any record holds a categorical rule part, i.e. whether replay will need categorical
// inputs to route on.
bool logs_categorical_rule(const std::vector<std::string>& change_log);

#endif
