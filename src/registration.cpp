// The .Call table, the routine frame around every working function, and the load hook.
#include <R_ext/Rdynload.h>
#include <RcppArmadillo.h>

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "routines/eval_bases.h"
#include "routines/gaussian_fit.h"
#include "routines/get_bases.h"
#include "routines/prediction.h"
#include "routines/prior_ensemble.h"
#include "routines/probit_fit.h"

namespace {

template <typename T>
T convert_arg(SEXP x) {
  return Rcpp::as<T>(x);
}

// A nullable list reaches the working function unconverted; it tests for NULL itself.
template <>
Rcpp::Nullable<Rcpp::List> convert_arg<Rcpp::Nullable<Rcpp::List>>(SEXP x) {
  return Rcpp::Nullable<Rcpp::List>(x);
}

// Converts from the last argument to the first, so that of several malformed arguments the one
// with the highest position is reported; a braced list is evaluated left to right, so the tuple
// holds the converted values in reverse.
template <typename R, typename... A, std::size_t... I>
SEXP call_converted(R (*fn)(A...), const std::array<SEXP, sizeof...(A)>& args,
                    std::index_sequence<I...>) {
  constexpr std::size_t N = sizeof...(A);
  using in_order = std::tuple<std::decay_t<A>...>;
  std::tuple<std::tuple_element_t<N - 1 - I, in_order>...> reversed{
      convert_arg<std::tuple_element_t<N - 1 - I, in_order>>(args[N - 1 - I])...};
  return Rcpp::wrap(fn(std::get<N - 1 - I>(reversed)...));
}

// Every routine: random-number scope around conversion and call, and every failure turned into
// an R condition (or R's interrupt, or the pending R jump) once the scope is closed.
template <auto Fn, typename... S>
SEXP routine_frame(S... sexps) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  result = call_converted(Fn, std::array<SEXP, sizeof...(S)>{sexps...},
                          std::make_index_sequence<sizeof...(S)>{});
  return result;
  END_RCPP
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
