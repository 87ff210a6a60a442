// The change move and the coefficient draw, run alone on a one-leaf tree (which update_tree
// would always grow), sample the exact posterior of the leaf's random-feature model: checked
// against numerical quadrature over the basis parameters.
#include <cmath>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "chain_summary.h"
#include "fixtures.h"
#include "leaves/leaf_draws.h"
#include "leaves/leaf_likelihood.h"
#include "leaves/suff_stat.h"
#include "moves/tree_update.h"
#include "r_harness.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrt2 = 1.4142135623730951;

// Three observations of one smooth input with residuals that a single cosine fits well only for
// some phases and frequencies, so the posterior is far from the prior.
constexpr int kN = 3;
constexpr double kZ[kN] = {-0.8, 0.1, 0.7};
constexpr double kR[kN] = {0.9, -0.5, 0.7};
constexpr double kSigma = 0.35;
constexpr double kBetaSd = 1.0;
// Gamma length scales with shape rho_nu / 2 = 5 and scale rho_lambda * rho_nu / 2 = 0.2.
constexpr double kRhoNu = 10.0, kRhoLambda = 0.04;
constexpr double kRhoFixed = 0.7;

struct change_case {
  const char* name;
  int intercept;
  int rho_option;  // 0: the fixed length scale, 1: gamma prior
};

// Functions of the basis parameters whose posterior means are compared.
constexpr int kBasisStats = 4;
const char* const kBasisStatNames[kBasisStats] = {"cos b", "cos 2b", "sin b tanh w", "|w| < 1"};
void basis_stats(double b, double w, double out[kBasisStats]) {
  out[0] = std::cos(b);
  out[1] = std::cos(2.0 * b);
  out[2] = std::sin(b) * std::tanh(w);
  out[3] = std::abs(w) < 1.0 ? 1.0 : 0.0;
}

// Posterior means of the statistics, of rho and of each coefficient and its square.
struct summary {
  double basis[kBasisStats] = {};
  double rho = 0.0;
  double beta[2] = {}, beta_sq[2] = {};
};

// The leaf regression given its basis, written out for one or two columns: log integrated
// likelihood (up to terms free of the basis) and the normal full conditional of beta.
struct conditional {
  double lil;
  double mean[2], var[2];
};

conditional closed_form(double b, double w, int intercept, const double mu[2]) {
  const int k = intercept + 1;
  double S[2][2] = {{0.0, 0.0}, {0.0, 0.0}}, t[2] = {0.0, 0.0};
  for (int i = 0; i < kN; ++i) {
    const double phi = kSqrt2 * std::cos(kZ[i] * w + b);
    const double row[2] = {intercept ? 1.0 : phi, phi};
    for (int a = 0; a < k; ++a) {
      t[a] += row[a] * kR[i];
      for (int c = 0; c < k; ++c) S[a][c] += row[a] * row[c];
    }
  }
  const double s2 = kSigma * kSigma, v = kBetaSd * kBetaSd;
  double P[2][2], th[2];
  for (int a = 0; a < k; ++a) {
    th[a] = t[a] / s2 + mu[a] / v;
    for (int c = 0; c < k; ++c) P[a][c] = S[a][c] / s2 + (a == c ? 1.0 / v : 0.0);
  }
  conditional out{};
  if (k == 1) {
    out.mean[0] = th[0] / P[0][0];
    out.var[0] = 1.0 / P[0][0];
    out.lil = 0.5 * th[0] * out.mean[0] - 0.5 * std::log(P[0][0]);
    return out;
  }
  const double det = P[0][0] * P[1][1] - P[0][1] * P[1][0];
  out.mean[0] = (P[1][1] * th[0] - P[0][1] * th[1]) / det;
  out.mean[1] = (P[0][0] * th[1] - P[1][0] * th[0]) / det;
  out.var[0] = P[1][1] / det;
  out.var[1] = P[0][0] / det;
  out.lil = 0.5 * (th[0] * out.mean[0] + th[1] * out.mean[1]) - 0.5 * std::log(det);
  return out;
}

// Posterior means by quadrature over b ~ U(0, 2 pi), u ~ N(0, 1) and rho (fixed, or gamma on a
// log grid), with w = u / rho as the prior draws it: the posterior density is the prior's times
// exp(lil), Kbeta and the other terms of the marginal likelihood being free of the basis. The
// integrands are smooth (periodic in b), so the trapezoid rule converges fast: doubling every
// grid changes no value by more than 3e-4.
summary exact_summary(const change_case& c, const double mu[2]) {
  const int nb = 64, n_u = 141;
  const double hu = 0.1;
  std::vector<double> rhos, rho_weights;
  if (c.rho_option == 0) {
    rhos = {kRhoFixed};
    rho_weights = {1.0};
  } else {
    const double shape = kRhoNu * 0.5, scale = kRhoLambda * kRhoNu * 0.5;
    const double lo = std::log(0.02), hi = std::log(5.0);
    const int nr = 161;
    const double ht = (hi - lo) / (nr - 1);
    for (int q = 0; q < nr; ++q) {
      const double rho = std::exp(lo + q * ht);
      rhos.push_back(rho);
      rho_weights.push_back(R::dgamma(rho, shape, scale, 0) * rho * ht);
    }
  }
  summary s;
  const int k = c.intercept + 1;
  double total = 0.0;
  for (std::size_t q = 0; q < rhos.size(); ++q)
    for (int iu = 0; iu < n_u; ++iu) {
      const double u = -7.0 + iu * hu, w = u / rhos[q];
      const double prior = rho_weights[q] * R::dnorm(u, 0.0, 1.0, 0) * hu;
      for (int ib = 0; ib < nb; ++ib) {
        const double b = kTwoPi * ib / nb;
        // lil stays far from the range of exp with three observations.
        const conditional cf = closed_form(b, w, c.intercept, mu);
        const double weight = prior * std::exp(cf.lil);
        double f[kBasisStats];
        basis_stats(b, w, f);
        for (int j = 0; j < kBasisStats; ++j) s.basis[j] += weight * f[j];
        s.rho += weight * rhos[q];
        for (int a = 0; a < k; ++a) {
          s.beta[a] += weight * cf.mean[a];
          s.beta_sq[a] += weight * (cf.mean[a] * cf.mean[a] + cf.var[a]);
        }
        total += weight;
      }
    }
  for (double& x : s.basis) x /= total;
  s.rho /= total;
  for (int a = 0; a < k; ++a) {
    s.beta[a] /= total;
    s.beta_sq[a] /= total;
  }
  return s;
}

class ChangePosterior : public ::testing::TestWithParam<change_case>, protected prior_storage {
 protected:
  std::vector<double> z, residual;
  data_info di{};
  tree_prior_info tpi;
  std::vector<rho_counts> sampled_rhos;
  int n_rho = 0;
  double sigma = kSigma;
  tree t;
  suff_stat_map ss;
  RNG gen;

  void SetUp() override {
    const change_case& c = GetParam();
    z.assign(kZ, kZ + kN);
    residual.assign(kR, kR + kN);
    di = {kN, 0, 0, 1, 0, nullptr, nullptr, z.data(), residual.data()};
    rho_option = c.rho_option;
    rho_fixed = {kRhoFixed};
    rho_nu = kRhoNu;
    rho_lambda = kRhoLambda;
    activation = 1;
    omega = 0;
    wire(tpi);
    tpi.D = 1;
    tpi.intercept_option = c.intercept;
    if (c.rho_option != 0) sampled_rhos.resize(1);
    tree_traversal(ss, t, di);
  }

  // The leaf's model from its prior, registered as the only leaf of the ensemble: every change
  // then releases it and draws rho new from the base, as the urn of no other leaves does.
  void start_leaf() {
    std::set<int> vars;
    t.leaf = draw_new_leaf(vars, sampled_rhos, n_rho, di, tpi, gen);
    draw_betas(t, ss, sigma, di, tpi, gen);
  }
};

TEST_P(ChangePosterior, ChainMatchesQuadrature) {
  const change_case& c = GetParam();
  const int k = c.intercept + 1;
  // A nonzero prior mean of the cosine coefficient breaks the symmetry b -> b + pi, beta -> -beta.
  const double mu[2] = {c.intercept ? -0.2 : 0.4, 0.4};
  set_beta_prior(tpi, arma::vec(mu, k), kBetaSd * kBetaSd * arma::eye<arma::mat>(k, k));
  const summary exact = exact_summary(c, mu);

  set_seed(20261216);
  start_leaf();
  const int burn = 1000, draws = 200000;
  std::vector<chain_mean> basis(kBasisStats, chain_mean(draws));
  chain_mean rho(draws);
  std::vector<chain_mean> beta(k, chain_mean(draws)), beta_sq(k, chain_mean(draws));
  int accepted = 0;
  for (int it = -burn; it < draws; ++it) {
    change_tree(t, ss, sampled_rhos, n_rho, accepted, sigma, di, tpi, gen);
    draw_betas(t, ss, sigma, di, tpi, gen);
    if (it < 0) continue;
    double f[kBasisStats];
    basis_stats(t.leaf.b[0], t.leaf.w(0, 0), f);
    for (int j = 0; j < kBasisStats; ++j) basis[j].add(f[j]);
    rho.add(t.leaf.rho[0]);
    for (int a = 0; a < k; ++a) {
      beta[a].add(t.leaf.beta[a]);
      beta_sq[a].add(t.leaf.beta[a] * t.leaf.beta[a]);
    }
  }
  // The leaf is the whole ensemble, so its rho is the only one registered.
  if (c.rho_option != 0) {
    EXPECT_EQ(n_rho, 1);
    EXPECT_EQ(sampled_rhos[0], (rho_counts{{t.leaf.rho[0], 1}}));
  }

  // Slack for the quadrature error.
  const double slack = 1e-3;
  for (int j = 0; j < kBasisStats; ++j)
    expect_chain_mean(basis[j], exact.basis[j], kBasisStatNames[j], slack);
  if (c.rho_option != 0) expect_chain_mean(rho, exact.rho, "rho", slack);
  for (int a = 0; a < k; ++a) {
    expect_chain_mean(beta[a], exact.beta[a], "beta " + std::to_string(a), slack);
    expect_chain_mean(beta_sq[a], exact.beta_sq[a], "beta^2 " + std::to_string(a), slack);
  }
}

// Names the case in test listings instead of its bytes.
void PrintTo(const change_case& c, std::ostream* os) { *os << c.name; }

const change_case kChangeCases[] = {
    {"FixedRhoNoIntercept", 0, 0},
    {"FixedRhoIntercept", 1, 0},
    {"GammaRhoNoIntercept", 0, 1},
    {"GammaRhoIntercept", 1, 1},
};

INSTANTIATE_TEST_SUITE_P(OneLeaf, ChangePosterior, ::testing::ValuesIn(kChangeCases),
                         [](const testing::TestParamInfo<change_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
