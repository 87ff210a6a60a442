// Prediction from saved fit logs: the working function of _Korvanith_predict_Korvanith.
#ifndef KORVANITH_ROUTINES_PREDICTION_H
#define KORVANITH_ROUTINES_PREDICTION_H

#include <RcppArmadillo.h>

Rcpp::NumericMatrix predict_Korvanith(Rcpp::List fit_list, Rcpp::NumericMatrix X_cont,
                                      Rcpp::IntegerMatrix X_cat, Rcpp::NumericMatrix Z_mat,
                                      bool probit, bool verbose, int print_every);

#endif
