// Writes a tree into its fit log: a full text dump the first time, then one short record
// per accepted move, with the numeric parts kept in parallel logs and referred to by index.
#ifndef KORVANITH_MODEL_FIT_LOG_WRITER_H
#define KORVANITH_MODEL_FIT_LOG_WRITER_H

#include <RcppArmadillo.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "model/level_set_hex.h"
#include "model/records.h"
#include "model/tree.h"

// Record grammar (every line ends with a blank, then a newline):
//   full dump (stamp 0): "0 " then per node in pre-order "nid l leaf" or "nid <rule part>"
//   grow:   "stamp nid g <rule part>" then "leafL" and "leafR"
//   prune:  "stamp nid p" then "leaf"
//   change: "stamp count c" then count lines "nid leaf"
//   rule part: "c cut phi" (continuous) or "k v_cat K hexL hexR" (categorical)
// leaf indexes w_log and b_log together, phi indexes phi_log. Cutpoints carry 32 significant
// digits so that they replay bit for bit.
//
// A stamp of 0 always writes a full dump, whatever the move; a driver that cannot log every
// move passes 0 to make each saved draw self-contained.
void write_fit_logs(std::vector<std::string>& change_log,
                    std::vector<std::map<int, double>>& phi_log, std::vector<arma::mat>& w_log,
                    std::vector<arma::vec>& b_log, std::vector<std::map<int, arma::vec>>& beta_log,
                    tree_prior_info& tree_pi, tree& t, int& nid, int& iter, int& change_type,
                    int& accepted, set_str_conversion& set_str);

void write_rule(std::ostream& os, std::vector<std::map<int, double>>& phi_log,
                tree_prior_info& tree_pi, const rule_t& rule, set_str_conversion& set_str);

void write_leaf(std::ostream& os, std::vector<arma::mat>& w_log, std::vector<arma::vec>& b_log,
                const leaf_ft& leaf);

#endif
