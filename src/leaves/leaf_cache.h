// What a leaf has computed from its observations under its model, kept while both stay as they
// are, and the per-leaf passes of the block kernels that form and use it.
#ifndef KORVANITH_LEAVES_LEAF_CACHE_H
#define KORVANITH_LEAVES_LEAF_CACHE_H

#include <RcppArmadillo.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "model/leaf_ft.h"
#include "model/records.h"

// Bytes that the cached basis rows of all leaves in the process may hold together (1 GiB unless
// set otherwise). Past it a leaf keeps only its Gram matrix and forms its basis again, block by
// block, whenever it needs the rows.
std::size_t basis_cache_budget();
void set_basis_cache_budget(std::size_t bytes);
std::size_t basis_cache_in_use();

// Gives the memory that the process has freed back to the system, for the end of a routine:
// glibc keeps freed blocks below its mmap threshold (which grows with every buffer it unmaps) in
// its heaps for later use, and the row buffers of leaves of every size leave them fragmented, so
// that without this a fit's rows stayed resident after it returned. Does nothing while the free
// heap is small.
void return_freed_memory();

// Basis rows formed (one per observation of a leaf whose basis is formed), by what asked for
// them, and the rows that the moves' proposals need at least: a grow the split leaf's
// observations, a prune the merged leaf's, a change those of every leaf whose basis it changes.
// Counted per leaf pass on the sampler's thread, cumulative over the process; the benchmark
// reads them from a build made with KORVANITH_ROW_COUNTS.
enum class row_cause { grow, prune, change, draws, evicted, other };
constexpr int kRowCauses = 6;
struct row_counts {
  double formed[kRowCauses] = {};
  double needed = 0.0;
};
const row_counts& basis_row_counts();
void count_needed_rows(std::size_t rows);

// While it lives, new bases formed on this thread count under `cause` (else under other).
class row_cause_scope {
 public:
  explicit row_cause_scope(row_cause cause);
  ~row_cause_scope();
  row_cause_scope(const row_cause_scope&) = delete;
  row_cause_scope& operator=(const row_cause_scope&) = delete;

 private:
  row_cause outer_;
};

struct stats_task;
struct leaf_task;

// The Gram matrix Phi'Phi of a leaf's basis on its observations and, within the budget, the
// basis rows in blocks of kBlock (leaf_block.h), for the model it was formed with. A copy takes
// everything but the rows, which it forms again when it needs them.
class leaf_cache {
 public:
  leaf_cache() = default;
  leaf_cache(const leaf_cache& other);
  leaf_cache& operator=(const leaf_cache& other);
  leaf_cache(leaf_cache&& other) noexcept;
  leaf_cache& operator=(leaf_cache&& other) noexcept;
  ~leaf_cache();

  // True when the cache was formed for n_obs observations under a model whose basis is that of
  // leaf (w and b do not count for the activations that do not read them).
  bool matches(const leaf_ft& leaf, std::size_t n_obs) const;
  bool has_rows() const { return rows_ != nullptr; }
  const double* block(std::size_t b) const { return rows_.get() + b * block_size(); }
  const arma::mat& gram() const { return stats_.gram; }
  void clear();

 private:
  friend void leaves_stats(const std::vector<stats_task>&, const data_info&,
                           std::vector<arma::vec>*);
  friend void leaves_values(const std::vector<leaf_task>&, const data_info&,
                            const std::vector<const arma::vec*>&, std::vector<double>&, bool);
  // The model the statistics belong to, and the statistics.
  struct model_stats {
    bool valid = false;
    std::size_t n_obs = 0;
    int activation = 0, intercept = 0;
    arma::vec b;
    arma::mat w;
    arma::mat gram;
  };
  std::size_t block_size() const;
  void release_rows();
  bool reserve_rows(std::size_t n_blocks);
  void swap(leaf_cache& other) noexcept;

  model_stats stats_;
  std::unique_ptr<double[]> rows_;
  std::size_t row_bytes_ = 0;  // capacity of rows_
};

// A leaf of a statistics pass: its observations and model, and either the cache that the pass
// forms for it (`form`: the Gram matrix, and the rows when keep_rows, within the budget) or one
// that already matches it (`cache`), whose rows give Phi'r.
struct stats_task {
  const std::vector<int>* obs;
  const leaf_ft* leaf;
  const leaf_cache* cache;
  leaf_cache* form;
  bool keep_rows;
};

// The statistics of every task in one parallel region, and with cross Phi'r of di's residuals
// ((*cross)[j] for tasks[j]). Each leaf's sums are those that it alone would get. Leaves of one
// pass have no observations in common.
void leaves_stats(const std::vector<stats_task>& tasks, const data_info& di,
                  std::vector<arma::vec>* cross);

// A leaf of a pass over several leaves at once: its observations, its model and its cache (for
// leaves_values, null or one that matches the leaf). A matching cache without rows may be given
// as `fill` instead: leaves_values keeps there the rows it forms, within the budget. Leaves of one
// pass have no observations in common.
struct leaf_task {
  const std::vector<int>* obs;
  const leaf_ft* leaf;
  const leaf_cache* cache;
  leaf_cache* fill = nullptr;
};

// leaf_values for each leaf with the coefficients betas[j], in one parallel region.
void leaves_values(const std::vector<leaf_task>& tasks, const data_info& di,
                   const std::vector<const arma::vec*>& betas, std::vector<double>& values,
                   bool add);

// values[obs[i]] = phi(z_obs[i])'beta, or += with add; cache may be null or one that matches.
void leaf_values(const std::vector<int>& obs, const leaf_ft& leaf, const leaf_cache* cache,
                 const data_info& di, const arma::vec& beta, std::vector<double>& values, bool add);

#endif
