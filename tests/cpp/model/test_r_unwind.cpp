// Calls into R that can long-jump: each must come back as a C++ exception that unwinds the C++
// frames, and the calls that cannot long-jump must not.
#include <RcppArmadillo.h>
#include <Rmath.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "model/r_unwind.h"
#include "r_harness.h"

extern "C" {
LibExtern int R_interrupts_pending;
}

namespace {

// How a piece of C++ code that calls R ended.
const std::string returned = "returned", cpp_exception = "C++ exception",
                  r_jump_as_exception = "R's jump as a C++ exception",
                  r_jump_over_cpp_frames = "R's jump over the C++ frames";

// Runs body inside a live R top-level context, so that a long jump that escapes the
// protection lands there (and is reported) instead of in a dead frame.
std::string run_in_r(const std::function<void()>& body) {
  struct call {
    const std::function<void()>* body;
    std::string how;
  } c{&body, r_jump_over_cpp_frames};
  const Rboolean ok = R_ToplevelExec(
      [](void* data) {
        call* c = static_cast<call*>(data);
        try {
          (*c->body)();
          c->how = returned;
        } catch (Rcpp::LongjumpException&) {
          c->how = r_jump_as_exception;
        } catch (std::exception&) {
          c->how = cpp_exception;
        }
      },
      &c);
  if (!ok) c.how = r_jump_over_cpp_frames;
  R_interrupts_pending = 0;
  return c.how;
}

// Sets a flag when destroyed, so a test sees whether unwinding ran its frame's destructors.
struct unwound {
  bool* flag;
  ~unwound() { *flag = true; }
};

}  // namespace

TEST(RUnwind, ConsoleWritesWhatRcppsStreamWrote) {
  const arma::mat m = {{1.5, -2.0}, {0.1, 1e-9}};
  auto write = [&](auto& out) {
    out << "a " << 1 << ' ' << 2.5 << " " << 1.0 / 3.0 << " " << -7L << " " << 1e300 << std::endl;
    out << std::string("b") << std::setw(6) << 42 << std::setprecision(3) << " " << M_PI
        << std::flush;
    out << std::setprecision(6) << "\n" << m << std::endl;
  };
  std::string rcpp, ours;
  {
    ConsoleCapture cap;
    write(Rcpp::Rcout);
    rcpp = cap.text();
  }
  {
    ConsoleCapture cap;
    write(r_console);
    ours = cap.text();
  }
  EXPECT_EQ(ours, rcpp);
  EXPECT_NE(ours.find("a 1 2.5 0.333333 -7 1e+300\n"), std::string::npos);
}

TEST(RUnwind, InterruptDuringConsoleOutputUnwindsTheCppFrames) {
  bool destroyed = false;
  int written = 0;
  const std::string how = run_in_r([&] {
    unwound guard{&destroyed};
    R_interrupts_pending = 1;
    // R looks for interrupts once every 100 pieces of console output.
    ConsoleCapture cap;
    for (; written < 1000; ++written) r_console << "x";
  });
  EXPECT_EQ(how, r_jump_as_exception);
  EXPECT_TRUE(destroyed);
  EXPECT_LE(written, 100);
  // The console works again afterwards.
  ConsoleCapture cap;
  r_console << "after" << std::endl;
  EXPECT_EQ(cap.text(), "after\n");
}

TEST(RUnwind, InterruptCheckJumpsOnlyWhenAnInterruptIsPendingAndDrawsNothing) {
  set_seed(3);
  const double first = unif_rand();
  set_seed(3);
  EXPECT_EQ(run_in_r([] { check_interrupt(); }), returned);
  EXPECT_EQ(unif_rand(), first);

  bool destroyed = false;
  EXPECT_EQ(run_in_r([&] {
              unwound guard{&destroyed};
              R_interrupts_pending = 1;
              check_interrupt();
            }),
            r_jump_as_exception);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(R_interrupts_pending, 0);
}

TEST(RUnwind, InterruptPollChecksAtItsFirstCallAndAgainAfterAMillisecond) {
  interrupt_poll first;
  EXPECT_EQ(run_in_r([&] {
              R_interrupts_pending = 1;
              first();
            }),
            r_jump_as_exception);

  interrupt_poll later;
  EXPECT_EQ(run_in_r([&] { later(); }), returned);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(run_in_r([&] {
              R_interrupts_pending = 1;
              later();
            }),
            r_jump_as_exception);
}

TEST(RUnwind, CallRTurnsErrorsOfEitherKindIntoExceptions) {
  r_eval("old_show <- options(show.error.messages = FALSE)");
  // An R error inside: an exception carrying R's jump.
  EXPECT_EQ(
      run_in_r([] {
        call_r([] {
          Rcpp::Shield<SEXP> expr(Rf_lang2(Rf_install("stop"), Rf_mkString("from R, in a test")));
          return Rf_eval(expr, R_GlobalEnv);
        });
      }),
      r_jump_as_exception);
  // A C++ exception inside crosses R's frames as itself.
  EXPECT_STOP(call_r([]() -> SEXP { throw std::runtime_error("from C++"); }), "from C++");
  // An allocation R refuses.
  EXPECT_EQ(run_in_r([] { r_zero_matrix(REALSXP, INT_MAX, INT_MAX); }), r_jump_as_exception);
  // R is fine afterwards.
  r_eval("options(old_show)");
  EXPECT_EQ(Rcpp::as<int>(r_eval("1L + 1L")), 2);
}

TEST(RUnwind, AllocatedObjectsMatchRcppAndRcppArmadillo) {
  const arma::mat m = {{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}};
  const arma::vec v = {7.0, 8.0};
  const arma::mat none(0, 2);
  for (const arma::mat* x : {&m, static_cast<const arma::mat*>(&v), &none}) {
    Rcpp::RObject ours(r_matrix(*x)), theirs(Rcpp::wrap(*x));
    EXPECT_TRUE(R_compute_identical(ours, theirs, 16));
  }
  const arma::vec col = v;
  Rcpp::RObject ours(r_matrix(col)), theirs(Rcpp::wrap(col));
  EXPECT_TRUE(R_compute_identical(ours, theirs, 16));

  Rcpp::NumericMatrix z(r_zero_matrix(REALSXP, 3, 2));
  EXPECT_TRUE(R_compute_identical(z, Rcpp::NumericMatrix(3, 2), 16));
  Rcpp::IntegerMatrix zi(r_zero_matrix(INTSXP, 2, 4));
  EXPECT_TRUE(R_compute_identical(zi, Rcpp::IntegerMatrix(2, 4), 16));
  for (SEXPTYPE type : {REALSXP, INTSXP, LGLSXP, VECSXP}) {
    Rcpp::RObject ours_v(r_zeros(type, 5));
    Rcpp::RObject theirs_v(Rf_allocVector(type, 5));
    if (type == REALSXP) theirs_v = Rcpp::NumericVector(5);
    if (type == INTSXP) theirs_v = Rcpp::IntegerVector(5);
    if (type == LGLSXP) theirs_v = Rcpp::LogicalVector(5);
    EXPECT_TRUE(R_compute_identical(ours_v, theirs_v, 16)) << type;
  }
}

// The library calls these R functions without protection: they must not raise an R condition,
// even where warnings are errors, whatever their arguments.
TEST(RUnwind, RandomDrawsNormalCdfAndErrorConsoleCannotLongJump) {
  r_eval("old_warn <- options(warn = 2)");
  GetRNGstate();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(run_in_r([&] {
              for (double a : {nan, -1.0, 0.0, inf, -inf}) {
                Rf_rgamma(a, 1.0);
                Rf_rgamma(1.0, a);
                Rf_rchisq(a);
                Rf_rexp(a);
                Rf_rnorm(a, 1.0);
                Rf_rnorm(0.0, a);
                Rf_runif(a, 1.0);
                Rf_runif(1.0, a);
                R::pnorm(a, 0.0, 1.0, 1, 0);
                R::pnorm(0.0, 0.0, a, 1, 0);
              }
              R::pnorm(40.0, 0.0, 1.0, 1, 0);
              R::pnorm(-40.0, 0.0, 1.0, 1, 0);
            }),
            returned);
  PutRNGstate();
  r_eval("options(old_warn)");

  // Armadillo's warnings go to R's error console, which does not look for interrupts.
  EXPECT_EQ(run_in_r([] {
              R_interrupts_pending = 1;
              for (int i = 0; i < 300; ++i) REprintf("%s", "");
              if (R_interrupts_pending != 1) throw std::runtime_error("interrupt consumed");
            }),
            returned);
}
