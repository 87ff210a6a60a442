// Element-wise activations of the leaf basis over contiguous arrays, in loops that vectorise.
#ifndef KORVANITH_MODEL_ACTIVATION_H
#define KORVANITH_MODEL_ACTIVATION_H

#include <cstddef>

// Kernel variants. x86-64 builds with GCC carry a version of the hot loops for x86-64-v3
// (AVX2, FMA) next to the portable one and pick it once at load time; every other build has the
// portable one only. The kernels are compiled between KORVANITH_KERNELS_BEGIN and _END, with
// contraction into fused multiply-adds off, so that both variants round every operation alike
// and give the same bits.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12 && defined(__x86_64__) && \
    defined(__ELF__)
#define KORVANITH_HAS_V3 1
#define KORVANITH_V3 __attribute__((target("arch=x86-64-v3")))
#define KORVANITH_KERNELS_BEGIN \
  _Pragma("GCC push_options") _Pragma("GCC optimize(\"fp-contract=off\")")
#define KORVANITH_KERNELS_END _Pragma("GCC pop_options")
#define KORVANITH_INLINE inline __attribute__((always_inline))
#else
#define KORVANITH_HAS_V3 0
#define KORVANITH_KERNELS_BEGIN
#define KORVANITH_KERNELS_END
#define KORVANITH_INLINE inline
#endif

enum class kernel_variant { portable, v3 };

// Whether this build has the variant and the machine runs it.
bool has_kernel_variant(kernel_variant v);

// The variant the kernels use: v3 where available.
kernel_variant chosen_kernel_variant();

// cos_in_place in the variant given, for the test that the variants agree (v must be available).
void cos_in_place_variant(kernel_variant v, double* a, std::size_t n);

// cos(a[i]) for i < n, in place, within a few ulp of std::cos: arguments are reduced by pi/2
// carried to 119 bits, which is exact enough up to |a| = 2^20 pi/2; larger, infinite and NaN
// arguments go through std::cos.
void cos_in_place(double* a, std::size_t n);

// The activation of option 1, 2, 3, 5, 6 or 7 (see leaf_ft.h) applied to a[i], i < n, in place.
// Other options leave a as it is.
void activate_in_place(int option, double* a, std::size_t n);

#endif
