// Calls into R that can long-jump, each under R's unwind protection.
#include "model/r_unwind.h"

#include <algorithm>
#include <string>

console_stream r_console;

void check_interrupt() {
  // R_CheckUserInterrupt also raises R's time-limit errors; both continue as R raised them.
  call_r([]() -> SEXP {
    R_CheckUserInterrupt();
    return R_NilValue;
  });
}

namespace {

// R's fresh vectors hold whatever their memory held.
SEXP zero_filled(SEXP out) {
  const R_xlen_t n = Rf_xlength(out);
  switch (TYPEOF(out)) {
    case REALSXP:
      std::fill(REAL(out), REAL(out) + n, 0.0);
      break;
    case INTSXP:
      std::fill(INTEGER(out), INTEGER(out) + n, 0);
      break;
    case LGLSXP:
      std::fill(LOGICAL(out), LOGICAL(out) + n, 0);
      break;
    default:
      break;  // lists and character vectors start out filled
  }
  return out;
}

}  // namespace

SEXP r_zeros(SEXPTYPE type, R_xlen_t n) {
  return call_r([type, n]() -> SEXP { return zero_filled(Rf_allocVector(type, n)); });
}

SEXP r_zero_matrix(SEXPTYPE type, int rows, int cols) {
  return call_r(
      [type, rows, cols]() -> SEXP { return zero_filled(Rf_allocMatrix(type, rows, cols)); });
}

SEXP r_unfilled_matrix(SEXPTYPE type, int rows, int cols) {
  return call_r([type, rows, cols]() -> SEXP { return Rf_allocMatrix(type, rows, cols); });
}

SEXP r_matrix(const arma::mat& m) {
  SEXP out = r_unfilled_matrix(REALSXP, static_cast<int>(m.n_rows), static_cast<int>(m.n_cols));
  std::copy(m.begin(), m.end(), REAL(out));
  return out;
}

console_stream& console_stream::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
  manipulator(text_);
  using manip_t = std::ostream& (*)(std::ostream&);
  const bool flushes =
      manipulator == static_cast<manip_t>(std::endl<char, std::char_traits<char>>) ||
      manipulator == static_cast<manip_t>(std::flush<char, std::char_traits<char>>);
  write(flushes);
  return *this;
}

void console_stream::write(bool flush_console) {
  // Taken out first, so text that R refuses to print is not printed by a later call.
  const std::string text = text_.str();
  text_.str(std::string());
  if (text.empty() && !flush_console) return;
  // Rprintf checks for interrupts and time limits every so many calls.
  call_r([&]() -> SEXP {
    if (!text.empty()) Rprintf("%.*s", static_cast<int>(text.size()), text.data());
    if (flush_console) R_FlushConsole();
    return R_NilValue;
  });
}
