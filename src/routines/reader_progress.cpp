// Progress lines of the three readers of saved fits, and their per-draw interrupt check.
#include "routines/reader_progress.h"

#include "model/r_unwind.h"

void check_print_every(bool verbose, int print_every, const std::string& caller) {
  if (verbose && print_every < 1)
    Rcpp::stop("[%s]: print_every must be at least 1 when verbose!", caller);
}

void report_progress(bool verbose, int print_every, R_xlen_t i, R_xlen_t nd) {
  if (verbose && i % print_every == 0)
    r_console << "  Iteration: " << i << " of " << nd << std::endl;
  check_interrupt();
}
