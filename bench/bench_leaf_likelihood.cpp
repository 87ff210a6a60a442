// Throughput of compute_lil and draw_betas on one leaf, for leaf sizes 10 to 10,000 and D 1 to 50.
//
// Build and run (from the package root):
//   cmake -S bench -B build/bench -DCMAKE_BUILD_TYPE=Release && cmake --build build/bench -j4
//   R_HOME=$(R RHOME) OMP_THREAD_LIMIT=1 build/bench/bench_leaf_likelihood
// Each line gives the settings (cosine basis with intercept, p_smooth smooth inputs) and the
// calls per second and observation rows per second; every case runs for about 0.2 seconds.
#define R_INTERFACE_PTRS
#define CSTACK_DEFNS
#include <R_ext/Parse.h>
#include <RcppArmadillo.h>
#include <Rembedded.h>
#include <Rinterface.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "model/rng.h"
#include "leaves/leaf_likelihood.h"

namespace {

void eval_r(const char* code) {
  ParseStatus status;
  SEXP text = PROTECT(Rf_mkString(code));
  SEXP exprs = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
  for (R_xlen_t i = 0; i < Rf_xlength(exprs); ++i) {
    int failed = 0;
    R_tryEval(VECTOR_ELT(exprs, i), R_GlobalEnv, &failed);
    if (failed) {
      std::fprintf(stderr, "R error in: %s\n", code);
      std::exit(1);
    }
  }
  UNPROTECT(2);
}

void start_r() {
  setenv("R_HOME", KORVANITH_R_HOME, 0);
  const char* argv[] = {"R", "--vanilla", "--silent", "--no-save", "--no-echo"};
  Rf_initEmbeddedR(5, const_cast<char**>(argv));
  R_CStackLimit = static_cast<uintptr_t>(-1);
  eval_r("invisible(suppressMessages(loadNamespace('Rcpp'))); set.seed(1)");
  GetRNGstate();
}

// Calls f until about `budget` seconds have passed; returns calls per second.
template <class F>
double rate(F f, double budget = 0.2) {
  using clock = std::chrono::steady_clock;
  f();  // warm-up
  long calls = 0;
  const clock::time_point start = clock::now();
  double elapsed = 0.0;
  do {
    for (int k = 0; k < 4; ++k) f();
    calls += 4;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < budget);
  return calls / elapsed;
}

volatile double sink = 0.0;

}  // namespace

int main() {
  start_r();
  const int p_smooth = 2;
  const int sizes[] = {10, 100, 1000, 10000};
  const int widths[] = {1, 5, 10, 25, 50};
  const int n_max = 10000;

  std::vector<double> z(static_cast<std::size_t>(n_max) * p_smooth), res(n_max);
  for (int i = 0; i < n_max; ++i) {
    for (int j = 0; j < p_smooth; ++j)
      z[static_cast<std::size_t>(i) * p_smooth + j] = R::rnorm(0, 1);
    res[i] = R::rnorm(0, 1);
  }
  data_info di{n_max, 0, 0, p_smooth, 0, nullptr, nullptr, z.data(), res.data()};
  RNG rng;
  double sigma = 0.5;

  std::printf("%-12s %7s %4s %8s %14s %16s\n", "routine", "n_leaf", "D", "p_smooth", "calls/s",
              "rows/s");
  for (int D : widths) {
    tree_prior_info tpi;
    tpi.intercept_option = 1;
    tpi.D = D;
    tpi.beta_mean = arma::zeros(D + 1);
    tpi.beta_cov = arma::eye(D + 1, D + 1);
    tpi.beta_cov_inv = arma::eye(D + 1, D + 1);
    tpi.beta_cov_det = 1.0;
    tpi.beta_mean_quad = 0.0;

    tree t;
    t.leaf.activation_option = 1;
    t.leaf.intercept_option = 1;
    t.leaf.w = arma::randn(p_smooth, D);
    t.leaf.b = arma::randu(D) * 6.283185307179586;

    for (int n_leaf : sizes) {
      suff_stat_map ss;
      std::vector<int>& obs = ss[1];
      // Every third observation, wrapping: a leaf's rows are scattered through the data.
      for (int k = 0; k < n_leaf; ++k) obs.push_back(static_cast<int>((3L * k) % n_max));
      int nid = 1;

      const double lil_rate =
          rate([&] { sink = sink + compute_lil(ss, nid, sigma, di, tpi, t.leaf); });
      std::printf("%-12s %7d %4d %8d %14.0f %16.0f\n", "compute_lil", n_leaf, D, p_smooth, lil_rate,
                  lil_rate * n_leaf);
      const double beta_rate = rate([&] { draw_betas(t, ss, sigma, di, tpi, rng); });
      std::printf("%-12s %7d %4d %8d %14.0f %16.0f\n", "draw_betas", n_leaf, D, p_smooth, beta_rate,
                  beta_rate * n_leaf);
      std::fflush(stdout);
    }
  }
  PutRNGstate();
  Rf_endEmbeddedR(0);
  return 0;
}
