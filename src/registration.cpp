// The .Call table, the routine frame around every working function, and the load hook.
#include <R_ext/Rdynload.h>
#include <RcppArmadillo.h>
// after R's own headers, which it needs
#include <R_ext/Parse.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "model/parsing.h"
#include "model/r_unwind.h"
#include "routines/eval_bases.h"
#include "routines/gaussian_fit.h"
#include "routines/get_bases.h"
#include "routines/prediction.h"
#include "routines/prior_ensemble.h"
#include "leaves/leaf_cache.h"
#include "moves/posterior_pool.h"
#include "leaves/suff_stat.h"
#include "routines/probit_fit.h"
#include "parallel/parallel_blocks.h"

namespace {

// Each routine's name and its argument names in position order, so that a conversion error
// names the argument.
template <auto Fn>
struct arg_table;

// clang-format off
template <>
struct arg_table<&eval_bases> {
  static constexpr const char* routine = "eval_bases";
  static constexpr std::array<const char*, 7> names{{
      "bases", "Z_mat", "activation_option", "intercept_option", "probit", "verbose",
      "print_every"}};
};

template <>
struct arg_table<&get_bases> {
  static constexpr const char* routine = "get_bases";
  static constexpr std::array<const char*, 7> names{{
      "fit_list", "X_cont", "X_cat", "Z_mat", "probit", "verbose", "print_every"}};
};

template <>
struct arg_table<&predict_Korvanith> {
  static constexpr const char* routine = "predict_Korvanith";
  static constexpr std::array<const char*, 7> names = arg_table<&get_bases>::names;
};

template <>
struct arg_table<&Korvanith_fit> {
  static constexpr const char* routine = "Korvanith_fit";
  static constexpr std::array<const char*, 44> names{{
      "Y_train", "X_cont_train", "X_cat_train", "Z_mat_train", "X_cont_test", "X_cat_test",
      "Z_mat_test", "unif_cuts", "cutpoints_list", "cat_levels_list", "edge_mat_list",
      "graph_split", "graph_cut_type", "rule_diag", "aux_real", "aux_int", "sparse",
      "spare_real_1", "spare_real_2", "prob_change", "beta_mean", "beta_sd", "alpha", "beta",
      "sigma0", "lambda", "nu", "activation_option", "intercept_option", "omega_option", "D",
      "rho_option", "rho_fixed", "rho_alpha", "rho_nu", "rho_lambda", "M", "nd", "burn", "thin",
      "save_samples", "save_trees", "verbose", "print_every"}};
};

// The probit fit takes the Gaussian arguments without sigma0, lambda and nu (positions 25-27).
constexpr std::array<const char*, 41> without_error_scale(const std::array<const char*, 44>& g) {
  std::array<const char*, 41> out{};
  for (std::size_t i = 0, j = 0; i < g.size(); ++i)
    if (i < 24 || i > 26) out[j++] = g[i];
  return out;
}

template <>
struct arg_table<&probit_Korvanith_fit> {
  static constexpr const char* routine = "probit_Korvanith_fit";
  static constexpr std::array<const char*, 41> names =
      without_error_scale(arg_table<&Korvanith_fit>::names);
};

template <>
struct arg_table<&drawEnsemble> {
  static constexpr const char* routine = "drawEnsemble";
  static constexpr std::array<const char*, 30> names{{
      "X_cont_train", "X_cat_train", "Z_mat_train", "unif_cuts", "cutpoints_list",
      "cat_levels_list", "edge_mat_list", "graph_split", "graph_cut_type", "rule_diag",
      "aux_real", "aux_int", "sparse", "spare_real_1", "spare_real_2", "beta_mean", "beta_var",
      "alpha", "beta", "activation_option", "intercept_option", "D", "rho_option", "rho_fixed",
      "rho_alpha", "rho_nu", "rho_lambda", "M", "verbose", "print_every"}};
};
// clang-format on

// Where an argument sits, for its messages: "[routine]: name ...".
struct arg_place {
  const char* routine;
  const char* name;
};

[[noreturn]] void refuse(const arg_place& at, const std::string& what) {
  Rcpp::stop(std::string("[") + at.routine + "]: " + at.name + " " + what);
}

// R's own conversion, with its error messages prefixed by the argument.
template <typename T>
T rcpp_convert(SEXP x, const arg_place& at) {
  try {
    return Rcpp::as<T>(x);
  } catch (const std::exception& e) {
    Rcpp::stop(std::string("[") + at.routine + "]: argument " + at.name + ": " + e.what());
  }
}

template <typename T>
T convert_arg(SEXP x, const arg_place& at) {
  return rcpp_convert<T>(x, at);
}

// A double is never cast to int unless it is a whole number in the int range; an NA, which
// Rcpp would pass on as INT_MIN, is refused whatever its type.
template <>
int convert_arg<int>(SEXP x, const arg_place& at) {
  if (TYPEOF(x) == REALSXP && Rf_xlength(x) == 1) {
    const double v = REAL(x)[0];
    if (std::isnan(v)) refuse(at, "must be a whole number, not " + value_text(v) + "!");
    if (!(v >= -INT_MAX && v <= INT_MAX))
      refuse(at, "must be a whole number in the int range, not " + value_text(v) + "!");
    if (v != std::trunc(v)) refuse(at, "must be a whole number, not " + value_text(v) + "!");
    return static_cast<int>(v);
  }
  const int v = rcpp_convert<int>(x, at);
  if (v == NA_INTEGER) refuse(at, "must be a whole number, not NA!");
  return v;
}

// Rcpp reads a logical NA as TRUE.
template <>
bool convert_arg<bool>(SEXP x, const arg_place& at) {
  if (Rf_xlength(x) == 1) {
    const bool missing = (TYPEOF(x) == LGLSXP && LOGICAL(x)[0] == NA_LOGICAL) ||
                         (TYPEOF(x) == INTSXP && INTEGER(x)[0] == NA_INTEGER) ||
                         (TYPEOF(x) == REALSXP && std::isnan(REAL(x)[0]));
    if (missing) refuse(at, "must be TRUE or FALSE, not NA!");
  }
  return rcpp_convert<bool>(x, at);
}

// The integer matrices are level codes, one column per observation. R would truncate 1.5 to
// level 1 without a word, so a double matrix must hold whole numbers (or NA, checked later).
template <>
Rcpp::IntegerMatrix convert_arg<Rcpp::IntegerMatrix>(SEXP x, const arg_place& at) {
  if (TYPEOF(x) == REALSXP && Rf_isMatrix(x)) {
    const double* v = REAL(x);
    const R_xlen_t rows = Rf_nrows(x);
    for (R_xlen_t e = 0; e < Rf_xlength(x); ++e)
      if (!std::isnan(v[e]) && !(v[e] == std::trunc(v[e]) && std::fabs(v[e]) <= INT_MAX))
        refuse(at, "is " + value_text(v[e]) + " for observation " + std::to_string(e / rows + 1) +
                       ", predictor " + std::to_string(e % rows + 1) +
                       "; categorical inputs must be whole numbers (level codes)!");
  }
  return rcpp_convert<Rcpp::IntegerMatrix>(x, at);
}

// A nullable list reaches the working function unconverted; it tests for NULL itself.
template <>
Rcpp::Nullable<Rcpp::List> convert_arg<Rcpp::Nullable<Rcpp::List>>(SEXP x, const arg_place&) {
  return Rcpp::Nullable<Rcpp::List>(x);
}

// A coercion can warn (a complex vector to double, a double beyond the range of int) and a
// warning can jump (options(warn = 2), an exiting handler), so each argument is converted under
// unwind protection: the jump must not skip the arguments converted before it.
template <typename T>
T convert_protected(SEXP x, const arg_place& at) {
  std::optional<T> out;
  call_r([&]() -> SEXP {
    out.emplace(convert_arg<T>(x, at));
    return R_NilValue;
  });
  return std::move(*out);
}

// Converts from the last argument to the first, so that of several malformed arguments the one
// with the highest position is reported; a braced list is evaluated left to right, so the tuple
// holds the converted values in reverse.
template <auto Fn, typename R, typename... A, std::size_t... I>
SEXP call_converted(R (*fn)(A...), const std::array<SEXP, sizeof...(A)>& args,
                    std::index_sequence<I...>) {
  constexpr std::size_t N = sizeof...(A);
  using table = arg_table<Fn>;
  static_assert(table::names.size() == N, "one argument name per argument");
  using in_order = std::tuple<std::decay_t<A>...>;
  std::tuple<std::tuple_element_t<N - 1 - I, in_order>...> reversed{
      convert_protected<std::tuple_element_t<N - 1 - I, in_order>>(
          args[N - 1 - I], arg_place{table::routine, table::names[N - 1 - I]})...};
  return Rcpp::wrap(fn(std::get<N - 1 - I>(reversed)...));
}

// Whether x is a call of .Call, by name or (through do.call) by the builtin itself.
bool is_dot_call(SEXP x, SEXP builtin) {
  return TYPEOF(x) == LANGSXP && (CAR(x) == Rf_install(".Call") || CAR(x) == builtin);
}

// Whether a .Call expression calls the routine registered as `registered`, from its first
// argument: a string or symbol of that name, or a variable (looked up in frame, never forced)
// that holds the name or a registered symbol's information. Unknown when it cannot be told.
enum class calls_routine { yes, no, unknown };

calls_routine routine_of(SEXP call, const char* registered, SEXP frame) {
  if (CDR(call) == R_NilValue) return calls_routine::unknown;
  SEXP first = CADR(call);
  const auto by_name = [registered](SEXP text) {
    return std::string(CHAR(STRING_ELT(text, 0))) == registered ? calls_routine::yes
                                                                : calls_routine::no;
  };
  if (TYPEOF(first) == SYMSXP) {
    if (std::string(CHAR(PRINTNAME(first))) == registered) return calls_routine::yes;
    if (TYPEOF(frame) != ENVSXP) return calls_routine::unknown;
    first = Rf_findVar(first, frame);
    if (TYPEOF(first) == PROMSXP) first = PRVALUE(first);
  }
  if (TYPEOF(first) == STRSXP && Rf_xlength(first) == 1) return by_name(first);
  if (TYPEOF(first) == VECSXP) {
    SEXP names = Rf_getAttrib(first, R_NamesSymbol);
    for (R_xlen_t i = 0; TYPEOF(names) == STRSXP && i < Rf_xlength(names); ++i) {
      SEXP entry = VECTOR_ELT(first, i);
      if (std::string(CHAR(STRING_ELT(names, i))) == "name" && TYPEOF(entry) == STRSXP &&
          Rf_xlength(entry) == 1)
        return by_name(entry);
    }
  }
  return calls_routine::unknown;
}

// The .Call expressions within x, those that call the routine and those that cannot be told.
struct dot_calls {
  int calling = 0, unknown = 0;
  SEXP first_calling = R_NilValue, first_unknown = R_NilValue;
};

void collect_dot_calls(SEXP x, SEXP builtin, const char* registered, SEXP frame, dot_calls& out) {
  if (is_dot_call(x, builtin)) {
    switch (routine_of(x, registered, frame)) {
      case calls_routine::yes:
        if (out.calling++ == 0) out.first_calling = x;
        break;
      case calls_routine::unknown:
        if (out.unknown++ == 0) out.first_unknown = x;
        break;
      case calls_routine::no:
        break;
    }
    return;
  }
  if (TYPEOF(x) == LANGSXP || TYPEOF(x) == LISTSXP)
    for (SEXP a = x; a != R_NilValue; a = CDR(a))
      collect_dot_calls(CAR(a), builtin, registered, frame, out);
}

// The one .Call of this routine within x; failing that, the one .Call whose routine cannot be
// told; NULL when there is none or more than one, so that no other call is ever reported.
SEXP only_dot_call_in(SEXP x, SEXP builtin, const char* registered, SEXP frame) {
  dot_calls found;
  collect_dot_calls(x, builtin, registered, frame, found);
  if (found.calling == 1) return found.first_calling;
  if (found.calling == 0 && found.unknown == 1) return found.first_unknown;
  return R_NilValue;
}

// The frames on R's stack below the caller, innermost first, each as list(function, frame,
// call). sys.function(), sys.frame() and sys.call() count frames only from a closure, so a
// small one asks for them.
SEXP closure_frames() {
  static SEXP finder = [] {
    ParseStatus status;
    SEXP text = PROTECT(Rf_mkString(
        "function() lapply(rev(seq_len(sys.nframe() - 1L)), function(k) "
        "list(sys.function(k), sys.frame(k), sys.call(k)))"));
    SEXP parsed = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
    SEXP fn = Rf_eval(VECTOR_ELT(parsed, 0), R_BaseEnv);
    R_PreserveObject(fn);
    UNPROTECT(2);
    return fn;
  }();
  SEXP expr = PROTECT(Rf_lang1(finder));
  SEXP out = Rf_eval(expr, R_GlobalEnv);
  UNPROTECT(1);
  return out;
}

// A .Call typed at the prompt, which no closure made: R's traceback gives it as text (its
// arguments are the expressions typed, quick to deparse), parsed back here. NULL when it does
// not read back.
SEXP typed_dot_call() {
  SEXP skip = PROTECT(Rf_ScalarInteger(0));
  SEXP all_lines = PROTECT(Rf_ScalarInteger(-1));
  SEXP expr = PROTECT(Rf_lang3(Rf_install(".traceback"), skip, all_lines));
  SET_TAG(CDDR(expr), Rf_install("max.lines"));
  SEXP frames = PROTECT(Rf_coerceVector(Rf_eval(expr, R_BaseEnv), VECSXP));
  SEXP call = R_NilValue;
  for (R_xlen_t i = 0; i < Rf_xlength(frames); ++i) {
    SEXP lines = VECTOR_ELT(frames, i);
    if (TYPEOF(lines) != STRSXP || Rf_xlength(lines) == 0 ||
        std::string(CHAR(STRING_ELT(lines, 0))).rfind(".Call(", 0) != 0)
      continue;
    ParseStatus status;
    SEXP parsed = PROTECT(R_ParseVector(lines, -1, &status, R_NilValue));
    if (status == PARSE_OK && Rf_xlength(parsed) == 1 && TYPEOF(VECTOR_ELT(parsed, 0)) == LANGSXP)
      call = VECTOR_ELT(parsed, 0);
    UNPROTECT(1);
    break;
  }
  UNPROTECT(4);
  return call;
}

// The .Call as do.call built it from its what and args, or NULL when it called something else.
SEXP do_call_expression(SEXP frame, SEXP builtin) {
  SEXP what = PROTECT(Rf_eval(Rf_install("what"), frame));
  SEXP args = PROTECT(Rf_eval(Rf_install("args"), frame));
  const bool named = TYPEOF(what) == STRSXP && Rf_xlength(what) == 1 &&
                     std::string(CHAR(STRING_ELT(what, 0))) == ".Call";
  SEXP call = R_NilValue;
  if ((named || what == builtin) && TYPEOF(args) == VECSXP) {
    SEXP rest = PROTECT(Rf_VectorToPairList(args));
    call = Rf_lcons(named ? Rf_install(".Call") : builtin, rest);
    UNPROTECT(1);
  }
  UNPROTECT(2);
  return call;
}

// The .Call expression this routine runs in, found without deparsing anything: through do.call
// or eval the expression holds the data themselves. R keeps the .Call builtin's own call out of
// sys.calls(), so it is found from the closures below it: the call do.call built, or the
// expression eval evaluates, when they made the .Call; else, from the innermost frame out, the
// one .Call of this routine (registered under that name) in a function's body, or in a call's
// arguments (a .Call forced as a promise); at the prompt, the call typed. NULL when none of
// these gives it.
SEXP dot_call_expression(const char* registered) {
  SEXP builtin = PROTECT(Rf_eval(Rf_install(".Call"), R_BaseEnv));
  SEXP frames = PROTECT(closure_frames());
  const R_xlen_t depth = TYPEOF(frames) == VECSXP ? Rf_xlength(frames) : 0;
  SEXP do_call = PROTECT(Rf_eval(Rf_install("do.call"), R_BaseEnv));
  SEXP eval_fun = PROTECT(Rf_eval(Rf_install("eval"), R_BaseEnv));
  // sys.function() gives copies, which compare only as identical.
  const auto same = [](SEXP a, SEXP b) { return R_compute_identical(a, b, 16) != 0; };
  const auto part = [frames](R_xlen_t k, int i) { return VECTOR_ELT(VECTOR_ELT(frames, k), i); };
  SEXP call = R_NilValue;
  if (depth == 0) {
    call = typed_dot_call();
  } else if (same(part(0, 0), do_call)) {
    call = do_call_expression(part(0, 1), builtin);
  } else if (depth >= 2 && TYPEOF(part(0, 0)) != CLOSXP && same(part(1, 0), eval_fun)) {
    // eval() runs its expression in a frame of its own, below the closure that holds it.
    SEXP expr = Rf_eval(Rf_install("expr"), part(1, 1));
    if (is_dot_call(expr, builtin)) call = expr;
  }
  for (R_xlen_t k = 0; k < depth && call == R_NilValue; ++k) {
    if (TYPEOF(part(k, 0)) == CLOSXP)
      call = only_dot_call_in(R_ClosureExpr(part(k, 0)), builtin, registered, part(k, 1));
    // A .Call forced as an argument was written in the caller, one frame further out.
    SEXP caller = k + 1 < depth ? part(k + 1, 1) : R_GlobalEnv;
    if (call == R_NilValue) call = only_dot_call_in(CDR(part(k, 2)), builtin, registered, caller);
  }
  UNPROTECT(4);
  return call;
}

// The condition that `build` makes (Rcpp's: message, classes, C++ stack) with the call of the
// .Call, as R's own .Call errors carry it.
template <typename Build>
SEXP condition_with_call(const char* registered, Build build) {
  return call_r([&]() -> SEXP {
    SEXP condition = PROTECT(build());
    SET_VECTOR_ELT(condition, 1, dot_call_expression(registered));
    UNPROTECT(1);
    return condition;
  });
}

// Every routine: random-number scope around conversion and call, and every failure turned into
// an R condition (or R's interrupt, or the pending R jump) once the C++ frames have unwound and
// the scope is closed.
template <auto Fn, typename... S>
SEXP routine_frame(S... sexps) {
  static SEXP stop_sym = Rf_install("stop");
  static const std::string registered = std::string("_Korvanith_") + arg_table<Fn>::routine;
  enum class escape { error, jump, interrupt } how = escape::error;
  SEXP failure = R_NilValue;  // the condition to raise, or the token of R's jump
  try {
    try {
      // Runs last, once the routine's own objects are gone; the moves' spare posteriors and
      // proposal lists go too, also when a fit ends by an error or an interrupt.
      struct trim_at_exit {
        ~trim_at_exit() {
          move_posteriors().release();
          proposal_lists().release();
          return_freed_memory();
        }
      } trim;
      Rcpp::RObject result;
      // The thread cap as the environment has it now, and the call's workers.
      thread_scope threads;
      Rcpp::RNGScope rng_scope;
      result = call_converted<Fn>(Fn, std::array<SEXP, sizeof...(S)>{sexps...},
                                  std::make_index_sequence<sizeof...(S)>{});
      return result;
    } catch (Rcpp::internal::InterruptedException&) {
      how = escape::interrupt;
    } catch (Rcpp::LongjumpException& e) {
      how = escape::jump;
      failure = e.token;
    } catch (Rcpp::exception& e) {
      failure = PROTECT(condition_with_call(registered.c_str(),
                                            [&] { return rcpp_exception_to_r_condition(e); }));
    } catch (std::exception& e) {
      failure = PROTECT(
          condition_with_call(registered.c_str(), [&] { return exception_to_r_condition(e); }));
    } catch (...) {
      failure = PROTECT(condition_with_call(registered.c_str(), [] {
        SEXP classes = PROTECT(Rf_allocVector(STRSXP, 3));
        SET_STRING_ELT(classes, 0, Rf_mkChar("simpleError"));
        SET_STRING_ELT(classes, 1, Rf_mkChar("error"));
        SET_STRING_ELT(classes, 2, Rf_mkChar("condition"));
        SEXP condition =
            make_condition("c++ exception (unknown reason)", R_NilValue, R_NilValue, classes);
        UNPROTECT(1);
        return condition;
      }));
    }
  } catch (Rcpp::LongjumpException& e) {
    // R jumped while the condition was being built; its own condition goes on instead.
    how = escape::jump;
    failure = e.token;
  } catch (...) {
    failure = PROTECT(Rf_mkString("c++ exception (unknown reason)"));
  }
  if (how == escape::interrupt) Rf_onintr();
  if (how == escape::jump) Rcpp::internal::resumeJump(failure);
  Rf_eval(PROTECT(Rf_lang2(stop_sym, failure)), R_BaseEnv);
  return R_NilValue;  // not reached: stop() does not return
}

}  // namespace

extern "C" {

SEXP _Korvanith_eval_bases(SEXP a1, SEXP a2, SEXP a3, SEXP a4, SEXP a5, SEXP a6, SEXP a7) {
  return routine_frame<&eval_bases>(a1, a2, a3, a4, a5, a6, a7);
}

SEXP _Korvanith_get_bases(SEXP a1, SEXP a2, SEXP a3, SEXP a4, SEXP a5, SEXP a6, SEXP a7) {
  return routine_frame<&get_bases>(a1, a2, a3, a4, a5, a6, a7);
}

SEXP _Korvanith_predict_Korvanith(SEXP a1, SEXP a2, SEXP a3, SEXP a4, SEXP a5, SEXP a6, SEXP a7) {
  return routine_frame<&predict_Korvanith>(a1, a2, a3, a4, a5, a6, a7);
}

SEXP _Korvanith_probit_Korvanith_fit(SEXP a1, SEXP a2, SEXP a3, SEXP a4, SEXP a5, SEXP a6, SEXP a7,
                                     SEXP a8, SEXP a9, SEXP a10, SEXP a11, SEXP a12, SEXP a13,
                                     SEXP a14, SEXP a15, SEXP a16, SEXP a17, SEXP a18, SEXP a19,
                                     SEXP a20, SEXP a21, SEXP a22, SEXP a23, SEXP a24, SEXP a25,
                                     SEXP a26, SEXP a27, SEXP a28, SEXP a29, SEXP a30, SEXP a31,
                                     SEXP a32, SEXP a33, SEXP a34, SEXP a35, SEXP a36, SEXP a37,
                                     SEXP a38, SEXP a39, SEXP a40, SEXP a41) {
  return routine_frame<&probit_Korvanith_fit>(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12,
                                              a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23,
                                              a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34,
                                              a35, a36, a37, a38, a39, a40, a41);
}

SEXP _Korvanith_Korvanith_fit(SEXP a1, SEXP a2, SEXP a3, SEXP a4, SEXP a5, SEXP a6, SEXP a7,
                              SEXP a8, SEXP a9, SEXP a10, SEXP a11, SEXP a12, SEXP a13, SEXP a14,
                              SEXP a15, SEXP a16, SEXP a17, SEXP a18, SEXP a19, SEXP a20, SEXP a21,
                              SEXP a22, SEXP a23, SEXP a24, SEXP a25, SEXP a26, SEXP a27, SEXP a28,
                              SEXP a29, SEXP a30, SEXP a31, SEXP a32, SEXP a33, SEXP a34, SEXP a35,
                              SEXP a36, SEXP a37, SEXP a38, SEXP a39, SEXP a40, SEXP a41, SEXP a42,
                              SEXP a43, SEXP a44) {
  return routine_frame<&Korvanith_fit>(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14,
                                       a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26,
                                       a27, a28, a29, a30, a31, a32, a33, a34, a35, a36, a37, a38,
                                       a39, a40, a41, a42, a43, a44);
}

SEXP _Korvanith_drawEnsemble(SEXP a1, SEXP a2, SEXP a3, SEXP a4, SEXP a5, SEXP a6, SEXP a7, SEXP a8,
                             SEXP a9, SEXP a10, SEXP a11, SEXP a12, SEXP a13, SEXP a14, SEXP a15,
                             SEXP a16, SEXP a17, SEXP a18, SEXP a19, SEXP a20, SEXP a21, SEXP a22,
                             SEXP a23, SEXP a24, SEXP a25, SEXP a26, SEXP a27, SEXP a28, SEXP a29,
                             SEXP a30) {
  return routine_frame<&drawEnsemble>(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14,
                                      a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26,
                                      a27, a28, a29, a30);
}

}  // extern "C"

// The table stores every routine under R's generic function-pointer type.
template <typename F>
DL_FUNC entry(F* fn) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(fn));
}

// Rows keep the order eval_bases, get_bases, predict_Korvanith, probit_Korvanith_fit,
// Korvanith_fit, drawEnsemble; each routine is entered in its place once it exists.
static const R_CallMethodDef call_entries[] = {
    {"_Korvanith_eval_bases", entry(&_Korvanith_eval_bases), 7},
    {"_Korvanith_get_bases", entry(&_Korvanith_get_bases), 7},
    {"_Korvanith_predict_Korvanith", entry(&_Korvanith_predict_Korvanith), 7},
    {"_Korvanith_probit_Korvanith_fit", entry(&_Korvanith_probit_Korvanith_fit), 41},
    {"_Korvanith_Korvanith_fit", entry(&_Korvanith_Korvanith_fit), 44},
    {"_Korvanith_drawEnsemble", entry(&_Korvanith_drawEnsemble), 30},
    {NULL, NULL, 0}};

extern "C" void R_init_Korvanith(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
