// The Dirichlet full conditional of the splitting probabilities and the Metropolis step on u.
#include "r_harness.h"
#include "rules/split_prob.h"

#include <cmath>
#include <numeric>

#include "rules/region_fixtures.h"

TEST(UpdateThetaU, WrongLengthsStopBeforeDrawing) {
  RNG gen;
  std::vector<double> theta(3, 0.25);
  std::vector<int> counts(4, 0);
  double u = 0.5, a = 1.0, b = 1.0;
  int p = 4;
  {
    ConsoleCapture cap;
    EXPECT_STOP(update_theta_u(theta, u, counts, p, a, b, gen), "theta must have size p!");
    EXPECT_EQ(cap.text(), "theta has size 3  p = 4\n");
  }
  theta.assign(4, 0.25);
  counts.resize(2);
  EXPECT_STOP(update_theta_u(theta, u, counts, p, a, b, gen),
              "[update_theta_u]: var_count has 2 entries but p = 4!");
}

// Replays the update with R's own generators: p gammas, the two gammas of the beta proposal,
// one exponential, and nothing more, whether or not the proposal is accepted.
TEST(UpdateThetaU, MatchesRAndDrawOrder) {
  RNG gen;
  std::vector<int> counts = {2, 0, 5};
  int p = 3;
  double a = 2.0, b = 3.0;
  r_eval(
      "replay <- function(u, vc, a, b) { r <- u / (1 - u); g <- rgamma(length(vc), vc + r);"
      " th <- g / sum(g); S <- sum(log(th)); x <- rgamma(1, a); y <- rgamma(1, b);"
      " up <- x / (x + y); rp <- up / (1 - up); p <- length(vc);"
      " k <- function(r) lgamma(p * r) - p * lgamma(r) + r * S;"
      " acc <- -rexp(1) <= k(rp) - k(r); c(th, if (acc) up else u, acc, runif(1)) }");
  int accepted = 0, rejected = 0;
  for (int seed = 1; seed <= 20; ++seed) {
    std::vector<double> theta(3, 0.0);
    double u = 0.3;
    set_seed(seed);
    update_theta_u(theta, u, counts, p, a, b, gen);
    double after = next_r_uniform();
    set_seed(seed);
    Rcpp::NumericVector want(r_eval("replay(0.3, c(2, 0, 5), 2, 3)"));
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(theta[j], want[j], 1e-14) << "seed " << seed;
    EXPECT_DOUBLE_EQ(u, want[3]) << "seed " << seed;
    EXPECT_EQ(after, want[5]) << "seed " << seed;
    (want[4] != 0.0 ? accepted : rejected)++;
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(rejected, 0);
}

// theta | counts ~ Dirichlet(counts + r): check the means and one variance.
TEST(UpdateThetaU, ThetaFollowsItsFullConditional) {
  RNG gen;
  set_seed(11);
  struct {
    std::vector<int> counts;
    std::vector<double> mean;
  } cases[] = {{{0, 0, 0, 0}, {0.25, 0.25, 0.25, 0.25}},
               {{10, 0, 0}, {11.0 / 13, 1.0 / 13, 1.0 / 13}}};
  for (auto& tc : cases) {
    int p = static_cast<int>(tc.counts.size());
    double a = 1.0, b = 1.0;
    const int n = 4000;
    std::vector<double> sum(p, 0.0), sum_sq(p, 0.0);
    for (int it = 0; it < n; ++it) {
      std::vector<double> theta(p);
      double u = 0.5;  // r = 1 at every draw
      update_theta_u(theta, u, tc.counts, p, a, b, gen);
      EXPECT_NEAR(std::accumulate(theta.begin(), theta.end(), 0.0), 1.0, 1e-12);
      for (int j = 0; j < p; ++j) {
        sum[j] += theta[j];
        sum_sq[j] += theta[j] * theta[j];
      }
    }
    for (int j = 0; j < p; ++j) EXPECT_NEAR(sum[j] / n, tc.mean[j], 0.012);
    // Flat Dirichlet of dimension 4: var = (1/4)(3/4) / 5.
    if (p == 4) EXPECT_NEAR(sum_sq[0] / n - std::pow(sum[0] / n, 2), 0.0375, 0.004);
  }
}

// With no splits the posterior of u is its Beta(a, b) prior. After each update (theta, u) is a
// draw of the joint target, where theta | u ~ Dirichlet(r) and E[log theta_j | u] =
// digamma(r) - digamma(p r). So u keeps its prior moments, and sum_j log theta_j minus its
// conditional mean is uncorrelated with u. A step on u that ignores theta or reverses the ratio
// leaves the marginal of u nearly intact but breaks that covariance.
TEST(UpdateThetaU, ChainKeepsTheJointTargetWithoutSplits) {
  RNG gen;
  set_seed(5);
  int p = 5;
  std::vector<int> counts(p, 0);
  std::vector<double> theta(p);
  double a = 5.0, b = 3.0, u = 0.1;
  const int burn = 200, n = 20000;
  double sum = 0.0, sum_sq = 0.0, gap = 0.0;
  for (int it = 0; it < burn + n; ++it) {
    update_theta_u(theta, u, counts, p, a, b, gen);
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
    if (it < burn) continue;
    sum += u;
    sum_sq += u * u;
    double r = u / (1.0 - u), S = 0.0;
    for (double t : theta) S += std::log(t);
    gap += (u - 0.625) * (S - p * (R::digamma(r) - R::digamma(p * r)));
  }
  EXPECT_NEAR(sum / n, 0.625, 0.015);
  EXPECT_NEAR(sum_sq / n - std::pow(sum / n, 2), 0.026, 0.004);
  EXPECT_NEAR(gap / n, 0.0, 0.1);
}
