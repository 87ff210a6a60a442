// Means of a sampler's draws with their Monte Carlo errors, for tests that check a chain against
// the distribution it should sample.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// The mean of one scalar over a chain of a known number of draws, kept in consecutive batches:
// the spread of the batch means gives the standard error of the mean whatever the chain's
// autocorrelation, as long as a batch is much longer than it.
class chain_mean {
 public:
  explicit chain_mean(int draws, int batches = 40)
      : batch_size_(std::max(1, draws / batches)), sums_(batches, 0.0) {}

  void add(double x) {
    const std::size_t b = std::min<std::size_t>(count_ / batch_size_, sums_.size() - 1);
    sums_[b] += x;
    ++count_;
  }

  double mean() const {
    double total = 0.0;
    for (double s : sums_) total += s;
    return total / count_;
  }

  // Only full batches enter; the last batch also holds any remainder of the draws.
  double std_error() const {
    const std::size_t nb = sums_.size();
    std::vector<double> means(nb);
    for (std::size_t b = 0; b < nb; ++b) {
      const std::size_t n = b + 1 < nb ? batch_size_ : count_ - batch_size_ * (nb - 1);
      means[b] = sums_[b] / n;
    }
    double m = 0.0;
    for (double x : means) m += x;
    m /= nb;
    double ss = 0.0;
    for (double x : means) ss += (x - m) * (x - m);
    return std::sqrt(ss / (nb - 1) / nb);
  }

 private:
  std::size_t batch_size_;
  std::vector<double> sums_;
  std::size_t count_ = 0;
};

// The chain's mean must lie within z standard errors of the exact value (plus slack for an
// exact value that is itself computed numerically). With 40 batches a correct sampler fails a
// bound of 4.5 standard errors about once in 10^4 checks.
inline void expect_chain_mean(const chain_mean& c, double exact, const std::string& what,
                              double slack = 0.0, double z = 4.5) {
  const double m = c.mean(), se = c.std_error();
  EXPECT_LE(std::abs(m - exact), z * se + slack)
      << what << ": chain mean " << m << " (standard error " << se << "), exact " << exact;
}
