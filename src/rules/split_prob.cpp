// Splitting-probability update: Dirichlet full conditional of theta and a Metropolis step on u.
#include "rules/split_prob.h"

#include <cmath>

#include <RcppArmadillo.h>

#include "model/r_unwind.h"

// Derivation. theta ~ Dirichlet(r, ..., r) with r = u / (1 - u) and u ~ Beta(a, b). Given split
// counts n_j, the full conditional of theta is Dirichlet(n_j + r), drawn as normalised
// Gamma(n_j + r, 1) variables. For u the proposal is its own prior, so prior and proposal
// cancel and the log ratio is the difference of the Dirichlet log densities at the new theta:
//   log Dir(theta | r) = lgamma(p r) - p lgamma(r) + (r - 1) S,   S = sum_j log theta_j.
// The -S terms cancel in the difference, leaving r S.
static double dirichlet_log_kernel(double r, int p, double S) {
  return std::lgamma(p * r) - p * std::lgamma(r) + r * S;
}

void update_theta_u(std::vector<double>& theta, double& u, std::vector<int>& var_count, int& p,
                    double& a, double& b, RNG& gen) {
  if (p < 0 || theta.size() != static_cast<size_t>(p)) {
    r_console << "theta has size " << theta.size() << "  p = " << p << std::endl;
    Rcpp::stop("theta must have size p!");
  }
  if (var_count.size() != static_cast<size_t>(p)) {
    Rcpp::stop("[update_theta_u]: var_count has " + std::to_string(var_count.size()) +
               " entries but p = " + std::to_string(p) + "!");
  }

  double r = u / (1.0 - u);
  std::vector<double> g(p);
  double total = 0.0;
  for (int j = 0; j < p; ++j) {
    g[j] = gen.gamma(var_count[j] + r, 1.0);
    total += g[j];
  }
  double S = 0.0;
  for (int j = 0; j < p; ++j) {
    theta[j] = g[j] / total;
    S += std::log(theta[j]);
  }

  double u_prop = gen.beta(a, b);
  double r_prop = u_prop / (1.0 - u_prop);
  double log_ratio = dirichlet_log_kernel(r_prop, p, S) - dirichlet_log_kernel(r, p, S);

  // A NaN ratio fails the comparison and keeps u.
  if (gen.log_uniform() <= log_ratio) u = u_prop;
}
