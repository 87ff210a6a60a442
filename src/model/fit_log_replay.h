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

// Call once per draw, iter = 0, 1, 2, ..., with the same tree and pos throughout. Applies the
// record at pos when it is a full dump (stamp 0) or carries this draw's stamp, then sets the
// coefficients of the draw. Logs come back from users' saved objects, so every index and
// node id is checked; a log that does not fit stops with an error naming the problem.
void read_fit_logs(tree& t, int& pos, int& iter, std::vector<std::string>& change_log,
                   std::vector<std::map<int, double>>& phi_log, std::vector<arma::mat>& w_log,
                   std::vector<arma::vec>& b_log, std::vector<std::map<int, arma::vec>>& beta_log,
                   int& activation_option, int& intercept_option, set_str_conversion& set_str);

// Reads the rest of a rule part whose type letter has already been read.
void read_rule(std::istream& is, rule_t& rule, std::vector<std::map<int, double>>& phi_log,
               char& type, set_str_conversion& set_str);

void read_leaf(std::istream& is, leaf_ft& leaf, std::vector<arma::mat>& w_log,
               std::vector<arma::vec>& b_log, int& activation_option, int& intercept_option);

#endif
