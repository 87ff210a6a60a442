// Checks of the R arguments that the fits and the prior draws share. Each stops with a message
// that names the routine and the argument, and each runs before the first random draw.
#ifndef KORVANITH_ROUTINES_ARGUMENT_CHECKS_H
#define KORVANITH_ROUTINES_ARGUMENT_CHECKS_H

#include <RcppArmadillo.h>

#include <set>
#include <string>
#include <vector>

// "[routine]: what"
[[noreturn]] void stop_argument(const std::string& routine, const std::string& what);

// A number in [0, 1].
void check_probability(const std::string& routine, const char* name, double value);

// A finite number above 0.
void check_positive(const std::string& routine, const char* name, double value);

// A finite number.
void check_finite(const std::string& routine, const char* name, double value);

// One of the whole numbers lo .. hi.
void check_option(const std::string& routine, const char* name, int value, int lo, int hi);

// The tree prior of the fits: a node at depth d splits with probability alpha / (1 + d)^beta,
// whose logarithm and that of its complement enter every grow and prune ratio. alpha is a
// probability and beta finite; below the root, where the moves use both logarithms, the
// probability must stay below 1 down to the deepest level a tree can reach.
void check_split_prior(const std::string& routine, double alpha, double beta);

// The leaf basis settings: D >= 0, intercept_option 0 or 1, activation_option 1-8, and the
// number of coefficients intercept_option + D small enough for its k x k prior matrices.
void check_basis_settings(const std::string& routine, int activation_option, int intercept_option,
                          int D);

// The basis settings against the smooth inputs: the raw-inputs activation (4) has one basis
// function per smooth input and the constant one (8) a single one, so D must say so; every
// leaf's w has p_smooth x D entries.
void check_basis_inputs(const std::string& routine, int activation_option, int D, int p_smooth);

// The Gaussian error scale: the leaf updates divide by sigma0^2, and sigma^2 is drawn around
// nu * lambda, so each must stay a finite number above 0.
void check_error_scale(const std::string& routine, double sigma0, double nu, double lambda);

// The error scale a fit starts from (sigma0, or the probit's 1) against the prior sd of the leaf
// coefficients: a leaf with fewer observations than basis functions has a singular Phi'Phi, so
// its posterior precision Phi'Phi / sigma^2 + I / beta_sd^2 is positive definite only through
// the prior, which rounding loses once sigma / beta_sd is small enough. Where the activation bounds
// the basis rows (the cosine, tanh, sin(x)/x, the raw inputs z, the constant) that ratio is refused
// before any draw; probit says which of the two the message names. z holds the n training
// columns of p smooth inputs.
void check_start_scale(const std::string& routine, double sigma, double beta_sd,
                       int activation_option, int intercept_option, int D, const double* z, int p,
                       int n, bool probit);

// The leaf-coefficient prior mean: finite values.
void check_beta_mean(const std::string& routine, const Rcpp::NumericVector& beta_mean);

// The length-scale settings that rho_option reads: the first p_smooth values of rho_fixed
// (option 0), or the concentration and the prior's degrees of freedom and scale (1 and 2).
void check_rho_settings(const std::string& routine, int rho_option,
                        const Rcpp::NumericVector& rho_fixed, int p_smooth, double rho_alpha,
                        double rho_nu, double rho_lambda);

// A matrix of rows x cols doubles must be one that the linear-algebra layer can index.
void check_matrix_size(const std::string& routine, long long rows, long long cols,
                       const std::string& what);

// The training data must hold at least 2 observations: with one, a 1 x 1 categorical or smooth
// matrix cannot be told from the placeholder of an absent input, and would be dropped.
void check_training_count(const std::string& routine, int n);

// Observation matrices (one column per observation, `rows` predictors, n observations):
// continuous inputs must not be NA or NaN, smooth inputs must be finite.
void check_cont_inputs(const std::string& routine, const char* name, const Rcpp::NumericMatrix& x,
                       int rows, int n);
void check_smooth_inputs(const std::string& routine, const char* name, const Rcpp::NumericMatrix& z,
                         int rows, int n);

// Uniform cutpoints are drawn on [-1, 1]: a continuous predictor flagged in unif_cuts whose
// training values leave that range gets an R warning naming it and its range, since splits on
// it would leave a child empty. The warning is raised under unwind protection.
void warn_uniform_cut_range(const std::string& routine, const char* name,
                            const Rcpp::NumericMatrix& x, int rows, int n,
                            const Rcpp::LogicalVector& unif_cuts);

// Every categorical code must be one of its predictor's supplied levels.
void check_cat_inputs(const std::string& routine, const char* name, const Rcpp::IntegerMatrix& x,
                      int rows, int n, const std::vector<std::set<int>>& cat_levels);

#endif
