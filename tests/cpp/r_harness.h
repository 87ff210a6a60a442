// Test-side access to the embedded R: console capture, exact error messages, R's seed.
#pragma once

#include <RcppArmadillo.h>
#include <gtest/gtest.h>

#include <string>

// Everything written to the R console (Rcpp::Rcout, Rprintf) while an instance lives.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string text() const;
};

// R's set.seed(seed); the generator state is loaded so that C++ draws continue from it.
void set_seed(int seed);

// Evaluates R code in the global environment; an R error becomes std::runtime_error.
Rcpp::RObject r_eval(const std::string& code);

// Starts R once per process; called by the test main.
void start_embedded_r();

// stmt must throw a std::exception whose what() is exactly msg.
#define EXPECT_STOP(stmt, msg)                                            \
  do {                                                                    \
    bool korvanith_thrown_ = false;                                       \
    try {                                                                 \
      stmt;                                                               \
    } catch (const std::exception& korvanith_e_) {                        \
      korvanith_thrown_ = true;                                           \
      EXPECT_EQ(std::string(korvanith_e_.what()), std::string(msg));      \
    }                                                                     \
    if (!korvanith_thrown_) ADD_FAILURE() << "no exception from: " #stmt; \
  } while (0)
