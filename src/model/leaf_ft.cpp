// Basis and value of a leaf's random-feature regression, for one point or a block of points.
#include "model/leaf_ft.h"

namespace {

// Element-wise activations of the affine map z; Armadillo shares large blocks out to OpenMP
// threads by itself. Options 4 and 8 never reach here since they do not use z.
arma::mat activate(const arma::mat& z, int option) {
  switch (option) {
    case 1:
      return arma::cos(z) * 1.4142135623730951;
    case 2:
      return arma::tanh(z);
    case 3:
      return 1.0 / (1.0 - arma::exp(-z));
    case 5: {
      arma::mat out(z);
      // The comparison is false for NaN, which so rectifies to 0.
      out.transform([](double v) { return v > 0.0 ? v : 0.0; });
      return out;
    }
    case 6:
      return z / (1.0 - arma::exp(-z));
    case 7:
      return arma::sin(z) / z;
    default:
      return z;  // not reached: the callers dispatch on valid options only
  }
}

[[noreturn]] void stop_invalid_activation(int option) {
  Rcpp::Rcout << "'" << option << "' passed as activation option." << std::endl;
  Rcpp::stop("[get_phi]: invalid activation option.");
}

arma::mat add_intercept(const arma::mat& phi, int intercept_option) {
  if (intercept_option == 0) return phi;
  if (intercept_option == 1) return arma::join_rows(arma::ones<arma::mat>(phi.n_rows, 1), phi);
  Rcpp::stop("[get_phi]: intercept option must be set to 0 or 1!");
}

// One point and a block share the dispatch; they differ only in how the raw inputs (as rows)
// and the affine map are formed, and each is formed only when the option uses it.
template <typename Raw, typename Affine>
arma::mat basis_of(int activation_option, int intercept_option, arma::uword n_rows, Raw raw,
                   Affine affine) {
  arma::mat phi;
  switch (activation_option) {
    case 1: case 2: case 3: case 5: case 6: case 7:
      phi = activate(affine(), activation_option);
      break;
    case 4:
      phi = raw();
      break;
    case 8:
      phi = arma::ones<arma::mat>(n_rows, 1);
      break;
    default:
      stop_invalid_activation(activation_option);
  }
  return add_intercept(phi, intercept_option);
}

}  // namespace

leaf_ft::leaf_ft()
    : b(arma::zeros<arma::vec>(1)),
      w(arma::zeros<arma::mat>(1, 1)),
      beta(arma::zeros<arma::vec>(1)),
      rho(arma::zeros<arma::vec>(1)),
      activation_option(0),
      intercept_option(0) {}

void leaf_ft::clear() {
  b = arma::zeros<arma::vec>(1);
  w = arma::zeros<arma::mat>(1, 1);
  beta = arma::zeros<arma::vec>(1);
  rho = arma::zeros<arma::vec>(1);
  activation_option = 0;
  intercept_option = 0;
}

arma::mat leaf_ft::calc_basis(arma::vec x) const { return x.t() * w + b.t(); }

arma::mat leaf_ft::calc_basis(arma::mat X) const {
  arma::mat Z = X * w;
  Z.each_row() += b.t();
  return Z;
}

arma::mat leaf_ft::get_phi(arma::vec x) const {
  return basis_of(activation_option, intercept_option, 1, [&] { return arma::mat(x.t()); },
                  [&] { return calc_basis(x); });
}

arma::mat leaf_ft::get_phi(arma::mat X) const {
  return basis_of(activation_option, intercept_option, X.n_rows, [&] { return X; },
                  [&] { return calc_basis(X); });
}

double leaf_ft::eval_leaf(arma::vec z) const {
  // A 1 x K row times K coefficients, formed as a product so that a width mismatch is
  // reported as a "matrix multiplication" error.
  const arma::mat value = get_phi(z) * beta;
  return value[0];
}

arma::vec leaf_ft::eval_leaf(arma::mat Z) const { return get_phi(Z) * beta; }
