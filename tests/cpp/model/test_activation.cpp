// Vectorised activations: the cosine against std::cos over the range the basis produces and
// beyond its range reduction, and the other options against their scalar formulas.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "model/activation.h"

namespace {

// Distance of got from want in units in the last place of want.
double ulps(double got, double want) {
  if (got == want) return 0.0;
  const double a = std::fabs(want);
  return std::fabs(got - want) / (std::nextafter(a, INFINITY) - a);
}

}  // namespace

TEST(Activation, CosineWithinTwoUlpsOverWideRanges) {
  std::mt19937_64 gen(7);
  // Up to 1e8: past 2^20 pi/2 (about 1.6e6) the arguments go through std::cos.
  for (double range : {1.0, 10.0, 1e3, 1e5, 1.6e6, 1e8}) {
    std::uniform_real_distribution<double> unif(-range, range);
    std::vector<double> x(20001), c;
    for (double& v : x) v = unif(gen);
    c = x;
    cos_in_place(c.data(), c.size());  // 20001 is no multiple of the chunk or vector width
    double worst_ulps = 0.0, worst_abs = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double want = std::cos(x[i]);
      worst_abs = std::max(worst_abs, std::fabs(c[i] - want));
      if (std::fabs(want) > 1e-3) worst_ulps = std::max(worst_ulps, ulps(c[i], want));
    }
    EXPECT_LE(worst_ulps, 2.0) << "range " << range;
    EXPECT_LE(worst_abs, 4.5e-16) << "range " << range;
  }
}

TEST(Activation, CosineNearMultiplesOfHalfPiAndSpecialValues) {
  // Where cos is near 0 (odd multiples) the reduction's cancellation shows: the absolute error
  // must stay tiny. Near +-1 (even multiples) it is within the ulps of the test above.
  double worst_zero = 0.0, worst_one = 0.0;
  for (int k = -1000000; k <= 1000000; k += 997) {
    double x = k * 1.5707963267948966;
    for (int step = 0; step < 3; ++step, x = std::nextafter(x, INFINITY)) {
      double c = x;
      cos_in_place(&c, 1);
      if (k % 2 != 0)
        worst_zero = std::max(worst_zero, std::fabs(c - std::cos(x)));
      else
        worst_one = std::max(worst_one, ulps(c, std::cos(x)));
    }
  }
  EXPECT_LE(worst_zero, 1e-20);
  EXPECT_LE(worst_one, 2.0);

  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> x = {0.0, -0.0, 1e-300, 5e-324, inf, -inf, NAN, 1e300, -2e6};
  std::vector<double> c = x;
  cos_in_place(c.data(), c.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::isnan(std::cos(x[i]))) {
      EXPECT_TRUE(std::isnan(c[i])) << x[i];
    } else {
      EXPECT_EQ(c[i], std::cos(x[i])) << x[i];
    }
  }
}

TEST(Activation, EveryOptionMatchesItsScalarFormula) {
  const std::vector<double> z = {-3.5, -1.0, -0.25, 0.0, 1e-9, 0.5, 2.0, 40.0, NAN};
  for (int option : {1, 2, 3, 4, 5, 6, 7, 8, 0}) {
    std::vector<double> a = z;
    activate_in_place(option, a.data(), a.size());
    for (std::size_t i = 0; i < z.size(); ++i) {
      // Options without an activation leave the values as they are.
      const bool none = option == 0 || option == 4 || option == 8;
      const double want = none ? z[i] : activation_formula(option, z[i]);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(a[i])) << option << " at " << z[i];
      } else if (option == 1) {
        EXPECT_NEAR(a[i], want, 4e-16) << z[i];
      } else {
        EXPECT_EQ(a[i], want) << option << " at " << z[i];
      }
    }
  }
}
