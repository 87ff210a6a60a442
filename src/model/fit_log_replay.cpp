// Fit-log replay: text records back into tree structure, leaf models from the numeric logs.
#include "model/fit_log_replay.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <sstream>

#include "model/r_unwind.h"

namespace {

// Every field is a blank-separated token; a missing one means the record was cut short.
std::string read_token(std::istream& is, const char* fn, const char* what) {
  std::string token;
  if (!(is >> token)) {
    Rcpp::stop("[%s]: truncated record: %s missing.", fn, what);
  }
  return token;
}

[[noreturn]] void malformed(const char* fn, const char* what, const std::string& token) {
  Rcpp::stop("[%s]: malformed record: %s expected, found '%s'.", fn, what, token);
}

int read_int(std::istream& is, const char* fn, const char* what) {
  std::string token = read_token(is, fn, what);
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(token.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    malformed(fn, what, token);
  }
  return static_cast<int>(value);
}

// strtod rather than stream extraction: it reads back the inf and nan that the writer
// produces for non-finite cutpoints, and both round the 32-digit form to the same double.
double read_double(std::istream& is, const char* fn, const char* what) {
  std::string token = read_token(is, fn, what);
  char* end = nullptr;
  double value = std::strtod(token.c_str(), &end);
  if (end == token.c_str() || *end != '\0') malformed(fn, what, token);
  return value;
}

char read_letter(std::istream& is, const char* fn, const char* what) {
  char letter;
  if (!(is >> letter)) Rcpp::stop("[%s]: truncated record: %s missing.", fn, what);
  return letter;
}

template <typename T>
const T& log_entry(const std::vector<T>& log, int index, const char* fn, const char* kind,
                   const char* log_name) {
  if (index < 0 || static_cast<size_t>(index) >= log.size()) {
    Rcpp::stop("[%s]: %s index %d is outside %s (%d entries).", fn, kind, index, log_name,
               static_cast<int>(log.size()));
  }
  return log[index];
}

tree* existing_node(tree& t, int nid, const char* where) {
  tree* node = t.get_ptr(nid);
  if (node == nullptr) {
    Rcpp::stop("[read_fit_logs]: %s names node %d, which the tree does not have.", where, nid);
  }
  return node;
}

void read_full_dump(tree& t, const std::string& body, std::vector<std::map<int, double>>& phi_log,
                    std::vector<arma::mat>& w_log, std::vector<arma::vec>& b_log,
                    int& activation_option, int& intercept_option, set_str_conversion& set_str) {
  t.to_null();
  std::set<int> leaf_lines;
  std::istringstream lines(body);
  std::string piece;
  while (std::getline(lines, piece, '\n')) {
    std::istringstream is(piece);
    if (!(is >> std::ws) || is.eof()) continue;
    int nid = read_int(is, "read_fit_logs", "node id");
    char type = read_letter(is, "read_fit_logs", "log type");
    if (type == 'c' || type == 'k') {
      rule_t rule;
      read_rule(is, rule, phi_log, type, set_str);
      // A node exists only once the line splitting its parent has been read.
      if (t.get_ptr(nid) == nullptr) {
        Rcpp::stop("[read_fit_logs]: full dump lists node %d before its parent.", nid);
      }
      t.birth(nid, rule);
    } else if (type == 'l') {
      leaf_ft leaf;
      read_leaf(is, leaf, w_log, b_log, activation_option, intercept_option);
      tree* node = t.get_ptr(nid);
      if (node == nullptr) {
        Rcpp::stop("[read_fit_logs]: full dump lists node %d before its parent.", nid);
      }
      node->leaf = leaf;
      leaf_lines.insert(nid);
    } else {
      r_console << "Error: log type " << type << " unknown." << std::endl;
      Rcpp::stop("[read_fit_log]: unknown log type!");
    }
  }
  // A dump cut short leaves leaves without a model, which would only fail much later.
  std::vector<tree*> bots;
  t.get_bots(bots);
  for (tree* bot : bots) {
    if (leaf_lines.count(bot->get_nid()) == 0) {
      Rcpp::stop("[read_fit_logs]: truncated record: full dump has no leaf line for node %d.",
                 bot->get_nid());
    }
  }
}

void read_change(tree& t, std::istream& is, std::vector<std::map<int, double>>& phi_log,
                 std::vector<arma::mat>& w_log, std::vector<arma::vec>& b_log,
                 int& activation_option, int& intercept_option, set_str_conversion& set_str) {
  int nid = read_int(is, "read_fit_logs", "node id");
  char type = read_letter(is, "read_fit_logs", "change type");
  leaf_ft leaf;
  if (type == 'g') {
    char rule_type = read_letter(is, "read_fit_logs", "rule type");
    rule_t rule;
    read_rule(is, rule, phi_log, rule_type, set_str);
    t.birth(nid, rule);
    read_leaf(is, leaf, w_log, b_log, activation_option, intercept_option);
    t.get_ptr(2 * nid)->leaf = leaf;
    read_leaf(is, leaf, w_log, b_log, activation_option, intercept_option);
    t.get_ptr(2 * nid + 1)->leaf = leaf;
  } else if (type == 'p') {
    t.death(nid);
    read_leaf(is, leaf, w_log, b_log, activation_option, intercept_option);
    t.get_ptr(nid)->leaf = leaf;
  } else if (type == 'c') {
    const int count = nid;
    for (int i = 0; i < count; ++i) {
      int leaf_nid = read_int(is, "read_fit_logs", "node id");
      read_leaf(is, leaf, w_log, b_log, activation_option, intercept_option);
      existing_node(t, leaf_nid, "change record")->leaf = leaf;
    }
  } else {
    r_console << "unknown change type " << type << std::endl;
    Rcpp::stop("[read_tree_log]: unknown change type passed.");
  }
}

}  // namespace

void read_fit_logs(tree& t, int& pos, int& iter, std::vector<std::string>& change_log,
                   std::vector<std::map<int, double>>& phi_log, std::vector<arma::mat>& w_log,
                   std::vector<arma::vec>& b_log, std::vector<std::map<int, arma::vec>>& beta_log,
                   int& activation_option, int& intercept_option, set_str_conversion& set_str) {
  if (iter < 0 || static_cast<size_t>(iter) >= beta_log.size()) {
    Rcpp::stop("[read_fit_logs]: draw index %d is beyond beta_log (%d entries).", iter,
               static_cast<int>(beta_log.size()));
  }

  if (pos >= 0 && static_cast<size_t>(pos) < change_log.size()) {
    std::istringstream is(change_log[pos]);
    int stamp = read_int(is, "read_fit_logs", "integer stamp");
    if (stamp == 0) {
      // The rest of the stamp's line is the first node line of the dump.
      std::string body = is.eof() ? std::string() : change_log[pos].substr(is.tellg());
      read_full_dump(t, body, phi_log, w_log, b_log, activation_option, intercept_option, set_str);
      ++pos;
    } else if (stamp == iter) {
      read_change(t, is, phi_log, w_log, b_log, activation_option, intercept_option, set_str);
      ++pos;
    }
  }

  for (const auto& entry : beta_log[iter]) {
    existing_node(t, entry.first, "beta_log entry")->leaf.beta = entry.second;
  }
}

void read_rule(std::istream& is, rule_t& rule, std::vector<std::map<int, double>>& phi_log,
               char& type, set_str_conversion& set_str) {
  rule = rule_t();
  if (type == 'k') {
    rule.is_cat = true;
    rule.v_cat = read_int(is, "read_rule", "categorical predictor index");
    int K = read_int(is, "read_rule", "level count");
    std::string hex_l = read_token(is, "read_rule", "left level string");
    std::string hex_r = read_token(is, "read_rule", "right level string");
    rule.l_vals = set_str.hex_to_set(K, hex_l);
    rule.r_vals = set_str.hex_to_set(K, hex_r);
  } else if (type == 'c') {
    rule.c = read_double(is, "read_rule", "cutpoint");
    int index = read_int(is, "read_rule", "phi index");
    rule.phi = log_entry(phi_log, index, "read_rule", "phi", "phi_log");
  } else {
    r_console << "unknown rule type " << type << std::endl;
    Rcpp::stop("[read_rule]: unknown rule type passed.");
  }
}

void read_leaf(std::istream& is, leaf_ft& leaf, std::vector<arma::mat>& w_log,
               std::vector<arma::vec>& b_log, int& activation_option, int& intercept_option) {
  leaf.clear();
  int index = read_int(is, "read_leaf", "leaf index");
  leaf.w = log_entry(w_log, index, "read_leaf", "leaf", "w_log");
  leaf.b = log_entry(b_log, index, "read_leaf", "leaf", "b_log");
  leaf.activation_option = activation_option;
  leaf.intercept_option = intercept_option;
}
