// Buffers that a thread keeps between calls.
#ifndef KORVANITH_LEAVES_THREAD_SCRATCH_H
#define KORVANITH_LEAVES_THREAD_SCRATCH_H

// The calling thread's T, kept between calls, through a call that is not inlined: GCC forms a
// thread_local's address again at each use (in a shared library a call into the dynamic linker),
// a reference to it included, even inside a loop over observations, where the address a call
// returns stays in a register.
template <typename T>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
T& thread_scratch() {
  static thread_local T kept;
  return kept;
}

#endif
