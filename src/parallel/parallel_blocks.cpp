// The team that runs the passes' blocks: workers that a routine call starts and joins, the cap
// on them from the environment, and the choice of the team size from measured step times.
#include "parallel/parallel_blocks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

thread_scope* open_scope = nullptr;
int scope_cap = 1;
int step_team = 0;  // set by team_size; 0 for the cap
thread_local bool on_worker = false;

// A positive integer, the whole of [text, end) but for blanks around it; 0 otherwise.
long long positive_value(const char* text, const char* end) {
  while (text < end && (*text == ' ' || *text == '\t')) ++text;
  while (end > text && (end[-1] == ' ' || end[-1] == '\t')) --end;
  if (text == end || *text < '0' || *text > '9') return 0;
  long long value = 0;
  for (; text < end; ++text) {
    if (*text < '0' || *text > '9') return 0;
    value = std::min<long long>(value * 10 + (*text - '0'), std::numeric_limits<int>::max());
  }
  return value;
}

int hardware_threads() {
#ifdef _OPENMP
  return std::max(1, omp_get_num_procs());
#else
  return std::max(1u, std::thread::hardware_concurrency());
#endif
}

int start_default() {
#ifdef _OPENMP
  return std::max(1, omp_get_max_threads());
#else
  return 1;
#endif
}

int cap_now() {
  return team_cap_from(std::getenv("OMP_THREAD_LIMIT"), std::getenv("OMP_NUM_THREADS"),
                       start_default(), hardware_threads());
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A waiting thread spins this long (a pass follows the last within microseconds while a tree
// is updated), then yields its core to others for as long again, then sleeps until woken: on a
// busy machine a spinning thread takes the core from the thread that it waits for.
constexpr auto kSpinFor = std::chrono::microseconds(20);
constexpr auto kYieldFor = std::chrono::microseconds(80);

// A thread's sleep: the flag tells the waker that it must notify.
struct sleeper {
  std::condition_variable cv;
  std::atomic<bool> asleep{false};
};

template <typename Ready>
void wait_until(Ready ready, bool spin, std::mutex& m, sleeper& s) {
  if (spin) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 1;; ++i) {
      if (ready()) return;
      if (i % 32 == 0) {
        const auto spent = std::chrono::steady_clock::now() - start;
        if (spent > kSpinFor + kYieldFor) break;
        if (spent > kSpinFor) std::this_thread::yield();
      }
      cpu_relax();
    }
  }
  std::unique_lock<std::mutex> lock(m);
  s.asleep.store(true);
  while (!ready()) s.cv.wait(lock);
  s.asleep.store(false);
}

void wake(std::mutex& m, sleeper& s) {
  if (!s.asleep.load()) return;
  std::lock_guard<std::mutex> lock(m);
  s.cv.notify_one();
}

}  // namespace

// Workers that take the blocks of one pass at a time. A pass is posted as a generation: the
// claim word holds the generation and the next unclaimed block, so a worker that is late for
// one pass can never claim a block of the next; the pass's fields are read before the claim
// and belong to it when the claim succeeds. The calling thread claims blocks too, so a pass
// ends even when no worker gets a core.
class worker_pool {
 public:
  worker_pool() = default;
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;
  ~worker_pool() {
    closed_.store(true);
    for (auto& w : workers_) {
      {
        std::lock_guard<std::mutex> lock(m_);
        w->sleep.cv.notify_one();
      }
      w->thread.join();
    }
  }

  bool busy() const { return busy_; }

  bool run(long n, block_fn fn, void* ctx, int threads) {
    start_workers(threads - 1);
    const int team = std::min<int>(threads, static_cast<int>(workers_.size()) + 1);
    if (team <= 1) return false;
    busy_ = true;
    const std::uint32_t gen = ++gen_;
    pass& p = passes_[gen & 1];
    p.n.store(n, std::memory_order_release);
    p.fn.store(fn, std::memory_order_release);
    p.ctx.store(ctx, std::memory_order_release);
    p.team.store(team, std::memory_order_release);
    p.done.store(0);
    failed_block_ = n;
    failure_ = nullptr;
    word_.store(std::uint64_t{gen} << 32);
    for (int i = 0; i + 1 < team; ++i) wake(m_, workers_[i]->sleep);
    take_blocks(gen);
    wait_until([&] { return p.done.load() == n; }, true, m_, caller_);
    busy_ = false;
    if (failure_) std::rethrow_exception(failure_);
    return true;
  }

 private:
  struct pass {
    std::atomic<long> n{0};
    std::atomic<block_fn> fn{nullptr};
    std::atomic<void*> ctx{nullptr};
    std::atomic<int> team{0};
    std::atomic<long> done{0};
  };
  struct worker {
    std::thread thread;
    sleeper sleep;
  };

  void start_workers(int count) {
    while (static_cast<int>(workers_.size()) < count) {
      auto w = std::make_unique<worker>();
      const int index = static_cast<int>(workers_.size());
      const std::uint32_t seen = gen_;
      worker* self = w.get();
      try {
        w->thread = std::thread([this, self, index, seen] { serve(*self, index, seen); });
      } catch (const std::exception&) {
        return;  // the system gives no more threads: the team makes do with those it has
      }
      workers_.push_back(std::move(w));
    }
  }

  void serve(worker& self, int index, std::uint32_t seen) {
    on_worker = true;
    bool member = false;
    for (;;) {
      // Only a thread of the last team spins: it is likely to be in the next.
      wait_until(
          [&] { return closed_.load() || static_cast<std::uint32_t>(word_.load() >> 32) != seen; },
          member, m_, self.sleep);
      if (closed_.load()) return;
      seen = static_cast<std::uint32_t>(word_.load() >> 32);
      member = index + 1 < passes_[seen & 1].team.load(std::memory_order_acquire);
      if (member) take_blocks(seen);
    }
  }

  void take_blocks(std::uint32_t gen) {
    pass& p = passes_[gen & 1];
    std::uint64_t w = word_.load(std::memory_order_acquire);
    for (;;) {
      if (static_cast<std::uint32_t>(w >> 32) != gen) return;
      const long n = p.n.load(std::memory_order_acquire);
      const block_fn fn = p.fn.load(std::memory_order_acquire);
      void* const ctx = p.ctx.load(std::memory_order_acquire);
      const long b = static_cast<long>(static_cast<std::uint32_t>(w));
      if (b >= n) return;
      if (!word_.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
        continue;
      try {
        fn(ctx, b);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_m_);
        if (b < failed_block_) {
          failed_block_ = b;
          failure_ = std::current_exception();
        }
      }
      if (p.done.fetch_add(1) + 1 == n) wake(m_, caller_);
      w = word_.load(std::memory_order_acquire);
    }
  }

  std::vector<std::unique_ptr<worker>> workers_;
  pass passes_[2];
  std::atomic<std::uint64_t> word_{0};  // generation << 32 | next block
  std::uint32_t gen_ = 0;               // the calling thread's count of passes
  std::atomic<bool> closed_{false};
  bool busy_ = false;
  std::mutex m_;
  sleeper caller_;
  std::mutex failure_m_;
  long failed_block_ = 0;
  std::exception_ptr failure_;
};

int team_cap_from(const char* thread_limit, const char* num_threads, int start_default,
                  int hardware) {
  int cap = std::max(1, start_default);
  if (num_threads != nullptr) {
    const char* end = num_threads;
    while (*end != '\0' && *end != ',') ++end;
    const long long n = positive_value(num_threads, end);
    if (n > 0) cap = static_cast<int>(std::min<long long>(n, std::max(1, hardware)));
  }
  if (thread_limit != nullptr) {
    const char* end = thread_limit;
    while (*end != '\0') ++end;
    const long long limit = positive_value(thread_limit, end);
    if (limit > 0) cap = static_cast<int>(std::min<long long>(cap, limit));
  }
  return cap;
}

thread_scope::thread_scope() : saved_cap_(scope_cap), saved_(open_scope) {
  scope_cap = cap_now();
  open_scope = this;
}

thread_scope::~thread_scope() {
  pool_.reset();
  open_scope = saved_;
  scope_cap = saved_cap_;
}

worker_pool* open_pool() {
  if (open_scope == nullptr) return nullptr;
  if (!open_scope->pool_) open_scope->pool_ = std::make_unique<worker_pool>();
  return open_scope->pool_.get();
}

int thread_cap() { return open_scope != nullptr ? scope_cap : cap_now(); }

team_size::team_size(int threads) : saved_(step_team) { step_team = std::max(1, threads); }
team_size::~team_size() { step_team = saved_; }

bool run_blocks(long n_blocks, block_fn block, void* ctx) {
  if (on_worker || n_blocks > std::numeric_limits<std::int32_t>::max()) return false;
  const int cap = thread_cap();
  const int team = step_team > 0 ? std::min(step_team, cap) : cap;
  const int threads = static_cast<int>(std::min<long>(team, n_blocks));
  if (threads <= 1) return false;
  worker_pool* pool = open_pool();
  if (pool == nullptr) {
    // A caller outside any routine (a test, say) gets workers for this pass alone.
    thread_scope scope;
    return run_blocks(n_blocks, block, ctx);
  }
  // A block that the calling thread runs may not open a pass of its own.
  if (pool->busy()) return false;
  return pool->run(n_blocks, block, ctx, threads);
}

namespace {
constexpr long kMinGap = 4;
constexpr long kMaxGap = 256;
}  // namespace

team_tuner::team_tuner(int cap) : cap_(std::max(1, cap)), gap_(kMinGap) {}

int team_tuner::next() {
  if (trial_step_ < 0) {
    if (cap_ == 1) return 1;
    if (wait_ > 0) {
      --wait_;
      return current_;
    }
    const bool up = current_ < cap_ && (up_next_ || current_ == 1);
    candidate_ = up ? std::min(2 * current_, cap_) : current_ / 2;
    trial_step_ = 0;
    trial_[0] = trial_[1] = 0.0;
  }
  return trial_step_ % 2 == 0 ? candidate_ : current_;
}

void team_tuner::record(double seconds) {
  if (trial_step_ < 0) return;
  trial_[trial_step_ % 2] += seconds;
  if (++trial_step_ < 4) return;
  trial_step_ = -1;
  const bool up = candidate_ > current_;
  // More threads must earn their cores; fewer win unless clearly slower.
  const bool move = up ? trial_[0] < 0.9 * trial_[1] : trial_[0] < 1.02 * trial_[1];
  if (move) {
    current_ = candidate_;
    gap_ = kMinGap;
    up_next_ = up;
    wait_ = up ? 0 : gap_;
  } else {
    gap_ = std::min(2 * gap_, kMaxGap);
    up_next_ = !up;
    wait_ = gap_;
  }
}
