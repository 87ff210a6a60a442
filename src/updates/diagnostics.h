// Per-iteration records that the tree moves fill and the fit drivers read out.
#ifndef KORVANITH_UPDATES_DIAGNOSTICS_H
#define KORVANITH_UPDATES_DIAGNOSTICS_H

#include <vector>

#include <RcppArmadillo.h>

// Grow proposals of one iteration by rule kind; the drivers zero it every iteration.
struct rule_diag_t {
  int aa_proposed;
  int aa_rejected;
  int cat_proposed;
  int cat_rejected;
  int obl_proposed;
  int obl_rejected;
};

// Length-scale vectors that an iteration's accepted moves bring in and release; the drivers
// apply them to the registry after the last tree, so every move of an iteration sees the same
// registry.
struct rho_diag_t {
  std::vector<arma::vec> added_rhos;
  std::vector<arma::vec> removed_rhos;
};

#endif
