// Leaf log integrated likelihood and coefficient draws, from the leaf's own rows only.
#include "leaves/leaf_likelihood.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "model/parsing.h"

// Leaf regression with n observations and a k-column basis Phi:
//   r = Phi beta + e,  e ~ N(0, sigma^2 I),  beta ~ N(mu, Sigma).
// Completing the square in beta gives beta | r ~ N(P^-1 theta, P^-1) with
//   P     = Phi'Phi / sigma^2 + Sigma^-1,
//   theta = Phi'r   / sigma^2 + Sigma^-1 mu,
// and the log marginal likelihood
//   -(n/2) log(2 pi sigma^2) - r'r / (2 sigma^2)           (a)
//   - (1/2) (log det Sigma + mu' Sigma^-1 mu)                (b) = -Kbeta
//   + (1/2) theta' P^-1 theta - (1/2) log det P              (c) = lil.
// Summed over a tree's leaves, (a) depends only on the data and sigma, which
// no move changes, so it cancels in every Metropolis-Hastings ratio; (b) is a
// constant per leaf that the moves add for each leaf gained or lost. Only (c)
// is computed here. With P = L L' and L v = theta, theta' P^-1 theta = v'v and
// log det P = 2 sum_i log L_ii, so no inverse is formed; summing the logs of
// the diagonal instead of taking the log of their product avoids overflow for
// wide bases. An empty leaf has P = Sigma^-1 and theta = Sigma^-1 mu, where
// (c) equals Kbeta: it contributes only its prior terms.

namespace {

arma::mat precision_of(const arma::mat& Phi, double sigma, const tree_prior_info& tpi) {
  if (Phi.n_elem == 0) return tpi.beta_cov_inv;
  const double s = 1.0 / (sigma * sigma);
  arma::mat P = Phi.t() * Phi;
  P *= s;
  P += tpi.beta_cov_inv;
  return P;
}

arma::vec theta_of(const arma::mat& Phi, const arma::vec& r, double sigma,
                   const tree_prior_info& tpi) {
  if (Phi.n_elem == 0) return tpi.beta_cov_inv * tpi.beta_mean;
  const double s = 1.0 / (sigma * sigma);
  arma::vec theta = Phi.t() * r;
  theta *= s;
  theta += tpi.beta_cov_inv * tpi.beta_mean;
  return theta;
}

}  // namespace

arma::vec get_res_vec(suff_stat_map::iterator& it, data_info& di) {
  const std::vector<int>& obs = it->second;
  const arma::uword n_leaf = static_cast<arma::uword>(obs.size());
  arma::vec r(n_leaf, arma::fill::none);
  if (n_leaf == 0) return r;
  if (di.residuals == nullptr) Rcpp::stop("[get_res_vec]: the data set carries no residuals!");
  double* out = r.memptr();
  for (arma::uword k = 0; k < n_leaf; ++k) out[k] = di.residuals[obs[k]];
  return r;
}

arma::mat get_z_mat(suff_stat_map::iterator& it, data_info& di) {
  const std::vector<int>& obs = it->second;
  const arma::uword n_leaf = static_cast<arma::uword>(obs.size());
  const arma::uword p = di.p_smooth > 0 ? static_cast<arma::uword>(di.p_smooth) : 0;
  arma::mat Z(n_leaf, p, arma::fill::none);
  if (Z.n_elem == 0) return Z;
  if (di.z == nullptr) Rcpp::stop("[get_z_mat]: the data set has no smooth inputs!");
  // Each observation's inputs are contiguous in z; read them once, write the row.
  double* out = Z.memptr();
  for (arma::uword k = 0; k < n_leaf; ++k) {
    const double* zk = di.z + static_cast<std::size_t>(obs[k]) * p;
    for (arma::uword j = 0; j < p; ++j) out[static_cast<std::size_t>(j) * n_leaf + k] = zk[j];
  }
  return Z;
}

arma::mat calc_precision(arma::mat Phi, double& sigma, tree_prior_info& tpi) {
  return precision_of(Phi, sigma, tpi);
}

arma::vec calc_theta(arma::mat Phi, arma::vec r, double& sigma, tree_prior_info& tpi) {
  return theta_of(Phi, r, sigma, tpi);
}

namespace {

// P and theta from a leaf's Gram matrix and cross-product, with the same operations as
// calc_precision and calc_theta; a leaf without observations (or a basis of no columns) has the
// prior's.
void posterior_from(const arma::mat& gram, const arma::vec& cross, std::size_t n_obs, double sigma,
                    const tree_prior_info& tpi, leaf_posterior& out) {
  if (n_obs == 0 || gram.n_elem == 0) {
    out.P = tpi.beta_cov_inv;
    out.theta = tpi.beta_cov_inv * tpi.beta_mean;
    return;
  }
  const double s = 1.0 / (sigma * sigma);
  out.theta = cross;
  out.theta *= s;
  out.theta += tpi.beta_cov_inv * tpi.beta_mean;
  out.P = gram;
  out.P *= s;
  out.P += tpi.beta_cov_inv;
}

// The posterior of `leaf` on the entry's observations: from the entry's statistics when they
// belong to that model, else from statistics formed now into out.formed.
void form_posterior(leaf_obs& entry, double sigma, data_info& di, const tree_prior_info& tpi,
                    const leaf_ft& leaf, leaf_posterior& out) {
  arma::vec cross;
  if (entry.cache.matches(leaf, entry.size())) {
    out.formed.clear();
    leaf_cross(entry, leaf, entry.cache, di, cross);
    posterior_from(entry.cache.gram(), cross, entry.size(), sigma, tpi, out);
  } else {
    form_leaf_stats(entry, leaf, di, out.formed, &cross);
    posterior_from(out.formed.gram(), cross, entry.size(), sigma, tpi, out);
  }
}

}  // namespace

double compute_lil(suff_stat_map& ss, int& nid, double& sigma, data_info& di, tree_prior_info& tpi,
                   leaf_ft& leaf) {
  leaf_posterior formed;
  return compute_lil(ss, nid, sigma, di, tpi, leaf, formed);
}

double compute_lil(suff_stat_map& ss, int& nid, double& sigma, data_info& di, tree_prior_info& tpi,
                   leaf_ft& leaf, leaf_posterior& formed) {
  suff_stat_map::iterator it = ss.find(nid);
  if (it == ss.end()) Rcpp::stop("[compute_lil]: did not find node in suff stat map!");
  form_posterior(it->second, sigma, di, tpi, leaf, formed);

  // A one-column basis (constant leaves): L = sqrt(P) and v = theta / L, as the factorisation
  // and the triangular solve below compute them, without LAPACK's set-up and condition estimate.
  if (formed.P.n_elem == 1) {
    const double p = formed.P[0], theta = formed.theta[0];
    if (p > 0.0 && std::isfinite(p) && std::isfinite(theta)) {
      const double l = std::sqrt(p);
      const double v = theta / l;
      return 0.5 * (v * v) - std::log(l);
    }
  }
  arma::mat L;
  // Rounding loses the prior's part of P when sigma^2 is tiny beside beta_sd^2; a leaf with
  // fewer observations than coefficients then has a singular P.
  if (!arma::chol(L, formed.P, "lower"))
    Rcpp::stop("[compute_lil]: the posterior precision of a leaf's coefficients is not positive "
               "definite at sigma = %s: sigma is so far below the prior scale of the coefficients "
               "(beta_sd) that the prior is lost in rounding; start from a larger sigma0 or scale "
               "the outcomes!",
               value_text(sigma));
  const arma::vec v = arma::solve(arma::trimatl(L), formed.theta);
  double log_det_L = 0.0;
  for (arma::uword i = 0; i < L.n_rows; ++i) log_det_L += std::log(L(i, i));
  return 0.5 * arma::dot(v, v) - log_det_L;
}

void draw_betas(tree& t, suff_stat_map& ss, double& sigma, data_info& di, tree_prior_info& tpi,
                RNG& rng, std::vector<double>* leaf_fit, leaf_posterior_map* formed) {
  if (leaf_fit != nullptr && leaf_fit->size() != static_cast<std::size_t>(di.n))
    Rcpp::stop("[draw_beta]: size of the leaf fit must be equal to the number of observations!");
  const row_cause_scope cause(row_cause::draws);
  // Every leaf's posterior first: the move's, or one formed now, where the leaves whose cache
  // matches read Phi'r in one pass over all of them. Nothing here draws.
  const std::size_t n_leaves = ss.size();
  std::vector<tree*> nodes;
  std::vector<leaf_posterior*> posts;
  std::vector<leaf_posterior> fresh(n_leaves);
  std::vector<leaf_task> cross_tasks;
  std::vector<std::size_t> cross_leaves;
  nodes.reserve(n_leaves);
  posts.reserve(n_leaves);
  for (suff_stat_map::iterator it = ss.begin(); it != ss.end(); ++it) {
    tree* node = t.get_ptr(it->first);
    if (node == nullptr)
      Rcpp::stop("[draw_beta]: could not find node that is in suff stat map in the tree");
    leaf_obs& entry = it->second;
    const std::size_t j = nodes.size();
    nodes.push_back(node);
    leaf_posterior* post = &fresh[j];
    if (formed != nullptr) {
      auto found = formed->find(it->first);
      if (found != formed->end()) post = &found->second;
    }
    posts.push_back(post);
    if (post != &fresh[j]) continue;
    if (entry.cache.matches(node->leaf, entry.size())) {
      cross_tasks.push_back(leaf_task{&entry, &node->leaf, &entry.cache});
      cross_leaves.push_back(j);
    } else {
      form_posterior(entry, sigma, di, tpi, node->leaf, *post);
    }
  }
  std::vector<arma::vec> cross;
  leaves_cross(cross_tasks, di, cross);
  for (std::size_t c = 0; c < cross_tasks.size(); ++c) {
    const leaf_obs& entry = static_cast<const leaf_obs&>(*cross_tasks[c].obs);
    leaf_posterior& post = fresh[cross_leaves[c]];
    post.formed.clear();
    posterior_from(entry.cache.gram(), cross[c], entry.size(), sigma, tpi, post);
  }

  // The draws, one per leaf in id order; then the tree's fit, in one pass over all leaves.
  std::vector<leaf_task> fit_tasks;
  std::vector<const arma::vec*> betas;
  std::size_t j = 0;
  for (suff_stat_map::iterator it = ss.begin(); it != ss.end(); ++it, ++j) {
    leaf_obs& entry = it->second;
    tree* node = nodes[j];
    leaf_posterior* post = posts[j];
    // Statistics formed for the leaf's model stay with its entry for the iterations to come.
    if (post->formed.matches(node->leaf, entry.size())) entry.cache = std::move(post->formed);
    node->leaf.beta = rng.mvnormal(std::move(post->theta), std::move(post->P));
    if (leaf_fit != nullptr && !entry.empty()) {
      const bool cached = entry.cache.matches(node->leaf, entry.size());
      fit_tasks.push_back(leaf_task{&entry, &node->leaf, cached ? &entry.cache : nullptr});
      betas.push_back(&node->leaf.beta);
    }
  }
  if (leaf_fit != nullptr) leaves_values(fit_tasks, di, betas, *leaf_fit, false);
}
