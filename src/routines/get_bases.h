// Leaf basis extraction from saved fit logs: the working function of _Korvanith_get_bases.
#ifndef KORVANITH_ROUTINES_GET_BASES_H
#define KORVANITH_ROUTINES_GET_BASES_H

#include <RcppArmadillo.h>

Rcpp::List get_bases(Rcpp::List fit_list, Rcpp::NumericMatrix X_cont, Rcpp::IntegerMatrix X_cat,
                     Rcpp::NumericMatrix Z_mat, bool probit, bool verbose, int print_every);

#endif
