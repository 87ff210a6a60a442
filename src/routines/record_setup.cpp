// Set-up steps shared by the fits and the prior draws, with the checks that keep the sampler
// from reading past the end of a per-predictor argument.
#include "routines/record_setup.h"

#include <cmath>

#include "model/parsing.h"
#include "routines/argument_checks.h"

namespace {

// Marked [[noreturn]] so that each check below can end in a call to fail without a value or a
// return after it.
[[noreturn]] void fail(const std::string& routine, const std::string& what) {
  stop_argument(routine, what);
}

// The flags of the first `count` predictors: TRUE or FALSE, since an NA would be read as one
// or the other without a word.
void check_flags(const std::string& routine, const char* name, const Rcpp::LogicalVector& flags,
                 int count) {
  // Reads the first `count` entries without a bounds test, so the caller must first check that the
  // vector has at least that many entries.
  for (int j = 0; j < count; ++j)
    if (flags[j] == NA_LOGICAL)
      fail(routine, std::string(name) + " is NA for predictor " + std::to_string(j + 1) +
                        "; it must be TRUE or FALSE!");
}

}  // namespace

// Fills `lists` from the optional R lists, then checks the flag vectors against the predictor
// counts. The flag checks come after parsing, so a flag that needs a NULL list is caught here
// rather than when the sampler reads it.
void parse_predictor_lists(predictor_lists& lists, const std::string& routine, int p_cont,
                           int p_cat, Rcpp::Nullable<Rcpp::List>& cutpoints_list,
                           Rcpp::Nullable<Rcpp::List>& cat_levels_list,
                           Rcpp::Nullable<Rcpp::List>& edge_mat_list,
                           Rcpp::LogicalVector& unif_cuts, Rcpp::LogicalVector& graph_split) {
  // With a NULL cutpoints_list, lists.cutpoints is left as it was, and the loop further down then
  // requires every unif_cuts flag to be TRUE.
  if (p_cont >= 1 && cutpoints_list.isNotNull()) {
    Rcpp::List cut_list(cutpoints_list.get());
    parse_cutpoints(lists.cutpoints, p_cont, cut_list, unif_cuts);
  }
  if (p_cat >= 1) {
    // Categorical predictors have no fallback: their levels must always be given. Level graphs, by
    // contrast, are optional.
    if (cat_levels_list.isNull()) Rcpp::stop("Must provide list of categorical levels!");
    Rcpp::List level_list(cat_levels_list.get());
    parse_cat_levels(lists.cat_levels, lists.K, p_cat, level_list);
    if (edge_mat_list.isNotNull()) {
      Rcpp::List edge_list(edge_mat_list.get());
      parse_graphs(lists.edges, p_cat, edge_list, graph_split);
    }
  }
  // One flag per predictor: the rule proposals read them without a bounds test, and a longer
  // vector says the user meant other predictors.
  if (p_cont >= 1 && unif_cuts.size() != p_cont)
    fail(routine, "unif_cuts has " + std::to_string(unif_cuts.size()) + " entries but there are " +
                      std::to_string(p_cont) + " continuous predictors!");
  // The size tests apply only when predictors of that kind exist. With p_cat = 0, a graph_split of
  // any length passes, and the same holds for unif_cuts when p_cont = 0.
  if (p_cat >= 1 && graph_split.size() != p_cat)
    fail(routine, "graph_split has " + std::to_string(graph_split.size()) +
                      " entries but there are " + std::to_string(p_cat) +
                      " categorical predictors!");
  // These must follow the size tests above, since check_flags indexes up to p_cont or p_cat
  // entries unchecked.
  check_flags(routine, "unif_cuts", unif_cuts, p_cont);
  check_flags(routine, "graph_split", graph_split, p_cat);
  // A predictor without uniform cutpoints draws them from its list, one split by graph
  // partitions from its graph: neither exists without its list.
  for (int j = 0; j < p_cont; ++j)
    if (unif_cuts[j] == 0 && cutpoints_list.isNull())
      fail(routine, "unif_cuts is FALSE for continuous predictor " + std::to_string(j + 1) +
                        ", whose cutpoints must then come from cutpoints_list, but it is NULL!");
  for (int j = 0; j < p_cat; ++j)
    if (graph_split[j] == 1 && edge_mat_list.isNull())
      fail(routine, "graph_split is TRUE for categorical predictor " + std::to_string(j + 1) +
                        ", whose level graph must then come from edge_mat_list, but it is NULL!");
}

// The pointers address the R matrices' own column-major storage. A block with no predictors gets
// nullptr rather than a pointer into an empty matrix. p counts only the continuous and categorical
// predictors, not the smooth inputs. The residual buffer stays the caller's.
data_info make_data_info(int n, int p_cont, int p_cat, int p_smooth, Rcpp::NumericMatrix& x_cont,
                         Rcpp::IntegerMatrix& x_cat, Rcpp::NumericMatrix& z, double* residuals) {
  data_info di{};
  di.n = n;
  di.p_cont = p_cont;
  di.p_cat = p_cat;
  di.p_smooth = p_smooth;
  di.p = p_cont + p_cat;
  di.x_cont = p_cont >= 1 ? x_cont.begin() : nullptr;
  di.x_cat = p_cat >= 1 ? x_cat.begin() : nullptr;
  di.z = p_smooth >= 1 ? z.begin() : nullptr;
  di.residuals = residuals;
  return di;
}

// tpi keeps pointers into `lists` and into the two R flag vectors, so these must outlive it.
// Fields for a kind of predictor that is absent are left untouched.
void point_at_predictors(tree_prior_info& tpi, predictor_lists& lists, int p_cont, int p_cat,
                         Rcpp::LogicalVector& unif_cuts, Rcpp::LogicalVector& graph_split,
                         int graph_cut_type) {
  if (p_cont >= 1) {
    tpi.unif_cuts = unif_cuts.begin();
    tpi.cutpoints = &lists.cutpoints;
  }
  if (p_cat >= 1) {
    tpi.cat_levels = &lists.cat_levels;
    tpi.edges = &lists.edges;
    tpi.K = &lists.K;
    tpi.graph_split = graph_split.begin();
    tpi.graph_cut_type = graph_cut_type;
  }
}

// A leaf has k = intercept_option + D coefficients. A shorter beta_mean is padded with zeros: with
// intercept 1 and D = 3, beta_mean (m1, m2) becomes (m1, m2, 0, 0).
void set_coefficient_prior(tree_prior_info& tpi, const std::string& routine,
                           const Rcpp::NumericVector& beta_mean, double variance,
                           const char* variance_name) {
  const int k = tpi.intercept_option + tpi.D;
  // Written as a negated test so that NaN, as well as values that are infinite, zero or negative,
  // all fail.
  if (!(std::isfinite(variance) && variance > 0.0))
    fail(routine, std::string(variance_name) + " is " + value_text(variance) +
                      "; the prior variance of the leaf coefficients must be a finite number above "
                      "0!");
  if (beta_mean.size() > k)
    fail(routine, "beta_mean has " + std::to_string(beta_mean.size()) +
                      " values but a leaf has only intercept_option + D = " + std::to_string(k) +
                      " coefficients!");
  tpi.beta_mean = arma::zeros<arma::vec>(k);
  for (R_xlen_t j = 0; j < beta_mean.size(); ++j) tpi.beta_mean[j] = beta_mean[j];
  tpi.beta_cov = variance * arma::eye<arma::mat>(k, k);
  tpi.beta_cov_inv = arma::inv(tpi.beta_cov);
  // The determinant is variance^k, which can leave the range of a double: variance 10 with k = 400
  // gives 1e400, which overflows, while a tiny variance underflows to 0. Both cases are refused
  // below.
  tpi.beta_cov_det = arma::det(tpi.beta_cov);
  // With a diagonal covariance, this equals the sum of m_j^2 divided by the variance.
  tpi.beta_mean_quad = arma::as_scalar(tpi.beta_mean.t() * tpi.beta_cov_inv * tpi.beta_mean);
  // Every leaf's marginal likelihood adds log(beta_cov_det) and beta_mean_quad.
  if (!(std::isfinite(tpi.beta_cov_det) && tpi.beta_cov_det > 0.0))
    fail(routine, "the prior covariance of the " + std::to_string(k) + " leaf coefficients (" +
                      variance_name + " times the identity) has determinant " +
                      value_text(tpi.beta_cov_det) +
                      ", beyond the range of a double; choose a prior variance closer to 1!");
  if (!std::isfinite(tpi.beta_mean_quad))
    fail(routine, "beta_mean' beta_cov^-1 beta_mean is " + value_text(tpi.beta_mean_quad) +
                      ", beyond the range of a double; choose a smaller beta_mean or a larger "
                      "prior variance!");
}

void copy_rho_fixed(std::vector<double>& out, const std::string& routine,
                    const Rcpp::NumericVector& rho_fixed, int p_smooth) {
  // With no smooth inputs, rho_fixed of any length is accepted, and `out` becomes empty.
  if (p_smooth >= 1 && rho_fixed.size() != p_smooth)
    fail(routine, "rho_fixed has " + std::to_string(rho_fixed.size()) + " values but there are " +
                      std::to_string(p_smooth) + " smooth inputs!");
  out.assign(rho_fixed.begin(), rho_fixed.begin() + (p_smooth > 0 ? p_smooth : 0));
}

// Starts the split weights at 1/p for each predictor, with zero counts. For example, p_cont = 3
// and p_cat = 1 give theta 0.25 each and prob_cat 0.25. tpi then points at the caller's counters,
// which must outlive it; calling this again resets them.
void start_split_counters(tree_prior_info& tpi, std::vector<double>& theta,
                          std::vector<int>& var_count, int& split_count, double& prob_cat,
                          int p_cat, int p) {
  theta.assign(p, 1.0 / p);
  var_count.assign(p, 0);
  split_count = 0;
  prob_cat = static_cast<double>(p_cat) / p;
  tpi.theta = &theta;
  tpi.var_count = &var_count;
  tpi.split_count = &split_count;
  tpi.prob_cat = &prob_cat;
}
