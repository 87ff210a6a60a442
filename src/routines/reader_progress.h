// Progress lines of the three readers of saved fits, one per due draw, and interrupt checks.
#ifndef KORVANITH_ROUTINES_READER_PROGRESS_H
#define KORVANITH_ROUTINES_READER_PROGRESS_H

#include <RcppArmadillo.h>

#include <string>

// Stops unless print_every can space the progress lines of a verbose call (it divides).
void check_print_every(bool verbose, int print_every, const std::string& caller);

// The "  Iteration: " line of draw i when it is due, then the user-interrupt check, which is
// made at every draw.
void report_progress(bool verbose, int print_every, R_xlen_t i, R_xlen_t nd);

#endif
