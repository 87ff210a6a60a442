// Basis and value of a leaf's random-feature regression, for one point or a block of points.
#include "model/leaf_ft.h"

#include <cstring>

#include "model/activation.h"
#include "model/r_unwind.h"

namespace {

// Element-wise activations of the affine map z, written into out (the basis columns of phi).
// Options 4 and 8 never reach here since they do not use z.
void activate_into(arma::mat& out, const arma::mat& z, int option) {
  out = z;
  activate_in_place(option, out.memptr(), out.n_elem);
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

// What an activation option makes the basis from; an invalid option stops here.
enum class basis_source { affine, inputs, ones };

basis_source source_of(int activation_option) {
  switch (activation_option) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
      return basis_source::affine;
    case 4:
      return basis_source::inputs;
    case 8:
      return basis_source::ones;
    default:
      stop_invalid_activation(activation_option);
  }
}

// One point and a block share the dispatch; they differ only in how the raw inputs (as rows)
// and the affine map are formed, and each is formed only when the option uses it.
template <typename Raw, typename Affine>
arma::mat basis_of(int activation_option, int intercept_option, arma::uword n_rows, Raw raw,
                   Affine affine) {
  switch (source_of(activation_option)) {
    case basis_source::affine: {
      const arma::mat z = affine();
      return with_intercept(intercept_option, z.n_rows, z.n_cols,
                            [&](arma::mat& out) { activate_into(out, z, activation_option); });
    }
    case basis_source::inputs: {
      const arma::mat x = raw();
      return with_intercept(intercept_option, x.n_rows, x.n_cols, [&](arma::mat& out) { out = x; });
    }
    case basis_source::ones:
    default:
      return with_intercept(intercept_option, n_rows, 1, [](arma::mat& out) { out.ones(); });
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

leaf_ft::leaf_ft(to_be_drawn)
    : beta(1, arma::fill::zeros), activation_option(0), intercept_option(0) {}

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

arma::uword leaf_ft::basis_width(arma::uword p_smooth) const {
  arma::uword n_basis = 1;
  switch (source_of(activation_option)) {
    case basis_source::affine:
      n_basis = w.n_cols;
      break;
    case basis_source::inputs:
      n_basis = p_smooth;
      break;
    case basis_source::ones:
      break;
  }
  if (intercept_option != 0 && intercept_option != 1)
    Rcpp::stop("[get_phi]: intercept option must be set to 0 or 1!");
  return n_basis + intercept_option;
}

bool leaf_ft::same_basis(const leaf_ft& other) const {
  if (activation_option != other.activation_option || intercept_option != other.intercept_option)
    return false;
  if (activation_option == 4 || activation_option == 8) return true;
  return same_entries(w, other.w) && same_entries(b, other.b);
}

bool same_entries(const arma::mat& a, const arma::mat& b) {
  // memcmp may not be handed an empty matrix's null pointer, even for no bytes.
  return arma::size(a) == arma::size(b) &&
         (a.n_elem == 0 || std::memcmp(a.memptr(), b.memptr(), a.n_elem * sizeof(double)) == 0);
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
