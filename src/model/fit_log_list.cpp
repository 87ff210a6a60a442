// Fit logs to and from R lists; every number is copied once, nothing is shared with R.
#include "model/fit_log_list.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

Rcpp::NumericMatrix column_matrix(const arma::vec& v) {
  Rcpp::NumericMatrix m(static_cast<int>(v.n_elem), 1);
  std::copy(v.begin(), v.end(), m.begin());
  return m;
}

// A double from R as the log shows it in a message.
std::string r_number(double v) {
  if (R_IsNA(v)) return "NA";
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  std::ostringstream os;
  os.precision(15);
  os << v;
  return os.str();
}

bool is_int(double v) {
  return std::isfinite(v) && v == std::trunc(v) && v >= INT_MIN && v <= INT_MAX;
}

// The options are ints of the stored format; a saved list may hold them as doubles.
int option_value(SEXP s, const char* name) {
  if (TYPEOF(s) == REALSXP) {
    const double v = Rcpp::as<double>(s);
    if (!is_int(v))
      Rcpp::stop("[parse_fit_list]: %s is %s, which is not an integer.", name, r_number(v));
    return static_cast<int>(v);
  }
  const int v = Rcpp::as<int>(s);
  if (v == NA_INTEGER) Rcpp::stop("[parse_fit_list]: %s is NA.", name);
  return v;
}

// Saved logs hold their matrices as doubles, which are read where R keeps them; anything else
// goes through Rcpp's conversion and its errors.
bool is_double_matrix(SEXP s) { return TYPEOF(s) == REALSXP && Rf_isMatrix(s); }

// beta_log names are node ids in decimal, as the writer gives them.
bool node_id_of(const std::string& name, int& id) {
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const long v = std::strtol(name.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  id = static_cast<int>(v);
  return true;
}

[[noreturn]] void stop_node_id_name(const std::string& name, R_xlen_t draw) {
  Rcpp::stop("[parse_fit_list]: beta_log[[%d]] has the name '%s', which is not a node id.",
             static_cast<long long>(draw + 1), name);
}

// The coefficients of one draw's leaves, read where R holds them when they are plain doubles.
struct leaf_values {
  const double* first;
  std::size_t count;
  Rcpp::RObject converted;  // holds what R had to convert, else nothing
};

leaf_values values_of(SEXP s) {
  if (TYPEOF(s) == REALSXP) return {REAL(s), static_cast<std::size_t>(XLENGTH(s)), {}};
  Rcpp::NumericVector v = Rcpp::as<Rcpp::NumericVector>(s);
  return {v.begin(), static_cast<std::size_t>(v.size()), v};
}

// Appends every draw of beta_r to the table. The names of a draw are sorted once (n log n)
// rather than inserted into a map; the errors are those of reading the leaves in turn: a name
// that is no node id, a node named a second time, values that are no numbers, whichever leaf
// comes first.
void read_beta_log(const Rcpp::List& beta_r, beta_table& table) {
  std::vector<int> nid, order;
  std::vector<leaf_values> values;
  std::vector<const double*> first;
  std::vector<std::size_t> count;
  for (R_xlen_t i = 0; i < beta_r.size(); ++i) {
    SEXP draw = beta_r[i];
    // Only what R has to convert is held; an empty Rcpp vector would be allocated per draw.
    Rcpp::RObject converted;
    if (TYPEOF(draw) != VECSXP) {
      converted = Rcpp::as<Rcpp::List>(draw);
      draw = converted;
    }
    SEXP names_s = Rf_getAttrib(draw, R_NamesSymbol);
    Rcpp::RObject names_conv;
    if (TYPEOF(names_s) != STRSXP) {
      names_conv = Rcpp::CharacterVector(Rcpp::RObject(names_s));
      names_s = names_conv;
    }
    const R_xlen_t n = XLENGTH(names_s);
    // The first name that is no node id, and the first leaf that repeats an earlier node.
    nid.clear();
    R_xlen_t bad_name = n;
    for (R_xlen_t k = 0; k < n; ++k) {
      int id = 0;
      if (!node_id_of(CHAR(STRING_ELT(names_s, k)), id)) {
        bad_name = k;
        break;
      }
      nid.push_back(id);
    }
    order.resize(nid.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      return nid[a] != nid[b] ? nid[a] < nid[b] : a < b;
    });
    R_xlen_t repeat = n;
    for (std::size_t e = 1; e < order.size(); ++e)
      if (nid[order[e]] == nid[order[e - 1]]) repeat = std::min<R_xlen_t>(repeat, order[e]);
    const R_xlen_t fault = std::min(bad_name, repeat);
    values.clear();
    for (R_xlen_t k = 0; k < fault; ++k) values.push_back(values_of(VECTOR_ELT(draw, k)));
    if (fault == repeat && repeat < n)
      Rcpp::stop("[parse_fit_list]: beta_log[[%d]] names node %d twice.",
                 static_cast<long long>(i + 1), nid[repeat]);
    if (fault < n) stop_node_id_name(CHAR(STRING_ELT(names_s, fault)), i);
    first.clear();
    count.clear();
    for (const leaf_values& v : values) {
      first.push_back(v.first);
      count.push_back(v.count);
    }
    table.add_draw(order, nid, first, count);
  }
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
                    std::vector<arma::vec>& b_log, beta_table& beta_log,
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
  activation_option = option_value(act_s, "activation_option");
  intercept_option = option_value(int_s, "intercept_option");
  // A code the leaf basis does not know would fail at the first leaf, or evaluate to nothing.
  if (activation_option < 1 || activation_option > 8)
    Rcpp::stop("[parse_fit_list]: activation_option is %d, which is not one of the codes 1 to 8.",
               activation_option);
  if (intercept_option < 0 || intercept_option > 1)
    Rcpp::stop("[parse_fit_list]: intercept_option is %d, which is not 0 or 1.", intercept_option);

  change_log.reserve(change_log.size() + change_r.size());
  for (R_xlen_t i = 0; i < change_r.size(); ++i) {
    change_log.push_back(Rcpp::as<std::string>(change_r[i]));
  }

  phi_log.reserve(phi_log.size() + phi_r.size());
  for (R_xlen_t i = 0; i < phi_r.size(); ++i) {
    SEXP entry = phi_r[i];
    Rcpp::RObject converted;
    if (!is_double_matrix(entry)) {
      converted = Rcpp::as<Rcpp::NumericMatrix>(entry);
      entry = converted;
    }
    const int nrow = Rf_nrows(entry), ncol = Rf_ncols(entry);
    // Column 2 holds the weights; reading it from a narrower matrix would run past its data.
    if (ncol < 2) {
      Rcpp::stop(
          "[parse_fit_list]: phi_log[[%d]] must have 2 columns (predictor index, "
          "weight) but has %d.",
          static_cast<int>(i + 1), ncol);
    }
    const double* m = REAL(entry);
    std::map<int, double> phi;
    for (int r = 0; r < nrow; ++r) {
      const double key = m[r];
      if (!is_int(key) || key < 0)
        Rcpp::stop(
            "[parse_fit_list]: phi_log[[%d]] row %d has the predictor index %s, which is not a "
            "non-negative integer.",
            static_cast<int>(i + 1), r + 1, r_number(key));
      // The writer gives every predictor one row.
      if (!phi.insert({static_cast<int>(key), m[static_cast<std::size_t>(nrow) + r]}).second)
        Rcpp::stop("[parse_fit_list]: phi_log[[%d]] has two rows for predictor index %d.",
                   static_cast<int>(i + 1), static_cast<int>(key));
    }
    phi_log.push_back(std::move(phi));
  }

  w_log.reserve(w_log.size() + w_r.size());
  for (R_xlen_t i = 0; i < w_r.size(); ++i) {
    SEXP entry = w_r[i];
    if (is_double_matrix(entry)) {
      w_log.emplace_back(REAL(entry), Rf_nrows(entry), Rf_ncols(entry));
    } else {
      Rcpp::NumericMatrix m(Rcpp::as<Rcpp::NumericMatrix>(entry));
      w_log.emplace_back(m.begin(), m.nrow(), m.ncol());
    }
  }

  b_log.reserve(b_log.size() + b_r.size());
  for (R_xlen_t i = 0; i < b_r.size(); ++i) {
    SEXP entry = b_r[i];
    if (TYPEOF(entry) == REALSXP) {
      b_log.emplace_back(REAL(entry), static_cast<arma::uword>(XLENGTH(entry)));
    } else {
      Rcpp::NumericVector v(Rcpp::as<Rcpp::NumericVector>(entry));
      b_log.emplace_back(v.begin(), v.size());
    }
  }

  read_beta_log(beta_r, beta_log);
}
