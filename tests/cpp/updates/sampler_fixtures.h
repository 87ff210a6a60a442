// Small hand-built data sets, rules and prior records for the sampler tests.
#pragma once

#include <RcppArmadillo.h>

#include <map>
#include <set>
#include <vector>

#include "model/records.h"
#include "model/tree.h"

// Owns the storage that a data_info points into.
struct test_data {
  std::vector<double> x_cont, z, residuals;
  std::vector<int> x_cat;
  data_info di;

  // Zero-fills every buffer, with each covariate matrix stored row-major as n rows of its width; a
  // width of zero leaves the matching data_info pointer null instead of pointing at an empty
  // vector. di.p counts continuous plus categorical columns only, not the smooth ones.
  test_data(int n, int p_cont, int p_cat, int p_smooth) {
    x_cont.assign(static_cast<std::size_t>(n) * p_cont, 0.0);
    x_cat.assign(static_cast<std::size_t>(n) * p_cat, 0);
    z.assign(static_cast<std::size_t>(n) * p_smooth, 0.0);
    residuals.assign(n, 0.0);
    di.n = n;
    di.p_cont = p_cont;
    di.p_cat = p_cat;
    di.p_smooth = p_smooth;
    di.p = p_cont + p_cat;
    di.x_cont = p_cont > 0 ? x_cont.data() : nullptr;
    di.x_cat = p_cat > 0 ? x_cat.data() : nullptr;
    di.z = p_smooth > 0 ? z.data() : nullptr;
    di.residuals = residuals.data();
  }
  // Copying is deleted because di holds raw pointers into this object's own vectors, so a copy
  // would still point at the original's storage.
  test_data(const test_data&) = delete;
  test_data& operator=(const test_data&) = delete;

  // Row-major index, so cont(1, 2) with p_cont = 3 reads element 5.
  double& cont(int i, int j) { return x_cont[static_cast<std::size_t>(i) * di.p_cont + j]; }
  int& cat(int i, int v) { return x_cat[static_cast<std::size_t>(i) * di.p_cat + v]; }
  double& smooth(int i, int j) { return z[static_cast<std::size_t>(i) * di.p_smooth + j]; }
};

inline rule_t cont_rule(std::map<int, double> phi, double c) {
  rule_t r;
  r.phi = phi;
  r.c = c;
  return r;
}

// Only this builder sets is_cat; cont_rule leaves it at its default.
inline rule_t cat_rule(int v, std::set<int> l, std::set<int> rv) {
  rule_t r;
  r.is_cat = true;
  r.v_cat = v;
  r.l_vals = l;
  r.r_vals = rv;
  return r;
}

// Leaf coefficient prior N(mu, Sigma) with its derived fields filled as the drivers do.
inline void set_beta_prior(tree_prior_info& tpi, const arma::vec& mu, const arma::mat& Sigma) {
  tpi.beta_mean = mu;
  tpi.beta_cov = Sigma;
  // Sigma must be invertible, since its inverse and determinant are computed once here.
  tpi.beta_cov_inv = arma::inv(Sigma);
  tpi.beta_cov_det = arma::det(Sigma);
  // Stores the quadratic form mu' Sigma^-1 mu as a single scalar.
  tpi.beta_mean_quad = arma::as_scalar(mu.t() * tpi.beta_cov_inv * mu);
}
