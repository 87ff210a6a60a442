// Small fixtures shared by the rule-proposal and level-graph tests.
#pragma once

#include <string>
#include <vector>

#include "model/records.h"
#include "r_harness.h"

inline edge E(int source, int sink, double weight = 1.0) {
  edge e;
  e.source = source;
  e.sink = sink;
  e.weight = weight;
  return e;
}

// The uniforms R draws from `seed`; the seed is set again so that C++ draws replay them.
inline std::vector<double> uniforms(int seed, int n) {
  set_seed(seed);
  std::vector<double> u = Rcpp::as<std::vector<double>>(r_eval("runif(" + std::to_string(n) + ")"));
  set_seed(seed);
  return u;
}
