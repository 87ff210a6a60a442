// Element-wise activations of the leaf basis over contiguous arrays, in loops that vectorise.
#ifndef KORVANITH_MODEL_ACTIVATION_H
#define KORVANITH_MODEL_ACTIVATION_H

#include <cstddef>

// x86-64 builds with GCC carry an AVX2/FMA version of the hot loops next to the baseline one and
// pick it at load time; every other build has the baseline only.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11 && defined(__x86_64__) && \
    defined(__ELF__)
#define KORVANITH_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KORVANITH_CLONES
#endif

// cos(a[i]) for i < n, in place, within a few ulp of std::cos: arguments are reduced by pi/2
// carried to 119 bits, which is exact enough up to |a| = 2^20 pi/2; larger, infinite and NaN
// arguments go through std::cos.
void cos_in_place(double* a, std::size_t n);

// The activation of option 1, 2, 3, 5, 6 or 7 (see leaf_ft.h) applied to a[i], i < n, in place.
// Other options leave a as it is.
void activate_in_place(int option, double* a, std::size_t n);

#endif
