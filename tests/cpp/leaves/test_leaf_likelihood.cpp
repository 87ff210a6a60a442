// Leaf log integrated likelihood against a dense marginal likelihood, and coefficient draws.
#include <cmath>
#include <limits>

#include "fixtures.h"
#include "model/rng.h"
#include "r_harness.h"
#include "leaves/leaf_likelihood.h"

namespace {

const double kSqrt2 = 1.4142135623730951;

// Log density of r under beta ~ N(mu, Sigma) integrated out of r = Phi beta + e,
// computed densely: r ~ N(Phi mu, sigma^2 I + Phi Sigma Phi').
double dense_log_marginal(const arma::mat& Phi, const arma::vec& r, double sigma,
                          const arma::vec& mu, const arma::mat& Sigma) {
  const double n = r.n_elem;
  const arma::mat C = sigma * sigma * arma::eye(r.n_elem, r.n_elem) + Phi * Sigma * Phi.t();
  const arma::vec d = r - Phi * mu;
  double log_det_C, sign;
  arma::log_det(log_det_C, sign, C);
  return -0.5 * n * std::log(2.0 * M_PI) - 0.5 * log_det_C -
         0.5 * arma::as_scalar(d.t() * arma::inv(C) * d);
}

// Four observations on two smooth inputs; a cosine leaf with intercept and D = 2.
struct cosine_leaf_case : test_data {
  tree_prior_info tpi;
  int activation = 1;
  leaf_ft leaf;
  arma::vec mu{0.3, -0.2, 0.1};
  arma::mat Sigma{{1.0, 0.2, 0.0}, {0.2, 0.5, 0.1}, {0.0, 0.1, 2.0}};
  double sigma = 0.7;

  cosine_leaf_case() : test_data(4, 1, 0, 2) {
    const double z0[] = {0.2, -1.1, 0.7, 1.5}, z1[] = {0.9, 0.3, -0.4, 0.0};
    const double r[] = {1.2, 99.0, -0.3, 0.8};
    for (int i = 0; i < 4; ++i) {
      smooth(i, 0) = z0[i];
      smooth(i, 1) = z1[i];
      residuals[i] = r[i];
    }
    tpi.intercept_option = 1;
    tpi.D = 2;
    tpi.activation_option = &activation;
    set_beta_prior(tpi, mu, Sigma);
    leaf.activation_option = 1;
    leaf.intercept_option = 1;
    leaf.w = arma::mat{{0.8, -1.3}, {0.4, 2.1}};
    leaf.b = arma::vec{0.5, 4.0};
  }

  // The basis written out by hand, for the rows of the given observations.
  arma::mat phi_of(const std::vector<int>& obs) {
    arma::mat Phi(obs.size(), 3);
    for (std::size_t k = 0; k < obs.size(); ++k) {
      Phi(k, 0) = 1.0;
      for (int c = 0; c < 2; ++c)
        Phi(k, 1 + c) = kSqrt2 * std::cos(smooth(obs[k], 0) * leaf.w(0, c) +
                                          smooth(obs[k], 1) * leaf.w(1, c) + leaf.b[c]);
    }
    return Phi;
  }
  arma::vec res_of(const std::vector<int>& obs) {
    arma::vec r(obs.size());
    for (std::size_t k = 0; k < obs.size(); ++k) r[k] = residuals[obs[k]];
    return r;
  }
  double k_beta() { return 0.5 * (std::log(tpi.beta_cov_det) + tpi.beta_mean_quad); }
};

}  // namespace

TEST(LeafBlocks, RowsFollowTheStoredOrder) {
  test_data d(5, 1, 0, 3);
  for (int i = 0; i < 5; ++i) {
    d.residuals[i] = 10.0 * i;
    for (int j = 0; j < 3; ++j) d.smooth(i, j) = i + 0.1 * j;
  }
  suff_stat_map ss = {{1, {4, 1}}, {2, {}}};
  suff_stat_map::iterator it = ss.begin();
  const arma::mat Z = get_z_mat(it, d.di);
  EXPECT_TRUE(arma::approx_equal(Z, arma::mat{{4.0, 4.1, 4.2}, {1.0, 1.1, 1.2}}, "absdiff", 0));
  EXPECT_TRUE(arma::approx_equal(get_res_vec(it, d.di), arma::vec{40.0, 10.0}, "absdiff", 0));
  ++it;
  EXPECT_EQ(get_z_mat(it, d.di).n_rows, 0u);
  EXPECT_EQ(get_z_mat(it, d.di).n_cols, 3u);
  EXPECT_EQ(get_res_vec(it, d.di).n_elem, 0u);

  test_data no_z(5, 1, 0, 0);
  it = ss.begin();
  const arma::mat Z0 = get_z_mat(it, no_z.di);
  EXPECT_EQ(Z0.n_rows, 2u);
  EXPECT_EQ(Z0.n_cols, 0u);
  no_z.di.residuals = nullptr;
  EXPECT_STOP(get_res_vec(it, no_z.di), "[get_res_vec]: the data set carries no residuals!");
  d.di.z = nullptr;
  EXPECT_STOP(get_z_mat(it, d.di), "[get_z_mat]: the data set has no smooth inputs!");
}

TEST(LeafPosterior, PrecisionAndCanonicalMean) {
  cosine_leaf_case c;
  const std::vector<int> obs = {3, 0, 2};
  const arma::mat Phi = c.phi_of(obs);
  const arma::vec r = c.res_of(obs);
  const arma::mat Sinv = c.tpi.beta_cov_inv;

  const arma::mat P = calc_precision(Phi, c.sigma, c.tpi);
  const arma::vec theta = calc_theta(Phi, r, c.sigma, c.tpi);
  const double s2 = c.sigma * c.sigma;
  EXPECT_TRUE(arma::approx_equal(P, Phi.t() * Phi / s2 + Sinv, "reldiff", 1e-13));
  EXPECT_TRUE(arma::approx_equal(theta, Phi.t() * r / s2 + Sinv * c.mu, "reldiff", 1e-13));

  // Doubling sigma quarters the data terms and leaves the prior terms alone.
  double sigma2 = 2.0 * c.sigma;
  EXPECT_TRUE(arma::approx_equal(calc_precision(Phi, sigma2, c.tpi) - Sinv, (P - Sinv) / 4.0,
                                 "reldiff", 1e-12));
  EXPECT_TRUE(arma::approx_equal(calc_theta(Phi, r, sigma2, c.tpi) - Sinv * c.mu,
                                 (theta - Sinv * c.mu) / 4.0, "reldiff", 1e-12));

  // No observations: the prior alone.
  const arma::mat none(0, 3);
  EXPECT_TRUE(arma::approx_equal(calc_precision(none, c.sigma, c.tpi), Sinv, "absdiff", 0));
  EXPECT_TRUE(
      arma::approx_equal(calc_theta(none, arma::vec(), c.sigma, c.tpi), Sinv * c.mu, "absdiff", 0));
}

TEST(ComputeLil, EqualsTheDenseMarginalLikelihoodUpToItsConstants) {
  cosine_leaf_case c;
  // Observation 1 is not in the leaf: its residual must not enter.
  suff_stat_map ss = {{1, {3, 0, 2}}, {5, {}}};
  int nid = 1;
  const double lil = compute_lil(ss, nid, c.sigma, c.di, c.tpi, c.leaf);

  const std::vector<int> obs = ss[1];
  const arma::mat Phi = c.phi_of(obs);
  const arma::vec r = c.res_of(obs);
  const double n = obs.size(), s2 = c.sigma * c.sigma;
  const double want = dense_log_marginal(Phi, r, c.sigma, c.mu, c.Sigma) +
                      0.5 * n * std::log(2.0 * M_PI * s2) + arma::dot(r, r) / (2.0 * s2) +
                      c.k_beta();
  EXPECT_NEAR(lil, want, 1e-10);

  // An empty leaf contributes its prior constant only.
  nid = 5;
  EXPECT_NEAR(compute_lil(ss, nid, c.sigma, c.di, c.tpi, c.leaf), c.k_beta(), 1e-12);

  nid = 4;
  EXPECT_STOP(compute_lil(ss, nid, c.sigma, c.di, c.tpi, c.leaf),
              "[compute_lil]: did not find node in suff stat map!");
}

TEST(ComputeLil, OneObservationWorkedExample) {
  test_data d(1, 1, 0, 0);
  d.residuals[0] = 2.0;
  tree_prior_info tpi;
  set_beta_prior(tpi, arma::vec{0.0}, arma::mat(1, 1, arma::fill::ones));
  leaf_ft leaf;
  leaf.activation_option = 8;
  leaf.intercept_option = 0;
  suff_stat_map ss = {{1, {0}}};
  int nid = 1;
  double sigma = 1.0;
  EXPECT_NEAR(compute_lil(ss, nid, sigma, d.di, tpi, leaf), 1.0 - std::log(std::sqrt(2.0)), 1e-14);
  EXPECT_NEAR(compute_lil(ss, nid, sigma, d.di, tpi, leaf), 0.65342641, 5e-9);

  // Its coefficient comes from N(1, 1/2) through one standard normal.
  tree t;
  t.leaf = leaf;
  RNG rng;
  set_seed(11);
  draw_betas(t, ss, sigma, d.di, tpi, rng);
  set_seed(11);
  const double zdraw = Rcpp::as<double>(r_eval("rnorm(1)"));
  ASSERT_EQ(t.leaf.beta.n_elem, 1u);
  EXPECT_NEAR(t.leaf.beta[0], 1.0 + zdraw / std::sqrt(2.0), 1e-14);
}

TEST(ComputeLil, OneColumnBasisIsTheFactorisationsToTheBit) {
  // Constant leaves take closed forms; they must give what Armadillo's posterior operations, the
  // Cholesky factor and the triangular solve give, over residual sums, prior means and
  // precisions of very different sizes.
  test_data d(3, 1, 0, 0);
  tree_prior_info tpi;
  leaf_ft leaf;
  leaf.activation_option = 8;
  leaf.intercept_option = 0;
  suff_stat_map ss = {{1, {0, 1, 2}}};
  int nid = 1;
  for (double prior_sd : {1e-3, 0.07, 1.0, 40.0})
    for (double sigma : {1e-4, 0.3, 1.0, 250.0})
      for (double r : {-2.7, 0.0, 1e-9, 13.1}) {
        set_beta_prior(tpi, arma::vec{r == 0.0 ? -3.3 : 0.2}, arma::mat{prior_sd * prior_sd});
        for (int i = 0; i < 3; ++i) d.residuals[i] = r * (i + 1);
        leaf_posterior post;
        const double lil = compute_lil(ss, nid, sigma, d.di, tpi, leaf, &post);
        const double s = 1.0 / (sigma * sigma);
        arma::vec theta{(d.residuals[0] + d.residuals[1]) + d.residuals[2]};
        theta *= s;
        theta += tpi.beta_cov_inv * tpi.beta_mean;
        arma::mat P{3.0};
        P *= s;
        P += tpi.beta_cov_inv;
        EXPECT_TRUE(same_entries(post.theta, theta) && same_entries(post.P, P))
            << "prior sd " << prior_sd << " sigma " << sigma << " r " << r;
        const arma::mat L = arma::chol(post.P, "lower");
        const arma::vec v = arma::solve(arma::trimatl(L), post.theta);
        EXPECT_EQ(lil, 0.5 * arma::dot(v, v) - std::log(L(0, 0)))
            << "prior sd " << prior_sd << " sigma " << sigma << " r " << r;
      }
}

TEST(ComputeLil, StaysFiniteWhenTheDeterminantOverflows) {
  // 40 well-spread raw inputs, 200 rows and a tiny sigma: det P is far beyond a
  // double, while log det P is an ordinary number. Zero residuals leave only it.
  const int n = 200, D = 40;
  test_data d(n, 1, 0, D);
  suff_stat_map ss;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < D; ++j) d.smooth(i, j) = std::sin(1.3 * i + 0.7 * j * j + 0.1 * i * j);
    ss[1].push_back(i);
  }
  tree_prior_info tpi;
  set_beta_prior(tpi, arma::zeros(D), arma::eye(D, D));
  leaf_ft leaf;
  leaf.activation_option = 4;
  leaf.intercept_option = 0;
  int nid = 1;
  double sigma = 1e-8;
  const double lil = compute_lil(ss, nid, sigma, d.di, tpi, leaf);
  ASSERT_TRUE(std::isfinite(lil));

  suff_stat_map::iterator it = ss.begin();
  const arma::mat P = calc_precision(get_z_mat(it, d.di), sigma, tpi);
  double log_det_P, sign;
  arma::log_det(log_det_P, sign, P);
  ASSERT_GT(log_det_P, std::log(std::numeric_limits<double>::max()));
  EXPECT_NEAR(lil, -0.5 * log_det_P, 1e-10 * log_det_P);
}

TEST(ComputeLil, BasisWiderThanThePriorStops) {
  cosine_leaf_case c;
  c.leaf.intercept_option = 0;
  c.leaf.w = arma::mat(arma::vec{0.8, 0.4});
  c.leaf.b = arma::vec{0.5};  // 1 column against a prior of 3
  suff_stat_map ss = {{1, {0, 2}}};
  int nid = 1;
  try {
    compute_lil(ss, nid, c.sigma, c.di, c.tpi, c.leaf);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("addition", 0), 0u) << e.what();
  }
}

TEST(DrawBetas, MatchesTheClosedFormFullConditional) {
  cosine_leaf_case c;
  tree t;
  t.leaf = c.leaf;
  suff_stat_map ss = {{1, {3, 0, 2}}};
  const arma::mat Phi = c.phi_of(ss[1]);
  const arma::vec r = c.res_of(ss[1]);
  const double s2 = c.sigma * c.sigma;
  const arma::mat P = Phi.t() * Phi / s2 + c.tpi.beta_cov_inv;
  const arma::mat cov = arma::inv_sympd(P);
  const arma::vec mean = cov * (Phi.t() * r / s2 + c.tpi.beta_cov_inv * c.mu);

  const int N = 20000;
  arma::mat draws(3, N);
  RNG rng;
  set_seed(2024);
  for (int i = 0; i < N; ++i) {
    draw_betas(t, ss, c.sigma, c.di, c.tpi, rng);
    draws.col(i) = t.leaf.beta;
  }
  const arma::vec m_hat = arma::mean(draws, 1);
  const arma::mat c_hat = arma::cov(draws.t());
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(m_hat[a], mean[a], 5.0 * std::sqrt(cov(a, a) / N)) << "mean " << a;
    for (int b = 0; b < 3; ++b)
      EXPECT_NEAR(c_hat(a, b), cov(a, b),
                  5.0 * std::sqrt((cov(a, a) * cov(b, b) + cov(a, b) * cov(a, b)) / N))
          << "cov " << a << "," << b;
  }
}

namespace {

// Root split into leaves 2 and 3, both with the case's model but for leaf 3's offsets.
void split_into_two_leaves(tree& t, const cosine_leaf_case& c) {
  t.birth(1, cont_rule({{0, 1.0}}, 0.0));
  for (int id : {2, 3}) t.get_ptr(id)->leaf = c.leaf;
  t.get_ptr(3)->leaf.b = arma::vec{-1.0, 0.25};
}

}  // namespace

TEST(DrawBetas, OneDrawPerLeafInAscendingIdOrder) {
  cosine_leaf_case c;
  tree t;
  split_into_two_leaves(t, c);
  // Leaf 2 has no observations: its draw comes from the prior.
  suff_stat_map ss = {{2, {}}, {3, {2, 1, 0}}};

  RNG rng;
  set_seed(5);
  draw_betas(t, ss, c.sigma, c.di, c.tpi, rng);
  const double after = rng.uniform(0.0, 1.0);

  set_seed(5);
  std::vector<arma::vec> want;
  for (suff_stat_map::iterator it = ss.begin(); it != ss.end(); ++it) {
    const arma::mat Phi = t.get_ptr(it->first)->leaf.get_phi(get_z_mat(it, c.di));
    const arma::vec r = get_res_vec(it, c.di);
    want.push_back(
        rng.mvnormal(calc_theta(Phi, r, c.sigma, c.tpi), calc_precision(Phi, c.sigma, c.tpi)));
  }
  EXPECT_EQ(rng.uniform(0.0, 1.0), after);
  // The same draws; the Gram matrix and cross-product are summed in another order.
  EXPECT_TRUE(arma::approx_equal(t.get_ptr(2)->leaf.beta, want[0], "absdiff", 0));
  EXPECT_TRUE(arma::approx_equal(t.get_ptr(3)->leaf.beta, want[1], "reldiff", 1e-13));

  // An id the tree lacks stops before any leaf is redrawn or any draw is made: every posterior
  // is formed first.
  ss[6] = {};
  const arma::vec before2 = t.get_ptr(2)->leaf.beta;
  set_seed(6);
  EXPECT_STOP(draw_betas(t, ss, c.sigma, c.di, c.tpi, rng),
              "[draw_beta]: could not find node that is in suff stat map in the tree");
  EXPECT_TRUE(arma::approx_equal(t.get_ptr(2)->leaf.beta, before2, "absdiff", 0));
  const double drawn = rng.uniform(0.0, 1.0);
  set_seed(6);
  EXPECT_EQ(drawn, rng.uniform(0.0, 1.0));
}

TEST(DrawBetas, LeafFitHoldsEachObservationsValueUnderTheNewCoefficients) {
  cosine_leaf_case c;
  tree t;
  split_into_two_leaves(t, c);
  suff_stat_map ss = {{2, {3, 1}}, {3, {2, 0}}};

  RNG rng;
  set_seed(11);
  std::vector<double> fit(4, -7.0);
  draw_betas(t, ss, c.sigma, c.di, c.tpi, rng, &fit);
  // What evaluating each leaf with its new beta gives, up to the order of the sums.
  for (suff_stat_map::iterator it = ss.begin(); it != ss.end(); ++it) {
    const arma::vec f = t.get_ptr(it->first)->leaf.eval_leaf(get_z_mat(it, c.di));
    for (std::size_t k = 0; k < it->second.size(); ++k)
      EXPECT_NEAR(fit[it->second[k]], f[k], 1e-14 * (1.0 + std::fabs(f[k])));
  }

  std::vector<double> short_fit(3);
  EXPECT_STOP(draw_betas(t, ss, c.sigma, c.di, c.tpi, rng, &short_fit),
              "[draw_beta]: size of the leaf fit must be equal to the number of observations!");
}

TEST(DrawBetas, PosteriorFormedByComputeLilGivesTheSameDrawsAndFit) {
  cosine_leaf_case c;
  tree t;
  split_into_two_leaves(t, c);
  suff_stat_map ss = {{2, {3, 1}}, {3, {2, 0}}};

  // Some of the leaves handed over, as a move hands over the leaves it looked at, and the others
  // formed by draw_betas itself, before and after them in id order.
  for (const std::vector<int>& handed : {std::vector<int>{3}, {2}, {2, 3}}) {
    leaf_posterior_map formed;
    for (int nid : handed) {
      const double lil =
          compute_lil(ss, nid, c.sigma, c.di, c.tpi, t.get_ptr(nid)->leaf, &formed[nid]);
      EXPECT_EQ(lil, compute_lil(ss, nid, c.sigma, c.di, c.tpi, t.get_ptr(nid)->leaf));
    }

    RNG rng;
    std::vector<double> fit_new(4), fit_old(4);
    set_seed(17);
    draw_betas(t, ss, c.sigma, c.di, c.tpi, rng, &fit_new, &formed);
    const arma::vec b2 = t.get_ptr(2)->leaf.beta, b3 = t.get_ptr(3)->leaf.beta;
    set_seed(17);
    draw_betas(t, ss, c.sigma, c.di, c.tpi, rng, &fit_old);
    EXPECT_TRUE(arma::approx_equal(t.get_ptr(2)->leaf.beta, b2, "absdiff", 0));
    EXPECT_TRUE(arma::approx_equal(t.get_ptr(3)->leaf.beta, b3, "absdiff", 0));
    EXPECT_EQ(fit_new, fit_old);
  }
}

TEST(DrawBetas, DrawFromTheLikelihoodsFactorIsMvnormalsToTheBit) {
  // One and three coefficients, from compute_lil's posterior and from one draw_betas forms.
  cosine_leaf_case c;
  test_data d(3, 1, 0, 0);
  for (int i = 0; i < 3; ++i) d.residuals[i] = 0.4 * i - 1.3;
  tree_prior_info tpi1;
  set_beta_prior(tpi1, arma::vec{0.2}, arma::mat{0.3});
  leaf_ft constant;
  constant.activation_option = 8;
  constant.intercept_option = 0;
  struct leaf_case {
    data_info* di;
    tree_prior_info* tpi;
    leaf_ft leaf;
    double sigma;
  };
  for (const leaf_case& k : {leaf_case{&d.di, &tpi1, constant, 0.6},
                             leaf_case{&c.di, &c.tpi, c.leaf, c.sigma}}) {
    for (bool handed_over : {true, false}) {
      tree t;
      t.leaf = k.leaf;
      suff_stat_map ss = {{1, {2, 0, 1}}};
      int nid = 1;
      double sigma = k.sigma;
      leaf_posterior post;
      compute_lil(ss, nid, sigma, *k.di, *k.tpi, t.leaf, &post);
      RNG rng;
      set_seed(23);
      const arma::vec want = rng.mvnormal(post.theta, post.P);
      leaf_posterior_map formed;
      formed[1] = std::move(post);
      set_seed(23);
      draw_betas(t, ss, sigma, *k.di, *k.tpi, rng, nullptr, handed_over ? &formed : nullptr);
      EXPECT_TRUE(arma::approx_equal(t.leaf.beta, want, "absdiff", 0.0))
          << want.n_elem << " coefficients, handed over " << handed_over;
    }
  }
}
