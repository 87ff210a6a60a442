// Block routing of observations through a tree's rules, and an ensemble's values over the
// routed blocks from the leaves' block kernels.
#include "leaves/leaf_routes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <stdexcept>
#include <string>

#include "parallel/parallel_blocks.h"

namespace {

// Where a categorical rule sends a level: bit 1 left, bit 2 right.
constexpr unsigned char kNeither = 0, kLeft = 1, kRight = 2;

// Rules whose levels span more than this are decided from their level sets, not from a table.
constexpr long long kMaxSideTable = 1 << 16;

// Puts observation o at the end of the left side (a, overwriting only entries already read) or
// of the right one, without a branch to mispredict.
inline void place(int o, int left, int* a, int* right, int& nl, int& nr) {
  a[nl] = o;
  right[nr] = o;
  nl += left;
  nr += 1 - left;
}

}  // namespace

int split_obs(const rule_t& rule, const data_info& di, int* a, int n, route_scratch& s) {
  if (s.right.size() < static_cast<std::size_t>(n)) s.right.resize(static_cast<std::size_t>(n));
  int* right = s.right.data();
  int nl = 0, nr = 0;
  if (rule.is_cat) {
    if (di.x_cat == nullptr) return -1;
    const int* x = di.x_cat + rule.v_cat;
    const std::size_t p = static_cast<std::size_t>(di.p_cat);
    long long lo = 0, size = 0;
    if (!rule.l_vals.empty() || !rule.r_vals.empty()) {
      lo = std::min(rule.l_vals.empty() ? *rule.r_vals.begin() : *rule.l_vals.begin(),
                    rule.r_vals.empty() ? *rule.l_vals.begin() : *rule.r_vals.begin());
      const long long hi =
          std::max(rule.l_vals.empty() ? *rule.r_vals.rbegin() : *rule.l_vals.rbegin(),
                   rule.r_vals.empty() ? *rule.l_vals.rbegin() : *rule.r_vals.rbegin());
      size = hi - lo + 1;
    }
    if (size <= kMaxSideTable) {
      s.sides.assign(static_cast<std::size_t>(size), kNeither);
      for (int level : rule.l_vals) s.sides[level - lo] |= kLeft;
      for (int level : rule.r_vals) s.sides[level - lo] |= kRight;
      const unsigned char* sides = s.sides.data();
      bool unplaced = false;
      for (int i = 0; i < n; ++i) {
        const int o = a[i];
        const long long d = static_cast<long long>(x[o * p]) - lo;
        const unsigned char side = d >= 0 && d < size ? sides[d] : kNeither;
        // Placed are kLeft and kRight, 1 and 2; the test has no branch to mispredict.
        unplaced |= static_cast<unsigned>(side) - 1u > 1u;
        const int left = side == kLeft;
        place(o, left, a, right, nl, nr);
      }
      if (unplaced) return -1;
    } else {
      for (int i = 0; i < n; ++i) {
        const int o = a[i];
        const int level = x[o * p];
        const bool in_left = rule.l_vals.count(level) > 0;
        if (in_left == (rule.r_vals.count(level) > 0)) return -1;
        if (in_left)
          a[nl++] = o;
        else
          right[nr++] = o;
      }
    }
  } else {
    s.terms.assign(rule.phi.begin(), rule.phi.end());
    const double* x = di.x_cont;
    const std::size_t p = static_cast<std::size_t>(di.p_cont);
    const double c = rule.c;
    // Neither v < c nor v >= c holds only where v or c is NaN, which is tested without branches.
    if (n > 0 && std::isnan(c)) return -1;
    bool unresolved = false;
    if (s.terms.size() == 1) {
      const std::size_t j = static_cast<std::size_t>(s.terms[0].first);
      const double w = s.terms[0].second;
      for (int i = 0; i < n; ++i) {
        const int o = a[i];
        double v = 0.0;
        v += x[o * p + j] * w;
        const int left = v < c;
        unresolved |= std::isnan(v);
        place(o, left, a, right, nl, nr);
      }
    } else {
      for (int i = 0; i < n; ++i) {
        const int o = a[i];
        const double* xo = x + o * p;
        double v = 0.0;
        for (const auto& term : s.terms) v += xo[term.first] * term.second;
        const int left = v < c;
        unresolved |= std::isnan(v);
        place(o, left, a, right, nl, nr);
      }
    }
    if (unresolved) return -1;
  }
  std::copy(right, right + nr, a + nl);
  return nl;
}

namespace {

// Splits a node's share of the observations between its children, depth first and left first,
// so that the leaves come out left to right, each with its entries of out.order.
struct router {
  const data_info& di;
  route_scratch& s;
  tree_routes& out;
  std::size_t used;

  bool split(const tree* node, int nid, int* a, int n) {
    if (node->left == nullptr) {
      if (used == out.shares.size()) out.shares.emplace_back();
      leaf_share& share = out.shares[used++];
      share.begin = static_cast<std::size_t>(a - out.order.data());
      share.count = static_cast<std::size_t>(n);
      out.leaves.push_back(node);
      out.nids.push_back(nid);
      return true;
    }
    const int nl = n > 0 ? split_obs(node->rule, di, a, n, s) : 0;
    if (nl < 0) return false;
    return split(node->left, 2 * nid, a, nl) && split(node->right, 2 * nid + 1, a + nl, n - nl);
  }
};

std::size_t bytes_of(const std::vector<double>& v) { return v.size() * sizeof(double); }

// Gives the share's rows back to the block's budget.
void release_rows(obs_block& blk, leaf_share& share) {
  blk.row_bytes -= bytes_of(share.rows);
  std::vector<double>().swap(share.rows);
  share.model.reset();
}

// Forms the share's basis rows for term's model within the block's budget; null when they do
// not fit.
const double* form_rows(obs_block& blk, leaf_share& share, const int* obs, const leaf_term& term,
                        const double* z) {
  release_rows(blk, share);
  const std::size_t n = share.count;
  const std::size_t k = static_cast<std::size_t>(term.spec.k);
  const std::size_t entries = (n + kBlock - 1) / kBlock * kBlock * k;
  if (blk.row_bytes + entries * sizeof(double) > blk.row_budget) return nullptr;
  share.rows.resize(entries);
  blk.row_bytes += bytes_of(share.rows);
  for (std::size_t first = 0; first < n; first += kBlock) {
    const int rows = static_cast<int>(std::min<std::size_t>(kBlock, n - first));
    basis_block(term.spec, obs + first, rows, z, share.rows.data() + first * k);
  }
  const leaf_ft& leaf = *term.leaf;
  share.model = std::make_unique<leaf_ft>();
  share.model->activation_option = leaf.activation_option;
  share.model->intercept_option = leaf.intercept_option;
  share.model->w = leaf.w;
  share.model->b = leaf.b;
  return share.rows.data();
}

}  // namespace

bool leaf_share::rows_match(const leaf_ft& leaf) const {
  return !rows.empty() && model && model->same_basis(leaf);
}

std::vector<obs_block> make_obs_blocks(int n, int n_trees, std::size_t row_budget, int block_size) {
  if (block_size < 1) Rcpp::stop("[make_obs_blocks]: blocks must hold at least one observation!");
  std::vector<obs_block> blocks;
  for (long long first = 0; first < n; first += block_size) {
    obs_block blk;
    blk.first = static_cast<int>(first);
    blk.count = static_cast<int>(std::min<long long>(block_size, n - first));
    blk.trees.resize(n_trees > 0 ? n_trees : 0);
    blocks.push_back(std::move(blk));
  }
  for (obs_block& blk : blocks) blk.row_budget = row_budget / blocks.size();
  return blocks;
}

bool route_block(obs_block& blk, int m, const tree& t, const data_info& di, route_scratch& s) {
  const std::size_t count = static_cast<std::size_t>(blk.count);
  if (s.right.size() < count) s.right.resize(count);
  tree_routes& fresh = blk.spare;
  fresh.order.resize(count);
  std::iota(fresh.order.begin(), fresh.order.end(), blk.first);
  fresh.leaves.clear();
  fresh.nids.clear();
  router r{di, s, fresh, 0};
  const bool placed = r.split(&t, t.get_nid(), fresh.order.data(), blk.count);
  for (std::size_t l = r.used; l < fresh.shares.size(); ++l) fresh.shares[l].count = 0;
  tree_routes& old = blk.trees.at(m);
  if (!placed) {
    for (leaf_share& share : old.shares) release_rows(blk, share);
    old = tree_routes();
    return false;
  }

  // A leaf with the same id and the same observations as before keeps its rows; whether they
  // still belong to its model is checked when they are read.
  for (std::size_t l = 0; l < fresh.leaves.size(); ++l) {
    for (std::size_t k = 0; k < old.leaves.size(); ++k) {
      if (old.nids[k] != fresh.nids[l]) continue;
      const obs_list before = old.obs(k), now = fresh.obs(l);
      if (before.size() == now.size() && std::equal(now.begin(), now.end(), before.begin())) {
        std::swap(fresh.shares[l].rows, old.shares[k].rows);
        std::swap(fresh.shares[l].model, old.shares[k].model);
      }
      break;
    }
  }
  std::swap(old, fresh);
  for (leaf_share& share : blk.spare.shares) release_rows(blk, share);
  return true;
}

leaf_term term_of(const leaf_ft& leaf, int p_smooth, int n_points) {
  const basis_spec spec = spec_of(leaf, p_smooth);
  // The linear-algebra layer's own error for this product: a standard exception, not an R one.
  if (leaf.beta.n_elem != static_cast<arma::uword>(spec.k))
    throw std::logic_error(
        "matrix multiplication: incompatible matrix dimensions: " + std::to_string(n_points) + "x" +
        std::to_string(spec.k) + " and " + std::to_string(leaf.beta.n_elem) + "x1");
  return leaf_term{spec, leaf.beta.memptr(), &leaf};
}

void tree_terms(const std::vector<obs_block>& blocks, int m, int p_smooth, int n_points,
                std::vector<leaf_term>& out) {
  out.assign(blocks.empty() ? 0 : blocks[0].trees.at(m).leaves.size(), leaf_term{});
  for (std::size_t l = 0; l < out.size(); ++l) {
    for (const obs_block& blk : blocks) {
      const tree_routes& routes = blk.trees[m];
      if (routes.shares[l].count == 0) continue;
      out[l] = term_of(routes.leaves[l]->leaf, p_smooth, n_points);
      break;
    }
  }
}

long min_parallel_blocks(double work) {
  // Measured on constant leaves (work 1 per observation and tree, about 1.5 ns): at 200,000 a
  // draw ran slower on two threads than on one, at 400,000 faster; waking the threads costs
  // tens to hundreds of microseconds on a busy machine.
  constexpr double kMinWork = 500000;
  return min_parallel_for(work, kMinWork);
}

void add_term_values(const leaf_term& term, const int* obs, int n, const double* z,
                     const double* rows, double* basis, double* out, double* values) {
  const basis_spec& spec = term.spec;
  if (spec.activation == 8) {
    double v = 0.0;
    for (int j = 0; j < spec.k; ++j) v += 1.0 * term.beta[j];
    for (int i = 0; i < n; ++i) values[obs[i]] += v;
    return;
  }
  const std::size_t k = static_cast<std::size_t>(spec.k);
  for (int first = 0; first < n; first += kBlock) {
    const int count = std::min(kBlock, n - first);
    const int* ob = obs + first;
    const double* blk = basis;
    if (rows != nullptr)
      blk = rows + static_cast<std::size_t>(first) * k;
    else
      basis_block(spec, ob, count, z, basis);
    block_values(blk, spec.k, term.beta, out);
    for (int i = 0; i < count; ++i) values[ob[i]] += out[i];
  }
}

void block_fit(obs_block& blk, const std::vector<std::vector<leaf_term>>& terms,
               const data_info& di, double* fit, bool keep_rows) {
  std::fill(fit + blk.first, fit + blk.first + blk.count, 0.0);
  for (std::size_t m = 0; m < blk.trees.size(); ++m) {
    tree_routes& routes = blk.trees[m];
    for (std::size_t l = 0; l < routes.leaves.size(); ++l) {
      leaf_share& share = routes.shares[l];
      if (share.count == 0) continue;
      const int* obs = routes.order.data() + share.begin;
      const leaf_term& term = terms[m][l];
      const std::size_t width = static_cast<std::size_t>(term.spec.k) * kBlock;
      if (blk.basis.size() < width) blk.basis.resize(width);
      const double* rows = nullptr;
      if (keep_rows && term.spec.activation != 8)
        rows = share.rows_match(*term.leaf) ? share.rows.data()
                                            : form_rows(blk, share, obs, term, di.z);
      add_term_values(term, obs, static_cast<int>(share.count), di.z, rows, blk.basis.data(),
                      blk.values, fit);
    }
  }
}
