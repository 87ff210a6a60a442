// Draw-by-draw replay of a fit's saved trees, with the checks that keep a corrupted or
// mismatched saved object from reading outside the inputs or giving silent wrong values.
#include "routines/ensemble_replay.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>

#include "model/fit_log_list.h"
#include "model/parsing.h"
#include "model/r_unwind.h"
#include "leaves/leaf_cache.h"
#include "parallel/parallel_blocks.h"

namespace {

double* cont_of(const data_info& di, int j) {
  return di.x_cont ? di.x_cont + static_cast<std::size_t>(j) * di.p_cont : nullptr;
}
int* cat_of(const data_info& di, int j) {
  return di.x_cat ? di.x_cat + static_cast<std::size_t>(j) * di.p_cat : nullptr;
}

// Whether an applied record is a change record, which gives the leaves new bases and leaves
// the rules as they were: its stamp is not 0 and its third token is the letter c.
bool is_change_record(const std::string& record) {
  std::istringstream is(record);
  long long stamp = 0, count = 0;
  char type = 0;
  return static_cast<bool>(is >> stamp >> count >> type) && stamp != 0 && type == 'c';
}

// Routing an observation through a tree costs about as much as evaluating two basis columns
// (a few tests down its depth), in the units of min_parallel_blocks.
constexpr double kRouteWork = 2.0;

// Trees per replay block, and the blocks from which a draw's replay is shared out: a tree's
// record takes a few microseconds, and waking the threads tens.
constexpr int kReplayTrees = 8;
constexpr long kMinParallelReplay = 8;

}  // namespace

ensemble_replay::ensemble_replay(Rcpp::List& fit_list, const std::string& caller)
    : caller_(caller) {
  const R_xlen_t M = fit_list.size();
  if (M == 0) Rcpp::stop("[%s]: fit_list holds no trees.", caller_);
  if (M > INT_MAX) Rcpp::stop("[%s]: fit_list holds too many trees.", caller_);
  change_log_.resize(M);
  phi_log_.resize(M);
  w_log_.resize(M);
  b_log_.resize(M);
  beta_log_.resize(M);
  for (R_xlen_t m = 0; m < M; ++m) {
    try {
      Rcpp::List tree_list = fit_list[m];  // as.list for an element that is not a list
      parse_fit_list(change_log_[m], phi_log_[m], w_log_[m], b_log_[m], beta_log_[m],
                     activation_option_, intercept_option_, tree_list);
    } catch (const std::exception& e) {
      Rcpp::stop("[%s]: tree %d of fit_list: %s", caller_, static_cast<int>(m + 1), e.what());
    }
  }

  nd_ = static_cast<int>(beta_log_[0].size());
  for (R_xlen_t m = 1; m < M; ++m) {
    if (beta_log_[m].size() != beta_log_[0].size())
      Rcpp::stop("[%s]: tree %d of fit_list logs %d draws but the first tree logs %d.", caller_,
                 static_cast<int>(m + 1), static_cast<int>(beta_log_[m].size()), nd_);
  }

  // Every leaf of a fit projects the same smooth inputs.
  for (R_xlen_t m = 0; m < M; ++m) {
    for (size_t k = 0; k < w_log_[m].size(); ++k) {
      const int rows = static_cast<int>(w_log_[m][k].n_rows);
      if (p_smooth_ < 0) p_smooth_ = rows;
      if (rows != p_smooth_)
        Rcpp::stop(
            "[%s]: tree %d of fit_list: w_log[[%d]] has %d rows (smooth inputs) but the first "
            "w of the fit has %d.",
            caller_, static_cast<int>(m + 1), static_cast<int>(k + 1), rows, p_smooth_);
    }
  }

  trees_ = std::vector<tree>(M);
  cursors_.assign(M, fit_log_cursor());
}

data_info& ensemble_replay::read_inputs(Rcpp::NumericMatrix& X_cont, Rcpp::IntegerMatrix& X_cat,
                                        Rcpp::NumericMatrix& Z_mat, reader_use use) {
  bool splits_cont = false, splits_cat = false;
  for (int m = 0; m < M(); ++m) {
    // Every continuous rule part adds a phi_log entry, and replay uses them all.
    splits_cont = splits_cont || !phi_log_[m].empty();
    splits_cat = splits_cat || logs_categorical_rule(change_log_[m]);
  }
  // Only where every other input holds one observation too can a 1 x 1 matrix be one; elsewhere
  // it stays the placeholder, and the rules' checks say what is missing.
  const auto one_column = [](R_xlen_t size, int ncol) { return size == 1 || ncol == 1; };
  const bool single = one_column(X_cont.size(), X_cont.ncol()) &&
                      one_column(X_cat.size(), X_cat.ncol()) &&
                      (Z_mat.size() < 2 || Z_mat.ncol() == 1);
  const bool cont_is_one = single && X_cont.size() == 1 && splits_cont;
  const bool cat_is_one = single && X_cat.size() == 1 && splits_cat;

  di_ = data_info{};
  if (cont_is_one || cat_is_one) {
    di_.n = 1;
    di_.p_cont = cont_is_one || X_cont.size() != 1 ? X_cont.nrow() : 0;
    di_.p_cat = cat_is_one || X_cat.size() != 1 ? X_cat.nrow() : 0;
    di_.p_smooth = Z_mat.size() < 2 ? 0 : Z_mat.nrow();
  } else {
    parse_training_data(di_.n, di_.p_cont, di_.p_cat, di_.p_smooth, X_cont, X_cat, Z_mat);
  }

  const bool evaluates_z =
      use == reader_use::evaluate_all && activation_option_ != 8 && p_smooth_ > 0;
  if (Z_mat.size() == 1 && evaluates_z && di_.n == 1) di_.p_smooth = 1;
  if (di_.p_smooth > 0 && p_smooth_ >= 0 && di_.p_smooth != p_smooth_)
    Rcpp::stop("[%s]: Z_mat holds %d smooth inputs (rows) but the fit's trees use %d.", caller_,
               di_.p_smooth, p_smooth_);
  if (di_.p_smooth == 0 && evaluates_z)
    Rcpp::stop("[%s]: Z_mat is absent but the fit's trees use %d smooth inputs.", caller_,
               p_smooth_);

  di_.p = di_.p_cont + di_.p_cat;
  di_.x_cont = di_.p_cont > 0 ? X_cont.begin() : nullptr;
  di_.x_cat = di_.p_cat > 0 ? X_cat.begin() : nullptr;
  di_.z = di_.p_smooth > 0 ? Z_mat.begin() : nullptr;
  di_.residuals = nullptr;

  // NaN or Inf would pass through every leaf into the prediction unnoticed.
  if (evaluates_z) {
    for (int j = 0; j < di_.n; ++j)
      for (int r = 0; r < di_.p_smooth; ++r) {
        const double z = di_.z[static_cast<std::size_t>(j) * di_.p_smooth + r];
        if (ISNAN(z))
          Rcpp::stop("[%s]: Z_mat has NA/NaN for smooth input %d of observation %d.", caller_,
                     r + 1, j + 1);
        if (!std::isfinite(z))
          Rcpp::stop("[%s]: Z_mat has %s for smooth input %d of observation %d; smooth inputs "
                     "must be finite numbers.",
                     caller_, value_text(z), r + 1, j + 1);
      }
  }
  n_routed_ = use == reader_use::evaluate_all ? di_.n : std::min(di_.n, 1);
  // Prediction keeps the basis rows of leaves between draws within the leaves' budget.
  blocks_ =
      make_obs_blocks(n_routed_, M(), use == reader_use::evaluate_all ? basis_cache_budget() : 0);
  return di_;
}

void ensemble_replay::print_header() const {
  r_console << "nd = " << nd_ << " M = " << M() << " n = " << di_.n << " p_cont = " << di_.p_cont
            << " p_cat = " << di_.p_cat << " p_smooth = " << di_.p_smooth << std::endl;
}

void ensemble_replay::advance(int iter) {
  const int n_trees = M();
  outcome_.assign(n_trees, outcome::same);
  fault_.resize(n_trees);
  // Trees replay independently, a block of them at a time on whichever thread takes it.
  const long n_blocks = (n_trees + kReplayTrees - 1) / kReplayTrees;
  for_blocks(n_blocks, kMinParallelReplay, [&](long b) {
    quiet_replay quiet;
    const int end = std::min<int>(n_trees, static_cast<int>((b + 1) * kReplayTrees));
    for (int m = static_cast<int>(b * kReplayTrees); m < end; ++m) replay_tree(m, iter);
  });

  // The first fault of a log or a rule is raised after the trees before it are routed, so that
  // a tree that cannot place an observation is reported first, as when each tree is routed
  // before the next one is read.
  changed_.assign(n_trees, 0);
  reroute_.clear();
  int first_fault = n_trees;
  for (int m = 0; m < n_trees; ++m) {
    const outcome o = outcome_[m];
    if (o == outcome::log_fault || o == outcome::rule_fault) {
      first_fault = m;
      break;
    }
    changed_[m] = o != outcome::same;
    if (o == outcome::new_rules) reroute_.push_back(m);
  }
  route_changed(iter);
  if (first_fault == n_trees) return;
  if (outcome_[first_fault] == outcome::rule_fault) Rcpp::stop(fault_[first_fault]);
  stop_replay_fault(first_fault, iter);
}

void ensemble_replay::replay_draw(tree& t, fit_log_cursor& cur, int m, int iter) {
  read_fit_logs(t, cur, iter, change_log_[m], phi_log_[m], w_log_[m], b_log_[m], beta_log_[m],
                activation_option_, intercept_option_, conv_);
  if (iter == nd_ - 1)
    finish_fit_logs(cur, iter, change_log_[m], phi_log_[m], w_log_[m], b_log_[m], beta_log_[m]);
}

void ensemble_replay::replay_tree(int m, int iter) {
  fit_log_cursor& cur = cursors_[m];
  const int pos_before = cur.pos;
  try {
    replay_draw(trees_[m], cur, m, iter);
  } catch (const std::exception& e) {
    outcome_[m] = outcome::log_fault;
    fault_[m] = e.what();
    return;
  } catch (...) {
    outcome_[m] = outcome::log_fault;
    fault_[m] = "the log could not be replayed.";
    return;
  }
  // Only an applied record changes the tree, and only one that changes its rules moves the
  // observations; otherwise the routes stand.
  if (cur.pos == pos_before) return;
  if (iter > 0 && is_change_record(change_log_[m][pos_before])) {
    outcome_[m] = outcome::new_leaves;
    return;
  }
  std::string fault = rule_fault(m, iter);
  if (fault.empty()) {
    outcome_[m] = outcome::new_rules;
  } else {
    outcome_[m] = outcome::rule_fault;
    fault_[m] = std::move(fault);
  }
}

void ensemble_replay::stop_replay_fault(int m, int iter) {
  tree t;
  fit_log_cursor cur;
  for (int i = 0; i <= iter; ++i) {
    try {
      replay_draw(t, cur, m, i);
    } catch (const std::exception& e) {
      Rcpp::stop(tfm::format("[%s]: tree %d, draw %d: %s", caller_, m + 1, i + 1, e.what()));
    }
  }
  Rcpp::stop(tfm::format("[%s]: tree %d, draw %d: %s", caller_, m + 1, iter + 1, fault_[m]));
}

const tree* ensemble_replay::first_leaf(int m) const {
  if (blocks_.empty()) return nullptr;
  const tree_routes& routes = blocks_[0].trees.at(m);
  for (std::size_t l = 0; l < routes.leaves.size(); ++l)
    if (routes.shares[l].count > 0 && routes.obs(l)[0] == 0) return routes.leaves[l];
  return nullptr;
}

std::string ensemble_replay::rule_fault(int m, int iter) const {
  thread_local std::vector<const tree*> nodes;  // kept: replay runs this for every tree and draw
  nodes.clear();
  trees_[m].get_nodes(nodes);
  for (const tree* node : nodes) {
    if (!node->left) continue;
    const rule_t& rule = node->rule;
    if (rule.is_cat) {
      if (rule.v_cat < 0 || rule.v_cat >= di_.p_cat)
        return tfm::format(
            "[%s]: tree %d splits on categorical predictor %d at draw %d but the inputs have %d "
            "categorical rows.",
            caller_, m + 1, rule.v_cat + 1LL, iter + 1, di_.p_cat);
    } else {
      for (const auto& term : rule.phi) {
        if (term.first < 0 || term.first >= di_.p_cont)
          return tfm::format(
              "[%s]: tree %d splits on continuous predictor %d at draw %d but the inputs have %d "
              "continuous rows.",
              caller_, m + 1, term.first + 1LL, iter + 1, di_.p_cont);
      }
    }
  }
  return std::string();
}

double ensemble_replay::route_work() const {
  return kRouteWork * static_cast<double>(n_routed_) * static_cast<double>(reroute_.size());
}

void ensemble_replay::route_changed(int iter) {
  if (reroute_.empty()) return;
  // One pass routes every changed tree through every block, a block's trees in their order;
  // routing then fails only on values the rules cannot place.
  const int none = static_cast<int>(reroute_.size());
  unplaced_.assign(blocks_.size(), none);
  for_blocks(static_cast<long>(blocks_.size()), min_parallel_blocks(route_work()), [&](long b) {
    obs_block& blk = blocks_[b];
    for (int r = 0; r < none; ++r) {
      const int m = reroute_[r];
      if (!route_block(blk, m, trees_[m], di_, blk.scratch)) {
        unplaced_[b] = r;
        return;
      }
    }
  });
  const int first = *std::min_element(unplaced_.begin(), unplaced_.end());
  if (first == none) return;
  // Say which observation comes first that a rule of the first such tree cannot place, and why.
  const int m = reroute_[first];
  for (int j = 0; j < n_routed_; ++j) {
    route_fault fault;
    const tree* node = trees_[m].route(cont_of(di_, j), cat_of(di_, j), fault);
    if (fault != route_fault::none) stop_unplaced(m, iter, j, *node, fault);
  }
  Rcpp::stop("[%s]: the observations could not be routed through tree %d at draw %d.", caller_,
             m + 1, iter + 1);
}

void ensemble_replay::stop_unplaced(int m, int iter, int j, const tree& node, route_fault fault) {
  const rule_t& rule = node.rule;
  if (fault == route_fault::level_in_neither || fault == route_fault::level_in_both) {
    const int level = cat_of(di_, j)[rule.v_cat];
    if (level == NA_INTEGER)
      Rcpp::stop(
          "[%s]: X_cat has NA for categorical predictor %d of observation %d, which tree %d "
          "splits on at draw %d.",
          caller_, rule.v_cat + 1LL, j + 1, m + 1, iter + 1);
    Rcpp::stop(
        "[%s]: X_cat has level %d for categorical predictor %d of observation %d, which the rule "
        "of tree %d at node %d cannot place at draw %d.",
        caller_, level, rule.v_cat + 1LL, j + 1, m + 1, node.get_nid(), iter + 1);
  }
  if (fault == route_fault::cont_unresolved) {
    const double* x = cont_of(di_, j);
    for (const auto& term : rule.phi)
      if (ISNAN(x[term.first]))
        Rcpp::stop(
            "[%s]: X_cont has NA/NaN for continuous predictor %d of observation %d, which tree "
            "%d splits on at draw %d.",
            caller_, term.first + 1LL, j + 1, m + 1, iter + 1);
    Rcpp::stop(
        "[%s]: the rule of tree %d at node %d gives NaN for observation %d at draw %d "
        "(cutpoint %g).",
        caller_, m + 1, node.get_nid(), j + 1, iter + 1, rule.c);
  }
  Rcpp::stop("[%s]: observation %d reaches no leaf of tree %d at draw %d.", caller_, j + 1, m + 1,
             iter + 1);
}
