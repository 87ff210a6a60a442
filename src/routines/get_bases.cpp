// Per saved draw and tree, the basis parameters of the leaf that the first input point reaches.
#include "routines/get_bases.h"

#include <vector>

#include "model/r_unwind.h"
#include "routines/ensemble_replay.h"
#include "routines/reader_progress.h"

Rcpp::List get_bases(Rcpp::List fit_list, Rcpp::NumericMatrix X_cont, Rcpp::IntegerMatrix X_cat,
                     Rcpp::NumericMatrix Z_mat, bool /*probit*/, bool verbose, int print_every) {
  // The point is the first observation: the start of each input matrix.
  ensemble_replay replay(fit_list, "get_bases");
  replay.read_inputs(X_cont, X_cat, Z_mat, reader_use::route_first);
  const int nd = replay.nd();
  const int M = replay.M();
  if (verbose) replay.print_header();
  check_print_every(verbose, print_every, "get_bases");

  // A leaf's w and b change only with a record of its tree, so the draws in between share
  // one R copy of each (R copies a shared value before changing it).
  const Rcpp::CharacterVector names(
      call_r([]() -> SEXP { return Rcpp::CharacterVector::create("beta", "omega", "b"); }));
  std::vector<Rcpp::RObject> omega(M), b(M);
  std::vector<const tree*> copied(M, nullptr);
  Rcpp::List result(r_zeros(VECSXP, nd));
  for (int i = 0; i < nd; ++i) {
    report_progress(verbose, print_every, i, nd);
    replay.advance(i);
    // Built under unwind protection: R failing to allocate unwinds the replay's memory.
    result[i] = call_r([&]() -> SEXP {
      Rcpp::List draw(M);
      for (int m = 0; m < M; ++m) {
        const tree* leaf = replay.first_leaf(m);
        if (!leaf)
          Rcpp::stop("[get_bases]: the first observation reaches no leaf of tree %d at draw %d.",
                     m + 1, i + 1);
        if (replay.changed(m) || leaf != copied[m]) {
          omega[m] = Rcpp::wrap(leaf->leaf.w);
          b[m] = Rcpp::wrap(leaf->leaf.b);
          copied[m] = leaf;
        }
        Rcpp::List entry(3);
        entry[0] = Rcpp::wrap(leaf->leaf.beta);
        entry[1] = omega[m];
        entry[2] = b[m];
        entry.attr("names") = names;
        draw[m] = entry;
      }
      return draw;
    });
  }
  return result;
}
