// Level-set strings: the stored layout (digit count, bit order, lowercase) and its errors.
#include "r_harness.h"

#include "model/level_set_hex.h"

namespace {

struct hex_case {
  int K;
  std::set<int> levels;
  std::string hex;
  std::set<int> read_back;  // the representable members
};

}  // namespace

TEST(LevelSetHex, LayoutAndRoundTrip) {
  const std::vector<hex_case> cases = {
      {6, {0, 2, 5}, "a4", {0, 2, 5}},
      {6, {1, 3, 4}, "58", {1, 3, 4}},
      {6, {}, "00", {}},
      {4, {0, 1, 2, 3}, "f0", {0, 1, 2, 3}},
      {4, {4}, "08", {4}},
      {3, {7}, "0", {}},
      {3, {-1, 3}, "1", {3}},
      {0, {0}, "8", {0}},
      {9, {}, "000", {}},
      {8, {8, 11, 12}, "009", {8, 11}},
      {11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "fff", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  set_str_conversion conv;
  for (const auto& c : cases) {
    std::string hex = set_to_hex(conv.str_to_hex_lookup, c.K, c.levels);
    EXPECT_EQ(hex, c.hex) << "K = " << c.K;
    int K = c.K;
    EXPECT_EQ(conv.hex_to_set(K, hex), c.read_back) << "K = " << c.K;
  }
}

// The set-up checks refuse level codes beyond highest_encodable_level: exactly the codes that a
// round trip through the strings would lose.
TEST(LevelSetHex, HighestEncodableLevelIsTheLastThatSurvivesARoundTrip) {
  set_str_conversion conv;
  for (int K = 0; K <= 13; ++K) {
    const long long highest = highest_encodable_level(K);
    for (long long level = -1; level <= highest + 1; ++level) {
      const std::set<int> one = {static_cast<int>(level)};
      std::string hex = set_to_hex(conv.str_to_hex_lookup, K, one);
      int k = K;
      const bool kept = conv.hex_to_set(k, hex) == one;
      EXPECT_EQ(kept, level >= 0 && level <= highest) << "K = " << K << ", level " << level;
    }
  }
}

TEST(LevelSetHex, DigitsReadLowestLevelFirst) {
  set_str_conversion conv;
  int K = 6;
  std::string hex = "a4";
  EXPECT_EQ(conv.hex_to_set(K, hex), (std::set<int>{0, 2, 5}));
}

TEST(LevelSetHex, RejectsBadStrings) {
  set_str_conversion conv;
  int K = 6;
  {
    ConsoleCapture cap;
    std::string hex = "A4";
    EXPECT_STOP(conv.hex_to_set(K, hex), "character not found in hex_to_str_lookup!");
    EXPECT_EQ(cap.text(), "[hex_to_set]: character A\n");
  }
  {
    ConsoleCapture cap;
    std::string hex = "a";
    EXPECT_STOP(conv.hex_to_set(K, hex), "hex_str is of wrong size!");
    EXPECT_EQ(cap.text(),
              "[hex_to_set]: hex_str = a is wrong size\n"
              "[hex_to_set]: for K = 6 values, hex_str must be of length 2\n");
  }
  {
    // A negative count from a damaged log has no valid length at all.
    ConsoleCapture cap;
    int bad_K = -5;
    std::string hex = "0";
    EXPECT_STOP(conv.hex_to_set(bad_K, hex), "hex_str is of wrong size!");
  }
}
