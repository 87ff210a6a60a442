// Per-iteration records that the tree moves fill and the fit drivers read back.
#ifndef KORVANITH_UPDATES_DIAGNOSTICS_H
#define KORVANITH_UPDATES_DIAGNOSTICS_H

#include <RcppArmadillo.h>
#include <vector>

// Grow-proposal counters of one iteration, by rule kind; the drivers zero them.
struct rule_diag_t {
  int aa_proposed;
  int aa_rejected;
  int cat_proposed;
  int cat_rejected;
  int obl_proposed;
  int obl_rejected;
};

// Length-scale vectors that one iteration's accepted moves bring into the
// ensemble and release; the drivers apply them to the registry after the last
// tree so that every move of an iteration sees the same registry.
struct rho_diag_t {
  std::vector<arma::vec> added_rhos;
  std::vector<arma::vec> removed_rhos;
};

#endif
