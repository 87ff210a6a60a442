// All random draws of the library, made through R's generator so that set.seed reproduces a run.
#ifndef KORVANITH_MODEL_RNG_H
#define KORVANITH_MODEL_RNG_H

#include <map>
#include <vector>

#include <RcppArmadillo.h>

// Stateless; the order in which each method calls R's generator is fixed, because runs must
// be reproducible from the seed. R's generator state must be loaded (GetRNGstate) by the caller.
class RNG {
 public:
  double uniform(double a, double b);
  double log_uniform();
  double normal(double mu, double sd);
  double gamma(double shape, double scale);
  double beta(double a, double b);
  double chi_square(double df);
  int categorical(std::vector<double>& weights);
  double lo_trunc_std_norm(double a);
  double lo_trunc_norm(double mu, double lo);
  double hi_trunc_norm(double mu, double hi);
  arma::vec unif_vec(int n, double a, double b);
  arma::vec std_norm_vec(int n);
  // The same draws written into a vector the caller owns, resized to n.
  void unif_into(arma::vec& out, int n, double a, double b);
  void std_norm_into(arma::vec& out, int n);
  // Draw from N(P^-1 m, P^-1) for a precision matrix P.
  arma::vec mvnormal(const arma::vec& m, const arma::mat& P);

  double exponential(double scale);
  double gumbel();
  double laplace(double mu, double b);
  double cauchy(double mu, double s);
  int multinomial(const int& n, const std::vector<double>& p);
  int multinomial(const int& n, std::vector<double>* p);
  void unif_direction(std::map<int, double>& phi, int d);
  arma::vec std_laplace_vec(int n);
  arma::vec std_cauchy_vec(int n);
  arma::mat std_norm_mat(int r, int c);
  arma::mat std_laplace_mat(int r, int c);
  arma::mat std_cauchy_mat(int r, int c);
  void dirichlet(std::vector<double>& theta, std::vector<double>& conc);
};

#endif
