// Leaf log integrated likelihood and coefficient draws, from the leaf's own rows only.
#include "leaves/leaf_likelihood.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "leaves/thread_scratch.h"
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

// True when m is 1 x 1.
bool one_by_one(const arma::mat& m) { return m.n_rows == 1 && m.n_cols == 1; }

// P and theta from a leaf's Gram matrix and cross-product, with the same operations as
// calc_precision and calc_theta; a leaf without observations (or a basis of no columns) has the
// prior's.
void posterior_from(const arma::mat& gram, const arma::vec& cross, std::size_t n_obs, double sigma,
                    const tree_prior_info& tpi, leaf_posterior& out) {
  const arma::mat& cov_inv = tpi.beta_cov_inv;
  const arma::vec& mean = tpi.beta_mean;
  if (n_obs == 0 || gram.n_elem == 0) {
    out.P = cov_inv;
    out.theta = cov_inv * mean;
    return;
  }
  const double s = 1.0 / (sigma * sigma);
  if (one_by_one(gram) && cross.n_elem == 1 && one_by_one(cov_inv) && mean.n_elem == 1) {
    // One coefficient: Armadillo's small product is one multiplication, added to theta after its
    // scaling (1 * theta + Sigma^-1 mu), so the scalars below keep its bits without its
    // temporaries.
    if (out.theta.n_elem != 1) out.theta.set_size(1);
    out.theta[0] = cross[0] * s + cov_inv[0] * mean[0];
    if (!one_by_one(out.P)) out.P.set_size(1, 1);
    out.P[0] = gram[0] * s + cov_inv[0];
    return;
  }
  out.theta = cross;
  out.theta *= s;
  out.theta += cov_inv * mean;
  out.P = gram;
  out.P *= s;
  out.P += cov_inv;
}

// Reference BLAS's triangular solve with one right-hand side (dtrsm, as LAPACK's dtrtrs calls
// it), operation for operation, so that its results keep their bits, without the condition
// estimate that Armadillo's solve adds: b = L^-1 b, and b = L'^-1 b for the lower factor L.
void solve_lower(const arma::mat& L, double* b) {
  const arma::uword m = L.n_rows;
  const double* a = L.memptr();
  for (arma::uword k = 0; k < m; ++k) {
    if (b[k] == 0.0) continue;
    const double* col = a + k * m;
    b[k] /= col[k];
    const double bk = b[k];
    for (arma::uword i = k + 1; i < m; ++i) b[i] -= bk * col[i];
  }
}

void solve_lower_t(const arma::mat& L, double* b) {
  const arma::uword m = L.n_rows;
  const double* a = L.memptr();
  for (arma::uword k = m; k-- > 0;) {
    if (b[k] == 0.0) continue;
    b[k] /= a[k * m + k];
    const double bk = b[k];
    // Column k of L' is row k of L.
    for (arma::uword i = 0; i < k; ++i) b[i] -= bk * a[i * m + k];
  }
}

// A one-coefficient posterior whose factor is sqrt(P) and each solve one division, as the
// likelihood and RNG::mvnormal take it without LAPACK.
bool scalar_posterior(const leaf_posterior& post) {
  if (post.P.n_elem != 1) return false;
  const double p = post.P[0], theta = post.theta[0];
  return p > 0.0 && std::isfinite(p) && std::isfinite(theta);
}

// L and v of the posterior, as RNG::mvnormal forms them; false when P is not positive definite.
bool factor(leaf_posterior& post) {
  if (scalar_posterior(post)) {
    const double l = std::sqrt(post.P[0]);
    if (!one_by_one(post.L)) post.L.set_size(1, 1);
    post.L[0] = l;
    if (post.v.n_elem != 1) post.v.set_size(1);
    post.v[0] = post.theta[0] / l;
  } else {
    if (!arma::chol(post.L, post.P, "lower")) return false;
    post.v = post.theta;
    solve_lower(post.L, post.v.memptr());
  }
  post.factored = true;
  return true;
}

// A draw from N(P^-1 theta, P^-1) into beta, the draws and operations of RNG::mvnormal from the
// factor the likelihood made.
void draw_coefficients(leaf_posterior& post, RNG& rng, arma::vec& beta) {
  if (!post.factored && !factor(post)) {
    beta = rng.mvnormal(post.theta, post.P);  // its error
    return;
  }
  if (scalar_posterior(post)) {
    const double l = post.L[0];
    const double mu = post.v[0] / l;
    const double z = rng.normal(0.0, 1.0);
    if (beta.n_elem != 1) beta.set_size(1);
    beta[0] = z / l + mu;
    return;
  }
  arma::vec mu = post.v;
  solve_lower_t(post.L, mu.memptr());
  arma::vec noise = rng.std_norm_vec(static_cast<int>(post.theta.n_elem));
  solve_lower_t(post.L, noise.memptr());
  noise += mu;
  beta = std::move(noise);
}

// Kept by the calling thread between calls: a tree update forms posteriors two or three times.
struct posterior_scratch {
  std::vector<stats_task> stats;
  std::vector<arma::vec> cross;
};

// Pointers only, kept by the calling thread for the next tree; each call starts them empty.
struct draw_scratch {
  std::vector<tree*> nodes;
  std::vector<leaf_posterior*> posts;
  std::vector<posterior_task> tasks;
  std::vector<leaf_task> fit_tasks;
  std::vector<const arma::vec*> betas;
};

}  // namespace

void form_posteriors(const std::vector<posterior_task>& tasks, double sigma, const data_info& di,
                     const tree_prior_info& tpi) {
  if (tasks.empty()) return;
  posterior_scratch& sc = thread_scratch<posterior_scratch>();
  std::vector<stats_task>& stats = sc.stats;
  std::vector<arma::vec>& cross = sc.cross;
  stats.clear();
  for (const posterior_task& t : tasks) {
    leaf_obs& entry = *t.entry;
    t.out->factored = false;
    if (entry.cache.matches(*t.leaf, entry.size())) {
      t.out->formed.clear();
      stats.push_back(stats_task{&entry, t.leaf, &entry.cache, nullptr, false});
    } else {
      stats.push_back(stats_task{&entry, t.leaf, nullptr, &t.out->formed, t.keep_rows});
    }
  }
  leaves_stats(stats, di, &cross);
  for (std::size_t j = 0; j < tasks.size(); ++j) {
    const leaf_cache& stat = stats[j].form != nullptr ? *stats[j].form : *stats[j].cache;
    posterior_from(stat.gram(), cross[j], tasks[j].entry->size(), sigma, tpi, *tasks[j].out);
  }
}

double leaf_lil(leaf_posterior& post, double sigma) {
  // Rounding loses the prior's part of P when sigma^2 is tiny beside beta_sd^2; a leaf with
  // fewer observations than coefficients then has a singular P.
  if (!factor(post))
    Rcpp::stop("[compute_lil]: the posterior precision of a leaf's coefficients is not positive "
               "definite at sigma = %s: sigma is so far below the prior scale of the coefficients "
               "(beta_sd) that the prior is lost in rounding; start from a larger sigma0 or scale "
               "the outcomes!",
               value_text(sigma));
  const arma::vec& v = post.v;
  if (scalar_posterior(post)) return 0.5 * (v[0] * v[0]) - std::log(post.L[0]);
  double log_det_L = 0.0;
  for (arma::uword i = 0; i < post.L.n_rows; ++i) log_det_L += std::log(post.L(i, i));
  return 0.5 * arma::dot(v, v) - log_det_L;
}

double compute_lil(suff_stat_map& ss, int& nid, double& sigma, data_info& di, tree_prior_info& tpi,
                   leaf_ft& leaf, leaf_posterior* formed) {
  suff_stat_map::iterator it = ss.find(nid);
  if (it == ss.end()) Rcpp::stop("[compute_lil]: did not find node in suff stat map!");
  leaf_posterior local;
  leaf_posterior& post = formed != nullptr ? *formed : local;
  form_posteriors({posterior_task{&it->second, &leaf, &post, true}}, sigma, di, tpi);
  return leaf_lil(post, sigma);
}

void draw_betas(tree& t, suff_stat_map& ss, double& sigma, data_info& di, tree_prior_info& tpi,
                RNG& rng, std::vector<double>* leaf_fit, leaf_posterior_map* formed) {
  if (leaf_fit != nullptr && leaf_fit->size() != static_cast<std::size_t>(di.n))
    Rcpp::stop("[draw_beta]: size of the leaf fit must be equal to the number of observations!");
  const row_cause_scope cause(row_cause::draws);
  draw_scratch& s = thread_scratch<draw_scratch>();
  s.nodes.clear();
  s.posts.clear();
  s.tasks.clear();
  s.fit_tasks.clear();
  s.betas.clear();

  // Every leaf's posterior first: the move's, or one formed now in one pass over all the leaves
  // that need one. Nothing here draws.
  std::size_t missing = 0;
  for (suff_stat_map::iterator it = ss.begin(); it != ss.end(); ++it) {
    tree* node = t.get_ptr(it->first);
    if (node == nullptr)
      Rcpp::stop("[draw_beta]: could not find node that is in suff stat map in the tree");
    s.nodes.push_back(node);
    leaf_posterior* post = nullptr;
    if (formed != nullptr) {
      auto found = formed->find(it->first);
      if (found != formed->end()) post = &found->second;
    }
    if (post == nullptr) ++missing;
    s.posts.push_back(post);
  }
  // A move leaves the posterior of every leaf in formed, so this is empty in a tree update.
  std::vector<leaf_posterior> fresh(missing);
  std::size_t j = 0, f = 0;
  for (suff_stat_map::iterator it = ss.begin(); it != ss.end(); ++it, ++j) {
    if (s.posts[j] != nullptr) continue;
    s.posts[j] = &fresh[f++];
    s.tasks.push_back(posterior_task{&it->second, &s.nodes[j]->leaf, s.posts[j], true});
  }
  form_posteriors(s.tasks, sigma, di, tpi);

  // The draws, one per leaf in id order; then the tree's fit, in one pass over all leaves, which
  // gives a leaf whose statistics were formed without rows the rows it forms.
  j = 0;
  for (suff_stat_map::iterator it = ss.begin(); it != ss.end(); ++it, ++j) {
    leaf_obs& entry = it->second;
    tree* node = s.nodes[j];
    leaf_posterior* post = s.posts[j];
    // Statistics formed for the leaf's model stay with its entry for the iterations to come.
    if (post->formed.matches(node->leaf, entry.size())) entry.cache = std::move(post->formed);
    draw_coefficients(*post, rng, node->leaf.beta);
    if (leaf_fit != nullptr && !entry.empty()) {
      const bool cached = entry.cache.matches(node->leaf, entry.size());
      leaf_task task{&entry, &node->leaf, cached ? &entry.cache : nullptr};
      if (cached && !entry.cache.has_rows()) task.fill = &entry.cache;
      s.fit_tasks.push_back(task);
      s.betas.push_back(&node->leaf.beta);
    }
  }
  if (leaf_fit != nullptr) leaves_values(s.fit_tasks, di, s.betas, *leaf_fit, false);
}
