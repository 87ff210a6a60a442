// Basis and value of a leaf's random-feature regression, for one point or a block of points.
#include "model/leaf_ft.h"

#include "model/r_unwind.h"

namespace {

// Element-wise activations of the affine map z, written into out (the basis columns of phi);
// Armadillo shares large blocks out to OpenMP threads by itself. Options 4 and 8 never reach
// here since they do not use z.
void activate_into(arma::mat& out, const arma::mat& z, int option) {
  switch (option) {
    case 1:
      out = arma::cos(z) * 1.4142135623730951;
      break;
    case 2:
      out = arma::tanh(z);
      break;
    case 3:
      out = 1.0 / (1.0 - arma::exp(-z));
      break;
    case 5:
      out = z;
      // The comparison is false for NaN, which so rectifies to 0.
      out.transform([](double v) { return v > 0.0 ? v : 0.0; });
      break;
    case 6:
      out = z / (1.0 - arma::exp(-z));
      break;
    case 7:
      out = arma::sin(z) / z;
      break;
    default:
      out = z;  // not reached: the callers dispatch on valid options only
  }
}

[[noreturn]] void stop_invalid_activation(int option) {
  r_console << "'" << option << "' passed as activation option." << std::endl;
  Rcpp::stop("[get_phi]: invalid activation option.");
}

// Fills phi with the optional column of ones followed by the basis columns that fill_basis
// writes; the basis goes straight into its place instead of being joined to the ones after.
template <typename Fill>
arma::mat with_intercept(int intercept_option, arma::uword n_rows, arma::uword n_basis,
                         Fill fill_basis) {
  if (intercept_option == 0) {
    arma::mat phi(n_rows, n_basis, arma::fill::none);
    fill_basis(phi);
    return phi;
  }
  if (intercept_option != 1) Rcpp::stop("[get_phi]: intercept option must be set to 0 or 1!");
  arma::mat phi(n_rows, n_basis + 1, arma::fill::none);
  // A block without rows has no memory behind its columns for Armadillo to bind to.
  if (n_rows > 0) phi.col(0).ones();
  if (n_basis > 0 && n_rows > 0) {
    // The basis columns are one contiguous block of phi; a fixed-size matrix over that memory
    // lets the element-wise activations write there directly (and share out to threads).
    arma::mat basis(phi.colptr(1), n_rows, n_basis, false, true);
    fill_basis(basis);
  }
  return phi;
}

// One point and a block share the dispatch; they differ only in how the raw inputs (as rows)
// and the affine map are formed, and each is formed only when the option uses it.
template <typename Raw, typename Affine>
arma::mat basis_of(int activation_option, int intercept_option, arma::uword n_rows, Raw raw,
                   Affine affine) {
  switch (activation_option) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7: {
      const arma::mat z = affine();
      return with_intercept(intercept_option, z.n_rows, z.n_cols,
                            [&](arma::mat& out) { activate_into(out, z, activation_option); });
    }
    case 4: {
      const arma::mat x = raw();
      return with_intercept(intercept_option, x.n_rows, x.n_cols, [&](arma::mat& out) { out = x; });
    }
    case 8:
      return with_intercept(intercept_option, n_rows, 1, [](arma::mat& out) { out.ones(); });
    default:
      stop_invalid_activation(activation_option);
  }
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

arma::mat leaf_ft::calc_basis(const arma::vec& x) const { return x.t() * w + b.t(); }

arma::mat leaf_ft::calc_basis(const arma::mat& X) const {
  arma::mat Z = X * w;
  // Without rows there is nothing to shift, and Armadillo's row-wise loop would bind references
  // to the empty block's null memory; a b of the wrong length is refused all the same.
  if (Z.n_rows > 0 || b.n_elem != Z.n_cols) Z.each_row() += b.t();
  return Z;
}

arma::mat leaf_ft::get_phi(const arma::vec& x) const {
  return basis_of(
      activation_option, intercept_option, 1, [&] { return arma::mat(x.t()); },
      [&] { return calc_basis(x); });
}

arma::mat leaf_ft::get_phi(const arma::mat& X) const {
  return basis_of(
      activation_option, intercept_option, X.n_rows, [&] { return X; },
      [&] { return calc_basis(X); });
}

double leaf_ft::eval_leaf(const arma::vec& z) const {
  // A 1 x K row times K coefficients, formed as a product so that a width mismatch is
  // reported as a "matrix multiplication" error.
  const arma::mat value = get_phi(z) * beta;
  return value[0];
}

arma::vec leaf_ft::eval_leaf(const arma::mat& Z) const { return get_phi(Z) * beta; }
