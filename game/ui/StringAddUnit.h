#pragma once
#include <cstdint>
#include <string>

// Short labels for large whole numbers: 16384 -> "16K", 1048576 -> "1M", 999999 -> "1,000K".
class StringAddUnit {
 public:
  static inline const char* const kUnits[] = {"K", "M", "B", "T", "aa", "ab", "ac", "ad"};

  // Text read as a 32-bit whole number; a text that is not one is returned as it is.
  static std::string addUnit(const std::string& text);
  static std::string addUnit(int value) { return Numdispose(static_cast<float>(value)); }
  static std::string addUnit(int64_t value) { return Numdispose(static_cast<float>(value)); }
  static std::string addUnit(float value) { return Numdispose(value); }
  static std::string Numdispose(float value);
  // The value's decimal digits: no separators, no exponent.
  static std::string Digits(float value);
};
