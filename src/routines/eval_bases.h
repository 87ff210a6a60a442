// Grid evaluation of extracted leaf bases: the working function of _Korvanith_eval_bases.
#ifndef KORVANITH_ROUTINES_EVAL_BASES_H
#define KORVANITH_ROUTINES_EVAL_BASES_H

#include <RcppArmadillo.h>

Rcpp::NumericMatrix eval_bases(Rcpp::List bases, Rcpp::NumericMatrix Z_mat, int activation_option,
                               int intercept_option, bool probit, bool verbose, int print_every);

#endif
