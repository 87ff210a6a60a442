// The fit-log writer: text records of a tree's structure and changes, numbers in side logs.
#include "model/fit_log_writer.h"

#include <sstream>

#include "model/r_unwind.h"

namespace {

// Looks up the node that a grow or prune record names; on a miss it prints the id and stops, so no
// record is written that points at a node this tree lacks.
tree* logged_node(tree& t, int nid) {
  tree* node = t.get_ptr(nid);
  if (node == nullptr) {
    r_console << "could not find node id " << nid << " on this tree." << std::endl;
    Rcpp::stop("[write_tree_log]: node id not found.");
  }
  return node;
}

}  // namespace

void write_fit_logs(std::vector<std::string>& change_log,
                    std::vector<std::map<int, double>>& phi_log, std::vector<arma::mat>& w_log,
                    std::vector<arma::vec>& b_log, std::vector<std::map<int, arma::vec>>& beta_log,
                    tree_prior_info& tree_pi, tree& t, int& nid, int& iter, int& change_type,
                    int& accepted, set_str_conversion& set_str) {
  // Coefficients change at every draw, so they are logged whether or not the move was accepted.
  std::vector<tree*> bots;
  // The leaves are gathered once per draw. They supply both this draw's beta_log entry and, for a
  // change record, the leaf lines, so both follow get_bots order.
  t.get_bots(bots);
  std::map<int, arma::vec> betas;
  // Keyed by node id, so the map holds the draw's coefficients in ascending node id whatever order
  // get_bots returns.
  for (tree* bot : bots) betas[bot->get_nid()] = bot->leaf.beta;
  beta_log.push_back(betas);

  std::ostringstream os;
  os.precision(32);
  os << iter << " ";

  if (iter == 0) {
    std::vector<const tree*> nodes;
    // Each node gets its id, then either "l" and a leaf index (no left child) or its rule part.
    // Every leaf and continuous rule pushes one numeric entry in the order written.
    t.get_nodes(nodes);
    for (const tree* node : nodes) {
      os << node->get_nid() << " ";
      if (node->left == nullptr) {
        os << "l ";
        write_leaf(os, w_log, b_log, node->leaf);
      } else {
        write_rule(os, phi_log, tree_pi, node->rule, set_str);
      }
    }
    change_log.push_back(os.str());
    return;
  }
  // At later draws a rejected move writes no record, though beta_log already gained an entry.
  // beta_log therefore grows every draw, while change_log grows only on dumps and accepted moves.
  if (accepted != 1) return;

  switch (change_type) {
    case 1: {
      // The node is now internal: its rule is written first, then its new left and right leaves,
      // which take two consecutive w_log/b_log indices.
      os << nid << " g ";
      tree* node = logged_node(t, nid);
      if (node->left == nullptr) {
        Rcpp::stop("[write_tree_log]: grow record for a node without children.");
      }
      write_rule(os, phi_log, tree_pi, node->rule, set_str);
      write_leaf(os, w_log, b_log, node->left->leaf);
      write_leaf(os, w_log, b_log, node->right->leaf);
      break;
    }
    case 2: {
      os << nid << " p \n";
      write_leaf(os, w_log, b_log, logged_node(t, nid)->leaf);
      break;
    }
    case 3: {
      // For example, 3 leaves give "stamp 3 c" followed by three "nid index" lines and three new
      // w_log/b_log entries.
      os << bots.size() << " c \n";
      for (tree* bot : bots) {
        os << bot->get_nid() << " ";
        write_leaf(os, w_log, b_log, bot->leaf);
      }
      break;
    }
    default:
      r_console << "Change type " << change_type << " was passed but does not exist." << std::endl;
      Rcpp::stop("[write_tree_log]: invalid change type.");
  }
  change_log.push_back(os.str());
}

void write_rule(std::ostream& os, std::vector<std::map<int, double>>& phi_log,
                tree_prior_info& tree_pi, const rule_t& rule, set_str_conversion& set_str) {
  if (rule.is_cat) {
    int K = tree_pi.K->at(rule.v_cat);
    os << "k " << rule.v_cat << " " << K << " "
       << set_to_hex(set_str.str_to_hex_lookup, K, rule.l_vals) << " "
       << set_to_hex(set_str.str_to_hex_lookup, K, rule.r_vals) << " \n";
  } else {
    // The rule's phi is pushed before the line is written, so size() - 1 is its own index; the
    // first continuous rule logged gets 0.
    phi_log.push_back(rule.phi);
    os << "c " << rule.c << " " << phi_log.size() - 1 << " \n";
  }
}

void write_leaf(std::ostream& os, std::vector<arma::mat>& w_log, std::vector<arma::vec>& b_log,
                const leaf_ft& leaf) {
  w_log.push_back(leaf.w);
  b_log.push_back(leaf.b);
  // Leaf indexes address w_log and b_log together, so the two logs must grow in step.
  if (w_log.size() != b_log.size()) {
    r_console << "w_log has size " << w_log.size() << " but b_log has size " << b_log.size() << "."
              << std::endl;
    Rcpp::stop("[write_leaf]: w_log and b_log must be the same size!");
  }
  os << b_log.size() - 1 << " \n";
}
