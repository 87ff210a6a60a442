// Replays a tree's fit log draw by draw, rebuilding the tree as it was at each saved draw.
#ifndef KORVANITH_MODEL_FIT_LOG_REPLAY_H
#define KORVANITH_MODEL_FIT_LOG_REPLAY_H

#include <RcppArmadillo.h>

#include <cstddef>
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

// The coefficients that beta_log saves at every draw, in flat arrays: draw i holds the entries
// draw_begin[i] .. draw_begin[i + 1] - 1 in ascending node id, and entry e the values
// value_begin[e] .. value_begin[e + 1] - 1. A reader holds every draw of every tree at once, so
// a few arrays per tree keep its memory in one piece instead of a map and a vector per leaf.
struct beta_table {
  std::vector<std::size_t> draw_begin{0};
  std::vector<int> nids;
  std::vector<std::size_t> value_begin{0};
  std::vector<double> values;

  std::size_t size() const { return draw_begin.size() - 1; }
  // Appends a draw: entry e takes node id nid[e] and values[order[e]] as one more draw's entry
  // with the values at first[e] .. first[e] + count[e] - 1; order lists the entries in
  // ascending node id.
  void add_draw(const std::vector<int>& order, const std::vector<int>& nid,
                const std::vector<const double*>& first, const std::vector<std::size_t>& count);
};

// While an instance lives, replay on its thread writes nothing to the console: a fault that
// would print a line before its error throws without the line. Replay off the calling thread
// runs quietly, and the calling thread replays a failed tree again to give the line and error.
class quiet_replay {
 public:
  quiet_replay();
  ~quiet_replay();
  quiet_replay(const quiet_replay&) = delete;
  quiet_replay& operator=(const quiet_replay&) = delete;

 private:
  bool saved_;
};

// Call once per draw, iter = 0, 1, 2, ..., with the same tree and cursor throughout, then
// finish_fit_logs after the last draw. Logs come back from users' saved objects, so replay
// accepts only what the writer can produce: a full dump (stamp 0) at draw 0 and then either a
// full dump at every draw or change records whose stamps are their draws, in order, each token
// used and the draw's coefficients given for exactly the tree's leaves. Anything else stops
// with an error naming the problem.
void read_fit_logs(tree& t, fit_log_cursor& cur, int& iter, std::vector<std::string>& change_log,
                   std::vector<std::map<int, double>>& phi_log, std::vector<arma::mat>& w_log,
                   std::vector<arma::vec>& b_log, const beta_table& beta_log,
                   int& activation_option, int& intercept_option, set_str_conversion& set_str);

// Stops unless the draws up to last_iter used every record, every numeric entry and every
// beta_log entry of the logs.
void finish_fit_logs(const fit_log_cursor& cur, int last_iter,
                     const std::vector<std::string>& change_log,
                     const std::vector<std::map<int, double>>& phi_log,
                     const std::vector<arma::mat>& w_log, const std::vector<arma::vec>& b_log,
                     const beta_table& beta_log);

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
