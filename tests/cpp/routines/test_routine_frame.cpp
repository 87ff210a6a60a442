// The routine frame under a user interrupt: every routine, verbose or not, ends as R's interrupt
// condition, and R's random-number scope is closed behind it.
#include <RcppArmadillo.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "r_harness.h"

extern "C" {
// R's flag for a pending user interrupt. The test sets it to 1 inside the guarded call and clears
// it afterwards, so no routine ever starts with it already set from outside.
LibExtern int R_interrupts_pending;
// The fit entry point takes 44 SEXP arguments. The stopifnot in define_arguments checks that
// fit_args builds exactly that many.
SEXP _Korvanith_Korvanith_fit(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                              SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                              SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                              SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// The prior draw takes 30 arguments, matched by the stopifnot on prior_args.
SEXP _Korvanith_drawEnsemble(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                             SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                             SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// The three readers share one 7-argument signature, so call_reader can drive any of them through a
// single function pointer.
SEXP _Korvanith_predict_Korvanith(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Korvanith_get_bases(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _Korvanith_eval_bases(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
}

namespace {

// The arguments of each routine as R lists, built in R like the package's tests build them.
void define_arguments() {
  // Seed 5 gives fixed data with n = 40: two continuous rows in [-1, 1], one integer row with
  // levels 0 to 3, and one z row. none and none_int are 1x1 placeholders. fit_args and prior_args
  // are R functions so that verbose, save_trees and nd can vary per call while every other
  // position stays put.
  r_eval(R"(
    set.seed(5); n <- 40
    xc <- matrix(runif(2 * n, -1, 1), 2); xk <- matrix(sample(0:3, n, TRUE), 1)
    storage.mode(xk) <- "integer"; zz <- matrix(runif(n, -1, 1), 1)
    yy <- 1.5 * (xc[1, ] > 0) + sin(3 * zz[1, ]) + rnorm(n, 0, 0.3)
    none <- matrix(0, 1, 1); none_int <- matrix(0L, 1, 1)
    fit_args <- function(verbose, save_trees = FALSE, nd = 200L)
      list(yy, xc, xk, zz, none, none_int, none, c(TRUE, TRUE), NULL, list(0:3), NULL, FALSE, 0L,
           FALSE, 0, 0L, FALSE, 0, 0, 0.2, 0, 0.2, 0.95, 2, 1, 0.1, 3, 1L, 1L, 0L, 3L, 0L, 1, 1,
           3, 1, 5L, nd, 10L, 1L, FALSE, save_trees, verbose, 1L)
    stopifnot(length(fit_args(FALSE)) == 44L)
    prior_args <- function(verbose)
      list(xc, xk, zz, c(TRUE, TRUE), NULL, list(0:3), NULL, FALSE, 0L, FALSE, 0, 0L, FALSE, 0, 0,
           0, 1, 0.95, 2, 1L, 1L, 3L, 0L, 1, 1, 3, 1, 50L, verbose, 1L)
    stopifnot(length(prior_args(FALSE)) == 30L)
  )");
}

// Unpacks the list positionally, so element i becomes parameter i. The order of fit_args therefore
// fixes each argument's meaning.
SEXP call_fit(SEXP a) {
  // Captures the list SEXP by value. The caller's RObject keeps the list protected while the
  // routine runs.
  auto e = [a](int i) { return VECTOR_ELT(a, i); };
  return _Korvanith_Korvanith_fit(e(0), e(1), e(2), e(3), e(4), e(5), e(6), e(7), e(8), e(9), e(10),
                                  e(11), e(12), e(13), e(14), e(15), e(16), e(17), e(18), e(19),
                                  e(20), e(21), e(22), e(23), e(24), e(25), e(26), e(27), e(28),
                                  e(29), e(30), e(31), e(32), e(33), e(34), e(35), e(36), e(37),
                                  e(38), e(39), e(40), e(41), e(42), e(43));
}

SEXP call_prior(SEXP a) {
  auto e = [a](int i) { return VECTOR_ELT(a, i); };
  return _Korvanith_drawEnsemble(e(0), e(1), e(2), e(3), e(4), e(5), e(6), e(7), e(8), e(9), e(10),
                                 e(11), e(12), e(13), e(14), e(15), e(16), e(17), e(18), e(19),
                                 e(20), e(21), e(22), e(23), e(24), e(25), e(26), e(27), e(28),
                                 e(29));
}

// One helper for get_bases, eval_bases and predict, which differ only in the routine pointer and
// the argument list.
SEXP call_reader(SEXP (*routine)(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP), SEXP a) {
  auto e = [a](int i) { return VECTOR_ELT(a, i); };
  return routine(e(0), e(1), e(2), e(3), e(4), e(5), e(6));
}

// Calls the routine with an interrupt pending and reports how the call ended: "interrupt"
// when R's interrupt condition reached a handler outside the routine.
std::string interrupted(const std::function<SEXP()>& routine) {
  struct call {
    const std::function<SEXP()>* routine;
    std::string how;
  } c{&routine, "R jumped past the handler"};
  // R_ToplevelExec stops any long jump from unwinding into the gtest process. A jump that escapes
  // R_tryCatch ends here instead.
  R_ToplevelExec(
      [](void* data) {
        call* c = static_cast<call*>(data);
        // Shielded because R_tryCatch can allocate while this vector is still needed.
        Rcpp::Shield<SEXP> classes(Rf_mkString("interrupt"));
        // Catches only conditions of class "interrupt". The handler returns the string
        // "interrupt"; when the body returns normally, out is the routine's own result.
        SEXP out = R_tryCatch(
            [](void* d) -> SEXP {
              // Set here, so that nothing in R notices it before the routine does.
              R_interrupts_pending = 1;
              return (*static_cast<call*>(d)->routine)();
            },
            c, classes, [](SEXP, void*) -> SEXP { return Rf_mkString("interrupt"); }, nullptr,
            nullptr, nullptr);
        // A character vector means the handler ran; any other type is reported as "returned".
        c->how = TYPEOF(out) == STRSXP ? CHAR(STRING_ELT(out, 0)) : "returned";
      },
      &c);
  // Cleared in every case, so an interrupt left unhandled cannot leak into later R evaluation in
  // this test.
  R_interrupts_pending = 0;
  return c.how;
}

}  // namespace

// First fits once under seed 6 to save trees, and extracts bases for the readers. Then it
// interrupts all five routines with verbose FALSE and TRUE. Finally it refits under seed 6, which
// must match the first fit exactly.
TEST(RoutineFrame, AnInterruptEndsEveryRoutineAsRsInterruptCondition) {
  define_arguments();
  // Saved fit logs and extracted bases for the readers.
  set_seed(6);
  // save_trees = TRUE provides fit$trees for the readers, and nd = 6 keeps this fit short.
  Rcpp::List fit = call_fit(Rcpp::RObject(r_eval("fit_args(FALSE, save_trees = TRUE, nd = 6L)")));
  // Stored in the global environment so that the R strings below can refer to fit and gb by name.
  Rcpp::Environment::global_env().assign("fit", fit);
  Rcpp::RObject gb =
      call_reader(_Korvanith_get_bases, r_eval("list(fit$trees, xc, xk, zz, FALSE, FALSE, 1L)"));
  Rcpp::Environment::global_env().assign("gb", gb);

  for (const char* verbose : {"FALSE", "TRUE"}) {
    const std::string v = verbose;
    // The verbose value is spliced into the R text. For the readers it is the sixth list element.
    Rcpp::RObject gaussian = r_eval("fit_args(" + v + ")");
    Rcpp::RObject prior = r_eval("prior_args(" + v + ")");
    Rcpp::RObject reader = r_eval("list(fit$trees, xc, xk, zz, FALSE, " + v + ", 1L)");
    // The grid for eval_bases: the extracted bases and five points from -1 to 1 in one column.
    Rcpp::RObject grid = r_eval(
        "list(gb, matrix(seq(-1, 1, length.out = 5), ncol = 1), 1L, 1L, FALSE, " + v + ", 1L)");
    // The lambdas capture the argument RObjects by reference; those objects live for the whole
    // loop iteration that runs them.
    const std::vector<std::pair<std::string, std::function<SEXP()>>> routines = {
        {"Korvanith_fit", [&] { return call_fit(gaussian); }},
        {"drawEnsemble", [&] { return call_prior(prior); }},
        {"predict_Korvanith", [&] { return call_reader(_Korvanith_predict_Korvanith, reader); }},
        {"get_bases", [&] { return call_reader(_Korvanith_get_bases, reader); }},
        {"eval_bases", [&] { return call_reader(_Korvanith_eval_bases, grid); }}};
    // Swallows console output, including the verbose progress, for this iteration's calls.
    ConsoleCapture quiet;
    for (const auto& routine : routines)
      EXPECT_EQ(interrupted(routine.second), "interrupt") << routine.first << ", verbose " << v;
  }

  // The random-number scope closed behind every interrupted call: the seed still reproduces.
  set_seed(6);
  Rcpp::List again = call_fit(Rcpp::RObject(r_eval("fit_args(FALSE, save_trees = TRUE, nd = 6L)")));
  // identical() on the two fits holds only if no interrupted call left R's random stream advanced
  // or its state unsaved.
  EXPECT_TRUE(R_compute_identical(fit, again, 16));
}
