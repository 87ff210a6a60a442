// Validation of the observation matrices and parsing of the cutpoint, level and graph lists.
#include "model/parsing.h"

#include <climits>
#include <cmath>
#include <optional>
#include <sstream>
#include <utility>

#include "model/level_set_hex.h"
#include "model/r_unwind.h"

std::string value_text(double v) {
  if (R_IsNA(v)) return "NA";
  if (std::isnan(v)) return "NaN";
  std::ostringstream out;
  if (std::isinf(v)) {
    out << (v > 0 ? "Inf" : "-Inf");
  } else {
    out << v;
  }
  return out.str();
}

// A placeholder matrix of length 1 stands for an absent continuous or categorical input;
// smooth inputs count as absent below length 2.
void parse_training_data(int& n_train, int& p_cont, int& p_cat, int& p_smooth,
                         Rcpp::NumericMatrix& X_cont_train, Rcpp::IntegerMatrix& X_cat_train,
                         Rcpp::NumericMatrix& Z_mat_train) {
  const R_xlen_t len_cont = X_cont_train.size();
  const R_xlen_t len_cat = X_cat_train.size();
  if (len_cont > 1 && len_cat == 1) {
    n_train = X_cont_train.ncol();
    p_cont = X_cont_train.nrow();
    p_cat = 0;
  } else if (len_cont == 1 && len_cat > 1) {
    n_train = X_cat_train.ncol();
    p_cont = 0;
    p_cat = X_cat_train.nrow();
  } else if (len_cont > 1 && len_cat > 1) {
    n_train = X_cont_train.ncol();
    if (X_cat_train.ncol() != n_train) {
      r_console << "X_cat_train has " << X_cat_train.ncol() << " rows but X_cont_train has "
                << n_train << " rows" << std::endl;
      Rcpp::stop(
          "[parse_training_data]: matrices for continuous and categorical inputs must have same "
          "number of rows!");
    }
    p_cont = X_cont_train.nrow();
    p_cat = X_cat_train.nrow();
  } else if (Z_mat_train.size() < 2) {
    Rcpp::stop("[parse_training_data]: no covariate data provided!");
  } else {
    Rcpp::stop("[parse_training_data]: must provide non-smooth data!");
  }

  if (Z_mat_train.size() < 2) {
    p_smooth = 0;
  } else {
    if (Z_mat_train.ncol() != n_train) {
      r_console << "n_train is " << n_train << " but Z_mat_train has " << Z_mat_train.ncol()
                << " rows" << std::endl;
      Rcpp::stop(
          "[parse_training_data]: matrices for smooth inputs must have same number of rows as "
          "continuous and categorical inputs!");
    }
    p_smooth = Z_mat_train.nrow();
  }
}

void parse_testing_data(int& n_test, Rcpp::NumericMatrix& X_cont_test,
                        Rcpp::IntegerMatrix& X_cat_test, Rcpp::NumericMatrix& Z_mat_test,
                        const int& p_cat, const int& p_cont, const int& p_smooth) {
  const R_xlen_t len_cont = X_cont_test.size();
  const R_xlen_t len_cat = X_cat_test.size();
  if (len_cont >= 2 && p_cont == 0) {
    Rcpp::stop(
        "[parse_testing_data]: No continuous preds in training data but continuous preds in "
        "testing data!");
  }
  if (len_cat >= 2 && p_cat == 0) {
    Rcpp::stop(
        "[parse_testing_data]: No categorical preds in training data but categorical preds in "
        "testing data!");
  }
  if (Z_mat_test.size() >= 2 && p_smooth == 0) {
    Rcpp::stop(
        "[parse_testing_data]: No smooth preds in training data but smooth preds in testing "
        "data!");
  }

  if (len_cont > 1 && len_cat == 1) {
    n_test = X_cont_test.ncol();
  } else if (len_cont == 1 && len_cat > 1) {
    n_test = X_cat_test.ncol();
  } else if (len_cont == 1 && len_cat == 1) {
    n_test = 0;
  } else {
    n_test = X_cont_test.ncol();
    if (X_cat_test.ncol() != n_test) {
      r_console << "X_cont_test has " << X_cont_test.ncol() << " rows but X_cat_test has "
                << X_cat_test.ncol() << " rows" << std::endl;
      Rcpp::stop(
          "[parse_testing_data]: matrices for continuous and categorical inputs must have same "
          "number of rows!");
    }
  }

  if (Z_mat_test.size() < 2) return;
  if (Z_mat_test.ncol() != n_test) {
    r_console << "n_test is " << n_test << " rows but Z_mat_test has " << Z_mat_test.ncol()
              << " rows" << std::endl;
    Rcpp::stop(
        "[parse_testing_data]: matrices for smooth inputs must have same number of rows as "
        "continuous and categorical inputs!");
  }
}

namespace {

// Element j of a list argument as T. The interface layer's own conversion error names neither
// the list nor the element, so both are put in front of it; the conversion runs under unwind
// protection, since a coercion can warn and a warning can jump.
template <typename T>
T list_element(Rcpp::List& list, int j, const char* fn, const char* list_name) {
  std::optional<T> out;
  const SEXP element = list[j];
  try {
    call_r([&]() -> SEXP {
      out.emplace(Rcpp::as<T>(element));
      return R_NilValue;
    });
  } catch (const std::exception& e) {
    Rcpp::stop("[" + std::string(fn) + "]: " + list_name + "[[" + std::to_string(j + 1) +
               "]]: " + e.what());
  }
  return std::move(*out);
}

bool is_whole_int(double v) { return v == std::trunc(v) && v >= INT_MIN && v <= INT_MAX; }

}  // namespace

void parse_cutpoints(std::vector<std::set<double>>& cutpoints, int p_cont,
                     Rcpp::List& cutpoints_list, Rcpp::LogicalVector& unif_cuts) {
  cutpoints.clear();
  cutpoints.resize(p_cont);
  if (cutpoints_list.size() != p_cont || unif_cuts.size() != p_cont) {
    r_console << "p_cont = " << p_cont << "  cutpoints_list.size() = " << cutpoints_list.size()
              << std::endl;
    r_console << "  unif_cuts.size() = " << unif_cuts.size() << std::endl;
    Rcpp::stop("cutpoints_list & unif_cuts needs to have length p_cont!");
  }
  for (int j = 0; j < p_cont; ++j) {
    // NA counts as TRUE: the element is never read.
    if (unif_cuts[j] != 0) continue;
    Rcpp::NumericVector cuts =
        list_element<Rcpp::NumericVector>(cutpoints_list, j, "parse_cutpoints", "cutpoints_list");
    if (cuts.size() < 2) {
      r_console << "Only " << cuts.size() << " cutpoints supplied for variable X_cont[," << j + 1
                << "]" << std::endl;
      Rcpp::stop("[parse_cutpoints]: Not enough cutpoints supplied!");
    }
    for (R_xlen_t i = 0; i < cuts.size(); ++i) {
      // A NaN would break the set's ordering; an infinite cutpoint sends every observation one way.
      if (!std::isfinite(cuts[i]))
        Rcpp::stop("[parse_cutpoints]: cutpoint " + std::to_string(i + 1) + " of X_cont[," +
                   std::to_string(j + 1) + "] is " + value_text(cuts[i]) +
                   "; cutpoints must be finite numbers!");
      cutpoints[j].insert(cuts[i]);
    }
  }
}

void parse_cat_levels(std::vector<std::set<int>>& cat_levels, std::vector<int>& K, int& p_cat,
                      Rcpp::List& cat_levels_list) {
  cat_levels.clear();
  cat_levels.resize(p_cat);
  K.assign(p_cat, 0);
  if (cat_levels_list.size() != p_cat) {
    // Kept exactly as it has always read: no separator between the two parts, no line end.
    r_console << "p_cat = " << p_cat << "cat_levels_list.size() = " << cat_levels_list.size()
              << std::flush;
    Rcpp::stop("cat_levels_list must have size equal to p_cat!");
  }
  for (int j = 0; j < p_cat; ++j) {
    // R would truncate 1.5 to level 1 without a word.
    const SEXP element = cat_levels_list[j];
    if (TYPEOF(element) == REALSXP) {
      const double* v = REAL(element);
      for (R_xlen_t i = 0; i < Rf_xlength(element); ++i)
        if (!std::isnan(v[i]) && !is_whole_int(v[i]))
          Rcpp::stop("[parse_cat_levels]: cat_levels_list[[" + std::to_string(j + 1) +
                     "]] holds " + value_text(v[i]) + "; level codes must be whole numbers!");
    }
    Rcpp::IntegerVector levels = list_element<Rcpp::IntegerVector>(
        cat_levels_list, j, "parse_cat_levels", "cat_levels_list");
    K[j] = static_cast<int>(levels.size());
    // Fit logs store a level set as one bit per code 0 .. highest_encodable_level(K); a code
    // beyond would be dropped from every saved rule, and the saved trees could not route it.
    const long long highest = highest_encodable_level(K[j]);
    for (R_xlen_t i = 0; i < levels.size(); ++i) {
      const int level = levels[i];
      if (level == NA_INTEGER)
        Rcpp::stop("[parse_cat_levels]: the levels of X_cat[," + std::to_string(j + 1) +
                   "] include NA; level codes must be whole numbers!");
      if (level < 0 || level > highest)
        Rcpp::stop("[parse_cat_levels]: level " + std::to_string(level) + " of X_cat[," +
                   std::to_string(j + 1) + "] cannot be stored in a fit log: with " +
                   std::to_string(K[j]) + " levels supplied, codes must lie in 0 to " +
                   std::to_string(highest) + " (number the levels from 0 or from 1)!");
      cat_levels[j].insert(level);
    }
  }
}

void parse_graphs(std::vector<std::vector<edge>>& edges, int& p_cat, Rcpp::List& edge_mat_list,
                  Rcpp::LogicalVector& graph_split) {
  edges.clear();
  edges.resize(p_cat);
  if (edge_mat_list.size() != p_cat) {
    r_console << "[parse_graphs]: detected " << p_cat << " categorical variables"
              << " edge_mat_list has length " << edge_mat_list.size() << std::endl;
    Rcpp::stop("edge_mat_list must have length equal to p_cat!");
  }
  for (int j = 0; j < p_cat; ++j) {
    // Only TRUE selects a graph; NA does not. A short flag vector fails here, not beyond it.
    if (graph_split.at(j) == 1) {
      parse_edge_mat(
          list_element<Rcpp::NumericMatrix>(edge_mat_list, j, "parse_graphs", "edge_mat_list"),
          edges[j], j + 1);
    }
  }
}

namespace {

[[noreturn]] void bad_edge_value(int predictor, int row, const char* what, double value,
                                 const char* need) {
  Rcpp::stop("[parse_edge_mat]: row " + std::to_string(row + 1) + " of edge_mat_list[[" +
             std::to_string(predictor) + "]] has " + what + " " + value_text(value) + "; " + need +
             "!");
}

// A vertex is a level code: a whole number in the int range, never truncated.
int vertex_of(double v, int predictor, int row) {
  if (!is_whole_int(v))
    bad_edge_value(predictor, row, "vertex", v, "vertices must be level codes");
  return static_cast<int>(v);
}

}  // namespace

void parse_edge_mat(Rcpp::NumericMatrix edge_mat, std::vector<edge>& edges, int predictor) {
  const int n_col = edge_mat.ncol();
  if (n_col != 2 && n_col != 3) {
    Rcpp::stop(
        "[parse_edge_mat]: The matrix edge_mat must have 2 columns (unweighted graph) or 3 "
        "columns (weighted graph)");
  }
  double total_weight = 0.0;
  for (int i = 0; i < edge_mat.nrow(); ++i) {
    edge e;
    e.source = vertex_of(edge_mat(i, 0), predictor, i);
    e.sink = vertex_of(edge_mat(i, 1), predictor, i);
    e.weight = (n_col == 3) ? edge_mat(i, 2) : 1.0;
    // Walks draw edges in proportion to their weights, and a walk that meets only weights of 0
    // never ends; distances add the weights up and hotspot balls count them in whole radii, so
    // their sum must stay within the int range.
    if (!(std::isfinite(e.weight) && e.weight > 0.0))
      bad_edge_value(predictor, i, "weight", e.weight,
                     "weights must be finite numbers above 0 (leave out an edge rather than "
                     "weigh it 0)");
    total_weight += e.weight;
    edges.push_back(e);
  }
  if (!(total_weight < INT_MAX))
    Rcpp::stop("[parse_edge_mat]: the weights of edge_mat_list[[" + std::to_string(predictor) +
               "]] sum to " + value_text(total_weight) +
               ", but graph distances must stay within the int range; scale them down!");
}

void parse_z_mat(arma::mat& target, Rcpp::NumericMatrix& source) {
  target.set_size(source.nrow(), source.ncol());
  for (int j = 0; j < source.ncol(); ++j) {
    for (int i = 0; i < source.nrow(); ++i) target(i, j) = source(i, j);
  }
}
