// A leaf's cached basis statistics and the passes over its blocks that form and read them.
#include "updates/leaf_cache.h"

#include <atomic>
#include <iterator>
#include <map>

#include "updates/leaf_block.h"

namespace {

std::atomic<std::size_t> budget_bytes{std::size_t{1} << 30};
// Bytes of row buffers held, by leaves and by the pool below together.
std::atomic<std::size_t> bytes_in_use{0};

// Row buffers that leaves gave back, for the next leaf to take instead of having new memory
// mapped and faulted in: a proposal forms its leaves' rows, and most proposals are rejected.
// The pool keeps at most an eighth of the budget, and empties once no leaf holds rows (at the
// end of a fit, say), so nothing stays with the process after it.
struct row_pool {
  std::multimap<std::size_t, std::unique_ptr<double[]>> free;  // by capacity in bytes
  std::size_t pooled = 0;
  std::size_t live = 0;  // buffers held by leaves

  ~row_pool() { empty(); }
  void empty() {
    bytes_in_use -= pooled;
    pooled = 0;
    free.clear();
  }
};

thread_local row_pool pool;

// Capacities go up in steps of a quarter of a power of two, so a buffer serves leaves of
// nearby sizes.
std::size_t capacity_for(std::size_t bytes) {
  std::size_t step = 64;
  while (step * 8 < bytes) step *= 2;
  return (bytes + step - 1) / step * step;
}

std::unique_ptr<double[]> acquire_rows(std::size_t bytes, std::size_t& capacity) {
  auto it = pool.free.lower_bound(bytes);
  if (it != pool.free.end() && it->first <= 2 * bytes) {
    capacity = it->first;
    std::unique_ptr<double[]> buf = std::move(it->second);
    pool.free.erase(it);
    pool.pooled -= capacity;
    ++pool.live;
    return buf;
  }
  capacity = capacity_for(bytes);
  // Pooled buffers give way to a leaf that needs memory.
  while (bytes_in_use.load() + capacity > budget_bytes.load() && !pool.free.empty()) {
    auto largest = std::prev(pool.free.end());
    bytes_in_use -= largest->first;
    pool.pooled -= largest->first;
    pool.free.erase(largest);
  }
  if (bytes_in_use.load() + capacity > budget_bytes.load()) return nullptr;
  std::unique_ptr<double[]> buf(new double[capacity / sizeof(double)]);
  bytes_in_use += capacity;
  ++pool.live;
  return buf;
}

void release_to_pool(std::unique_ptr<double[]> buf, std::size_t capacity) {
  --pool.live;
  if (pool.live > 0 && pool.pooled + capacity <= budget_bytes.load() / 8) {
    pool.free.emplace(capacity, std::move(buf));
    pool.pooled += capacity;
  } else {
    buf.reset();
    bytes_in_use -= capacity;
  }
  if (pool.live == 0) pool.empty();
}

// One block's basis, residuals and values, for leaves whose rows are not kept; grown once.
struct block_scratch {
  std::vector<double> basis;
  double r[kBlock];
  double values[kBlock];
};

block_scratch& scratch_for(int k) {
  static thread_local block_scratch s;
  const std::size_t size = static_cast<std::size_t>(k) * kBlock;
  if (s.basis.size() < size) s.basis.resize(size);
  return s;
}

std::size_t n_blocks_of(std::size_t n_obs) { return (n_obs + kBlock - 1) / kBlock; }

int block_rows(std::size_t n_obs, std::size_t b) {
  const std::size_t rest = n_obs - b * kBlock;
  return rest < static_cast<std::size_t>(kBlock) ? static_cast<int>(rest) : kBlock;
}

const double* residuals_of(const data_info& di, std::size_t n_obs) {
  if (n_obs > 0 && di.residuals == nullptr)
    Rcpp::stop("[get_res_vec]: the data set carries no residuals!");
  return di.residuals;
}

const double* inputs_of(const data_info& di, const basis_spec& spec, std::size_t n_obs) {
  if (n_obs > 0 && spec.p > 0 && spec.activation != 8 && di.z == nullptr)
    Rcpp::stop("[get_z_mat]: the data set has no smooth inputs!");
  return di.z;
}

void gather(const double* from, const int* obs, int n, double* to) {
  for (int i = 0; i < n; ++i) to[i] = from[obs[i]];
  for (int i = n; i < kBlock; ++i) to[i] = 0.0;
}

// Sum of the residuals in observation order: the cross-product of a basis of ones.
double residual_sum(const std::vector<int>& obs, const double* res) {
  double s = 0.0;
  for (int i : obs) s += res[i];
  return s;
}

}  // namespace

std::size_t basis_cache_budget() { return budget_bytes.load(); }
void set_basis_cache_budget(std::size_t bytes) { budget_bytes.store(bytes); }
std::size_t basis_cache_in_use() { return bytes_in_use.load(); }

leaf_cache::leaf_cache(const leaf_cache& other) : stats_(other.stats_) {}

leaf_cache& leaf_cache::operator=(const leaf_cache& other) {
  if (this == &other) return *this;
  release_rows();
  stats_ = other.stats_;
  return *this;
}

// A moved-from cache is empty, so it never matches a leaf with the Gram matrix gone.
leaf_cache::leaf_cache(leaf_cache&& other) noexcept { swap(other); }

leaf_cache& leaf_cache::operator=(leaf_cache&& other) noexcept {
  if (this == &other) return *this;
  clear();
  swap(other);
  return *this;
}

leaf_cache::~leaf_cache() { release_rows(); }

void leaf_cache::swap(leaf_cache& other) noexcept {
  std::swap(stats_, other.stats_);
  rows_.swap(other.rows_);
  std::swap(row_bytes_, other.row_bytes_);
}

bool leaf_cache::matches(const leaf_ft& leaf, std::size_t n_obs) const {
  const model_stats& st = stats_;
  if (!st.valid || st.n_obs != n_obs || st.activation != leaf.activation_option ||
      st.intercept != leaf.intercept_option)
    return false;
  if (st.activation == 4 || st.activation == 8) return true;
  return same_entries(st.w, leaf.w) && same_entries(st.b, leaf.b);
}

void leaf_cache::clear() {
  release_rows();
  stats_.valid = false;
  stats_.n_obs = 0;
}

std::size_t leaf_cache::block_size() const {
  return static_cast<std::size_t>(stats_.gram.n_rows) * kBlock;
}

void leaf_cache::release_rows() {
  if (rows_ == nullptr) return;
  release_to_pool(std::move(rows_), row_bytes_);
  row_bytes_ = 0;
}

bool leaf_cache::reserve_rows(std::size_t n_blocks) {
  const std::size_t bytes = n_blocks * block_size() * sizeof(double);
  if (rows_ != nullptr && row_bytes_ >= bytes && row_bytes_ <= 2 * bytes) return true;
  release_rows();
  if (bytes == 0) return false;
  rows_ = acquire_rows(bytes, row_bytes_);
  if (rows_ == nullptr) row_bytes_ = 0;
  return rows_ != nullptr;
}

void form_leaf_stats(const std::vector<int>& obs, const leaf_ft& leaf, const data_info& di,
                     leaf_cache& cache, arma::vec* cross) {
  const basis_spec spec = spec_of(leaf, di.p_smooth);
  const std::size_t n = obs.size();
  const double* res = cross != nullptr ? residuals_of(di, n) : nullptr;
  const double* z = inputs_of(di, spec, n);

  leaf_cache::model_stats& st = cache.stats_;
  st.valid = false;
  st.activation = leaf.activation_option;
  st.intercept = leaf.intercept_option;
  st.b = leaf.b;
  st.w = leaf.w;
  st.gram.zeros(spec.k, spec.k);
  if (cross != nullptr) cross->zeros(spec.k);

  if (spec.activation == 8) {
    // Every column is ones: no rows to keep.
    cache.release_rows();
    st.gram.fill(static_cast<double>(n));
    if (cross != nullptr) cross->fill(residual_sum(obs, res));
  } else if (n > 0) {
    const std::size_t n_blocks = n_blocks_of(n);
    const bool keep = cache.reserve_rows(n_blocks);
    block_scratch& s = scratch_for(spec.k);
    double* gram = st.gram.memptr();
    for (std::size_t b = 0; b < n_blocks; ++b) {
      const int rows = block_rows(n, b);
      const int* ob = obs.data() + b * kBlock;
      double* blk = keep ? cache.rows_.get() + b * cache.block_size() : s.basis.data();
      basis_block(spec, ob, rows, z, blk);
      add_block_gram(blk, spec.k, gram);
      if (cross != nullptr) {
        gather(res, ob, rows, s.r);
        add_block_cross(blk, spec.k, s.r, cross->memptr());
      }
    }
  } else {
    cache.release_rows();
  }
  st.n_obs = n;
  st.valid = true;
}

void leaf_cross(const std::vector<int>& obs, const leaf_ft& leaf, const leaf_cache& cache,
                const data_info& di, arma::vec& cross) {
  const basis_spec spec = spec_of(leaf, di.p_smooth);
  const std::size_t n = obs.size();
  const double* res = residuals_of(di, n);
  cross.zeros(spec.k);
  if (n == 0) return;
  if (spec.activation == 8) {
    cross.fill(residual_sum(obs, res));
    return;
  }
  const double* z = cache.has_rows() ? nullptr : inputs_of(di, spec, n);
  block_scratch& s = scratch_for(spec.k);
  for (std::size_t b = 0; b < n_blocks_of(n); ++b) {
    const int rows = block_rows(n, b);
    const int* ob = obs.data() + b * kBlock;
    const double* blk = s.basis.data();
    if (cache.has_rows())
      blk = cache.block(b);
    else
      basis_block(spec, ob, rows, z, s.basis.data());
    gather(res, ob, rows, s.r);
    add_block_cross(blk, spec.k, s.r, cross.memptr());
  }
}

void leaf_values(const std::vector<int>& obs, const leaf_ft& leaf, const leaf_cache* cache,
                 const data_info& di, const arma::vec& beta, std::vector<double>& values,
                 bool add) {
  const basis_spec spec = spec_of(leaf, di.p_smooth);
  const std::size_t n = obs.size();
  if (beta.n_elem != static_cast<arma::uword>(spec.k))
    Rcpp::stop("matrix multiplication: incompatible matrix dimensions: %dx%d and %dx1",
               static_cast<int>(n), spec.k, static_cast<int>(beta.n_elem));
  if (n == 0) return;
  if (spec.activation == 8) {
    double v = 0.0;
    for (int j = 0; j < spec.k; ++j) v += 1.0 * beta[j];
    for (int i : obs) values[i] = add ? values[i] + v : v;
    return;
  }
  const bool from_rows = cache != nullptr && cache->has_rows();
  const double* z = from_rows ? nullptr : inputs_of(di, spec, n);
  block_scratch& s = scratch_for(spec.k);
  for (std::size_t b = 0; b < n_blocks_of(n); ++b) {
    const int rows = block_rows(n, b);
    const int* ob = obs.data() + b * kBlock;
    const double* blk = s.basis.data();
    if (from_rows)
      blk = cache->block(b);
    else
      basis_block(spec, ob, rows, z, s.basis.data());
    block_values(blk, spec.k, beta.memptr(), s.values);
    if (add)
      for (int i = 0; i < rows; ++i) values[ob[i]] += s.values[i];
    else
      for (int i = 0; i < rows; ++i) values[ob[i]] = s.values[i];
  }
}
