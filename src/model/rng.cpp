// Random draws through R's generator; every method's order of calls into R is fixed.
#include "model/rng.h"

#include <cmath>

#include <Rmath.h>

#include "model/r_unwind.h"

namespace {

void check_size(int n, const char* method) {
  if (n < 0) Rcpp::stop(std::string("[RNG::") + method + "]: size must not be negative.");
}

// E first, then Z: Z * sqrt(2E) is standard Laplace.
double std_laplace_draw() {
  const double e = ::Rf_rexp(1.0);
  const double z = ::Rf_rnorm(0.0, 1.0);
  return z * std::sqrt(2.0 * e);
}

double std_cauchy_draw() {
  const double z1 = ::Rf_rnorm(0.0, 1.0);
  const double z2 = ::Rf_rnorm(0.0, 1.0);
  return z1 / z2;
}

}  // namespace

double RNG::uniform(double a, double b) { return ::Rf_runif(a, b); }

double RNG::log_uniform() { return -::Rf_rexp(1.0); }

double RNG::normal(double mu, double sd) { return ::Rf_rnorm(mu, sd); }

double RNG::gamma(double shape, double scale) { return ::Rf_rgamma(shape, 1.0) * scale; }

double RNG::beta(double a, double b) {
  const double x = ::Rf_rgamma(a, 1.0);
  const double y = ::Rf_rgamma(b, 1.0);
  return x / (x + y);
}

double RNG::chi_square(double df) { return ::Rf_rchisq(df); }

int RNG::categorical(std::vector<double>& weights) {
  // Gumbel-max: argmax of log(w_i) + G_i with G_i = -log(E_i) standard Gumbel.
  if (weights.size() <= 1) return 0;
  double s_best = std::log(weights[0]) - std::log(::Rf_rexp(1.0));
  int best = 0;
  for (std::size_t i = 1; i < weights.size(); ++i) {
    const double s = std::log(weights[i]) - std::log(::Rf_rexp(1.0));
    if (s > s_best) {
      best = static_cast<int>(i);
      s_best = s;
    }
  }
  return best;
}

double RNG::lo_trunc_std_norm(double a) {
  if (a < 0) {
    double z;
    do {
      z = ::Rf_rnorm(0.0, 1.0);
    } while (z < a);
    return z;
  }
  // Shifted-exponential proposal at the optimal rate alpha; accept with exp(-(z - alpha)^2 / 2).
  const double alpha = (a + std::sqrt(a * a + 4.0)) * 0.5;
  // A NaN, infinite or overflowing bound would make the loop below accept nothing, forever.
  if (!std::isfinite(alpha)) {
    Rcpp::stop("[RNG::lo_trunc_std_norm]: truncation point is NaN or too large to draw beyond.");
  }
  while (true) {
    const double e = ::Rf_rexp(1.0 / alpha);
    const double u = ::Rf_runif(0.0, 1.0);
    const double z = e + a;
    const double d = z - alpha;
    if (u <= std::exp((d * -0.5) * d)) return z;
  }
}

double RNG::lo_trunc_norm(double mu, double lo) { return mu + lo_trunc_std_norm(lo - mu); }

double RNG::hi_trunc_norm(double mu, double hi) { return mu - lo_trunc_std_norm(mu - hi); }

void RNG::unif_into(arma::vec& out, int n, double a, double b) {
  check_size(n, "unif_vec");
  out.set_size(n);
  for (int i = 0; i < n; ++i) out[i] = ::Rf_runif(a, b);
}

void RNG::std_norm_into(arma::vec& out, int n) {
  check_size(n, "std_norm_vec");
  out.set_size(n);
  for (int i = 0; i < n; ++i) out[i] = ::Rf_rnorm(0.0, 1.0);
}

arma::vec RNG::unif_vec(int n, double a, double b) {
  arma::vec out;
  unif_into(out, n, a, b);
  return out;
}

arma::vec RNG::std_norm_vec(int n) {
  arma::vec out;
  std_norm_into(out, n);
  return out;
}

arma::vec RNG::mvnormal(const arma::vec& m, const arma::mat& P) {
  // With P = L L', mu = P^-1 m = L'^-1 L^-1 m, and L'^-1 z has covariance (L L')^-1 = P^-1.
  if (P.n_rows != m.n_elem || P.n_cols != m.n_elem) {
    r_console << "m.size() = " << m.n_elem << " P.nrow = " << P.n_rows << " P.n_cols = " << P.n_cols
              << std::endl;
    Rcpp::stop("[RNG::mvnormal]: m & P have incompatible dimensions!");
  }
  // One coefficient: the factor is sqrt(P) and each triangular solve one division, which is
  // what LAPACK computes for a 1 x 1 system, without its set-up and condition estimate. Values
  // that LAPACK would reject or warn about take the general path.
  if (m.n_elem == 1) {
    const double p = P[0], theta = m[0];
    if (p > 0.0 && std::isfinite(p) && std::isfinite(theta)) {
      const double l = std::sqrt(p);
      const double mu = (theta / l) / l;
      const double z = ::Rf_rnorm(0.0, 1.0);
      arma::vec out(1);
      out[0] = z / l + mu;
      return out;
    }
  }
  const arma::mat L = arma::chol(P, "lower");
  const arma::vec mu = arma::solve(arma::trimatu(L.t()), arma::solve(arma::trimatl(L), m));
  // The draws come only after the factorisation and solves have succeeded.
  const arma::vec z = std_norm_vec(static_cast<int>(m.n_elem));
  const arma::vec noise = arma::solve(arma::trimatu(L.t()), z);
  return noise + mu;
}

double RNG::exponential(double scale) { return ::Rf_rexp(scale); }

double RNG::gumbel() { return -std::log(::Rf_rexp(1.0)); }

double RNG::laplace(double mu, double b) {
  const double e = ::Rf_rexp(1.0);
  const double z = ::Rf_rnorm(0.0, 1.0);
  return (b * std::sqrt(2.0 * e)) * z + mu;
}

double RNG::cauchy(double mu, double s) {
  const double z1 = ::Rf_rnorm(0.0, 1.0);
  const double z2 = ::Rf_rnorm(0.0, 1.0);
  return (z1 / z2) * s + mu;
}

int RNG::multinomial(const int& n, const std::vector<double>& p) {
  const double u = ::Rf_runif(0.0, 1.0);
  double s = 0.0;
  for (int i = 0; i < n; ++i) {
    s += p[i];
    if (s > u) return i;
  }
  return 0;
}

int RNG::multinomial(const int& n, std::vector<double>* p) {
  const double u = ::Rf_runif(0.0, 1.0);
  double s = 0.0;
  for (int i = 0; i < n; ++i) {
    s += p->at(i);
    if (s > u) return i;
  }
  return 0;
}

void RNG::unif_direction(std::map<int, double>& phi, int d) {
  std::vector<double> z;
  if (d >= 1) {
    z.resize(d);
    for (int i = 0; i < d; ++i) z[i] = ::Rf_rnorm(0.0, 1.0);
  }
  phi.clear();
  double ss = 0.0;
  for (double v : z) ss += v * v;
  const double norm = std::sqrt(ss);
  for (int i = 0; i < d; ++i) phi[i] = z[i] / norm;
}

arma::vec RNG::std_laplace_vec(int n) {
  check_size(n, "std_laplace_vec");
  arma::vec out = arma::zeros<arma::vec>(n);
  for (int i = 0; i < n; ++i) out[i] = std_laplace_draw();
  return out;
}

arma::vec RNG::std_cauchy_vec(int n) {
  check_size(n, "std_cauchy_vec");
  arma::vec out = arma::zeros<arma::vec>(n);
  for (int i = 0; i < n; ++i) out[i] = std_cauchy_draw();
  return out;
}

namespace {

// Fills r x c entries row by row (row outer, column inner), one draw per entry.
template <typename Draw>
arma::mat fill_by_rows(int r, int c, const char* method, Draw draw) {
  check_size(r, method);
  check_size(c, method);
  arma::mat out = arma::zeros<arma::mat>(r, c);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) out(i, j) = draw();
  return out;
}

}  // namespace

arma::mat RNG::std_norm_mat(int r, int c) {
  return fill_by_rows(r, c, "std_norm_mat", [] { return ::Rf_rnorm(0.0, 1.0); });
}

arma::mat RNG::std_laplace_mat(int r, int c) {
  return fill_by_rows(r, c, "std_laplace_mat", std_laplace_draw);
}

arma::mat RNG::std_cauchy_mat(int r, int c) {
  return fill_by_rows(r, c, "std_cauchy_mat", std_cauchy_draw);
}

void RNG::dirichlet(std::vector<double>& theta, std::vector<double>& conc) {
  if (theta.size() != conc.size()) {
    Rcpp::stop("[dirichlet]{ Concentration & theta must have same length!");
  }
  double total = 0.0;
  for (std::size_t i = 0; i < conc.size(); ++i) {
    theta[i] = ::Rf_rgamma(conc[i], 1.0);
    total += theta[i];
  }
  for (double& t : theta) t /= total;
}
