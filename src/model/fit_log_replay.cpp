// Fit-log replay: text records back into tree structure, leaf models from the numeric logs.
#include "model/fit_log_replay.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <sstream>

#include <stdexcept>

#include "model/parsing.h"
#include "model/r_unwind.h"

namespace {

thread_local bool quiet = false;

// Quietly a fault throws a plain exception with the same text: Rcpp's records a stack trace
// through a buffer that every thread shares. The calling thread replays the tree again to raise
// the R error.
template <typename... Args>
[[noreturn]] void replay_stop(const char* fmt, Args&&... args) {
  std::string message = tfm::format(fmt, std::forward<Args>(args)...);
  if (quiet) throw std::runtime_error(message);
  Rcpp::stop(message);
}

// The fault of a log whose error follows a console line: quietly, the error alone.
[[noreturn]] void stop_after_line(const std::string& line, const char* message) {
  if (!quiet) r_console << line << std::endl;
  replay_stop(message);
}

bool parse_int(const std::string& token, int& value) {
  if (token.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(token.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

// Every field is a blank-separated token; a missing one means the record was cut short.
std::string read_token(std::istream& is, const char* fn, const char* what) {
  std::string token;
  if (!(is >> token)) {
    replay_stop("[%s]: truncated record: %s missing.", fn, what);
  }
  return token;
}

[[noreturn]] void malformed(const char* fn, const char* what, const std::string& token) {
  replay_stop("[%s]: malformed record: %s expected, found '%s'.", fn, what, token);
}

int read_int(std::istream& is, const char* fn, const char* what) {
  std::string token = read_token(is, fn, what);
  int value = 0;
  if (!parse_int(token, value)) malformed(fn, what, token);
  return value;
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
  if (!(is >> letter)) replay_stop("[%s]: truncated record: %s missing.", fn, what);
  return letter;
}

// The writer ends every record and every node line with its last field; anything after it
// is not a log that it wrote.
void expect_end(std::istream& is, const char* what) {
  std::string extra;
  if (is >> extra) replay_stop("[read_fit_logs]: trailing token '%s' after the %s.", extra, what);
}

// The leaves of a tree, in a vector each thread keeps: replay lists them at every draw.
std::vector<tree*>& bots_scratch() {
  thread_local std::vector<tree*> bots;
  bots.clear();
  return bots;
}

// Whether hex is a level string over K levels that set_str_conversion reads without a word.
bool hex_digits(int K, const std::string& hex) {
  if (static_cast<long long>(hex.size()) != static_cast<long long>(K / 4) + 1) return false;
  return hex.find_first_not_of("0123456789abcdef") == std::string::npos;
}

const char* const kBlanks = " \t\n\v\f\r";

// The first token of a record, without copying the record (a dump can be long).
std::string first_token(const std::string& record) {
  const size_t begin = record.find_first_not_of(kBlanks);
  if (begin == std::string::npos) return std::string();
  const size_t end = record.find_first_of(kBlanks, begin);
  return record.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

bool is_full_dump(const std::string& record) {
  int stamp = -1;
  return parse_int(first_token(record), stamp) && stamp == 0;
}

template <typename T>
const T& log_entry(const std::vector<T>& log, int index, const char* fn, const char* kind,
                   const char* log_name) {
  if (index < 0 || static_cast<size_t>(index) >= log.size()) {
    replay_stop("[%s]: %s index %d is outside %s (%d entries).", fn, kind, index, log_name,
               static_cast<int>(log.size()));
  }
  return log[index];
}

// A fit writes only finite leaf values; anything else would pass into every prediction as NaN.
void check_finite_entries(const arma::mat& values, const char* fn, const char* what, int index) {
  for (arma::uword e = 0; e < values.n_elem; ++e)
    if (!std::isfinite(values[e]))
      replay_stop("[%s]: %s[[%d]] holds %s; saved leaf values must be finite numbers.", fn, what,
                 index + 1, value_text(values[e]));
}

// The writer appends one numeric entry per part it writes, so the parts name them in turn.
void take_next(int index, int& next, const char* fn, const char* kind) {
  if (index != next) {
    replay_stop("[%s]: %s index %d where %d is due (records use the numeric logs in turn).", fn,
               kind, index, next);
  }
  ++next;
}

void read_full_dump(tree& t, const std::string& body, std::vector<std::map<int, double>>& phi_log,
                    std::vector<arma::mat>& w_log, std::vector<arma::vec>& b_log,
                    int& activation_option, int& intercept_option, set_str_conversion& set_str,
                    fit_log_cursor& cur) {
  t.to_null();
  // The writer lists the nodes in pre-order; the top of this stack is the node due next.
  std::vector<int> due = {1};
  std::istringstream lines(body);
  std::string piece;
  while (std::getline(lines, piece, '\n')) {
    std::istringstream is(piece);
    if (!(is >> std::ws) || is.eof()) continue;
    int nid = read_int(is, "read_fit_logs", "node id");
    char type = read_letter(is, "read_fit_logs", "log type");
    if (due.empty()) {
      replay_stop("[read_fit_logs]: full dump lists node %d after the last node of the tree.", nid);
    }
    if (nid != due.back()) {
      replay_stop("[read_fit_logs]: full dump lists node %d where node %d is due (pre-order).", nid,
                 due.back());
    }
    due.pop_back();
    if (type == 'c' || type == 'k') {
      rule_t rule;
      read_rule(is, rule, phi_log, type, set_str, cur.next_phi);
      t.birth(nid, rule);
      due.push_back(2 * nid + 1);
      due.push_back(2 * nid);
    } else if (type == 'l') {
      leaf_ft leaf;
      read_leaf(is, leaf, w_log, b_log, activation_option, intercept_option, cur.next_leaf);
      t.get_ptr(nid)->leaf = leaf;
    } else {
      stop_after_line(std::string("Error: log type ") + type + " unknown.",
                      "[read_fit_log]: unknown log type!");
    }
    expect_end(is, "node line");
  }
  if (!due.empty()) {
    replay_stop("[read_fit_logs]: truncated record: full dump has no line for node %d.", due.back());
  }
}

void read_change(tree& t, std::istream& is, std::vector<std::map<int, double>>& phi_log,
                 std::vector<arma::mat>& w_log, std::vector<arma::vec>& b_log,
                 int& activation_option, int& intercept_option, set_str_conversion& set_str,
                 fit_log_cursor& cur) {
  int nid = read_int(is, "read_fit_logs", "node id");
  char type = read_letter(is, "read_fit_logs", "change type");
  leaf_ft leaf;
  if (type == 'g') {
    char rule_type = read_letter(is, "read_fit_logs", "rule type");
    rule_t rule;
    read_rule(is, rule, phi_log, rule_type, set_str, cur.next_phi);
    // tree::birth's own faults, found first where its error may not be raised.
    if (quiet) {
      const tree* node = t.get_ptr(nid);
      if (node == nullptr) replay_stop("[birth]: invalid pointer to node!");
      if (node->left) replay_stop("[birth]: trying to split a node that already has children!");
      if (node->get_depth() >= max_tree_depth)
        replay_stop("[birth]: cannot split a node at depth 30; node ids would overflow.");
    }
    t.birth(nid, rule);
    read_leaf(is, leaf, w_log, b_log, activation_option, intercept_option, cur.next_leaf);
    t.get_ptr(2 * nid)->leaf = leaf;
    read_leaf(is, leaf, w_log, b_log, activation_option, intercept_option, cur.next_leaf);
    t.get_ptr(2 * nid + 1)->leaf = leaf;
  } else if (type == 'p') {
    const tree* node = t.get_ptr(nid);
    if (node == nullptr) {
      replay_stop("[read_fit_logs]: prune record names node %d, which the tree does not have.", nid);
    }
    if (node->left == nullptr) {
      replay_stop("[read_fit_logs]: prune record names node %d, which is a leaf.", nid);
    }
    t.death(nid);
    read_leaf(is, leaf, w_log, b_log, activation_option, intercept_option, cur.next_leaf);
    t.get_ptr(nid)->leaf = leaf;
  } else if (type == 'c') {
    // The writer lists every leaf, left to right.
    const int count = nid;
    std::vector<tree*>& bots = bots_scratch();
    t.get_bots(bots);
    if (count != static_cast<int>(bots.size())) {
      replay_stop("[read_fit_logs]: change record lists %d leaves but the tree has %d.", count,
                 static_cast<int>(bots.size()));
    }
    for (tree* bot : bots) {
      int leaf_nid = read_int(is, "read_fit_logs", "node id");
      if (leaf_nid != bot->get_nid()) {
        replay_stop("[read_fit_logs]: change record lists node %d where leaf %d is due.", leaf_nid,
                   bot->get_nid());
      }
      read_leaf(is, leaf, w_log, b_log, activation_option, intercept_option, cur.next_leaf);
      bot->leaf = leaf;
    }
  } else {
    stop_after_line(std::string("unknown change type ") + type,
                    "[read_tree_log]: unknown change type passed.");
  }
  expect_end(is, "record");
}

// The writer logs the coefficients of exactly the tree's leaves at every draw.
void set_betas(tree& t, const beta_table& log, std::size_t draw) {
  const int* first = log.nids.data() + log.draw_begin[draw];
  const int* last = log.nids.data() + log.draw_begin[draw + 1];
  for (const int* e = first; e != last; ++e) {
    const tree* node = t.get_ptr(*e);
    if (node == nullptr) {
      replay_stop("[read_fit_logs]: beta_log entry names node %d, which the tree does not have.",
                 *e);
    }
    if (node->left != nullptr) {
      replay_stop("[read_fit_logs]: beta_log entry names node %d, which is not a leaf.", *e);
    }
  }
  std::vector<tree*>& bots = bots_scratch();
  t.get_bots(bots);
  for (tree* bot : bots) {
    const int* it = std::lower_bound(first, last, bot->get_nid());
    if (it == last || *it != bot->get_nid()) {
      replay_stop("[read_fit_logs]: beta_log entry has no coefficients for leaf %d.",
                 bot->get_nid());
    }
    const std::size_t e = static_cast<std::size_t>(it - log.nids.data());
    const double* v = log.values.data() + log.value_begin[e];
    const std::size_t count = log.value_begin[e + 1] - log.value_begin[e];
    for (std::size_t k = 0; k < count; ++k)
      if (!std::isfinite(v[k]))
        replay_stop("[read_fit_logs]: beta_log entry holds %s for leaf %d; saved coefficients must "
                   "be finite numbers.",
                   value_text(v[k]), bot->get_nid());
    bot->leaf.beta.set_size(static_cast<arma::uword>(count));
    std::copy(v, v + count, bot->leaf.beta.memptr());
  }
}

}  // namespace

quiet_replay::quiet_replay() : saved_(quiet) { quiet = true; }
quiet_replay::~quiet_replay() { quiet = saved_; }

void read_fit_logs(tree& t, fit_log_cursor& cur, int& iter, std::vector<std::string>& change_log,
                   std::vector<std::map<int, double>>& phi_log, std::vector<arma::mat>& w_log,
                   std::vector<arma::vec>& b_log, const beta_table& beta_log,
                   int& activation_option, int& intercept_option, set_str_conversion& set_str) {
  if (iter < 0 || static_cast<size_t>(iter) >= beta_log.size()) {
    replay_stop("[read_fit_logs]: draw index %d is beyond beta_log (%d entries).", iter,
               static_cast<int>(beta_log.size()));
  }
  const int n_records = static_cast<int>(change_log.size());

  // A writer that cannot log every move dumps the whole tree at every draw; the second record
  // tells which kind of log this is.
  const bool dump_every_draw = n_records > 1 && is_full_dump(change_log[1]);
  const bool dump_due = iter == 0 || dump_every_draw;
  // Draw 0 takes the first record, and a log of dumps one record per draw.
  if ((dump_due && cur.pos != iter) || (iter > 0 && cur.pos == 0)) {
    replay_stop("[read_fit_logs]: draw index %d replayed out of turn (record %d is next).", iter,
               cur.pos + 1);
  }

  if (cur.pos < n_records) {
    const std::string& record = change_log[cur.pos];
    std::istringstream is(record);
    int stamp = read_int(is, "read_fit_logs", "integer stamp");
    if (dump_due) {
      if (stamp != 0) {
        replay_stop("[read_fit_logs]: record %d has stamp %d where a full dump (stamp 0) is due.",
                   cur.pos + 1, stamp);
      }
      // The rest of the stamp's line is the first node line of the dump.
      std::string body = is.eof() ? std::string() : record.substr(is.tellg());
      read_full_dump(t, body, phi_log, w_log, b_log, activation_option, intercept_option, set_str,
                     cur);
      ++cur.pos;
    } else if (stamp == iter) {
      read_change(t, is, phi_log, w_log, b_log, activation_option, intercept_option, set_str, cur);
      ++cur.pos;
    } else if (stamp == 0) {
      replay_stop(
          "[read_fit_logs]: record %d is a full dump (stamp 0), but only change records may "
          "follow a change record.",
          cur.pos + 1);
    } else if (stamp < iter) {
      // Records wait for their draw; one still waiting after it repeats an earlier stamp or
      // comes out of order.
      replay_stop("[read_fit_logs]: record %d has stamp %d, which is out of order.", cur.pos + 1,
                 stamp);
    }
  } else if (dump_due) {
    replay_stop("[read_fit_logs]: change_log ends before the full dump of this draw.");
  }

  set_betas(t, beta_log, static_cast<std::size_t>(iter));
}

void finish_fit_logs(const fit_log_cursor& cur, int last_iter,
                     const std::vector<std::string>& change_log,
                     const std::vector<std::map<int, double>>& phi_log,
                     const std::vector<arma::mat>& w_log, const std::vector<arma::vec>& b_log,
                     const beta_table& beta_log) {
  if (static_cast<size_t>(cur.pos) < change_log.size()) {
    replay_stop("[read_fit_logs]: record %d (stamp '%s') is left over after the last draw.",
               cur.pos + 1, first_token(change_log[cur.pos]));
  }
  if (beta_log.size() != static_cast<size_t>(last_iter) + 1) {
    replay_stop("[read_fit_logs]: beta_log holds %d draws but %d were replayed.",
               static_cast<int>(beta_log.size()), last_iter + 1);
  }
  if (w_log.size() != static_cast<size_t>(cur.next_leaf) ||
      b_log.size() != static_cast<size_t>(cur.next_leaf)) {
    replay_stop("[read_fit_logs]: the records use %d leaf entries but w_log has %d and b_log %d.",
               cur.next_leaf, static_cast<int>(w_log.size()), static_cast<int>(b_log.size()));
  }
  if (phi_log.size() != static_cast<size_t>(cur.next_phi)) {
    replay_stop("[read_fit_logs]: the records use %d phi entries but phi_log has %d.", cur.next_phi,
               static_cast<int>(phi_log.size()));
  }
}

void read_rule(std::istream& is, rule_t& rule, std::vector<std::map<int, double>>& phi_log,
               char& type, set_str_conversion& set_str, int& next_phi) {
  rule = rule_t();
  if (type == 'k') {
    rule.is_cat = true;
    rule.v_cat = read_int(is, "read_rule", "categorical predictor index");
    int K = read_int(is, "read_rule", "level count");
    std::string hex_l = read_token(is, "read_rule", "left level string");
    std::string hex_r = read_token(is, "read_rule", "right level string");
    if (quiet && !(hex_digits(K, hex_l) && hex_digits(K, hex_r)))
      replay_stop("[read_rule]: malformed level string.");
    rule.l_vals = set_str.hex_to_set(K, hex_l);
    rule.r_vals = set_str.hex_to_set(K, hex_r);
    for (int level : rule.l_vals) {
      if (rule.r_vals.count(level) > 0) {
        replay_stop("[read_rule]: level %d is in both level sets of a categorical rule.", level);
      }
    }
  } else if (type == 'c') {
    rule.c = read_double(is, "read_rule", "cutpoint");
    int index = read_int(is, "read_rule", "phi index");
    rule.phi = log_entry(phi_log, index, "read_rule", "phi", "phi_log");
    take_next(index, next_phi, "read_rule", "phi");
  } else {
    stop_after_line(std::string("unknown rule type ") + type,
                    "[read_rule]: unknown rule type passed.");
  }
}

void read_leaf(std::istream& is, leaf_ft& leaf, std::vector<arma::mat>& w_log,
               std::vector<arma::vec>& b_log, int& activation_option, int& intercept_option,
               int& next_leaf) {
  leaf.clear();
  int index = read_int(is, "read_leaf", "leaf index");
  leaf.w = log_entry(w_log, index, "read_leaf", "leaf", "w_log");
  leaf.b = log_entry(b_log, index, "read_leaf", "leaf", "b_log");
  take_next(index, next_leaf, "read_leaf", "leaf");
  check_finite_entries(leaf.w, "read_leaf", "w_log", index);
  check_finite_entries(leaf.b, "read_leaf", "b_log", index);
  leaf.activation_option = activation_option;
  leaf.intercept_option = intercept_option;
}

void beta_table::add_draw(const std::vector<int>& order, const std::vector<int>& nid,
                          const std::vector<const double*>& first,
                          const std::vector<std::size_t>& count) {
  for (int e : order) {
    nids.push_back(nid[e]);
    values.insert(values.end(), first[e], first[e] + count[e]);
    value_begin.push_back(values.size());
  }
  draw_begin.push_back(nids.size());
}

bool logs_categorical_rule(const std::vector<std::string>& change_log) {
  // Only a categorical rule part has the token "k"; level strings are hexadecimal digits.
  for (const std::string& record : change_log) {
    std::istringstream is(record);
    std::string token;
    while (is >> token)
      if (token == "k") return true;
  }
  return false;
}
