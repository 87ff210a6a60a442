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

// A thread's sleep: the flag tells the waker that it must notify.
struct sleeper {
  std::condition_variable cv;
  std::atomic<bool> asleep{false};
};

using clock_type = std::chrono::steady_clock;

// Spins until ready() or `spin` has passed, then sleeps until woken; true when ready came while
// spinning.
template <typename Ready>
bool wait_until(Ready ready, clock_type::duration spin, std::mutex& m, sleeper& s) {
  if (spin > clock_type::duration::zero()) {
    const auto start = clock_type::now();
    for (unsigned i = 1;; ++i) {
      if (ready()) return true;
      if (i % 32 == 0 && clock_type::now() - start > spin) break;
      cpu_relax();
    }
  }
  std::unique_lock<std::mutex> lock(m);
  s.asleep.store(true);
  while (!ready()) s.cv.wait(lock);
  s.asleep.store(false);
  return false;
}

void wake(std::mutex& m, sleeper& s) {
  if (!s.asleep.load()) return;
  std::lock_guard<std::mutex> lock(m);
  s.cv.notify_one();
}

// How long a worker spins for the next pass before it sleeps: about twice the gaps between
// passes that it has seen, within [kMinSpin, kMaxSpin], so that it is there for the next pass of
// a step but gives its core back between steps; and less while its spins keep ending with no
// pass, as on a machine whose other jobs want the core.
constexpr double kMinSpin = 20e-6, kMaxSpin = 250e-6;

class spin_budget {
 public:
  clock_type::duration next() const {
    const double s = std::min(std::max(2.0 * gap_, kMinSpin), kMaxSpin) * scale_;
    return std::chrono::duration_cast<clock_type::duration>(
        std::chrono::duration<double>(std::max(s, kMinSpin)));
  }
  // The wait just ended after `seconds`, with the pass found while spinning or not.
  void record(double seconds, bool spun) {
    gap_ += 0.125 * (std::min(seconds, 10 * kMaxSpin) - gap_);
    scale_ = spun ? std::min(1.0, 2.0 * scale_) : std::max(0.125, 0.5 * scale_);
  }

 private:
  double gap_ = kMaxSpin / 2;
  double scale_ = 1.0;
};

}  // namespace

// Workers that take the blocks of one pass at a time. Each member of the team owns a contiguous
// range of the blocks, with a claim word of its own (the pass's generation and the next block
// of the range) on its own cache line, so that members do not contend for one word; a member
// takes from its own range first, then from the others'. A claim succeeds only on a word of the
// claimer's generation, and the words are invalidated before the pass's fields are rewritten,
// so a worker late for one pass can never claim a block of the next, nor run a block with the
// next pass's fields. The calling thread is member 0, so a pass ends even when no worker gets a
// core.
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
    if (++gen_ == kStale) gen_ = 1;
    const std::uint64_t gen = gen_;
    // Only the last team's words can be live: the others have been stale since its pass.
    for (int i = 0; i < last_team_; ++i)
      claims_[i].word.store(kStaleWord, std::memory_order_release);
    last_team_ = team;
    fn_.store(fn, std::memory_order_release);
    ctx_.store(ctx, std::memory_order_release);
    n_.store(n, std::memory_order_release);
    team_.store(team, std::memory_order_release);
    done_.store(0, std::memory_order_release);
    failed_block_ = n;
    failure_ = nullptr;
    for (int i = 0; i < team; ++i) {
      const long begin = range_start(n, team, i);
      claims_[i].end.store(range_start(n, team, i + 1), std::memory_order_release);
      claims_[i].word.store(gen << 32 | static_cast<std::uint64_t>(begin),
                            std::memory_order_release);
    }
    posted_.store(gen_, std::memory_order_release);
    for (int i = 0; i + 1 < team; ++i) wake(m_, workers_[i]->sleep);
    take_blocks(gen_, 0, team, fn, ctx, n);
    wait_until([&] { return done_.load() == n; }, std::chrono::microseconds(100), m_, caller_);
    busy_ = false;
    if (failure_) std::rethrow_exception(failure_);
    return true;
  }

 private:
  static constexpr std::uint32_t kStale = 0xffffffffu;  // the generation of no pass
  static constexpr std::uint64_t kStaleWord = ~std::uint64_t{0};
  static constexpr int kMaxTeam = 256;

  struct alignas(64) claim {
    std::atomic<std::uint64_t> word{kStaleWord};  // generation << 32 | next block of the range
    std::atomic<long> end{0};
  };
  struct worker {
    std::thread thread;
    sleeper sleep;
  };

  static long range_start(long n, int team, int member) {
    return static_cast<long>(static_cast<long long>(n) * member / team);
  }

  void start_workers(int count) {
    count = std::min(count, kMaxTeam - 1);
    while (static_cast<int>(workers_.size()) < count) {
      auto w = std::make_unique<worker>();
      const int member = static_cast<int>(workers_.size()) + 1;
      const std::uint32_t seen = gen_;
      worker* self = w.get();
      try {
        w->thread = std::thread([this, self, member, seen] { serve(*self, member, seen); });
      } catch (const std::exception&) {
        return;  // the system gives no more threads: the team makes do with those it has
      }
      workers_.push_back(std::move(w));
    }
  }

  void serve(worker& self, int member, std::uint32_t seen) {
    on_worker = true;
    bool in_team = false;
    spin_budget budget;
    for (;;) {
      // Only a thread of the last team spins: it is likely to be in the next.
      const auto start = clock_type::now();
      const bool spun = wait_until(
          [&] { return closed_.load() || posted_.load(std::memory_order_acquire) != seen; },
          in_team ? budget.next() : clock_type::duration::zero(), m_, self.sleep);
      if (closed_.load()) return;
      if (in_team)
        budget.record(std::chrono::duration<double>(clock_type::now() - start).count(), spun);
      seen = posted_.load(std::memory_order_acquire);
      const int team = team_.load(std::memory_order_acquire);
      const block_fn fn = fn_.load(std::memory_order_acquire);
      void* const ctx = ctx_.load(std::memory_order_acquire);
      const long n = n_.load(std::memory_order_acquire);
      in_team = member < team;
      // Fields read after the pass was over belong to the next one, whose words this
      // generation's claims do not match.
      if (in_team) take_blocks(seen, member, team, fn, ctx, n);
    }
  }

  // Runs blocks of pass `gen`, first from member's own range, then from the others' in turn.
  // fn, ctx and n were read after the pass was posted: a claim of `gen` succeeds only while
  // they are still its own.
  void take_blocks(std::uint32_t gen, int member, int team, block_fn fn, void* ctx, long n) {
    for (int k = 0; k < team; ++k) {
      claim& c = claims_[(member + k) % team];
      std::uint64_t w = c.word.load(std::memory_order_acquire);
      for (;;) {
        if (static_cast<std::uint32_t>(w >> 32) != gen) {
          if (k == 0) return;  // the pass is over
          break;
        }
        const long b = static_cast<long>(static_cast<std::uint32_t>(w));
        if (b >= c.end.load(std::memory_order_acquire)) break;
        if (!c.word.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
          continue;
        run_block(fn, ctx, b, n);
        w = c.word.load(std::memory_order_acquire);
      }
    }
  }

  void run_block(block_fn fn, void* ctx, long b, long n) {
    try {
      fn(ctx, b);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_m_);
      if (b < failed_block_) {
        failed_block_ = b;
        failure_ = std::current_exception();
      }
    }
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == n) wake(m_, caller_);
  }

  std::vector<std::unique_ptr<worker>> workers_;
  claim claims_[kMaxTeam];
  std::atomic<block_fn> fn_{nullptr};
  std::atomic<void*> ctx_{nullptr};
  std::atomic<long> n_{0};
  std::atomic<int> team_{0};
  std::atomic<long> done_{0};
  std::atomic<std::uint32_t> posted_{0};  // the generation of the last pass posted
  std::uint32_t gen_ = 0;                 // the calling thread's count of passes
  int last_team_ = 0;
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
// A larger team must be this much faster to be taken, a smaller one this much slower to be
// refused: more threads must earn their cores.
constexpr double kUpGain = 0.95, kDownLoss = 1.05;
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
  }
  return trial_step_ % 2 == 0 ? candidate_ : current_;
}

void team_tuner::record(double seconds) {
  if (trial_step_ < 0) return;
  if (trial_step_++ % 2 == 0) {
    candidate_time_ = seconds;
    return;
  }
  // A larger team must win most pairs (their median ratio), which one slowed step does not
  // decide, and the sum of the trial's steps, which a team that is mostly faster but now and
  // then stalls (a worker descheduled in a pass) does not win; a smaller team wins on either.
  // A step too short for the clock counts against the candidate.
  const bool up = candidate_ > current_;
  const double margin = up ? kUpGain : kDownLoss;
  (candidate_time_ < margin * seconds ? favour_ : against_) += 1;
  candidate_sum_ += candidate_time_;
  current_sum_ += seconds;
  const int pairs = favour_ + against_;
  const bool decided = up ? against_ > kPairs / 2 : favour_ > kPairs / 2;
  if (!decided && pairs < kPairs) return;
  const bool by_sum = candidate_sum_ < margin * current_sum_;
  const bool by_median = favour_ > kPairs / 2;
  const bool move = up ? by_median && by_sum : by_median || by_sum;
  trial_step_ = -1;
  favour_ = against_ = 0;
  candidate_sum_ = current_sum_ = 0.0;
  if (move) {
    // Onward in the same direction at once, where there is a next size: a team that was faster
    // than its neighbour may be slower than the next.
    current_ = candidate_;
    gap_ = kMinGap;
    up_next_ = up;
    wait_ = (up ? current_ < cap_ : current_ > 1) ? 0 : gap_;
  } else {
    gap_ = std::min(2 * gap_, kMaxGap);
    up_next_ = !up;
    wait_ = gap_;
  }
}
