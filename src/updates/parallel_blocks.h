// Work split into fixed blocks, run over threads only when there is enough of it. A block's
// result may depend only on the block, never on the thread running it, so every thread count
// gives the same numbers.
#ifndef KORVANITH_UPDATES_PARALLEL_BLOCKS_H
#define KORVANITH_UPDATES_PARALLEL_BLOCKS_H

#include <algorithm>
#include <exception>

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

#endif
