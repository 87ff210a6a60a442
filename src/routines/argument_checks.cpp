// Checks of the R arguments that the fits and the prior draws share.
#include "routines/argument_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "model/parsing.h"
#include "model/r_unwind.h"
#include "model/tree.h"

namespace {

// Position (observation i, predictor j) of a matrix entry as the user sees it, 1-based.
std::string at_entry(int i, int j, const char* kind) {
  // Converts the 0-based loop indices into the 1-based wording of messages; i = 0, j = 2 with kind
  // "predictor" gives "observation 1, predictor 3".
  return "observation " + std::to_string(i + 1) + ", " + kind + " " + std::to_string(j + 1);
}

}  // namespace

void stop_argument(const std::string& routine, const std::string& what) {
  // Rcpp::stop throws an Rcpp exception, so this never returns to the caller, as the [[noreturn]]
  // declaration requires; every check below relies on that to end at its first failure.
  Rcpp::stop("[" + routine + "]: " + what);
}

void check_probability(const std::string& routine, const char* name, double value) {
  // Written as a negated range test so that NaN is refused as well: every comparison with NaN is
  // false, so the inner test fails and the call stops.
  if (!(value >= 0.0 && value <= 1.0))
    stop_argument(
        routine, std::string(name) + " must be a number in [0, 1], not " + value_text(value) + "!");
}

void check_positive(const std::string& routine, const char* name, double value) {
  // Refuses 0, negatives, NaN and both infinities; for example, +Inf passes value > 0.0 but fails
  // std::isfinite.
  if (!(std::isfinite(value) && value > 0.0))
    stop_argument(routine, std::string(name) + " must be a finite number above 0, not " +
                               value_text(value) + "!");
}

void check_finite(const std::string& routine, const char* name, double value) {
  if (!std::isfinite(value))
    stop_argument(routine,
                  std::string(name) + " must be a finite number, not " + value_text(value) + "!");
}

void check_option(const std::string& routine, const char* name, int value, int lo, int hi) {
  // On success nothing is built. The message names the set in one of two forms: lo = 0, hi = 1
  // gives "0 or 1", while lo = 1, hi = 8 with value 9 gives "activation_option must be one of 1 to
  // 8, not 9!".
  if (value >= lo && value <= hi) return;
  const std::string set = hi == lo + 1
                              ? std::to_string(lo) + " or " + std::to_string(hi)
                              : "one of " + std::to_string(lo) + " to " + std::to_string(hi);
  stop_argument(routine,
                std::string(name) + " must be " + set + ", not " + std::to_string(value) + "!");
}

void check_split_prior(const std::string& routine, double alpha, double beta) {
  check_probability(routine, "alpha", alpha);
  check_finite(routine, "beta", beta);
  // Depth 0, the root, is left out, so alpha = 1 passes there; only depths 1 to max_tree_depth
  // must stay below 1.
  for (int d = 1; d <= max_tree_depth; ++d) {
    // With a negative beta the probability grows with depth: alpha = 0.5 and beta = -1 give 0.5 *
    // 2 = 1 at depth 1, which stops. alpha = 0.95 and beta = 2 give 0.2375 there and pass.
    const double p = alpha / std::pow(d + 1.0, beta);
    // The negated test also stops on a NaN or an infinite p from std::pow overflowing.
    if (!(p < 1.0))
      stop_argument(
          routine, "with alpha = " + value_text(alpha) + " and beta = " + value_text(beta) +
                       " the split probability alpha / (1 + depth)^beta is " + value_text(p) +
                       " at depth " + std::to_string(d) + "; below the root it must stay below 1!");
  }
}

void check_basis_settings(const std::string& routine, int activation_option, int intercept_option,
                          int D) {
  if (D < 0) stop_argument(routine, "D must be at least 0!");
  // In a wider type: the sum of two ints may not be one.
  const long long k = static_cast<long long>(intercept_option) + D;
  // This runs before the option check, so a negative intercept_option that makes the sum negative
  // gets this message, not the option one.
  if (k < 0) stop_argument(routine, "intercept_option + D must be at least 0!");
  check_option(routine, "intercept_option", intercept_option, 0, 1);
  check_option(routine, "activation_option", activation_option, 1, 8);
  // The product k * k is formed in doubles inside check_matrix_size, so a large D cannot overflow
  // before it is compared.
  check_matrix_size(routine, k, k,
                    "the leaf-coefficient prior covariance ((intercept_option + D) squared)");
}

void check_basis_inputs(const std::string& routine, int activation_option, int D, int p_smooth) {
  // With option 4 the basis columns are the smooth inputs themselves, so D has to equal p_smooth
  // exactly.
  if (activation_option == 4 && D != p_smooth)
    stop_argument(routine,
                  "activation_option 4 uses the smooth inputs themselves as the basis, "
                  "so D must be the number of smooth inputs (" +
                      std::to_string(p_smooth) + "), not " + std::to_string(D) + "!");
  if (activation_option == 8 && D != 1)
    stop_argument(routine,
                  "activation_option 8 has a single constant basis function, so D must "
                  "be 1, not " +
                      std::to_string(D) + "!");
  // For example, p_smooth = 3 and D = 5 ask for 15 entries in each leaf's w.
  check_matrix_size(routine, p_smooth, D, "every leaf's w (smooth inputs x D)");
}

void check_error_scale(const std::string& routine, double sigma0, double nu, double lambda) {
  const double variance = sigma0 * sigma0;
  // Three separate limits are tested. sigma0 = 1e200 squares to Inf. sigma0 = 1e-200 squares to 0
  // and fails variance > 0. sigma0 = 1e-160 squares to about 1e-320, which is above 0, but its
  // reciprocal overflows to Inf.
  if (!(std::isfinite(variance) && variance > 0.0 && std::isfinite(1.0 / variance)))
    stop_argument(routine, "sigma0 is " + value_text(sigma0) + ", whose square " +
                               value_text(variance) +
                               " or its reciprocal leaves the range of a double; scale the "
                               "outcomes so that sigma0 is near 1!");
  // Only the product's finiteness is tested here.
  if (!std::isfinite(nu * lambda))
    stop_argument(routine, "nu * lambda is " + value_text(nu * lambda) +
                               ", beyond the range of a double; choose a smaller lambda!");
}

namespace {

// The largest squared norm a basis row can have without its intercept, or 0 where the activation
// leaves it unbounded (the exponential forms, the rectifier).
double affine_row_bound(int activation_option, int D, const double* z, int p, int n) {
  switch (activation_option) {
    case 1:
      // Each of the D entries is at most 2 in square, so a row's squared norm is at most 2D.
      return 2.0 * D;  // sqrt(2) cos
    case 2:
    case 7:
      // Both functions stay within [-1, 1], so each of the D entries adds at most 1.
      return static_cast<double>(D);  // tanh, sin(x) / x
    case 4: {
      double most = 0.0;
      // z holds p values per observation, observation after observation. A null z ends the loop at
      // once and gives a bound of 0, which makes the caller skip its check.
      for (int i = 0; i < n && z != nullptr; ++i) {
        double sq = 0.0;
        for (int l = 0; l < p; ++l)
          sq += z[static_cast<std::size_t>(i) * p + l] * z[static_cast<std::size_t>(i) * p + l];
        most = std::max(most, sq);
      }
      return most;
    }
    case 8:
      return 1.0;
    default:
      // Options 3, 5 and 6 fall here, and a bound of 0 means check_start_scale returns without
      // checking.
      return 0.0;
  }
}

}  // namespace

void check_start_scale(const std::string& routine, double sigma, double beta_sd,
                       int activation_option, int intercept_option, int D, const double* z, int p,
                       int n, bool probit) {
  // The number of basis columns follows the activation: p for the raw inputs, 1 for the constant,
  // and D otherwise.
  const int columns = activation_option == 4 ? p : activation_option == 8 ? 1 : D;
  const int k = intercept_option + columns;
  const double row_bound = affine_row_bound(activation_option, D, z, p, n);
  // The negated test also returns on a NaN bound.
  if (k < 2 || !(row_bound > 0.0)) return;
  // A leaf of fewer than k observations has Phi'Phi of trace at most (k - 1) times the row bound;
  // with the intercept beside the constant column every leaf is rank one. Its precision loses the
  // prior once beta_sd^2 times that trace over sigma^2 passes 1 / (k eps), where the Cholesky
  // factor no longer sees it.
  const double rows = activation_option == 8 ? n : std::min(n, k - 1);
  // The intercept column adds 1 to each row's squared norm. Example: option 2, intercept 1, D = 9
  // gives k = 10 and a row bound of 9. With n = 100, rows = 9 and trace = 9 * 10 = 90.
  const double trace = rows * (intercept_option + row_bound);
  // This is the threshold condition solved for sigma. Continuing the example: 10 * 90 * 2.22e-16
  // is about 2.0e-13, whose root is about 4.47e-7, so beta_sd = 1 refuses any sigma below about
  // 4.47e-7.
  const double least = beta_sd * std::sqrt(k * trace * std::numeric_limits<double>::epsilon());
  if (sigma >= least) return;
  const std::string why =
      " the prior part of a leaf's posterior precision (Phi'Phi / sigma^2 + I / beta_sd^2) is "
      "lost in rounding for a leaf with fewer observations than its " +
      std::to_string(k) +
      " basis functions, whose likelihood and coefficients then cannot be computed";
  // least is proportional to beta_sd, so sigma * beta_sd / least is the largest beta_sd that sigma
  // allows. stop_argument does not return, so the Gaussian message below is never reached for
  // probit.
  if (probit)
    stop_argument(routine, "beta_sd is " + value_text(beta_sd) +
                               ": with the probit's error scale 1, above beta_sd = " +
                               value_text(sigma * beta_sd / least) + why +
                               "; choose a smaller beta_sd!");
  stop_argument(
      routine,
      "sigma0 is " + value_text(sigma) + " and beta_sd " + value_text(beta_sd) +
          ": below sigma0 = " + value_text(least) + why +
          "; start from a larger sigma0 (the outcomes' sd is usual) or a smaller beta_sd!");
}

void check_beta_mean(const std::string& routine, const Rcpp::NumericVector& beta_mean) {
  // Only the first non-finite entry is reported, with its 1-based index.
  for (R_xlen_t j = 0; j < beta_mean.size(); ++j)
    if (!std::isfinite(beta_mean[j]))
      stop_argument(routine, "beta_mean[" + std::to_string(j + 1) + "] is " +
                                 value_text(beta_mean[j]) +
                                 "; prior means must be finite numbers!");
}

void check_rho_settings(const std::string& routine, int rho_option,
                        const Rcpp::NumericVector& rho_fixed, int p_smooth, double rho_alpha,
                        double rho_nu, double rho_lambda) {
  check_option(routine, "rho_option", rho_option, 0, 2);
  // The rho_option range is checked even when there are no smooth inputs; only the option-specific
  // values are skipped.
  if (p_smooth < 1) return;  // no leaf draws a length scale
  if (rho_option == 0) {
    // w divides by the length scale; shorter vectors are reported when they are copied.
    const R_xlen_t n = std::min<R_xlen_t>(rho_fixed.size(), p_smooth);
    for (R_xlen_t j = 0; j < n; ++j)
    {
      // The second test catches positive values too small to invert: rho_fixed = 1e-310 is finite
      // and above 0, but its reciprocal overflows to Inf.
      if (!(std::isfinite(rho_fixed[j]) && rho_fixed[j] > 0.0))
        stop_argument(routine, "rho_fixed[" + std::to_string(j + 1) + "] is " +
                                   value_text(rho_fixed[j]) +
                                   "; fixed length scales must be finite numbers above 0!");
      // Every leaf's w divides by it.
      if (!std::isfinite(1.0 / rho_fixed[j]))
        stop_argument(routine, "rho_fixed[" + std::to_string(j + 1) + "] is " +
                                   value_text(rho_fixed[j]) +
                                   ", whose reciprocal is beyond the range of a double!");
    }
    return;
  }
  // New length scales are drawn with probability rho_alpha / (n_rho + rho_alpha), from a gamma
  // or a scaled inverse chi-square with rho_nu degrees of freedom and scale rho_lambda.
  check_positive(routine, "rho_alpha", rho_alpha);
  // Options 1 and 2 read the same three values, so both get the same checks.
  check_positive(routine, "rho_nu", rho_nu);
  check_positive(routine, "rho_lambda", rho_lambda);
}

void check_matrix_size(const std::string& routine, long long rows, long long cols,
                       const std::string& what) {
  const double limit = static_cast<double>(std::numeric_limits<arma::uword>::max());
  // The product is taken in doubles so that rows * cols cannot overflow a long long. Where uword
  // is 32 bits, 70000 x 70000 = 4.9e9 entries exceeds its limit of about 4.29e9.
  if (static_cast<double>(rows) * static_cast<double>(cols) > limit)
    stop_argument(routine, what + " would have " + std::to_string(rows) + " x " +
                               std::to_string(cols) + " entries, more than a matrix can hold!");
}

void check_training_count(const std::string& routine, int n) {
  // Zero and negative counts are refused by the same test.
  if (n < 2)
    stop_argument(routine, "the training data hold " + std::to_string(n) +
                               " observation; at least 2 are needed, since a 1 x 1 input matrix "
                               "cannot be told from the placeholder for an absent one!");
}

namespace {

// Stops at the first entry, observation by observation, that `bad` refuses.
template <typename Bad>
void check_values(const std::string& routine, const char* name, const Rcpp::NumericMatrix& x,
                  int rows, int n, const char* kind, const char* need, Bad bad) {
  const double* v = x.begin();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < rows; ++j) {
      // Each observation is a column of `rows` values stored one after another, so entry (j, i)
      // sits at i * rows + j. The outer loop over observations makes the first failure reported
      // the earliest observation.
      const double value = v[static_cast<std::size_t>(i) * rows + j];
      if (bad(value))
        stop_argument(routine, std::string(name) + " is " + value_text(value) + " for " +
                                   at_entry(i, j, kind) + "; " + need + "!");
    }
}

}  // namespace

void check_cont_inputs(const std::string& routine, const char* name, const Rcpp::NumericMatrix& x,
                       int rows, int n) {
  // Rules compare with <, which a NaN fails both ways; infinite values route like any other.
  check_values(routine, name, x, rows, n, "predictor", "continuous inputs must be numbers",
               [](double v) { return std::isnan(v); });
}

void check_smooth_inputs(const std::string& routine, const char* name, const Rcpp::NumericMatrix& z,
                         int rows, int n) {
  // Unlike continuous inputs, smooth inputs also refuse plus and minus infinity.
  check_values(routine, name, z, rows, n, "input", "smooth inputs must be finite numbers",
               [](double v) { return !std::isfinite(v); });
}

void warn_uniform_cut_range(const std::string& routine, const char* name,
                            const Rcpp::NumericMatrix& x, int rows, int n,
                            const Rcpp::LogicalVector& unif_cuts) {
  const double* v = x.begin();
  for (int j = 0; j < rows; ++j) {
    // Skips predictors that are not flagged, including NA ones, since NA_LOGICAL differs from 1. n
    // < 1 is skipped so that v[j] is never read from an empty matrix.
    if (unif_cuts[j] != 1 || n < 1) continue;
    double lo = v[j], hi = v[j];
    for (int i = 1; i < n; ++i) {
      const double value = v[static_cast<std::size_t>(i) * rows + j];
      lo = std::min(lo, value);
      hi = std::max(hi, value);
    }
    // For example, values from 0 to 2 give hi = 2, and a warning follows.
    if (lo >= -1.0 && hi <= 1.0) continue;
    const std::string text =
        "[" + routine + "]: " + name + " has values from " + value_text(lo) + " to " +
        value_text(hi) + " for continuous predictor " + std::to_string(j + 1) +
        ", but unif_cuts draws its cutpoints from [-1, 1], where splits on it leave a side "
        "empty; scale it to [-1, 1] or give its cutpoints in cutpoints_list.";
    call_r([&]() -> SEXP {
      // The text is passed as the argument of "%s", so a percent sign inside it is not read as a
      // format directive.
      Rf_warning("%s", text.c_str());
      return R_NilValue;
    });
  }
}

void check_cat_inputs(const std::string& routine, const char* name, const Rcpp::IntegerMatrix& x,
                      int rows, int n, const std::vector<std::set<int>>& cat_levels) {
  const int* v = x.begin();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < rows; ++j) {
      const int level = v[static_cast<std::size_t>(i) * rows + j];
      // NA is tested first so that NA_INTEGER is never looked up among the levels.
      // cat_levels.at(j) throws std::out_of_range if fewer level sets than rows are given.
      if (level == NA_INTEGER)
        stop_argument(routine, std::string(name) + " is NA for " + at_entry(i, j, "predictor") +
                                   "; categorical inputs must be level codes!");
      // A level that no rule lists cannot be routed once its predictor is split on.
      if (cat_levels.at(j).count(level) == 0)
        stop_argument(routine, std::string(name) + " has level " + std::to_string(level) + " for " +
                                   at_entry(i, j, "predictor") +
                                   ", which is not among the levels in cat_levels_list[[" +
                                   std::to_string(j + 1) + "]]!");
    }
}
