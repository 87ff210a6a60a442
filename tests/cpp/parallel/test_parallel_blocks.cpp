// The team of the passes: the cap read from the environment at each call, spans that cover
// every observation once, sums that do not depend on the team, and the tuner's choice of team.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "parallel/parallel_blocks.h"

namespace {

// Sets an environment variable (or unsets it, for null) while an instance lives.
class env_setting {
 public:
  env_setting(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~env_setting() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(TeamCap, FollowsTheSettingsOfTheCall) {
  struct cap_case {
    const char* limit;
    const char* num;
    int start, hardware, cap;
  };
  const cap_case cases[] = {
      {nullptr, nullptr, 8, 8, 8},  // the runtime's default
      {"2", nullptr, 8, 8, 2},      // the limit bounds the default
      {"1", "4", 8, 8, 1},          // and OMP_NUM_THREADS
      {nullptr, "4", 8, 8, 4},      // which replaces the default
      {"6", "4", 8, 8, 4},
      {nullptr, "3,2", 8, 8, 3},  // the first level of a list
      {nullptr, "16", 2, 8, 8},   // above the start-up value, up to the hardware
      {" 3 ", nullptr, 8, 8, 3},
      {"0", "0", 8, 8, 8},  // values that are not positive integers are ignored
      {"-2", "x", 8, 8, 8},
      {"2.5", "4abc", 8, 8, 8},
      {"", "", 4, 8, 4},
      {"99999999999999999999", nullptr, 8, 8, 8},
      {nullptr, nullptr, 0, 8, 1},  // never fewer than one thread
  };
  for (const cap_case& c : cases)
    EXPECT_EQ(team_cap_from(c.limit, c.num, c.start, c.hardware), c.cap)
        << (c.limit ? c.limit : "unset") << " / " << (c.num ? c.num : "unset");
}

// The cap is read when a routine call starts, not when the process started.
TEST(TeamCap, ReadAsEachCallStarts) {
  env_setting num("OMP_NUM_THREADS", nullptr);
  std::set<std::thread::id> seen;
  std::mutex m;
  auto pass = [&] {
    seen.clear();
    for_blocks(64, 2, [&](long) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::lock_guard<std::mutex> lock(m);
      seen.insert(std::this_thread::get_id());
    });
  };
  {
    env_setting limit("OMP_THREAD_LIMIT", "1");
    thread_scope call;
    EXPECT_EQ(thread_cap(), 1);
    pass();
    EXPECT_EQ(seen.size(), 1u);
  }
  {
    env_setting limit("OMP_THREAD_LIMIT", "2");
    thread_scope call;
    EXPECT_EQ(thread_cap(), 2);
    pass();
    EXPECT_EQ(seen.size(), 2u);
    // A step's team stays within the cap.
    team_size step(8);
    pass();
    EXPECT_LE(seen.size(), 2u);
  }
}

// Every index in exactly one span, for sizes around and well past the span sizes.
TEST(ParallelBlocks, SpansCoverEveryIndexOnce) {
  env_setting limit("OMP_THREAD_LIMIT", "4");
  thread_scope call;
  for (int threads : {1, 2, 4}) {
    team_size step(threads);
    for (long span : {1L, 1024L, 2048L}) {
      for (long n : {0L, 1L, 2047L, 2048L, 2049L, 4095L, 4097L, 70001L}) {
        std::vector<int> visits(static_cast<std::size_t>(n), 0);
        for_spans(n, span, 2, [&](long begin, long end) {
          ASSERT_EQ(begin % span, 0);
          ASSERT_LE(end, n);
          for (long i = begin; i < end; ++i) ++visits[static_cast<std::size_t>(i)];
        });
        long wrong = 0;
        for (int v : visits) wrong += v != 1;
        EXPECT_EQ(wrong, 0) << "n " << n << ", span " << span << ", " << threads << " threads";
      }
    }
  }
}

// The same bits on every team: a sum whose parts were grouped by thread would round
// differently once a second thread takes some of the spans.
TEST(ParallelBlocks, SumsAreTheSameForEveryTeam) {
  env_setting limit("OMP_THREAD_LIMIT", "4");
  thread_scope call;
  const long n = 40000;
  std::vector<double> x(n);
  for (long i = 0; i < n; ++i) x[i] = std::exp(8.0 * std::sin(0.37 * i)) * std::cos(1.1 * i);
  // Slow spans, so that every thread of the team gets some.
  auto term = [&](long i) {
    if (i % 1024 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    return x[i];
  };
  double serial = 0.0;
  {
    team_size step(1);
    serial = sum_spans(n, 1024, 2, term);
  }
  for (int threads : {2, 3, 4}) {
    team_size step(threads);
    for (int rep = 0; rep < 3; ++rep) {
      const double got = sum_spans(n, 1024, 2, term);
      EXPECT_EQ(std::memcmp(&got, &serial, sizeof got), 0) << threads << " threads";
    }
  }
}

// Each member of a team owns a range of a pass's blocks and takes from the others' once its own
// is done: every block must still run exactly once, in passes that follow one another closely
// (a late worker must not run a block of the next pass), with ranges emptied at different speeds
// so that members steal, and with more members than blocks.
TEST(ParallelBlocks, RangedPassesRunEveryBlockOnce) {
  env_setting limit("OMP_THREAD_LIMIT", "4");
  thread_scope call;
  std::vector<std::atomic<int>> runs(100000);
  for (int threads : {1, 2, 3, 4}) {
    team_size step(threads);
    for (long n : {0L, 1L, 2L, 3L, 5L, 64L, 1001L, 100000L}) {
      for (int slow_member : {-1, 0, 3}) {
        for (long b = 0; b < n; ++b) runs[b].store(0);
        std::set<std::thread::id> seen;
        std::mutex m;
        for_blocks(n, 2, [&](long b) {
          runs[b].fetch_add(1);
          // The blocks of one member's range are slow, so the others finish theirs first.
          if (slow_member >= 0 && b * threads / std::max(n, 1L) == slow_member && b % 16 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
          if (b % 256 == 0) {
            std::lock_guard<std::mutex> lock(m);
            seen.insert(std::this_thread::get_id());
          }
        });
        long wrong = 0;
        for (long b = 0; b < n; ++b) wrong += runs[b].load() != 1;
        EXPECT_EQ(wrong, 0) << "n " << n << ", " << threads << " threads, slow " << slow_member;
        if (threads == 1) EXPECT_LE(seen.size(), 1u);
      }
    }
  }
}

TEST(ParallelBlocks, TheLowestFailingBlockIsReported) {
  env_setting limit("OMP_THREAD_LIMIT", "4");
  thread_scope call;
  team_size step(4);
  for (int rep = 0; rep < 5; ++rep) {
    try {
      for_blocks(200, 2, [](long b) {
        if (b % 7 == 3) throw std::runtime_error("block " + std::to_string(b));
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "block 3");
    }
  }
  // The team still runs passes after a failure.
  long total = 0;
  std::mutex m;
  for_blocks(100, 2, [&](long b) {
    std::lock_guard<std::mutex> lock(m);
    total += b;
  });
  EXPECT_EQ(total, 4950);
}

// Steps whose time the team size decides (and the step, for noise and a machine that changes),
// fed to the tuner: it must find the fastest team where threads pay, and stay near one thread,
// with trials that grow rare, where they cost; a step now and then slowed by another job must not
// move it, and a machine that turns busy must bring it down.
TEST(TeamTuner, SettlesOnTheFasterTeam) {
  struct tuner_case {
    const char* what;
    double (*seconds)(int team, int step);
    int cap, settled;
    double max_extra;  // time beyond all steps at the settled team, as a fraction
  };
  const tuner_case cases[] = {
      {"threads pay", [](int t, int) { return 1.0 / t; }, 8, 8, 0.05},
      {"threads pay up to four", [](int t, int) { return t <= 4 ? 1.0 / t : 0.25 + 0.05 * t; }, 8,
       4, 0.05},
      {"a busy machine", [](int t, int) { return 1.0 + 3.0 * (t - 1); }, 8, 1, 0.05},
      {"no gain", [](int, int) { return 1.0; }, 8, 1, 0.0},
      {"a cap of one", [](int t, int) { return 1.0 / t; }, 1, 1, 0.0},
      // Every fifth step three times as long, whatever its team: one slowed step in a trial.
      {"threads pay, steps slowed now and then",
       [](int t, int s) { return (s % 5 == 0 ? 3.0 : 1.0) / t; }, 4, 4, 0.05},
      {"a busy machine, steps slowed now and then",
       [](int t, int s) { return (s % 5 == 1 ? 3.0 : 1.0) * (1.0 + 0.5 * (t - 1)); }, 4, 1, 0.05},
      // Twice the team a little faster, but not by the margin that pays for the cores.
      {"a small gain", [](int t, int) { return 1.0 - 0.02 * (t - 1); }, 2, 1, 0.0},
      // The steps grow costlier as the fit goes on, as trees grow in the burn-in.
      {"steps that grow", [](int t, int s) { return (1.0 + s / 100.0) / t; }, 4, 4, 0.05},
      // Two threads mostly twice as fast, but every third step stalls: slower in all.
      {"a team that stalls now and then",
       [](int t, int s) { return t == 1 ? 1.0 : (s % 3 == 0 ? 3.5 : 0.5); }, 2, 1, 0.05},
      {"a machine that turns busy",
       [](int t, int s) { return s < 500 ? 1.0 / t : 1.0 + 0.5 * (t - 1); }, 8, 1, 0.15},
  };
  for (const tuner_case& c : cases) {
    team_tuner tuner(c.cap);
    double total = 0.0, at_settled = 0.0;
    std::map<int, int> late;  // steps per team in the second half
    const int steps = 2000;
    for (int s = 0; s < steps; ++s) {
      const int team = tuner.next();
      EXPECT_GE(team, 1);
      EXPECT_LE(team, c.cap);
      if (s >= steps / 2) ++late[team];
      total += c.seconds(team, s);
      at_settled += c.seconds(c.settled, s);
      tuner.record(c.seconds(team, s));
    }
    EXPECT_GE(late[c.settled], steps / 2 * 95 / 100) << c.what;
    EXPECT_LE(total, (1.0 + c.max_extra) * at_settled) << c.what;
  }
}
