#pragma once
#include <cstdio>
#include <string>

namespace qf::test {

// A readable, stable name for a case of a parameterised test, so that `ctest -R` can pick it: its
// index, then a few words. Only letters, digits and '_' survive ('-' reads "m", '.' reads "p").
inline std::string CaseName(size_t index, const std::string& words) {
  std::string out = std::to_string(index);
  if (!words.empty()) out += '_';
  for (char c : words) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out += c;
    else if (c == '-') out += 'm';
    else if (c == '.') out += 'p';
    else out += '_';
  }
  return out;
}

// A number in its shortest form, for case names.
inline std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace qf::test
