// Element-wise activations of the leaf basis: a vectorisable cosine and plain loops for the rest.
#include "model/activation.h"

#include "model/cos_kernel.h"

#include <cmath>

namespace {

using cos_kernel::cos_reduced;
using cos_kernel::kFastLimit;

// One chunk: the branch-free form for every element, then std::cos where it does not apply.
constexpr std::size_t kChunk = 64;

KORVANITH_KERNELS_BEGIN

KORVANITH_INLINE void cos_chunk(double* a, std::size_t n) {
  // x keeps the original arguments, since the vector loop overwrites a and the fallback loop must
  // still test them; callers pass n of at most kChunk, which the fixed array needs.
  double x[kChunk];
  for (std::size_t i = 0; i < n; ++i) x[i] = a[i];
#pragma omp simd
  for (std::size_t i = 0; i < n; ++i) a[i] = cos_reduced(x[i]);
  // The negated comparison also holds for NaN, so NaN, infinite and large arguments all take
  // std::cos, replacing the branch-free result.
  for (std::size_t i = 0; i < n; ++i)
    if (!(std::fabs(x[i]) <= kFastLimit)) a[i] = std::cos(x[i]);
}

// Example: n = 150 runs chunks of 64, 64 and 22.
KORVANITH_INLINE void cos_all(double* a, std::size_t n) {
  for (std::size_t start = 0; start < n; start += kChunk)
    cos_chunk(a + start, n - start < kChunk ? n - start : kChunk);
}

void cos_portable(double* a, std::size_t n) { cos_all(a, n); }

#if KORVANITH_HAS_V3
// The same body, compiled for x86-64-v3, so the always-inlined loops get that target's vector
// code.
KORVANITH_V3 void cos_v3(double* a, std::size_t n) { cos_all(a, n); }
#endif

KORVANITH_KERNELS_END

}  // namespace

bool has_kernel_variant(kernel_variant v) {
  if (v == kernel_variant::portable) return true;
#if KORVANITH_HAS_V3
  // The CPU query runs once, on the first call, and the answer is cached.
  static const bool v3 = __builtin_cpu_supports("x86-64-v3");
  return v3;
#else
  return false;
#endif
}

kernel_variant chosen_kernel_variant() {
  static const kernel_variant v =
      has_kernel_variant(kernel_variant::v3) ? kernel_variant::v3 : kernel_variant::portable;
  return v;
}

void cos_in_place_variant(kernel_variant v, double* a, std::size_t n) {
#if KORVANITH_HAS_V3
  // Without a v3 build this branch is absent and every v falls through to the portable kernel.
  if (v == kernel_variant::v3) {
    cos_v3(a, n);
    return;
  }
#endif
  (void)v;
  cos_portable(a, n);
}

void cos_in_place(double* a, std::size_t n) { cos_in_place_variant(chosen_kernel_variant(), a, n); }

void activate_in_place(int option, double* a, std::size_t n) {
  switch (option) {
    case 1:
      cos_in_place(a, n);
      for (std::size_t i = 0; i < n; ++i) a[i] *= 1.4142135623730951;
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) a[i] = std::tanh(a[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < n; ++i) a[i] = 1.0 / (1.0 - std::exp(-a[i]));
      break;
    case 5:
      // The comparison is false for NaN, which so rectifies to 0.
      for (std::size_t i = 0; i < n; ++i) a[i] = a[i] > 0.0 ? a[i] : 0.0;
      break;
    case 6:
      for (std::size_t i = 0; i < n; ++i) a[i] = a[i] / (1.0 - std::exp(-a[i]));
      break;
    case 7:
      for (std::size_t i = 0; i < n; ++i) a[i] = std::sin(a[i]) / a[i];
      break;
    // Option 4, option 8 and any other code leave a as it is.
    default:
      break;
  }
}
