// Work split into fixed blocks, run over threads only when there is enough of it. A block's
// result may depend only on the block, never on the thread running it, so every thread count
// gives the same numbers.
#ifndef KORVANITH_UPDATES_PARALLEL_BLOCKS_H
#define KORVANITH_UPDATES_PARALLEL_BLOCKS_H

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

// Threads a region may use, as OpenMP's settings say (OMP_NUM_THREADS, OMP_THREAD_LIMIT).
inline int available_threads() {
#ifdef _OPENMP
  return omp_in_parallel() ? 1 : omp_get_max_threads();
#else
  return 1;
#endif
}

// The min_parallel of for_blocks for a pass of `work` units that pays for waking the threads
// only from `min_work` units on: below that, the pass stays on the calling thread.
inline long min_parallel_for(double work, double min_work) {
  return work >= min_work ? 2 : std::numeric_limits<long>::max();
}

// Calls block(b) for every b in [0, n_blocks): in parallel when there are at least min_parallel
// blocks and more than one thread, else in order on the calling thread. block must not call R,
// draw a random number or print. An exception it throws is carried out of the region and
// rethrown on the calling thread: that of the lowest block, so the error does not depend on the
// threads either.
template <typename F>
void for_blocks(long n_blocks, long min_parallel, F&& block) {
  // Threads past the number of blocks would only be woken to wait at the end.
  const int threads = static_cast<int>(std::min<long>(available_threads(), n_blocks));
  if (threads <= 1 || n_blocks < min_parallel || n_blocks < 2) {
    for (long b = 0; b < n_blocks; ++b) block(b);
    return;
  }
  std::exception_ptr failure;
  long failed_block = n_blocks;
#ifdef _OPENMP
#pragma omp parallel for schedule(static) num_threads(threads)
#endif
  for (long b = 0; b < n_blocks; ++b) {
    try {
      block(b);
    } catch (...) {
#ifdef _OPENMP
#pragma omp critical(korvanith_for_blocks)
#endif
      if (b < failed_block) {
        failed_block = b;
        failure = std::current_exception();
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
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
