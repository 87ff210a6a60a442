// Small constraint sets shared by the oblique-region tests.
#pragma once

#include <RcppArmadillo.h>

#include <map>
#include <vector>

#include "r_harness.h"

struct constraint_set {
  std::vector<std::map<int, double>> phis;
  std::vector<double> c;

  void add(std::map<int, double> phi, double bound) {
    phis.push_back(std::move(phi));
    c.push_back(bound);
  }
};

// lo_i < x_i < hi_i in the row order the tree's region query uses.
inline constraint_set box(const std::vector<double>& lo, const std::vector<double>& hi) {
  constraint_set s;
  for (size_t i = 0; i < lo.size(); ++i) {
    s.add({{static_cast<int>(i), -1.0}}, -lo[i]);
    s.add({{static_cast<int>(i), 1.0}}, hi[i]);
  }
  return s;
}

// The next uniform of R's stream after the C++ draws made so far.
inline double next_r_uniform() {
  PutRNGstate();
  return Rcpp::as<double>(r_eval("runif(1)"));
}
