// Conversion between categorical level sets and their hexadecimal fit-log strings.
#include "model/level_set_hex.h"

#include "model/r_unwind.h"

set_str_conversion::set_str_conversion() {
  static const char* const patterns[16] = {"0000", "0001", "0010", "0011", "0100", "0101",
                                           "0110", "0111", "1000", "1001", "1010", "1011",
                                           "1100", "1101", "1110", "1111"};
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) str_to_hex_lookup[patterns[i]] = digits[i];
  for (const auto& row : str_to_hex_lookup) hex_to_str_lookup[row.second] = row.first;
}

std::string set_to_hex(std::map<std::string, char>& str_to_hex_lookup, int K,
                       const std::set<int>& levels) {
  // With G = K / 4 the string holds G + 1 digits. For example, K = 5 gives two digits covering
  // levels 0 .. 7, and the set {1, 4} becomes patterns "0100" and "1000", i.e. "48".
  const int G = K / 4;
  std::string hex(static_cast<size_t>(G) + 1, '0');
  for (int g = 0; g <= G; ++g) {
    std::string pattern = "0000";
    for (int k = 0; k < 4; ++k) {
      // Level 4g + k sets character k of digit g's pattern. Levels outside 0 .. 4G + 3 are never
      // visited and so are left out of the string.
      if (levels.count(4 * g + k) > 0) pattern[k] = '1';
    }
    auto it = str_to_hex_lookup.find(pattern);
    if (it == str_to_hex_lookup.end()) {
      r_console << "[set_to_hex]: temporary string " << pattern << std::endl;
      Rcpp::stop("string not found in str_to_hex_lookup!");
    }
    hex[g] = it->second;
  }
  return hex;
}

// Computed in long long so that K near INT_MAX does not overflow; K = 5 gives 7.
long long highest_encodable_level(int K) { return 4 * (static_cast<long long>(K) / 4) + 3; }

std::set<int> set_str_conversion::hex_to_set(int& K, std::string& hex) {
  const int G = K / 4;
  // Signed comparison: a negative K read from a damaged log must not match any length.
  if (static_cast<long long>(hex.size()) != static_cast<long long>(G) + 1) {
    r_console << "[hex_to_set]: hex_str = " << hex << " is wrong size" << std::endl;
    r_console << "[hex_to_set]: for K = " << K << " values, hex_str must be of length " << G + 1
              << std::endl;
    Rcpp::stop("hex_str is of wrong size!");
  }
  std::set<int> levels;
  for (int i = 0; i <= G; ++i) {
    // Only the sixteen lowercase digits are in the table, so an uppercase digit such as 'A' stops
    // here.
    auto it = hex_to_str_lookup.find(hex[i]);
    if (it == hex_to_str_lookup.end()) {
      r_console << "[hex_to_set]: character " << hex[i] << std::endl;
      Rcpp::stop("character not found in hex_to_str_lookup!");
    }
    for (int k = 0; k < 4; ++k) {
      // The exact inverse of set_to_hex: character k of digit i's pattern restores level 4i + k.
      if (it->second[k] == '1') levels.insert(4 * i + k);
    }
  }
  return levels;
}
