// Work split into fixed blocks, run over a team of threads only when there is enough of it. A
// block's result may depend only on the block, never on the thread running it, so every team
// size gives the same numbers, and the team size may change from one step of a routine to the
// next without changing a draw.
#ifndef KORVANITH_PARALLEL_PARALLEL_BLOCKS_H
#define KORVANITH_PARALLEL_PARALLEL_BLOCKS_H

#include <chrono>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

// The most threads a routine may use, from the values of OMP_THREAD_LIMIT and OMP_NUM_THREADS
// (either may be null) as they are when the routine is called: OMP_NUM_THREADS (its first
// entry) replaces the runtime's start-up default, up to the hardware's threads, and
// OMP_THREAD_LIMIT bounds the result. A value that is not a positive integer is ignored, as
// OpenMP ignores it.
int team_cap_from(const char* thread_limit, const char* num_threads, int start_default,
                  int hardware);

class worker_pool;

// The threads of one routine call: the cap read from the environment as the call starts, and
// the workers, started when a pass first needs them and joined when the scope ends, so that no
// thread outlives the call (nor is there to miss in a forked R process). Opened by the routine
// frame around every routine.
class thread_scope {
 public:
  thread_scope();
  ~thread_scope();
  thread_scope(const thread_scope&) = delete;
  thread_scope& operator=(const thread_scope&) = delete;

 private:
  friend worker_pool* open_pool();
  int saved_cap_;
  thread_scope* saved_;
  std::unique_ptr<worker_pool> pool_;
};

// The cap of the open thread_scope, or, outside one, the cap the environment gives now.
int thread_cap();

// Threads that for_blocks may use while an instance lives (at most thread_cap()).
class team_size {
 public:
  explicit team_size(int threads);
  ~team_size();
  team_size(const team_size&) = delete;
  team_size& operator=(const team_size&) = delete;

 private:
  int saved_;
};

// Chooses the team size of a routine's steps (a fit's iterations, a reader's draws) from their
// measured times: now and then it runs a trial of a few steps at twice or half the team, each
// paired with the next step, at the current size, and moves when the pairs favour the other size
// (see record); pairs of neighbouring steps stand the drift of the steps' own cost. On a busy
// machine or beside other fits, where more threads are slower, the steps so settle on fewer
// threads, a move down is followed at once by a trial further down, and the trials become rarer
// while they lose.
class team_tuner {
 public:
  explicit team_tuner(int cap);
  int next();                   // the team for the coming step
  void record(double seconds);  // the time that step took

 private:
  static constexpr int kPairs = 3;  // at most, in a trial
  int cap_, current_ = 1, candidate_ = 1;
  int trial_step_ = -1;           // within a trial; even steps run candidate_, odd ones current_
  double candidate_time_ = 0.0;   // of the pair's first step
  int favour_ = 0, against_ = 0;  // pairs so far whose ratio favours the candidate, or not
  double candidate_sum_ = 0.0, current_sum_ = 0.0;  // the trial's seconds at each size
  long wait_ = 0, gap_ = 0;  // steps until the next trial, and between trials
  bool up_next_ = true;
};

// One timed step at the team that tuner picks.
class tuned_step {
 public:
  explicit tuned_step(team_tuner& tuner)
      : tuner_(tuner), size_(tuner.next()), start_(std::chrono::steady_clock::now()) {}
  ~tuned_step() {
    tuner_.record(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() /
        work_);
  }
  tuned_step(const tuned_step&) = delete;
  tuned_step& operator=(const tuned_step&) = delete;

  // The step's work, for steps of unequal sizes (a reader's first draw routes every tree): the
  // tuner then compares time per unit of work, not a large step with small ones.
  void set_work(double work) {
    if (work > 0) work_ = work;
  }

 private:
  team_tuner& tuner_;
  team_size size_;
  std::chrono::steady_clock::time_point start_;
  double work_ = 1.0;
};

// The min_parallel of for_blocks for a pass of `work` units that pays for waking the threads
// only from `min_work` units on: below that, the pass stays on the calling thread.
inline long min_parallel_for(double work, double min_work) {
  return work >= min_work ? 2 : std::numeric_limits<long>::max();
}

// Runs block(ctx, b) for every b in [0, n_blocks) over a team of at most `threads` threads,
// the calling thread among them; returns false, having run nothing, when it cannot (a single
// thread, or a call from inside a block). The exception of the lowest failing block is
// rethrown on the calling thread.
using block_fn = void (*)(void* ctx, long b);
bool run_blocks(long n_blocks, block_fn block, void* ctx);

// Calls block(b) for every b in [0, n_blocks): over the team when there are at least
// min_parallel blocks and more than one thread, else in order on the calling thread. block must
// not call R, draw a random number or print. An exception it throws is carried out to the
// calling thread: that of the lowest block, so the error does not depend on the threads either.
template <typename F>
void for_blocks(long n_blocks, long min_parallel, F&& block) {
  if (n_blocks >= 2 && n_blocks >= min_parallel) {
    using B = std::remove_reference_t<F>;
    block_fn call = [](void* ctx, long b) { (*static_cast<B*>(ctx))(b); };
    if (run_blocks(n_blocks, call, const_cast<void*>(static_cast<const void*>(&block)))) return;
  }
  for (long b = 0; b < n_blocks; ++b) block(b);
}

// Calls range(begin, end) for the fixed spans [s * span, min(n, (s + 1) * span)) that cover
// [0, n), over threads as for_blocks does with min_parallel spans.
template <typename F>
void for_spans(long n, long span, long min_parallel, F&& range) {
  const long n_spans = n > 0 ? (n + span - 1) / span : 0;
  for_blocks(n_spans, min_parallel, [&](long s) {
    const long begin = s * span;
    range(begin, begin + span < n ? begin + span : n);
  });
}

// The sum of term(i) over [0, n): each span of for_spans summed in order from zero, then the
// spans' sums added in span order, so it is the same sum for every thread count.
template <typename F>
double sum_spans(long n, long span, long min_parallel, F&& term) {
  if (n <= span) {
    double sum = 0.0;
    for (long i = 0; i < n; ++i) sum += term(i);
    return sum;
  }
  std::vector<double> part(static_cast<std::size_t>((n + span - 1) / span));
  for_spans(n, span, min_parallel, [&](long begin, long end) {
    double sum = 0.0;
    for (long i = begin; i < end; ++i) sum += term(i);
    part[static_cast<std::size_t>(begin / span)] = sum;
  });
  double sum = 0.0;
  for (double v : part) sum += v;
  return sum;
}

#endif
