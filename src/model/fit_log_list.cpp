// Fit logs to and from R lists; every number is copied once, nothing is shared with R.
#include "model/fit_log_list.h"

#include <algorithm>

namespace {

Rcpp::NumericMatrix column_matrix(const arma::vec& v) {
  Rcpp::NumericMatrix m(static_cast<int>(v.n_elem), 1);
  std::copy(v.begin(), v.end(), m.begin());
  return m;
}

}  // namespace

Rcpp::List parse_fit_logs(const std::vector<std::string>& change_log,
                          const std::vector<std::map<int, double>>& phi_log,
                          const std::vector<arma::mat>& w_log, const std::vector<arma::vec>& b_log,
                          const std::vector<std::map<int, arma::vec>>& beta_log,
                          tree_prior_info& tree_pi, data_info& /*di*/) {
  Rcpp::CharacterVector change_r(change_log.size());
  for (size_t i = 0; i < change_log.size(); ++i) change_r[i] = change_log[i];

  Rcpp::List phi_r(phi_log.size());
  for (size_t i = 0; i < phi_log.size(); ++i) {
    Rcpp::NumericMatrix m(static_cast<int>(phi_log[i].size()), 2);
    int r = 0;
    for (const auto& entry : phi_log[i]) {
      m(r, 0) = static_cast<double>(entry.first);
      m(r, 1) = entry.second;
      ++r;
    }
    phi_r[i] = m;
  }

  Rcpp::List w_r(w_log.size());
  for (size_t i = 0; i < w_log.size(); ++i) {
    Rcpp::NumericMatrix m(static_cast<int>(w_log[i].n_rows), static_cast<int>(w_log[i].n_cols));
    std::copy(w_log[i].begin(), w_log[i].end(), m.begin());
    w_r[i] = m;
  }

  Rcpp::List b_r(b_log.size());
  for (size_t i = 0; i < b_log.size(); ++i) b_r[i] = column_matrix(b_log[i]);

  Rcpp::List beta_r(beta_log.size());
  for (size_t i = 0; i < beta_log.size(); ++i) {
    Rcpp::List leaves(beta_log[i].size());
    Rcpp::CharacterVector names(beta_log[i].size());
    int k = 0;
    for (const auto& entry : beta_log[i]) {
      leaves[k] = column_matrix(entry.second);
      names[k] = std::to_string(entry.first);
      ++k;
    }
    leaves.attr("names") = names;
    beta_r[i] = leaves;
  }

  Rcpp::List out;
  out.push_back(change_r, "change_log");
  out.push_back(phi_r, "phi_log");
  out.push_back(w_r, "w_log");
  out.push_back(b_r, "b_log");
  out.push_back(beta_r, "beta_log");
  out.push_back(Rcpp::IntegerVector::create(*tree_pi.activation_option), "activation_option");
  out.push_back(Rcpp::IntegerVector::create(tree_pi.intercept_option), "intercept_option");
  return out;
}

void parse_fit_list(std::vector<std::string>& change_log,
                    std::vector<std::map<int, double>>& phi_log, std::vector<arma::mat>& w_log,
                    std::vector<arma::vec>& b_log, std::vector<std::map<int, arma::vec>>& beta_log,
                    int& activation_option, int& intercept_option, Rcpp::List& fit_list) {
  // Every key is looked up before anything is converted, so a missing one is named first.
  SEXP change_s = fit_list["change_log"];
  SEXP phi_s = fit_list["phi_log"];
  SEXP w_s = fit_list["w_log"];
  SEXP b_s = fit_list["b_log"];
  SEXP beta_s = fit_list["beta_log"];
  SEXP act_s = fit_list["activation_option"];
  SEXP int_s = fit_list["intercept_option"];

  Rcpp::CharacterVector change_r(change_s);
  Rcpp::List phi_r(phi_s);
  Rcpp::List w_r(w_s);
  Rcpp::List b_r(b_s);
  Rcpp::List beta_r(beta_s);
  activation_option = Rcpp::as<int>(act_s);
  intercept_option = Rcpp::as<int>(int_s);

  for (R_xlen_t i = 0; i < change_r.size(); ++i) {
    change_log.push_back(Rcpp::as<std::string>(change_r[i]));
  }

  for (R_xlen_t i = 0; i < phi_r.size(); ++i) {
    Rcpp::NumericMatrix m(Rcpp::as<Rcpp::NumericMatrix>(phi_r[i]));
    // Column 2 holds the weights; reading it from a narrower matrix would run past its data.
    if (m.ncol() < 2) {
      Rcpp::stop(
          "[parse_fit_list]: phi_log[[%d]] must have 2 columns (predictor index, "
          "weight) but has %d.",
          static_cast<int>(i + 1), m.ncol());
    }
    std::map<int, double> phi;
    for (int r = 0; r < m.nrow(); ++r) phi.insert({static_cast<int>(m(r, 0)), m(r, 1)});
    phi_log.push_back(phi);
  }

  for (R_xlen_t i = 0; i < w_r.size(); ++i) {
    Rcpp::NumericMatrix m(Rcpp::as<Rcpp::NumericMatrix>(w_r[i]));
    w_log.push_back(arma::mat(m.begin(), m.nrow(), m.ncol()));
  }

  for (R_xlen_t i = 0; i < b_r.size(); ++i) {
    Rcpp::NumericVector v(Rcpp::as<Rcpp::NumericVector>(b_r[i]));
    b_log.push_back(arma::vec(v.begin(), v.size()));
  }

  for (R_xlen_t i = 0; i < beta_r.size(); ++i) {
    Rcpp::List leaves(Rcpp::as<Rcpp::List>(beta_r[i]));
    Rcpp::CharacterVector names(Rcpp::RObject(leaves.attr("names")));
    std::map<int, arma::vec> betas;
    for (R_xlen_t k = 0; k < names.size(); ++k) {
      int nid = std::stoi(Rcpp::as<std::string>(names[k]));
      // Of two entries with one key the first wins, which is also the first element bearing
      // that name.
      if (betas.count(nid) > 0) continue;
      Rcpp::NumericVector v(Rcpp::as<Rcpp::NumericVector>(leaves[k]));
      betas[nid] = arma::vec(v.begin(), v.size());
    }
    beta_log.push_back(betas);
  }
}
