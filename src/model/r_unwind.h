// Calls into R that can long-jump (console output, interrupt checks, allocation), made under
// R's unwind protection: an R error, interrupt or time limit met there unwinds the C++ frames as
// an Rcpp::LongjumpException, and the routine frame lets R's jump continue once they are gone.
#ifndef KORVANITH_MODEL_R_UNWIND_H
#define KORVANITH_MODEL_R_UNWIND_H

#include <RcppArmadillo.h>

#include <chrono>
#include <exception>
#include <ostream>
#include <sstream>

// Runs f, which calls R and returns a SEXP, under R's unwind protection. A C++ exception from f
// must not cross R's own frames, so it is carried past them and rethrown here. The result is
// unprotected: hand it straight to an Rcpp object or a protected R object.
template <typename F>
SEXP call_r(F&& f) {
  std::exception_ptr failure;
  SEXP out = Rcpp::unwindProtect([&]() -> SEXP {
    try {
      return f();
    } catch (...) {
      failure = std::current_exception();
      return R_NilValue;
    }
  });
  if (failure) std::rethrow_exception(failure);
  return out;
}

// Lets R act on a pending user interrupt or an exceeded time limit. Draws nothing.
void check_interrupt();

// check_interrupt for a loop of short steps: the first call checks, later ones only once a
// millisecond has passed since the last check, so steps of a few microseconds do not each pay
// for R's check (an unwind context, a jump buffer, R's event loop) and a stop stays prompt.
class interrupt_poll {
 public:
  void operator()() {
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (checked_ && now - last_ < std::chrono::milliseconds(1)) return;
    check_interrupt();
    last_ = now;
    checked_ = true;
  }

 private:
  std::chrono::steady_clock::time_point last_{};
  bool checked_ = false;
};

// A zero-filled R vector or matrix. Allocation failure (a size R cannot hold) unwinds as an
// exception instead of jumping over the caller's frames.
SEXP r_zeros(SEXPTYPE type, R_xlen_t n);
SEXP r_zero_matrix(SEXPTYPE type, int rows, int cols);
// The same unfilled, for a caller that writes every entry before R sees it: filling a large
// result on one thread would only fault its pages in ahead of the threads that write it.
SEXP r_unfilled_matrix(SEXPTYPE type, int rows, int cols);

// A double matrix holding a copy of m, as RcppArmadillo's wrap makes it (a column vector becomes
// an n x 1 matrix), allocated in the same way.
SEXP r_matrix(const arma::mat& m);

// R's console as a stream: each piece is formatted as on a std::ostream and written at once;
// std::endl and std::flush also flush the console.
class console_stream {
 public:
  template <typename T>
  console_stream& operator<<(const T& value) {
    text_ << value;
    write(false);
    return *this;
  }
  console_stream& operator<<(std::ostream& (*manipulator)(std::ostream&));

 private:
  void write(bool flush_console);
  std::ostringstream text_;
};

// All console output of the library goes here.
extern console_stream r_console;

#endif
