// Leaf basis parameter draws from their prior and the length-scale registry they reuse from.
#include "leaves/leaf_draws.h"

#include <algorithm>
#include <cmath>

#include "model/r_unwind.h"

namespace {

// The registry functions index rho and the maps by smooth input; stop before
// touching anything when either is too short.
void check_registry_shape(const std::vector<rho_counts>& sampled_rhos, const arma::vec& rho,
                          const data_info& di, const char* caller) {
  const int p = di.p_smooth > 0 ? di.p_smooth : 0;
  if (rho.n_elem < static_cast<arma::uword>(p))
    Rcpp::stop("[%s]: length-scale vector has %d entries but there are %d smooth inputs!", caller,
               static_cast<int>(rho.n_elem), p);
  if (sampled_rhos.size() < static_cast<std::size_t>(p))
    Rcpp::stop("[%s]: length-scale registry has %d maps but there are %d smooth inputs!", caller,
               static_cast<int>(sampled_rhos.size()), p);
}

}  // namespace

void draw_b_into(arma::vec& b, const tree_prior_info& tpi, RNG& rng) {
  if (*tpi.activation_option == 1) {
    rng.unif_into(b, tpi.D, 0.0, 6.283185307179586);
  } else {
    rng.std_norm_into(b, tpi.D);
  }
}

void draw_omega_into(arma::mat& w, const arma::vec& rho, const std::set<int>& vars,
                     const data_info& di, const tree_prior_info& tpi, RNG& rng) {
  const int p = di.p_smooth > 0 ? di.p_smooth : 0;
  const int D = tpi.D > 0 ? tpi.D : 0;
  w.zeros(p, D);
  const bool only_vars = *tpi.omega_option == 1 && !vars.empty();
  for (int j = 0; j < p; ++j) {
    if (only_vars && vars.count(j) == 0) continue;
    if (static_cast<arma::uword>(j) >= rho.n_elem)
      Rcpp::stop(
          "[draw_omega]: length-scale vector has %d entries but there are %d smooth "
          "inputs!",
          static_cast<int>(rho.n_elem), p);
    if (tpi.D < 0) Rcpp::stop("[RNG::std_norm_vec]: size must not be negative.");
    // Row j of a column-major matrix, entry by entry: the draws in the order of a row vector.
    const double r = rho[j];
    for (int k = 0; k < D; ++k) w(j, k) = rng.normal(0.0, 1.0) / r;
  }
}

void draw_rho_into(arma::vec& rho, const std::vector<rho_counts>& sampled_rhos, int n_rho,
                   const data_info& di, const tree_prior_info& tpi, RNG& rng) {
  const int option = *tpi.rho_option;
  if (option == 0) {
    const std::vector<double>& fixed = *tpi.rho_fixed;
    rho.set_size(fixed.size());
    std::copy(fixed.begin(), fixed.end(), rho.begin());
    return;
  }

  const int p = di.p_smooth > 0 ? di.p_smooth : 0;
  rho.zeros(p);
  for (int j = 0; j < p; ++j) {
    const double a = *tpi.rho_alpha;
    const double u = rng.uniform(0.0, 1.0);
    if (u < a / (static_cast<double>(n_rho) + a)) {
      const double nu = *tpi.rho_nu, lambda = *tpi.rho_lambda;
      if (option == 1) {
        rho[j] = rng.gamma(nu * 0.5, (lambda * nu) * 0.5);
      } else if (option == 2) {
        rho[j] = (lambda * nu) / rng.chi_square(nu);
      } else {
        r_console << "[draw_omega]: \"" << option << "\" is an invalid rho_option." << std::endl;
        Rcpp::stop("Invalid rho_option!");
      }
      continue;
    }

    // Reuse: a value held by k of the n_rho registered leaves is taken with
    // probability k / n_rho. The whole map is summed so that a registry whose
    // counts do not add up to n_rho is caught instead of silently biasing the urn.
    const double u_reuse = rng.uniform(0.0, 1.0);
    if (static_cast<std::size_t>(j) >= sampled_rhos.size())
      Rcpp::stop("[draw_rho]: length-scale registry has no map for smooth input %d!", j + 1);
    const int g = static_cast<int>(std::ceil(n_rho * u_reuse));
    long long total = 0;
    bool found = false;
    for (const auto& entry : sampled_rhos[j]) {
      total += entry.second;
      if (!found && total >= g) {
        rho[j] = entry.first;
        found = true;
      }
    }
    if (n_rho < 1 || total != n_rho || !found)
      Rcpp::stop(
          "[draw_rho]: cannot reuse a length scale: the registry counts of smooth "
          "input %d sum to %lld but %d leaves are registered!",
          j + 1, total, n_rho);
  }
}

void add_rho(std::vector<rho_counts>& sampled_rhos, const arma::vec& rho, int& n_rho,
             data_info& di) {
  // Without smooth inputs the registry only counts the leaves.
  if (di.p_smooth <= 0) {
    ++n_rho;
    return;
  }
  check_registry_shape(sampled_rhos, rho, di, "add_rho");
  for (int j = 0; j < di.p_smooth; ++j) ++sampled_rhos[j][rho[j]];
  ++n_rho;
}

void remove_rho(std::vector<rho_counts>& sampled_rhos, const arma::vec& rho, int& n_rho,
                data_info& di) {
  if (di.p_smooth <= 0) {
    --n_rho;
    return;
  }
  check_registry_shape(sampled_rhos, rho, di, "remove_rho");
  for (int j = 0; j < di.p_smooth; ++j) {
    rho_counts& counts = sampled_rhos[j];
    rho_counts::iterator it = counts.find(rho[j]);
    if (it == counts.end() || it->second < 1) {
      r_console << "trying to remove " << rho[j] << " from sampled_rhos" << std::endl;
      r_console << "the values in sampled_rhos are " << std::endl;
      for (std::size_t k = 0; k < sampled_rhos.size(); ++k) {
        r_console << k << "th parameter length scale:" << std::endl;
        for (const auto& entry : sampled_rhos[k])
          r_console << "length scale: " << entry.first << " selected " << entry.second << " times."
                    << std::endl;
      }
      Rcpp::stop("[remove_rho]: trying to remove a length scale that was never sampled!");
    }
    if (--it->second == 0) counts.erase(it);
  }
  --n_rho;
}
