// A leaf's regression model: random-feature basis phi(z) = activation(z'w + b) and value
// phi(z)'beta.
#ifndef KORVANITH_MODEL_LEAF_FT_H
#define KORVANITH_MODEL_LEAF_FT_H

#include <RcppArmadillo.h>

// Activation options: 1 scaled cosine, 2 tanh, 3 1/(1 - exp(-z)), 4 the smooth inputs
// themselves, 5 rectifier, 6 z/(1 - exp(-z)), 7 sin(z)/z, 8 constant.
// intercept_option 1 puts a column of ones before the basis.
class leaf_ft {
 public:
  arma::vec b;     // offsets, one per basis function (D)
  arma::mat w;     // p_smooth x D projection; column k belongs to basis function k
  arma::vec beta;  // coefficients, intercept_option + K entries
  arma::vec rho;   // length scales w was drawn with; never read by the leaf itself
  int activation_option;
  int intercept_option;

  leaf_ft();
  // A model whose prior draws size b, w and rho: they start empty, and only beta has the
  // default's value.
  struct to_be_drawn {};
  explicit leaf_ft(to_be_drawn);
  void clear();

  // Affine map: one point as a column of its p_smooth inputs gives the 1 x D row x'w + b';
  // a block of points as the rows of X gives the n x D matrix Xw + 1b'.
  arma::mat calc_basis(const arma::vec& x) const;
  arma::mat calc_basis(const arma::mat& X) const;

  // Basis row of one point (1 x (K + intercept_option)) or basis matrix of a block.
  arma::mat get_phi(const arma::vec& x) const;
  arma::mat get_phi(const arma::mat& X) const;

  // Number of basis columns (K + intercept_option) for points with p_smooth inputs, after the
  // option checks get_phi makes, with the same errors.
  arma::uword basis_width(arma::uword p_smooth) const;

  // True when other's basis is this one's at every point: same options and, for the
  // activations that read them, the same w and b.
  bool same_basis(const leaf_ft& other) const;

  // Leaf value of one point, or the leaf values of a block.
  double eval_leaf(const arma::vec& z) const;
  arma::vec eval_leaf(const arma::mat& Z) const;
};

// True when a and b have the same shape and bit for bit the same entries.
bool same_entries(const arma::mat& a, const arma::mat& b);

#endif
