// Ensemble values over a grid of smooth inputs from the leaf bases that get_bases extracted.
#include "routines/eval_bases.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <vector>

#include "model/leaf_ft.h"
#include "model/parsing.h"
#include "model/r_unwind.h"
#include "routines/reader_progress.h"
#include "leaves/leaf_routes.h"
#include "parallel/parallel_blocks.h"

namespace {

// A leaf's coefficients or offsets into its own storage, which keeps its size from draw to draw.
void copy_values(SEXP s, arma::vec& to) {
  if (TYPEOF(s) == REALSXP) {
    to.set_size(static_cast<arma::uword>(XLENGTH(s)));
    std::copy(REAL(s), REAL(s) + XLENGTH(s), to.memptr());
    return;
  }
  Rcpp::NumericVector v(s);
  to.set_size(static_cast<arma::uword>(v.size()));
  std::copy(v.begin(), v.end(), to.memptr());
}

// A leaf's parts where R holds them in the form the reader needs (a list naming them, double
// vectors and a double matrix), read without conversion; false for any other form, which the
// general conversion reads with its own errors. Saved bases take this path at every tree.
struct leaf_parts {
  SEXP beta = R_NilValue, omega = R_NilValue, b = R_NilValue;
};

bool plain_leaf(SEXP leaf, leaf_parts& parts) {
  if (TYPEOF(leaf) != VECSXP) return false;
  SEXP names = Rf_getAttrib(leaf, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return false;
  SEXP* slots[3] = {&parts.beta, &parts.omega, &parts.b};
  const char* const wanted[3] = {"beta", "omega", "b"};
  bool found[3] = {false, false, false};
  // The first element of each name, as a lookup by name finds it.
  for (R_xlen_t k = 0; k < XLENGTH(names); ++k) {
    const char* name = CHAR(STRING_ELT(names, k));
    for (int s = 0; s < 3; ++s)
      if (!found[s] && std::strcmp(name, wanted[s]) == 0) {
        *slots[s] = VECTOR_ELT(leaf, k);
        found[s] = true;
      }
  }
  return found[0] && found[1] && found[2] && TYPEOF(parts.beta) == REALSXP &&
         TYPEOF(parts.omega) == REALSXP && Rf_isMatrix(parts.omega) &&
         TYPEOF(parts.b) == REALSXP;
}

}  // namespace

Rcpp::NumericMatrix eval_bases(Rcpp::List bases, Rcpp::NumericMatrix Z_mat, int activation_option,
                               int intercept_option, bool probit, bool verbose, int print_every) {
  const R_xlen_t nd = bases.size();
  if (nd == 0) Rcpp::stop("[eval_bases]: bases holds no draws.");
  if (nd > INT_MAX) Rcpp::stop("[eval_bases]: bases holds too many draws.");
  // The first draw's number of trees serves every draw.
  const R_xlen_t M = Rcpp::List(bases[0]).size();

  const int N = Z_mat.nrow();
  Rcpp::NumericMatrix result(r_zero_matrix(REALSXP, static_cast<int>(nd), N));
  const arma::mat Z(Z_mat.begin(), N, Z_mat.ncol(), false, true);
  double* const out = result.begin();
  const std::size_t stride = static_cast<std::size_t>(nd);

  // Options 1 to 7 evaluate the grid (8 is a constant; others fail in the leaf basis), so only
  // for them must it match the leaves' inputs and be free of NaN, which would pass silently.
  const bool reads_grid = activation_option >= 1 && activation_option <= 7;
  if (reads_grid && M > 0) {
    for (int r = 0; r < Z_mat.ncol(); ++r)
      for (int k = 0; k < N; ++k)
        if (ISNAN(Z(k, r))) {
          Rcpp::stop("[eval_bases]: Z_mat has NA/NaN at grid point %d, smooth input %d.", k + 1,
                     r + 1);
        } else if (!std::isfinite(Z(k, r))) {
          Rcpp::stop("[eval_bases]: Z_mat has %s at grid point %d, smooth input %d; grid values "
                     "must be finite numbers.",
                     value_text(Z(k, r)), k + 1, r + 1);
        }
  }

  // The leaves' block kernel reads each point's smooth inputs together: the grid transposed, once.
  arma::mat grid;
  if (reads_grid) grid = Z.t();
  data_info points{};
  points.n = N;
  points.p_smooth = Z_mat.ncol();
  points.z = grid.n_elem > 0 ? grid.memptr() : nullptr;
  std::vector<int> every(N);
  std::iota(every.begin(), every.end(), 0);
  std::vector<double> acc(N);
  std::vector<obs_block> blocks = make_obs_blocks(N, 0, 0);
  const long n_blocks = static_cast<long>(blocks.size());
  std::vector<leaf_ft> leaves(M);
  std::vector<leaf_term> terms(M);

  if (verbose) r_console << "Starting bases evaluations" << std::endl;
  check_print_every(verbose, print_every, "eval_bases");

  team_tuner tuner(thread_cap());
  for (R_xlen_t i = 0; i < nd; ++i) {
    tuned_step step(tuner);
    report_progress(verbose, print_every, i, nd);
    Rcpp::List draw = bases[i];
    if (draw.size() < M)
      Rcpp::stop("[eval_bases]: draw %d of bases holds %d trees but the first draw holds %d.",
                 static_cast<long long>(i + 1), static_cast<long long>(draw.size()),
                 static_cast<long long>(M));
    std::size_t width = 0;
    for (R_xlen_t m = 0; m < M; ++m) {
      leaf_ft& leaf = leaves[m];
      leaf.activation_option = activation_option;
      leaf.intercept_option = intercept_option;
      leaf_parts parts;
      Rcpp::RObject converted;  // holds what R had to convert
      if (!plain_leaf(VECTOR_ELT(draw, m), parts)) {
        Rcpp::List leaf_list = draw[m];
        // Looked up in this order so that the first missing name is the one reported.
        parts.beta = leaf_list["beta"];
        converted = leaf_list["omega"];
        parts.b = leaf_list["b"];
        copy_values(parts.beta, leaf.beta);
        if (TYPEOF(converted) != REALSXP || !Rf_isMatrix(converted))
          converted = Rcpp::NumericMatrix(converted);
        parts.omega = converted;
      } else {
        copy_values(parts.beta, leaf.beta);
      }
      const SEXP omega = parts.omega;
      const int w_rows = Rf_nrows(omega);
      if (reads_grid && w_rows != Z_mat.ncol())
        Rcpp::stop(
            "[eval_bases]: Z_mat has %d columns (smooth inputs) but the omega of tree %d at draw "
            "%d has %d rows.",
            Z_mat.ncol(), static_cast<long long>(m + 1), static_cast<long long>(i + 1), w_rows);
      leaf.w.set_size(static_cast<arma::uword>(w_rows), static_cast<arma::uword>(Rf_ncols(omega)));
      std::copy(REAL(omega), REAL(omega) + leaf.w.n_elem, leaf.w.memptr());
      copy_values(parts.b, leaf.b);
      // The options are the caller's, not the bases': they must be the fit's for beta to fit.
      const arma::uword k = leaf.basis_width(static_cast<arma::uword>(points.p_smooth));
      if (leaf.beta.n_elem != k)
        Rcpp::stop(
            "[eval_bases]: the beta of tree %d at draw %d has %d coefficients but with "
            "intercept_option %d and activation_option %d its basis has %d; both options must be "
            "those of the fit.",
            static_cast<long long>(m + 1), static_cast<long long>(i + 1),
            static_cast<long long>(leaf.beta.n_elem), intercept_option, activation_option,
            static_cast<long long>(k));
      terms[m] = term_of(leaf, points.p_smooth, N);
      width = std::max(width, static_cast<std::size_t>(terms[m].spec.k) * kBlock);
    }
    for (obs_block& blk : blocks)
      if (blk.basis.size() < width) blk.basis.resize(width);
    // Every point sums its trees in order, whichever block and thread it falls to.
    const double work = static_cast<double>(width / kBlock) * static_cast<double>(M) * N;
    for_blocks(n_blocks, min_parallel_blocks(work), [&](long k) {
      obs_block& blk = blocks[k];
      std::fill(acc.begin() + blk.first, acc.begin() + blk.first + blk.count, 0.0);
      for (const leaf_term& term : terms)
        add_term_values(term, every.data() + blk.first, blk.count, points.z, nullptr,
                        blk.basis.data(), blk.values, acc.data());
      if (probit) return;
      for (int k = blk.first; k < blk.first + blk.count; ++k)
        out[static_cast<std::size_t>(k) * stride + i] = acc[k];
    });
    if (probit)
      for (int k = 0; k < N; ++k)
        out[static_cast<std::size_t>(k) * stride + i] = R::pnorm(acc[k], 0.0, 1.0, 1, 0);
  }
  return result;
}
