// Per-iteration records that the tree moves fill and the fit drivers read back.
#ifndef KORVANITH_MOVES_DIAGNOSTICS_H
#define KORVANITH_MOVES_DIAGNOSTICS_H

// Grow-proposal counters of one iteration, by rule kind; the drivers zero them.
struct rule_diag_t {
  int aa_proposed;
  int aa_rejected;
  int cat_proposed;
  int cat_rejected;
  int obl_proposed;
  int obl_rejected;
};

#endif
