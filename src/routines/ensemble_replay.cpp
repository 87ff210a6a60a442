// Draw-by-draw replay of a fit's saved trees, with the checks that keep a corrupted or
// mismatched saved object from reading outside the inputs.
#include "routines/ensemble_replay.h"

#include "model/fit_log_list.h"
#include "model/fit_log_replay.h"
#include "model/parsing.h"
#include "model/r_unwind.h"

data_info reader_inputs(Rcpp::NumericMatrix& X_cont, Rcpp::IntegerMatrix& X_cat,
                        Rcpp::NumericMatrix& Z_mat) {
  data_info di;
  di.n = di.p_cont = di.p_cat = di.p_smooth = 0;
  parse_training_data(di.n, di.p_cont, di.p_cat, di.p_smooth, X_cont, X_cat, Z_mat);
  di.p = di.p_cont + di.p_cat;
  di.x_cont = di.p_cont > 0 ? X_cont.begin() : nullptr;
  di.x_cat = di.p_cat > 0 ? X_cat.begin() : nullptr;
  di.z = di.p_smooth > 0 ? Z_mat.begin() : nullptr;
  di.residuals = nullptr;
  return di;
}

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
    Rcpp::List tree_list = fit_list[m];  // as.list for an element that is not a list
    parse_fit_list(change_log_[m], phi_log_[m], w_log_[m], b_log_[m], beta_log_[m],
                   activation_option_, intercept_option_, tree_list);
  }

  nd_ = static_cast<int>(beta_log_[0].size());
  for (R_xlen_t m = 1; m < M; ++m) {
    if (beta_log_[m].size() < beta_log_[0].size())
      Rcpp::stop("[%s]: tree %d of fit_list logs %d draws but the first tree logs %d.", caller_,
                 static_cast<int>(m + 1), static_cast<int>(beta_log_[m].size()), nd_);
  }

  trees_ = std::vector<tree>(M);
  pos_.assign(M, 0);
}

void ensemble_replay::print_header(const data_info& di) const {
  r_console << "nd = " << nd_ << " M = " << M() << " n = " << di.n << " p_cont = " << di.p_cont
            << " p_cat = " << di.p_cat << " p_smooth = " << di.p_smooth << std::endl;
}

void ensemble_replay::advance(int iter, const data_info& di) {
  for (int m = 0; m < M(); ++m) {
    const int pos_before = pos_[m];
    read_fit_logs(trees_[m], pos_[m], iter, change_log_[m], phi_log_[m], w_log_[m], b_log_[m],
                  beta_log_[m], activation_option_, intercept_option_, conv_);
    // Only an applied record changes the rules; routing trusts them to index the inputs.
    if (pos_[m] != pos_before) check_rules(m, iter, di);
  }
}

void ensemble_replay::check_rules(int m, int iter, const data_info& di) const {
  std::vector<const tree*> nodes;
  trees_[m].get_nodes(nodes);
  for (const tree* node : nodes) {
    if (!node->left) continue;
    const rule_t& rule = node->rule;
    if (rule.is_cat) {
      if (rule.v_cat < 0 || rule.v_cat >= di.p_cat)
        Rcpp::stop(
            "[%s]: tree %d splits on categorical predictor %d at draw %d but the inputs have %d "
            "categorical rows.",
            caller_, m + 1, rule.v_cat + 1LL, iter + 1, di.p_cat);
    } else {
      for (const auto& term : rule.phi) {
        if (term.first < 0 || term.first >= di.p_cont)
          Rcpp::stop(
              "[%s]: tree %d splits on continuous predictor %d at draw %d but the inputs have %d "
              "continuous rows.",
              caller_, m + 1, term.first + 1LL, iter + 1, di.p_cont);
      }
    }
  }
}
