// Proposal of decision rules for a leaf about to be split: axis-aligned cutpoints within the
// node's range, or a split of the categorical levels that still reach the node.
#include "rules/rule_proposal.h"

#include <RcppArmadillo.h>

#include <cmath>
#include <set>
#include <vector>

#include "model/r_unwind.h"
#include "rules/graph_partition.h"

namespace {

const int max_cat_attempts = 1000;

tree* node_to_split(tree& t, int nid, const char* who) {
  tree* nx = t.get_ptr(nid);
  if (nx == nullptr) {
    r_console << who << ": no node with id " << nid << " in the tree" << std::endl;
    Rcpp::stop(std::string(who) + ": node to be split is not in the tree!");
  }
  return nx;
}

// Index of a uniform draw among n items.
int draw_index(RNG& gen, int n) { return static_cast<int>(std::floor(gen.uniform(0.0, 1.0) * n)); }

}  // namespace

bool draw_rule(rule_t& rule, tree& t, int& nid, data_info& di, tree_prior_info& tree_pi, RNG& gen) {
  rule = rule_t();
  const double u = gen.uniform(0.0, 1.0);
  if (*tree_pi.prob_cat > u) return draw_cat_rule(rule, t, nid, di, tree_pi, gen);
  draw_cont_rule(rule, t, nid, di, tree_pi, gen);
  return true;
}

void draw_cont_rule(rule_t& rule, tree& t, int& nid, data_info& di, tree_prior_info& tree_pi,
                    RNG& gen) {
  rule.is_cat = false;
  rule.phi.clear();
  tree* nx = node_to_split(t, nid, "[draw_cont_rule]");
  // Without continuous predictors the flag and cutpoint lookups below would read past their ends.
  if (di.p_cont < 1) Rcpp::stop("[draw_cont_rule]: no continuous predictors to split on!");

  int v = draw_index(gen, di.p_cont);
  rule.phi[v] = 1.0;

  if (tree_pi.unif_cuts[v] != 0) {
    double lo = -1.0;
    double hi = 1.0;
    nx->get_rg_aa(v, lo, hi);
    rule.c = gen.uniform(lo, hi);
    return;
  }

  const std::set<double>& cuts = tree_pi.cutpoints->at(v);
  if (cuts.empty()) {
    Rcpp::stop("[draw_cont_rule]: no cutpoints for a predictor without uniform cutpoints!");
  }
  double lo = *cuts.begin();
  double hi = *cuts.rbegin();
  nx->get_rg_aa(v, lo, hi);
  if (lo >= hi) {
    lo = *cuts.begin();
    hi = *cuts.rbegin();
  }
  const int lo_count = static_cast<int>(cuts.count(lo));
  const int hi_count = static_cast<int>(cuts.count(hi));
  if (lo_count == 0 || hi_count == 0) {
    r_console << "[draw_rule]: attempting to select a cutpoint from given set" << std::endl;
    r_console << "  lower bound is: " << lo << " count in set is " << lo_count << std::endl;
    r_console << "  upper bound is: " << hi << " count in set is " << hi_count << std::endl;
    Rcpp::stop("we should never have a c that is outside the pre-defined set of cutpoints!");
  }

  // Cutpoints strictly inside the node's range; the whole set when none is (a range that is a
  // single cell of the set).
  std::vector<double> cand;
  if (lo < hi) cand.assign(cuts.upper_bound(lo), cuts.lower_bound(hi));
  if (cand.empty()) cand.assign(cuts.begin(), cuts.end());
  rule.c = cand[draw_index(gen, static_cast<int>(cand.size()))];
}

bool draw_cat_rule(rule_t& rule, tree& t, int& nid, data_info& di, tree_prior_info& tree_pi,
                   RNG& gen) {
  rule.is_cat = true;
  // Without categorical predictors the flag lookup below would read past its end.
  if (di.p_cat < 1) Rcpp::stop("[draw_cat_rule]: no categorical predictors to split on!");
  rule.v_cat = draw_index(gen, di.p_cat);
  tree* nx = node_to_split(t, nid, "[draw_cat_rule]");

  const std::set<int>& levels = tree_pi.cat_levels->at(rule.v_cat);
  // A predictor with one level (constant in a fold of the data, say) has no split at all.
  if (levels.size() < 2) return false;
  std::set<int> avail = levels;
  nx->get_rg_cat(rule.v_cat, avail);
  // A single remaining level cannot be split; fall back to all levels.
  if (avail.size() < 2) avail = levels;

  rule.l_vals.clear();
  rule.r_vals.clear();

  if (tree_pi.graph_split[rule.v_cat] == 1 && !tree_pi.edges->at(rule.v_cat).empty()) {
    graph_partition(rule.l_vals, rule.r_vals, tree_pi.edges->at(rule.v_cat), avail,
                    tree_pi.graph_cut_type, gen);
    if (rule.l_vals.empty() || rule.r_vals.empty()) {
      Rcpp::stop("[draw_cat_rule]: proposed an invalid categorical rule!");
    }
    return true;
  }

  for (int attempt = 0; attempt < max_cat_attempts; ++attempt) {
    rule.l_vals.clear();
    rule.r_vals.clear();
    for (int level : avail) {
      if (gen.uniform(0.0, 1.0) <= 0.5) {
        rule.l_vals.insert(level);
      } else {
        rule.r_vals.insert(level);
      }
    }
    if (!rule.l_vals.empty() && !rule.r_vals.empty()) return true;
  }
  Rcpp::stop("[draw_cat_rule]: failed to generate valid categorical split in 1000 attempts");
}
