// The branch-free cosine of the leaf basis, inline for the kernels that apply it element by
// element (model/activation, leaves/leaf_block). Its exactness steps (the split of pi/2, the
// two-sum) rely on each product being rounded before it is added: the units that include it
// compile it with contraction into fused multiply-adds off.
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
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
constexpr double kFastLimit = 1647099.3291652855;  // 2^20 * pi/2

// cos(x) for |x| <= kFastLimit, without branches. x = q pi/2 + (rh + rl), then the minimax
// polynomials of cos and sin on [-pi/4, pi/4] with the correction for the tail rl, and the
// quadrant q mod 4 picks cos, -sin, -cos or sin. D is double or a GCC vector of doubles and U
// the unsigned 64-bit integer of the same shape: a vector runs the same operations lane by lane,
// with the same bits, and its lanes' dependency chains interleave.
template <class D, class U>
#if defined(__GNUC__)
// Inlined always, so that the vector forms run in the caller's target (AVX2, AVX-512).
__attribute__((always_inline))
#endif
inline D cos_reduced_lanes(D x) {
  const D shifted = x * kTwoOverPi + kRoundShift;
  const D q = shifted - kRoundShift;
  const D t = x - q * kPio2Hi;  // exact
  const D w = q * kPio2Mid;     // exact
  // rh + rl = t - w exactly (two-sum), then the third piece goes into the tail.
  const D rh = t - w;
  const D bb = rh - t;
  const D rl = ((t - (rh - bb)) - (w + bb)) - q * kPio2Lo;

  const D z = rh * rh;
  // cos on [-pi/4, pi/4]: 1 - z/2 + z^2 (C1 + ... ), the sum 1 - z/2 carried with its error.
  const D cr =
      z * (4.16666666666666019037e-02 +
           z * (-1.38888888888741095749e-03 +
                z * (2.48015872894767294178e-05 +
                     z * (-2.75573143513906633035e-07 +
                          z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
  const D hz = 0.5 * z;
  const D one_minus = 1.0 - hz;
  const D c = one_minus + (((1.0 - one_minus) - hz) + (z * cr - rh * rl));
  // sin on [-pi/4, pi/4]: x + x^3 (S1 + ...), with the tail's first-order term.
  const D v = z * rh;
  const D sr = 8.33333333332248946124e-03 +
               z * (-1.98412698298579493134e-04 +
                    z * (2.75573137070700676789e-06 +
                         z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)));
  const D s = rh - ((z * (0.5 * rl - v * sr) - rl) - v * -1.66666666666666324348e-01);

  // q mod 4 in {0, 1, 2, 3}, computed in doubles so that no lane converts to an integer.
  // q mod 4 is in the low bits of the shifted sum (also for negative q). The quadrant is chosen
  // with integer masks: floating-point tests would keep the loop from vectorising.
  U q_bits, c_bits, s_bits;
  std::memcpy(&q_bits, &shifted, sizeof q_bits);
  std::memcpy(&c_bits, &c, sizeof c_bits);
  std::memcpy(&s_bits, &s, sizeof s_bits);
  const U odd = std::uint64_t{0} - (q_bits & 1);  // all ones in quadrants 1 and 3
  const U sign = ((q_bits + 1) & 2) << 62;        // the sign bit in quadrants 1, 2
  const U bits = ((s_bits & odd) | (c_bits & ~odd)) ^ sign;
  D out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

inline double cos_reduced(double x) { return cos_reduced_lanes<double, std::uint64_t>(x); }

}  // namespace cos_kernel

#endif
