// A leaf's cached basis statistics and the passes over its blocks that form and read them.
#include "leaves/leaf_cache.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "leaves/leaf_block.h"
#include "leaves/thread_scratch.h"
#include "parallel/parallel_blocks.h"

namespace {

std::atomic<std::size_t> budget_bytes{std::size_t{1} << 30};
// Bytes of row buffers held, by leaves and by the pool below together.
std::atomic<std::size_t> bytes_in_use{0};

row_counts counts;
thread_local row_cause current_cause = row_cause::other;

void count_rows(row_cause cause, std::size_t rows) {
  counts.formed[static_cast<int>(cause)] += static_cast<double>(rows);
}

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

// Buffers are taken and given back on the thread that runs the sampler, outside any parallel
// region: the blocks of a region only write into rows taken before it.
row_pool& this_thread_pool() { return thread_scratch<row_pool>(); }

// Capacities go up in steps of a quarter of a power of two, so a buffer serves leaves of
// nearby sizes.
std::size_t capacity_for(std::size_t bytes) {
  std::size_t step = 64;
  while (step * 8 < bytes) step *= 2;
  return (bytes + step - 1) / step * step;
}

std::unique_ptr<double[]> acquire_rows(std::size_t bytes, std::size_t& capacity) {
  row_pool& pool = this_thread_pool();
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
  row_pool& pool = this_thread_pool();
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

// Blocks per span: a span is the unit of work that a thread takes, with partial sums of its own
// that are added span by span after all have run, so the sums do not depend on the threads.
constexpr std::size_t kSpanBlocks = 8;
constexpr std::size_t kSpanObs = kSpanBlocks * kBlock;

// Work (entries of a basis touched, a basis entry formed counting kFormWork) below which a pass
// stays on the calling thread: posting a pass to spinning workers costs a few microseconds,
// and 32k entries are some ten microseconds of work.
constexpr std::size_t kMinParallelWork = std::size_t{1} << 15;
constexpr std::size_t kFormWork = 8;  // a cosine and its products against one cached entry

long min_parallel_spans(std::size_t work) {
  return min_parallel_for(static_cast<double>(work), kMinParallelWork);
}

// The work of a pass over n observations of a basis of k columns, formed or read from the cache.
std::size_t pass_work(std::size_t n, std::size_t k, bool forms_rows) {
  return n * k * (forms_rows ? kFormWork : 1);
}

std::size_t n_spans_of(std::size_t n_obs) { return (n_obs + kSpanObs - 1) / kSpanObs; }

// Partial sums of a pass, zeroed; grown once on the calling thread.
double* span_partials(std::size_t size) {
  static thread_local std::vector<double> part;
  if (part.size() < size) part.resize(size);
  std::fill(part.begin(), part.begin() + size, 0.0);
  return part.data();
}

// A unit's partial sums, zeroed, in the slab of the thread that runs it: they are written in the
// cache that computes them, and move once, to the calling thread that adds them, instead of
// also moving there first to be zeroed. A slab serves one pass (pass, of at most pass_size
// doubles in all) at a time; it grows only on a thread's first unit of a pass, so the partials
// handed out before stay where they are.
double* unit_partial(unsigned long pass, std::size_t pass_size, std::size_t size) {
  struct slab {
    unsigned long pass = 0;
    std::size_t used = 0;
    std::vector<double> buf;
  };
  static thread_local slab sl;
  if (sl.pass != pass) {
    sl.pass = pass;
    sl.used = 0;
    if (sl.buf.size() < pass_size) sl.buf.resize(pass_size);
  }
  double* p = sl.buf.data() + sl.used;
  sl.used += size;
  std::fill(p, p + size, 0.0);
  return p;
}

// A span's blocks of basis rows and their residuals, for leaves whose rows are not kept, the
// block kernels' scratch, the span's lane sums and one block's values; grown once.
struct span_scratch {
  std::vector<double> basis;
  std::vector<double> r;
  std::vector<double> inputs;
  std::vector<double> lanes;
  double values[kBlock];
};

span_scratch& span_scratch_for(int k, int p) {
  span_scratch& s = thread_scratch<span_scratch>();
  const std::size_t size = static_cast<std::size_t>(k) * kSpanObs;
  if (s.basis.size() < size) s.basis.resize(size);
  if (s.r.size() < kSpanObs) s.r.resize(kSpanObs);
  if (s.inputs.size() < block_inputs_size(p)) s.inputs.resize(block_inputs_size(p));
  return s;
}

// The lane sums (leaf_block.h) of one unit's `size` partial sums, zeroed, in the scratch of the
// thread that runs it; a unit reduces them into its partial sums before the thread takes the next.
double* span_lanes(span_scratch& sp, std::size_t size) {
  const std::size_t n = size * kSumLanes;
  if (sp.lanes.size() < n) sp.lanes.resize(n);
  std::fill(sp.lanes.begin(), sp.lanes.begin() + n, 0.0);
  return sp.lanes.data();
}

// Numbers the passes that take unit_partial slabs; only the calling thread counts.
unsigned long slab_passes = 0;

// out[j] += the spans' partials p[s * stride + j], j < len, in span order.
void add_partials(const double* p, std::size_t n_spans, std::size_t stride, std::size_t len,
                  double* out) {
  for (std::size_t s = 0; s < n_spans; ++s, p += stride)
    for (std::size_t j = 0; j < len; ++j) out[j] += p[j];
}

// out[j] += parts[s][offset + j], j < len, in span order.
void add_unit_partials(double* const* parts, std::size_t n_spans, std::size_t offset,
                       std::size_t len, double* out) {
  for (std::size_t s = 0; s < n_spans; ++s)
    for (std::size_t j = 0; j < len; ++j) out[j] += parts[s][offset + j];
}

// Sum of the residuals of span s in four lanes: the span's i-th observation adds to lane i mod 4,
// and the lanes are added in pairs. The lanes' additions overlap, where a single running sum
// waits on each addition: the whole sum of a leaf of one span, as every leaf of a small data set.
constexpr std::size_t kResidualLanes = 4;

double sum_of_span(const int* obs, std::size_t n, std::size_t s, const double* res) {
  const std::size_t begin = s * kSpanObs;
  const std::size_t end = std::min(n, begin + kSpanObs);
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  std::size_t i = begin;
  for (; i + kResidualLanes <= end; i += kResidualLanes) {
    a0 += res[obs[i]];
    a1 += res[obs[i + 1]];
    a2 += res[obs[i + 2]];
    a3 += res[obs[i + 3]];
  }
  if (i < end) a0 += res[obs[i]];
  if (i + 1 < end) a1 += res[obs[i + 1]];
  if (i + 2 < end) a2 += res[obs[i + 2]];
  return (a0 + a1) + (a2 + a3);
}

// Spans per unit of a pass over a basis of ones: a span is too little work to post on its own.
constexpr std::size_t kSpanGroup = 4;

// part[s] = sum_of_span(obs, n, s, res) for the spans of group g.
void sum_span_group(const int* obs, std::size_t n, std::size_t g, const double* res, double* part) {
  const std::size_t first = g * kSpanGroup;
  const std::size_t end = std::min(n_spans_of(n), first + kSpanGroup);
  for (std::size_t s = first; s < end; ++s) part[s] = sum_of_span(obs, n, s, res);
}

// A leaf's residual sum on the calling thread: its spans' sums added in span order, the sum that
// a pass over threads gives.
double residual_sum(const std::vector<int>& obs, const double* res) {
  const std::size_t n = obs.size();
  double sum = 0.0;
  for (std::size_t s = 0; s < n_spans_of(n); ++s) sum += sum_of_span(obs.data(), n, s, res);
  return sum;
}

// Units of work of a leaf in a batch pass: its spans, or for a basis of ones its groups of
// kSpanGroup spans.
std::size_t units_of(const basis_spec& spec, std::size_t n_obs) {
  const std::size_t spans = n_spans_of(n_obs);
  return spec.activation == 8 ? (spans + kSpanGroup - 1) / kSpanGroup : spans;
}

// The leaves of a batch pass, with their units numbered one after the other over all leaves, so
// that one region shares the units of every leaf out to the threads.
struct batch_plan {
  std::vector<basis_spec> specs;
  std::vector<std::size_t> first_unit;  // of each leaf, and the total at the end
  std::size_t work = 0;

  template <typename Task>
  batch_plan(const std::vector<Task>& tasks, const data_info& di) {
    first_unit.push_back(0);
    for (const Task& t : tasks) {
      specs.push_back(spec_of(*t.leaf, di.p_smooth));
      const std::size_t n = t.obs->size();
      first_unit.push_back(first_unit.back() + units_of(specs.back(), n));
      const bool ones = specs.back().activation == 8;
      work += pass_work(n, ones ? 1 : static_cast<std::size_t>(specs.back().k),
                        !ones && (t.cache == nullptr || !t.cache->has_rows()));
    }
  }
  std::size_t units() const { return first_unit.back(); }

  // Calls each(leaf, unit) for every unit of every leaf.
  template <typename F>
  void run(F&& each) const {
    for_blocks(static_cast<long>(units()), min_parallel_spans(work), [&](long g) {
      const std::size_t gs = static_cast<std::size_t>(g);
      const std::size_t j =
          std::upper_bound(first_unit.begin(), first_unit.end(), gs) - first_unit.begin() - 1;
      each(j, gs - first_unit[j]);
    });
  }
};

// True when every leaf of the pass has a basis of ones and the pass stays on the calling thread:
// such a pass needs no plan, only each leaf's sums or values in turn.
template <typename Task>
bool constant_serial(const std::vector<Task>& tasks) {
  std::size_t work = 0;
  for (const Task& t : tasks) {
    if (t.leaf->activation_option != 8) return false;
    work += t.obs->size();
  }
  return work < kMinParallelWork;
}

// The error of the product of an n-row basis of k columns with coefficients beta.
void check_coefficients(int k, std::size_t n, const arma::vec& beta) {
  if (beta.n_elem != static_cast<arma::uword>(k))
    Rcpp::stop("matrix multiplication: incompatible matrix dimensions: %dx%d and %dx1",
               static_cast<int>(n), k, static_cast<int>(beta.n_elem));
}

// The columns of a basis of ones, with the check of its options that spec_of makes.
arma::uword ones_width(const leaf_ft& leaf) { return leaf.basis_width(0); }

// Calls each(block, rows, obs) for the blocks of span s of a leaf with n observations.
template <typename F>
void for_span_blocks(const int* obs, std::size_t n, std::size_t s, F&& each) {
  const std::size_t end = std::min(n_blocks_of(n), (s + 1) * kSpanBlocks);
  for (std::size_t b = s * kSpanBlocks; b < end; ++b) each(b, block_rows(n, b), obs + b * kBlock);
}

// Free heap below which a routine leaves its freed memory to glibc.
constexpr std::size_t kTrimFreeBytes = std::size_t(32) << 20;

}  // namespace

const row_counts& basis_row_counts() { return counts; }
void count_needed_rows(std::size_t rows) { counts.needed += static_cast<double>(rows); }

row_cause_scope::row_cause_scope(row_cause cause) : outer_(current_cause) { current_cause = cause; }
row_cause_scope::~row_cause_scope() { current_cause = outer_; }

void return_freed_memory() {
#if defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 33)
  // Trimming hands back every free page and the next call faults them in again: it pays for a
  // fit's released rows, not for the few MB a reader's routes leave.
  if (mallinfo2().fordblks < kTrimFreeBytes) return;
#endif
  malloc_trim(0);
#endif
}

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
  // Member by member: Armadillo's swap exchanges the memory, where std::swap would make three
  // moves of each matrix through a temporary.
  model_stats& a = stats_;
  model_stats& b = other.stats_;
  std::swap(a.valid, b.valid);
  std::swap(a.n_obs, b.n_obs);
  std::swap(a.activation, b.activation);
  std::swap(a.intercept, b.intercept);
  a.b.swap(b.b);
  a.w.swap(b.w);
  a.gram.swap(b.gram);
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

void leaves_stats(const std::vector<stats_task>& tasks, const data_info& di,
                  std::vector<arma::vec>* cross) {
  const std::size_t n_tasks = tasks.size();
  if (cross != nullptr) cross->resize(n_tasks);
  // The model each formed cache will belong to; it is valid once its sums are in.
  auto start_form = [&](const stats_task& t, const basis_spec& spec) {
    leaf_cache::model_stats& st = t.form->stats_;
    st.valid = false;
    st.activation = t.leaf->activation_option;
    st.intercept = t.leaf->intercept_option;
    st.b = t.leaf->b;
    st.w = t.leaf->w;
    st.gram.zeros(spec.k, spec.k);
  };
  auto finish_form = [&](const stats_task& t) {
    t.form->stats_.n_obs = t.obs->size();
    t.form->stats_.valid = true;
  };

  if (constant_serial(tasks)) {
    for (std::size_t j = 0; j < n_tasks; ++j) {
      const stats_task& t = tasks[j];
      const std::vector<int>& obs = *t.obs;
      const arma::uword k = ones_width(*t.leaf);
      if (t.form != nullptr) {
        // A basis of ones reads neither w nor b, nor does matches: the model is its options.
        leaf_cache::model_stats& st = t.form->stats_;
        t.form->release_rows();
        st.activation = t.leaf->activation_option;
        st.intercept = t.leaf->intercept_option;
        if (st.gram.n_rows != k || st.gram.n_cols != k) st.gram.set_size(k, k);
        st.gram.fill(static_cast<double>(obs.size()));
        st.n_obs = obs.size();
        st.valid = true;
      }
      if (cross != nullptr) {
        arma::vec& c = (*cross)[j];
        if (c.n_elem != k) c.set_size(k);
        c.fill(residual_sum(obs, residuals_of(di, obs.size())));
      }
    }
    return;
  }

  const batch_plan plan(tasks, di);
  std::vector<const double*> inputs(n_tasks, nullptr);
  std::vector<double*> rows(n_tasks, nullptr);
  // Each leaf's partial sums: per span the Gram matrix of a formed leaf, then Phi'r; a basis of
  // ones keeps its sums in one array, the others in unit_partial slabs.
  std::vector<std::size_t> first_part(n_tasks + 1, 0), stride(n_tasks, 0);
  std::size_t slab_size = 0;
  const double* res = nullptr;
  for (std::size_t j = 0; j < n_tasks; ++j) {
    const stats_task& t = tasks[j];
    const std::size_t n = t.obs->size();
    const basis_spec& spec = plan.specs[j];
    const std::size_t k = static_cast<std::size_t>(spec.k);
    if (cross != nullptr && n > 0) res = residuals_of(di, n);
    if (spec.activation == 8) {
      stride[j] = cross != nullptr ? 1 : 0;
    } else if (t.form != nullptr) {
      stride[j] = k * k + (cross != nullptr ? k : 0);
    } else {
      stride[j] = k;
    }
    if (t.form != nullptr) {
      inputs[j] = inputs_of(di, spec, n);
      start_form(t, spec);
      if (spec.activation == 8 || n == 0) {
        // Every column is ones: no rows to keep.
        t.form->release_rows();
      } else {
        count_rows(current_cause, n);
        if (t.keep_rows && t.form->reserve_rows(n_blocks_of(n)))
          rows[j] = t.form->rows_.get();
        else if (!t.keep_rows)
          t.form->release_rows();
      }
    } else if (!t.cache->has_rows()) {
      inputs[j] = inputs_of(di, spec, n);
      if (spec.activation != 8) count_rows(row_cause::evicted, n);
    }
    const std::size_t size = n_spans_of(n) * stride[j];
    first_part[j + 1] = first_part[j] + (spec.activation == 8 ? size : 0);
    if (spec.activation != 8) slab_size += size;
  }
  double* part = span_partials(first_part.back());
  std::vector<double*> unit_part(plan.units(), nullptr);
  const unsigned long pass = ++slab_passes;
  plan.run([&](std::size_t j, std::size_t s) {
    const stats_task& t = tasks[j];
    const basis_spec& spec = plan.specs[j];
    const std::size_t n = t.obs->size();
    if (spec.activation == 8) {
      if (cross != nullptr) sum_span_group(t.obs->data(), n, s, res, part + first_part[j]);
      return;
    }
    const std::size_t k = static_cast<std::size_t>(spec.k), kk = k * k;
    double* p = unit_partial(pass, slab_size, stride[j]);
    unit_part[plan.first_unit[j] + s] = p;
    // The span's blocks side by side (kept rows are so already) and their residuals, so that
    // the sums run over the whole span at once.
    span_scratch& sp = span_scratch_for(spec.k, spec.p);
    double* lanes = span_lanes(sp, stride[j]);
    const std::size_t block_size = kBlock * k;
    const std::size_t b0 = s * kSpanBlocks;
    const int n_span = static_cast<int>(std::min(n_blocks_of(n), b0 + kSpanBlocks) - b0);
    const bool forms = t.form != nullptr || !t.cache->has_rows();
    double* formed = t.form != nullptr && rows[j] != nullptr ? rows[j] + b0 * block_size
                                                              : sp.basis.data();
    for_span_blocks(t.obs->data(), n, s, [&](std::size_t b, int n_rows, const int* ob) {
      if (forms)
        basis_block(spec, ob, n_rows, inputs[j], formed + (b - b0) * block_size, sp.inputs.data());
      if (cross != nullptr) gather(res, ob, n_rows, sp.r.data() + (b - b0) * kBlock);
    });
    const double* blks = forms ? formed : t.cache->block(b0);
    // A formed leaf's partial sums are its Gram matrix, then Phi'r; a kept one's Phi'r alone.
    const std::size_t cross_at = t.form != nullptr ? kk : 0;
    if (t.form != nullptr) {
      add_blocks_gram(blks, n_span, spec.k, lanes);
      add_gram_lane_sums(lanes, spec.k, p);
    }
    if (cross != nullptr) {
      add_blocks_cross(blks, n_span, spec.k, sp.r.data(), lanes + cross_at * kSumLanes);
      add_lane_sums(lanes + cross_at * kSumLanes, k, p + cross_at);
    }
  });

  for (std::size_t j = 0; j < n_tasks; ++j) {
    const stats_task& t = tasks[j];
    const basis_spec& spec = plan.specs[j];
    const std::size_t n = t.obs->size();
    const std::size_t n_spans = n_spans_of(n);
    const std::size_t k = static_cast<std::size_t>(spec.k), kk = k * k;
    const double* p = part + first_part[j];
    double* const* up = unit_part.data() + plan.first_unit[j];
    if (spec.activation == 8) {
      if (t.form != nullptr) t.form->stats_.gram.fill(static_cast<double>(n));
      if (cross != nullptr) {
        double sum = 0.0;
        add_partials(p, n_spans, 1, 1, &sum);
        (*cross)[j].zeros(spec.k);
        if (t.form != nullptr || n_spans > 0) (*cross)[j].fill(sum);
      }
    } else if (t.form != nullptr) {
      add_unit_partials(up, n_spans, 0, kk, t.form->stats_.gram.memptr());
      if (cross != nullptr) {
        (*cross)[j].zeros(spec.k);
        add_unit_partials(up, n_spans, kk, k, (*cross)[j].memptr());
      }
    } else if (cross != nullptr) {
      (*cross)[j].zeros(spec.k);
      add_unit_partials(up, n_spans, 0, k, (*cross)[j].memptr());
    }
    if (t.form != nullptr) finish_form(t);
  }
}

void leaves_values(const std::vector<leaf_task>& tasks, const data_info& di,
                   const std::vector<const arma::vec*>& betas, std::vector<double>& values,
                   bool add) {
  if (constant_serial(tasks)) {
    // Every check before the first value is written, in the order of the plan's below.
    for (const leaf_task& t : tasks) ones_width(*t.leaf);
    for (std::size_t j = 0; j < tasks.size(); ++j)
      check_coefficients(static_cast<int>(ones_width(*tasks[j].leaf)), tasks[j].obs->size(),
                         *betas[j]);
    for (std::size_t j = 0; j < tasks.size(); ++j) {
      const arma::vec& beta = *betas[j];
      double v = 0.0;
      for (arma::uword i = 0; i < beta.n_elem; ++i) v += 1.0 * beta[i];
      const std::vector<int>& obs = *tasks[j].obs;
      double* out = values.data();
      if (add)
        for (int o : obs) out[o] += v;
      else
        for (int o : obs) out[o] = v;
    }
    return;
  }
  const batch_plan plan(tasks, di);
  std::vector<const double*> inputs(tasks.size());
  std::vector<double> constant(tasks.size(), 0.0);
  std::vector<double*> rows(tasks.size(), nullptr);  // rows that a filled cache keeps
  for (std::size_t j = 0; j < tasks.size(); ++j) {
    const basis_spec& spec = plan.specs[j];
    const std::size_t n = tasks[j].obs->size();
    const arma::vec& beta = *betas[j];
    check_coefficients(spec.k, n, beta);
    const leaf_cache* cache = tasks[j].cache;
    leaf_cache* fill = tasks[j].fill;
    if (fill != nullptr) {
      inputs[j] = inputs_of(di, spec, n);
      if (spec.activation != 8 && n > 0) {
        count_rows(current_cause, n);
        if (fill->reserve_rows(n_blocks_of(n))) rows[j] = fill->rows_.get();
      }
    } else if (cache == nullptr || !cache->has_rows()) {
      inputs[j] = inputs_of(di, spec, n);
      if (spec.activation != 8) count_rows(cache == nullptr ? current_cause : row_cause::evicted, n);
    }
    // A basis of ones: every observation of the leaf gets the same value.
    if (spec.activation == 8)
      for (int i = 0; i < spec.k; ++i) constant[j] += 1.0 * beta[i];
  }
  plan.run([&](std::size_t j, std::size_t s) {
    const leaf_task& t = tasks[j];
    const basis_spec& spec = plan.specs[j];
    const std::size_t n = t.obs->size();
    const int* o = t.obs->data();
    if (spec.activation == 8) {
      const double v = constant[j];
      const std::size_t end = std::min(n, (s + 1) * kSpanGroup * kSpanObs);
      double* out = values.data();
      if (add)
        for (std::size_t i = s * kSpanGroup * kSpanObs; i < end; ++i) out[o[i]] += v;
      else
        for (std::size_t i = s * kSpanGroup * kSpanObs; i < end; ++i) out[o[i]] = v;
      return;
    }
    span_scratch& sc = span_scratch_for(spec.k, spec.p);
    const bool from_rows = t.fill == nullptr && t.cache != nullptr && t.cache->has_rows();
    const std::size_t block_size = kBlock * static_cast<std::size_t>(spec.k);
    for_span_blocks(o, n, s, [&](std::size_t b, int n_rows, const int* ob) {
      const double* blk;
      if (from_rows) {
        blk = t.cache->block(b);
        prefetch_block_after_next(blk, block_size);
      } else {
        double* out = rows[j] != nullptr ? rows[j] + b * block_size : sc.basis.data();
        basis_block(spec, ob, n_rows, inputs[j], out, sc.inputs.data());
        blk = out;
      }
      block_values(blk, spec.k, betas[j]->memptr(), sc.values);
      if (add)
        for (int i = 0; i < n_rows; ++i) values[ob[i]] += sc.values[i];
      else
        for (int i = 0; i < n_rows; ++i) values[ob[i]] = sc.values[i];
    });
  });
}

void leaf_values(const std::vector<int>& obs, const leaf_ft& leaf, const leaf_cache* cache,
                 const data_info& di, const arma::vec& beta, std::vector<double>& values,
                 bool add) {
  leaves_values({leaf_task{&obs, &leaf, cache}}, di, {&beta}, values, add);
}
