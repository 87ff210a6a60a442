// The embedded R behind the C++ tests, with a console hook that tests can capture.
#include "r_harness.h"

#define R_INTERFACE_PTRS
#define CSTACK_DEFNS
#include <R_ext/Parse.h>
#include <Rembedded.h>
#include <Rinterface.h>
#include <cstdint>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// Buffer that write_console appends regular output to while a ConsoleCapture lives; while it is
// null, output goes straight to the process streams.
std::string* captured = nullptr;

// Installed as R's console writer: otype 0 is regular output, and only that is captured; other
// output always goes to stderr.
void write_console(const char* buf, int len, int otype) {
  if (captured != nullptr && otype == 0) {
    captured->append(buf, static_cast<size_t>(len));
    return;
  }
  FILE* out = otype == 0 ? stdout : stderr;
  fwrite(buf, 1, static_cast<size_t>(len), out);
  fflush(out);
}

}  // namespace

ConsoleCapture::ConsoleCapture() {
  // Flushing first sends anything Rcout already holds to the old destination, so it does not land
  // in the new buffer.
  Rcpp::Rcout.flush();
  // Any earlier buffer is discarded, so only the newest capture collects text.
  delete captured;
  captured = new std::string();
}

ConsoleCapture::~ConsoleCapture() {
  delete captured;
  captured = nullptr;
}

std::string ConsoleCapture::text() const {
  // Rcout may still hold text that has not reached R's console, and so not the buffer.
  Rcpp::Rcout.flush();
  return captured != nullptr ? *captured : std::string();
}

Rcpp::RObject r_eval(const std::string& code) {
  ParseStatus status;
  Rcpp::Shield<SEXP> text(Rf_mkString(code.c_str()));
  // A count of -1 parses every expression in the string; each is then evaluated in turn.
  Rcpp::Shield<SEXP> exprs(R_ParseVector(text, -1, &status, R_NilValue));
  if (status != PARSE_OK) throw std::runtime_error("r_eval: cannot parse: " + code);
  // The last expression's value is returned, so code with no expressions gives NULL.
  SEXP result = R_NilValue;
  for (R_xlen_t i = 0; i < Rf_xlength(exprs); ++i) {
    int failed = 0;
    result = R_tryEval(VECTOR_ELT(exprs, i), R_GlobalEnv, &failed);
    if (failed) throw std::runtime_error("r_eval: error in: " + code);
  }
  return Rcpp::RObject(result);
}

void set_seed(int seed) {
  r_eval("set.seed(" + std::to_string(seed) + ")");
  // Loads the seed that set.seed stored into R's C-level generator, so C++ draws continue from it.
  GetRNGstate();
}

void start_embedded_r() {
  // The final 0 keeps an R_HOME already set in the environment.
  setenv("R_HOME", KORVANITH_R_HOME, 0);
  const char* argv[] = {"R", "--vanilla", "--silent", "--no-save", "--no-echo"};
  // Without R's signal handlers a crashing test dies at once instead of hanging in R's handler.
  R_SignalHandlers = 0;
  Rf_initEmbeddedR(5, const_cast<char**>(argv));
  // A limit of all ones turns off R's C stack checking.
  R_CStackLimit = static_cast<uintptr_t>(-1);
  R_Outputfile = nullptr;
  R_Consolefile = nullptr;
  // With the plain writer null, R calls the Ex writer, which gets the output type that
  // write_console sorts on.
  ptr_R_WriteConsole = nullptr;
  ptr_R_WriteConsoleEx = write_console;
  r_eval("invisible(suppressMessages(loadNamespace('Rcpp')))");
}
