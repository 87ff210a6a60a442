// The harness itself: capture, exact messages and R's seed must work before anything else.
#include "r_harness.h"

TEST(Harness, CapturesConsoleOutput) {
  ConsoleCapture cap;
  Rcpp::Rcout << "line one" << std::endl;
  Rprintf("%d\n", 2);
  EXPECT_EQ(cap.text(), "line one\n2\n");
}

TEST(Harness, ExactStopMessage) { EXPECT_STOP(Rcpp::stop("[f]: bad input!"), "[f]: bad input!"); }

TEST(Harness, SeedMatchesR) {
  set_seed(42);
  double a = unif_rand();
  PutRNGstate();
  set_seed(42);
  double b = Rcpp::as<double>(r_eval("runif(1)"));
  EXPECT_EQ(a, b);
}
