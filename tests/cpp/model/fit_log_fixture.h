// The worked example of the fit-log format: a tree logged at stamps 0 to 4, with a snapshot
// of the written tree at every draw so that replay can be compared with it.
#pragma once

#include <RcppArmadillo.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "model/fit_log_replay.h"
#include "model/fit_log_writer.h"
#include "model/records.h"
#include "model/tree.h"

// The writer's beta_log, maps of node ids to coefficients per draw, as the readers take it.
inline beta_table table_of(const std::vector<std::map<int, arma::vec>>& log) {
  beta_table table;
  std::vector<int> order, nid;
  std::vector<const double*> first;
  std::vector<std::size_t> count;
  for (const auto& betas : log) {
    order.clear();
    nid.clear();
    first.clear();
    count.clear();
    for (const auto& entry : betas) {
      order.push_back(static_cast<int>(nid.size()));
      nid.push_back(entry.first);
      first.push_back(entry.second.memptr());
      count.push_back(entry.second.n_elem);
    }
    table.add_draw(order, nid, first, count);
  }
  return table;
}

// And back, for comparing a read table with the log that was written.
inline std::vector<std::map<int, arma::vec>> maps_of(const beta_table& table) {
  std::vector<std::map<int, arma::vec>> log(table.size());
  for (std::size_t i = 0; i < table.size(); ++i)
    for (std::size_t e = table.draw_begin[i]; e < table.draw_begin[i + 1]; ++e)
      log[i][table.nids[e]] = arma::vec(table.values.data() + table.value_begin[e],
                                        table.value_begin[e + 1] - table.value_begin[e]);
  return log;
}

struct fit_logs {
  std::vector<std::string> change_log;
  std::vector<std::map<int, double>> phi_log;
  std::vector<arma::mat> w_log;
  std::vector<arma::vec> b_log;
  std::vector<std::map<int, arma::vec>> beta_log;
};

// Structure, rules and leaf numbers of a tree, doubles in hexadecimal so that equal text means
// equal bits. Internal nodes' leaf models are never evaluated and are left out.
inline std::string describe(const tree& t) {
  std::vector<const tree*> nodes;
  t.get_nodes(nodes);
  std::ostringstream os;
  os << std::hexfloat;
  for (const tree* n : nodes) {
    os << n->get_nid() << ":";
    if (n->left) {
      const rule_t& r = n->rule;
      if (r.is_cat) {
        os << " k " << r.v_cat << " L";
        for (int l : r.l_vals) os << " " << l;
        os << " R";
        for (int l : r.r_vals) os << " " << l;
      } else {
        os << " c " << r.c << " phi";
        for (const auto& e : r.phi) os << " " << e.first << "=" << e.second;
      }
    } else {
      const leaf_ft& f = n->leaf;
      os << " w " << f.w.n_rows << "x" << f.w.n_cols;
      for (double v : f.w) os << " " << v;
      os << " b";
      for (double v : f.b) os << " " << v;
      os << " beta";
      for (double v : f.beta) os << " " << v;
      os << " opt " << f.activation_option << "/" << f.intercept_option;
    }
    os << "\n";
  }
  return os.str();
}

// Distinct, awkward numbers per leaf: 1 x 2 w, 2 b, 2 beta.
inline void fill_leaf(tree* node, double seed) {
  node->leaf.w = arma::mat({{seed / 3.0, -seed / 7.0}});
  node->leaf.b = arma::vec({seed * 0.1, -seed});
  node->leaf.beta = arma::vec({seed / 9.0, seed + 0.5});
  node->leaf.activation_option = 1;
  node->leaf.intercept_option = 0;
}

inline void new_betas(tree& t, double shift) {
  std::vector<tree*> bots;
  t.get_bots(bots);
  for (tree* b : bots) b->leaf.beta += shift;
}

// Splits the root on continuous predictor 0 at c, with filled leaves 2 and 3.
inline void split_root(tree& t, double c) {
  rule_t rule;
  rule.phi = {{0, 1.0}};
  rule.c = c;
  t.birth(1, rule);
  fill_leaf(t.get_ptr(2), 2);
  fill_leaf(t.get_ptr(3), 3);
}

// One tree's logs with what the writer needs beside them; keeps a snapshot of the tree at
// every call.
struct log_writer {
  std::vector<int> K;
  tree_prior_info tree_pi;
  set_str_conversion conv;
  fit_logs logs;
  std::vector<std::string> snapshots;

  explicit log_writer(std::vector<int> levels = {}) : K(std::move(levels)) { tree_pi.K = &K; }

  void write(tree& t, int nid, int stamp, int change_type, int accepted) {
    write_fit_logs(logs.change_log, logs.phi_log, logs.w_log, logs.b_log, logs.beta_log, tree_pi, t,
                   nid, stamp, change_type, accepted, conv);
    snapshots.push_back(describe(t));
  }
};

// The tree logged first: the root splits on continuous predictor 0 at 0.25, node 3 on
// categorical predictor 1 (levels 0, 2, 5 left, 1, 3, 4 right), leaves 2, 6 and 7.
inline void first_tree(tree& t) {
  rule_t root;
  root.phi = {{0, 1.0}};
  root.c = 0.25;
  t.birth(1, root);
  rule_t cat;
  cat.is_cat = true;
  cat.v_cat = 1;
  cat.l_vals = {0, 2, 5};
  cat.r_vals = {1, 3, 4};
  t.birth(3, cat);
  for (int id : {2, 6, 7}) fill_leaf(t.get_ptr(id), id);
}

struct worked_example {
  log_writer writer{{4, 6}};
  tree t;
  fit_logs& logs = writer.logs;
  std::vector<std::string>& snapshots = writer.snapshots;

  void write(int nid, int stamp, int change_type, int accepted) {
    writer.write(t, nid, stamp, change_type, accepted);
  }

  worked_example() {
    first_tree(t);
    write(0, 0, 0, 0);

    rule_t grow;
    grow.phi = {{1, 1.0}};
    grow.c = 0.1;
    t.birth(2, grow);
    fill_leaf(t.get_ptr(4), 4);
    fill_leaf(t.get_ptr(5), 5);
    new_betas(t, 0.125);
    write(2, 1, 1, 1);

    new_betas(t, 0.25);
    write(4, 2, 2, 0);  // a rejected prune

    t.death(3);
    fill_leaf(t.get_ptr(3), 3);
    new_betas(t, 0.5);
    write(3, 3, 2, 1);

    fill_leaf(t.get_ptr(4), 40);
    fill_leaf(t.get_ptr(5), 50);
    fill_leaf(t.get_ptr(3), 30);
    write(0, 4, 3, 1);
  }
};
