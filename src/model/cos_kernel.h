// The branch-free cosine of the leaf basis, inline for the kernels that apply it element by
// element (model/activation, leaves/leaf_block). Its exactness steps (the split of pi/2) rely on
// each product being rounded before it is added: the units that include it compile it with
// contraction into fused multiply-adds off.
#ifndef KORVANITH_MODEL_COS_KERNEL_H
#define KORVANITH_MODEL_COS_KERNEL_H

#include <cstdint>
#include <cstring>

namespace cos_kernel {

// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51 to the nearest
// integer, in a form every vector unit has.
constexpr double kRoundShift = 6755399441055744.0;

// pi/2 in three pieces: the first two have 33 significant bits, so their products with an
// integer below 2^20 are exact; the third is the rest to double precision.
constexpr double kPio2Hi = 1.57079632673412561417e+00;
constexpr double kPio2Mid = 6.07710050630396597660e-11;
constexpr double kPio2Lo = 2.02226624879595063154e-21;
constexpr double kInvPi = 3.18309886183790671538e-01;
// 2^19 pi/2: below it the odd multiple Q of pi/2 nearest x stays below 2^20.
constexpr double kFastLimit = 823549.6645826427;

// cos(x) for |x| <= kFastLimit, without branches, for the N values of x[] in place. x = Q pi/2 + d
// with Q odd and |d| <= pi/2, so cos(x) = -sin(d) or sin(d) by the parity of (Q - 1) / 2, and
// one odd polynomial on [-pi/2, pi/2] (relative error below 4e-17) gives sin(d): a single
// polynomial, where one on [-pi/4, pi/4] would need both sin and cos and a choice between them.
// Near the zeros of cos, d is small and keeps the reduction's full precision, so the error stays
// relative there too. Each step runs over all N values before the next, so that their chains
// interleave. D is double or a GCC vector of doubles and U the unsigned 64-bit integer of the
// same shape: a vector runs the same operations lane by lane, with the same bits.
template <int N, class D, class U>
#if defined(__GNUC__)
// Inlined always, so that the vector forms run in the caller's target (AVX2, AVX-512).
__attribute__((always_inline))
#endif
inline void cos_reduced_n(D (&x)[N]) {
  D s[N], u[N];
#if defined(__GNUC__)
#pragma GCC unroll 8
#endif
  for (int i = 0; i < N; ++i) {
    // h = round(x / pi - 1/2), Q = 2h + 1.
    const D shifted = (x[i] * kInvPi - 0.5) + kRoundShift;
    const D h = shifted - kRoundShift;
    const D q = h * 2.0 + 1.0;
    // Each product is exact, and so is the first difference wherever x is within a factor 2 of
    // Q pi/2, which holds near every zero of cos.
    const D d = ((x[i] - q * kPio2Hi) - q * kPio2Mid) - q * kPio2Lo;
    // cos(x) = (-1)^(h + 1) sin(d) = sin((-1)^(h + 1) d), sin being odd: the sign bit goes on d
    // for even h, whose parity is the low bit of the shifted sum (also for negative h). The
    // polynomial below gives -sin(d) for -d bit for bit, and x[] holds the signed d from here.
    U h_bits, bits;
    std::memcpy(&h_bits, &shifted, sizeof h_bits);
    std::memcpy(&bits, &d, sizeof bits);
    bits ^= (~h_bits & 1) << 63;
    std::memcpy(&x[i], &bits, sizeof bits);
    s[i] = x[i] * x[i];
    u[i] = s[i] * -7.983994571503609e-18 + 2.810231765955633e-15;
  }
  // sin(d) = d + d^3 u(d^2), u of degree 8 by Horner's rule.
  constexpr double kSin[] = {-7.647128586522134e-13, 1.6059043229022674e-10,
                             -2.5052108378964092e-08, 2.755731922394419e-06,
                             -0.0001984126984126969, 0.008333333333333333,
                             -0.16666666666666666};
#if defined(__GNUC__)
#pragma GCC unroll 8
#endif
  for (int c = 0; c < 7; ++c)
#if defined(__GNUC__)
#pragma GCC unroll 8
#endif
    for (int i = 0; i < N; ++i) u[i] = u[i] * s[i] + kSin[c];
#if defined(__GNUC__)
#pragma GCC unroll 8
#endif
  for (int i = 0; i < N; ++i) x[i] = x[i] + (s[i] * x[i]) * u[i];
}

inline double cos_reduced(double x) {
  double v[1] = {x};
  cos_reduced_n<1, double, std::uint64_t>(v);
  return v[0];
}

}  // namespace cos_kernel

#endif
