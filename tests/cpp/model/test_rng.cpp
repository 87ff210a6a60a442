// Random draws: each method consumes R's generator in its fixed order (checked against the
// same computation in R from the same seed), plus distributional checks and the errors.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "model/rng.h"
#include "r_harness.h"

namespace {

// R twin of the truncated standard normal sampler.
const char* kLtn =
    "ltn <- function(a) { if (a < 0) { repeat { z <- rnorm(1); if (z >= a) return(z) } }; "
    "al <- (a + sqrt(a * a + 4)) * 0.5; "
    "repeat { e <- rexp(1, al); u <- runif(1); z <- e + a; d <- z - al; "
    "if (u <= exp((d * -0.5) * d)) return(z) } }; "
    "lap <- function(i) { e <- rexp(1); z <- rnorm(1); z * sqrt(2 * e) }; "
    "cau <- function(i) { z1 <- rnorm(1); z2 <- rnorm(1); z1 / z2 }; "
    "mult <- function(n, p) { u <- runif(1); s <- 0; "
    "for (i in seq_len(n)) { s <- s + p[i]; if (s > u) return(i - 1) }; 0 }; ";

// A case pairs a C++ draw, returned as a flat vector of doubles, with R code that should yield the
// same values from the same seed. A tol of 0 demands exact equality; otherwise the tolerance is
// relative.
struct DrawCase {
  std::string name;
  std::function<std::vector<double>(RNG&)> cpp;
  std::string r;     // R code whose value is the same draws
  double tol = 0.0;  // 0: bit-identical
};

std::vector<double> one(double v) { return {v}; }
std::vector<double> vec(const arma::vec& v) { return arma::conv_to<std::vector<double>>::from(v); }
// Reads the matrix in Armadillo's column-major memory order. The R twins therefore build their
// matrices with byrow = TRUE and then flatten column-wise, which matches a C++ fill that goes row
// by row.
std::vector<double> mat(const arma::mat& m) {
  return std::vector<double>(m.memptr(), m.memptr() + m.n_elem);
}

}  // namespace

TEST(Rng, EveryMethodConsumesRsGeneratorInItsOrder) {
  // short_p sums to 0.2, so any uniform above 0.2 passes every cell. The R twin mult then returns
  // its fallback 0.
  std::vector<double> mp = {0.2, 0.3, 0.5};
  std::vector<double> short_p = {0.1, 0.1};
  const std::vector<DrawCase> cases = {
      {"uniform", [](RNG& g) { return one(g.uniform(-2, 3)); }, "runif(1, -2, 3)"},
      {"log_uniform", [](RNG& g) { return one(g.log_uniform()); }, "-rexp(1)"},
      {"normal", [](RNG& g) { return one(g.normal(1.5, 2)); }, "rnorm(1, 1.5, 2)"},
      {"gamma", [](RNG& g) { return one(g.gamma(2.5, 3)); }, "rgamma(1, 2.5) * 3"},
      {"gamma small shape", [](RNG& g) { return one(g.gamma(0.3, 2)); }, "rgamma(1, 0.3) * 2"},
      {"beta", [](RNG& g) { return one(g.beta(2, 3)); },
       "x <- rgamma(1, 2); y <- rgamma(1, 3); x / (x + y)"},
      {"chi_square", [](RNG& g) { return one(g.chi_square(3.5)); }, "rchisq(1, 3.5)"},
      {"categorical",
       [](RNG& g) {
         // Per the R twin, categorical scores each index as log(w) - log(Exp(1)) and returns the
         // 0-based argmax. It makes one exponential draw per weight, in index order.
         std::vector<double> w = {0.2, 0.5, 0.3, 1.0};
         return one(g.categorical(w));
       },
       "w <- c(0.2, 0.5, 0.3, 1); s <- numeric(4); "
       "for (i in 1:4) s[i] <- log(w[i]) - log(rexp(1)); which.max(s) - 1"},
      {"categorical empty",
       [](RNG& g) {
         // With no weights the twin is just 0: nothing is drawn and index 0 comes back.
         std::vector<double> w;
         return one(g.categorical(w));
       },
       "0"},
      {"categorical one weight",
       [](RNG& g) {
         // A single weight also returns 0 without touching the generator.
         std::vector<double> w = {5.0};
         return one(g.categorical(w));
       },
       "0"},
      {"categorical all zero",
       [](RNG& g) {
         // All-zero weights still consume one exponential per weight, three here, and return index
         // 0. Every score is -inf, so no index beats the first.
         std::vector<double> w = {0.0, 0.0, 0.0};
         return one(g.categorical(w));
       },
       "rexp(3); 0"},
      {"categorical zero then one",
       [](RNG& g) {
         // log(0) is -inf, so the zero weight always loses: two draws, then index 1.
         std::vector<double> w = {0.0, 1.0};
         return one(g.categorical(w));
       },
       "rexp(2); 1"},
      {"lo_trunc_std_norm(-0.5)", [](RNG& g) { return one(g.lo_trunc_std_norm(-0.5)); },
       "ltn(-0.5)"},
      {"lo_trunc_std_norm(-2)", [](RNG& g) { return one(g.lo_trunc_std_norm(-2)); }, "ltn(-2)"},
      {"lo_trunc_std_norm(0)", [](RNG& g) { return one(g.lo_trunc_std_norm(0)); }, "ltn(0)"},
      {"lo_trunc_std_norm(0.7)", [](RNG& g) { return one(g.lo_trunc_std_norm(0.7)); }, "ltn(0.7)"},
      {"lo_trunc_std_norm(3)", [](RNG& g) { return one(g.lo_trunc_std_norm(3)); }, "ltn(3)"},
      {"lo_trunc_norm", [](RNG& g) { return one(g.lo_trunc_norm(1.0, 0.25)); },
       "1 + ltn(0.25 - 1)"},
      {"hi_trunc_norm", [](RNG& g) { return one(g.hi_trunc_norm(0.25, -1.0)); },
       "0.25 - ltn(0.25 + 1)"},
      {"unif_vec", [](RNG& g) { return vec(g.unif_vec(5, 1, 2)); }, "runif(5, 1, 2)"},
      {"unif_vec empty", [](RNG& g) { return vec(g.unif_vec(0, 1, 2)); }, "numeric(0)"},
      {"std_norm_vec", [](RNG& g) { return vec(g.std_norm_vec(4)); }, "rnorm(4)"},
      {"std_norm_vec empty", [](RNG& g) { return vec(g.std_norm_vec(0)); }, "numeric(0)"},
      {"mvnormal 1-d", [](RNG& g) { return vec(g.mvnormal(arma::vec{2.0}, arma::mat{4.0})); },
       "rnorm(1) / 2 + 0.5", 1e-15},
      {"mvnormal 3-d",
       [](RNG& g) {
         // The twin shows mvnormal takes a precision P and a vector m. It draws with mean P^-1 m
         // and covariance P^-1 through the Cholesky factor. In the 1-d case above, P = 4 and m = 2
         // give mean 0.5 and sd 0.5, hence rnorm(1) / 2 + 0.5.
         const arma::mat P = {{4.0, 1.0, 0.5}, {1.0, 3.0, -0.2}, {0.5, -0.2, 2.0}};
         return vec(g.mvnormal(arma::vec{1.0, -2.0, 0.5}, P));
       },
       "P <- matrix(c(4, 1, 0.5, 1, 3, -0.2, 0.5, -0.2, 2), 3); m <- c(1, -2, 0.5); "
       "R <- chol(P); mu <- backsolve(R, forwardsolve(t(R), m)); backsolve(R, rnorm(3)) + mu",
       1e-13},
      {"mvnormal empty", [](RNG& g) { return vec(g.mvnormal(arma::vec(), arma::mat())); },
       "numeric(0)"},
      {"exponential", [](RNG& g) { return one(g.exponential(0.5)); }, "rexp(1, 2)"},
      {"gumbel", [](RNG& g) { return one(g.gumbel()); }, "-log(rexp(1))"},
      {"laplace", [](RNG& g) { return one(g.laplace(1.0, 2.0)); },
       "e <- rexp(1); z <- rnorm(1); (2 * sqrt(2 * e)) * z + 1"},
      {"cauchy", [](RNG& g) { return one(g.cauchy(1.0, 2.0)); },
       "z1 <- rnorm(1); z2 <- rnorm(1); (z1 / z2) * 2 + 1"},
      {"multinomial", [&](RNG& g) { return one(g.multinomial(3, mp)); },
       "mult(3, c(0.2, 0.3, 0.5))"},
      {"multinomial pointer", [&](RNG& g) { return one(g.multinomial(3, &mp)); },
       "mult(3, c(0.2, 0.3, 0.5))"},
      {"multinomial n = 0", [&](RNG& g) { return one(g.multinomial(0, mp)); }, "runif(1); 0"},
      {"multinomial pointer n = 0", [&](RNG& g) { return one(g.multinomial(0, &mp)); },
       "runif(1); 0"},
      {"multinomial short mass", [&](RNG& g) { return one(g.multinomial(2, short_p)); },
       "mult(2, c(0.1, 0.1))"},
      {"unif_direction",
       [](RNG& g) {
         // unif_direction replaces the map's contents: key 7 disappears and keys 0 to d-1 get the
         // normalised normal components. Encoding each entry as key + 10 * value checks keys and
         // values in one vector.
         std::map<int, double> phi = {{7, 1.0}};
         g.unif_direction(phi, 3);
         std::vector<double> out;
         for (const auto& e : phi) out.push_back(e.first + 10.0 * e.second);
         return out;
       },
       "z <- rnorm(3); 0:2 + 10 * z / sqrt(sum(z^2))", 1e-14},
      {"unif_direction d = 0",
       [](RNG& g) {
         // With d = 0 the map ends up empty and no normal is drawn, as the twin's lone 0 shows.
         std::map<int, double> phi = {{7, 1.0}};
         g.unif_direction(phi, 0);
         return one(double(phi.size()));
       },
       "0"},
      {"std_laplace_vec", [](RNG& g) { return vec(g.std_laplace_vec(3)); }, "sapply(1:3, lap)"},
      {"std_cauchy_vec", [](RNG& g) { return vec(g.std_cauchy_vec(3)); }, "sapply(1:3, cau)"},
      {"std_norm_mat", [](RNG& g) { return mat(g.std_norm_mat(2, 3)); },
       "as.vector(matrix(rnorm(6), 2, 3, byrow = TRUE))"},
      {"std_laplace_mat", [](RNG& g) { return mat(g.std_laplace_mat(3, 2)); },
       "as.vector(matrix(sapply(1:6, lap), 3, 2, byrow = TRUE))"},
      {"std_cauchy_mat", [](RNG& g) { return mat(g.std_cauchy_mat(2, 2)); },
       "as.vector(matrix(sapply(1:4, cau), 2, 2, byrow = TRUE))"},
      {"std_norm_mat empty", [](RNG& g) { return mat(g.std_norm_mat(0, 3)); }, "numeric(0)"},
      {"dirichlet",
       [](RNG& g) {
         // theta starts at -1 so that every entry must be overwritten. The twin normalises one
         // gamma per concentration.
         std::vector<double> theta(3, -1.0), conc = {1.0, 2.5, 0.5};
         g.dirichlet(theta, conc);
         return theta;
       },
       "g <- c(rgamma(1, 1), rgamma(1, 2.5), rgamma(1, 0.5)); g / sum(g)", 1e-15},
  };
  // One RNG is reused across all cases and only R's generator is reseeded. This matches R only if
  // each draw depends on R's generator state alone.
  RNG rng;
  for (const DrawCase& c : cases) {
    for (int seed : {1, 42, 2024}) {
      SCOPED_TRACE(c.name + ", seed " + std::to_string(seed));
      set_seed(seed);
      std::vector<double> got = c.cpp(rng);
      // The extra uniform on both sides compares how many generator values each side used. If one
      // side drew more, this final value differs.
      got.push_back(rng.uniform(0, 1));  // the next draw shows how much was consumed
      set_seed(seed);
      // Each twin runs inside local() with the helper functions from kLtn defined first. The
      // case's value is kept in .v, and one runif(1) is appended after it.
      const std::vector<double> want = Rcpp::as<std::vector<double>>(
          r_eval(std::string("local({") + kLtn + ".v <- {" + c.r + "}; c(.v, runif(1)) })"));
      // A size mismatch means a different number of values was produced. The assertion stops the
      // case before indexing past either vector.
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (c.tol == 0.0) {
          EXPECT_EQ(got[i], want[i]) << "entry " << i;
        } else {
          // The tolerance scales with max(1, |want|): tol 1e-13 against want = 300 allows 3e-11,
          // while values below 1 get the bare tolerance.
          EXPECT_NEAR(got[i], want[i], c.tol * std::max(1.0, std::fabs(want[i]))) << "entry " << i;
        }
      }
    }
  }
}

// Weights 1, 2, 0 and 7 sum to 10, giving expected frequencies 0.1, 0.2, 0 and 0.7. The zero
// weight must never win. With n = 20000 the standard error at 0.7 is about 0.0032, so 0.015 is
// roughly 4.6 standard errors.
TEST(Rng, GumbelMaxFrequenciesFollowTheWeights) {
  RNG rng;
  set_seed(11);
  std::vector<double> w = {1.0, 2.0, 0.0, 7.0};
  std::vector<int> count(4, 0);
  const int n = 20000;
  for (int i = 0; i < n; ++i) ++count[rng.categorical(w)];
  EXPECT_NEAR(count[0] / double(n), 0.1, 0.015);
  EXPECT_NEAR(count[1] / double(n), 0.2, 0.015);
  EXPECT_EQ(count[2], 0);
  EXPECT_NEAR(count[3] / double(n), 0.7, 0.015);
}

// Judging by the twins, lo_trunc_norm(mean, bound) and hi_trunc_norm(mean, bound) draw with unit
// sd above or below the bound. Means well past the bound on either side must still respect it.
TEST(Rng, TruncatedNormalsRespectTheirBounds) {
  RNG rng;
  set_seed(3);
  for (double mu : {-6.0, -1.0, 0.0, 0.5, 1.0, 6.0}) {
    for (int i = 0; i < 2000; ++i) {
      ASSERT_GE(rng.lo_trunc_norm(mu, 0.0), 0.0) << mu;
      ASSERT_LE(rng.hi_trunc_norm(mu, 0.0), 0.0) << mu;
    }
  }
  // Mean of N(0, 1) given Z >= a is dnorm(a) / (1 - pnorm(a)); both branches.
  for (double a : {-0.5, 0.0, 1.5}) {
    double sum = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) sum += rng.lo_trunc_std_norm(a);
    const double want = R::dnorm(a, 0.0, 1.0, 0) / R::pnorm(a, 0.0, 1.0, 0, 0);
    EXPECT_NEAR(sum / n, want, 0.02) << a;
  }
}

// NaN, +inf and 1e200 are refused before any rejection loop. hi_trunc_norm with a NaN mean stops
// with lo_trunc_std_norm's message, so it reaches that sampler.
TEST(Rng, TruncatedNormalRejectsBoundsItCannotDrawBeyond) {
  RNG rng;
  set_seed(5);
  for (double a : {double(NAN), double(INFINITY), 1e200}) {
    EXPECT_STOP(rng.lo_trunc_std_norm(a),
                "[RNG::lo_trunc_std_norm]: truncation point is NaN or too large to draw beyond.");
  }
  EXPECT_STOP(rng.hi_trunc_norm(NAN, 0.0),
              "[RNG::lo_trunc_std_norm]: truncation point is NaN or too large to draw beyond.");
  // Far below the bound the rejection loop is not entered at all.
  EXPECT_EQ(rng.lo_trunc_std_norm(-INFINITY) > -INFINITY, true);
}

// With P = [[2, 0.5], [0.5, 1]], the determinant is 1.75 and P^-1 = [[0.571, -0.286], [-0.286,
// 1.143]]. The mean P^-1 m is therefore about (0.857, -1.429).
TEST(Rng, MvnormalMoments) {
  RNG rng;
  set_seed(9);
  const arma::mat P = {{2.0, 0.5}, {0.5, 1.0}};
  const arma::vec m = {1.0, -1.0};
  const int n = 20000;
  arma::mat draws(2, n);
  for (int i = 0; i < n; ++i) draws.col(i) = rng.mvnormal(m, P);
  const arma::mat S = arma::inv(P);
  const arma::vec mean = arma::mean(draws, 1);
  const arma::mat cov = arma::cov(draws.t());
  EXPECT_TRUE(arma::approx_equal(mean, S * m, "absdiff", 0.03)) << mean;
  EXPECT_TRUE(arma::approx_equal(cov, S, "absdiff", 0.03)) << cov;
}

// first is what a fresh seed-8 stream yields first. Matching it after a failure shows the failed
// call drew nothing.
TEST(Rng, MvnormalErrorsDrawNothing) {
  RNG rng;
  set_seed(8);
  const double first = Rcpp::as<double>(r_eval("runif(1)"));
  {
    set_seed(8);
    ConsoleCapture cap;
    EXPECT_STOP(rng.mvnormal(arma::vec(2), arma::mat(3, 3, arma::fill::eye)),
                "[RNG::mvnormal]: m & P have incompatible dimensions!");
    // The dimension error first writes the sizes it compared to the console.
    EXPECT_EQ(cap.text(), "m.size() = 2 P.nrow = 3 P.n_cols = 3\n");
    EXPECT_EQ(rng.uniform(0, 1), first);
  }
  set_seed(8);
  EXPECT_STOP(rng.mvnormal(arma::vec(2), arma::mat(2, 3)),
              "[RNG::mvnormal]: m & P have incompatible dimensions!");
  // [[1, 2], [2, 1]] has eigenvalues 3 and -1, so the Cholesky factorisation fails. Both failures
  // since the reseed leave the stream untouched.
  EXPECT_STOP(rng.mvnormal(arma::vec(2), arma::mat({{1.0, 2.0}, {2.0, 1.0}})),
              "chol(): decomposition failed");
  EXPECT_EQ(rng.uniform(0, 1), first);
}

// One coefficient takes a closed form; it must give LAPACK's numbers bit for bit, and leave the
// values LAPACK rejects to the factorisation and its error.
TEST(Rng, MvnormalOfOneCoefficientIsTheFactorisationsToTheBit) {
  // The expected value repeats the factorisation path under the same seed: chol, two triangular
  // solves for the mean, then a solve against one standard normal. Extremes such as 1e-300 and
  // 1e300 probe rounding in the closed form.
  RNG rng;
  for (double p : {1e-300, 0.37, 4.0, 3.3e7, 1e300})
    for (double m : {-3.2, 0.0, 1e-10, 7.0, 2.5e-300}) {
      set_seed(5);
      const arma::vec got = rng.mvnormal(arma::vec{m}, arma::mat{p});
      set_seed(5);
      const arma::mat L = arma::chol(arma::mat{p}, "lower");
      const arma::vec mu =
          arma::solve(arma::trimatu(L.t()), arma::solve(arma::trimatl(L), arma::vec{m}));
      const arma::vec want = arma::solve(arma::trimatu(L.t()), rng.std_norm_vec(1)) + mu;
      ASSERT_EQ(got.n_elem, 1u);
      EXPECT_EQ(got[0], want[0]) << "P = " << p << " m = " << m;
    }
  set_seed(8);
  const double first = Rcpp::as<double>(r_eval("runif(1)"));
  // Zero, negative and NaN precisions must fail with chol's error and consume nothing.
  for (double p : {0.0, -1.0, std::nan("")}) {
    set_seed(8);
    EXPECT_STOP(rng.mvnormal(arma::vec{1.0}, arma::mat{p}), "chol(): decomposition failed");
    EXPECT_EQ(rng.uniform(0, 1), first);
  }
}

// Three cells are asked of a one-element vector. The pointer overload throws std::out_of_range
// instead of reading past the end.
TEST(Rng, MultinomialPointerOverloadChecksRange) {
  RNG rng;
  set_seed(1);
  std::vector<double> p = {0.0};
  EXPECT_THROW(rng.multinomial(3, &p), std::out_of_range);
}

// Unequal lengths stop; two empty vectors are accepted and stay empty.
TEST(Rng, DirichletLengthsMustAgree) {
  RNG rng;
  std::vector<double> theta(2), conc(3, 1.0);
  EXPECT_STOP(rng.dirichlet(theta, conc),
              "[dirichlet]{ Concentration & theta must have same length!");
  std::vector<double> none, none2;
  rng.dirichlet(none, none2);
  EXPECT_TRUE(none.empty());
}

// Each sized draw names itself in the message. For matrices, either dimension being negative is
// refused.
TEST(Rng, NegativeSizesAreRefused) {
  RNG rng;
  EXPECT_STOP(rng.unif_vec(-1, 0, 1), "[RNG::unif_vec]: size must not be negative.");
  EXPECT_STOP(rng.std_norm_vec(-1), "[RNG::std_norm_vec]: size must not be negative.");
  EXPECT_STOP(rng.std_laplace_vec(-2), "[RNG::std_laplace_vec]: size must not be negative.");
  EXPECT_STOP(rng.std_cauchy_vec(-2), "[RNG::std_cauchy_vec]: size must not be negative.");
  EXPECT_STOP(rng.std_norm_mat(2, -1), "[RNG::std_norm_mat]: size must not be negative.");
  EXPECT_STOP(rng.std_laplace_mat(-1, 2), "[RNG::std_laplace_mat]: size must not be negative.");
  EXPECT_STOP(rng.std_cauchy_mat(-1, 2), "[RNG::std_cauchy_mat]: size must not be negative.");
}
