// Hexadecimal strings for categorical level sets, the form in which fit logs store them.
#ifndef KORVANITH_MODEL_LEVEL_SET_HEX_H
#define KORVANITH_MODEL_LEVEL_SET_HEX_H

#include <map>
#include <set>
#include <string>

// Digit g of an encoded set covers the levels 4g .. 4g+3, the lowest level being the
// digit's most significant bit; a set over K supplied levels takes floor(K/4) + 1 digits.
// This layout is stored in users' saved fit logs and must never change.
class set_str_conversion {
 public:
  std::map<std::string, char> str_to_hex_lookup;
  std::map<char, std::string> hex_to_str_lookup;

  set_str_conversion();

  std::set<int> hex_to_set(int& K, std::string& hex);
};

std::string set_to_hex(std::map<std::string, char>& str_to_hex_lookup, int K,
                       const std::set<int>& levels);

// The highest level that a set over K supplied levels can hold: 4 * floor(K/4) + 3. Levels
// outside 0 .. this value would be dropped from every saved rule.
long long highest_encodable_level(int K);

#endif
