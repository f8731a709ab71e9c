#include "engine/core/FloatChars.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace qf::portable {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool MatchWord(const char* p, const char* last, const char* word) {
  for (; *word; ++word, ++p)
    if (p == last || (*p | 0x20) != *word) return false;
  return true;
}

// The end of the longest prefix in the standard's general form, or nullptr when there is none.
const char* ScanNumber(const char* first, const char* last) {
  const char* p = first;
  if (p != last && *p == '-') ++p;
  if (MatchWord(p, last, "infinity")) return p + 8;
  if (MatchWord(p, last, "inf")) return p + 3;
  if (MatchWord(p, last, "nan")) {
    const char* q = p + 3;
    if (q != last && *q == '(') {  // nan(n-char-sequence)
      const char* r = q + 1;
      while (r != last && (IsDigit(*r) || ((*r | 0x20) >= 'a' && (*r | 0x20) <= 'z') || *r == '_')) ++r;
      if (r != last && *r == ')') return r + 1;
    }
    return q;
  }
  size_t digits = 0;
  while (p != last && IsDigit(*p)) ++p, ++digits;
  if (p != last && *p == '.') {
    const char* q = p + 1;
    while (q != last && IsDigit(*q)) ++q, ++digits;
    p = q;
  }
  if (digits == 0) return nullptr;
  if (p != last && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q != last && (*q == '+' || *q == '-')) ++q;
    if (q != last && IsDigit(*q)) {
      while (q != last && IsDigit(*q)) ++q;
      p = q;
    }
  }
  return p;
}

template <class T>
std::from_chars_result Parse(const char* first, const char* last, T& value) {
  const char* end = ScanNumber(first, last);
  if (!end) return {first, std::errc::invalid_argument};
  std::string text(first, end);  // strtod wants a terminated string and would read past `last`
  errno = 0;
  char* stop = nullptr;
  T v;
  if constexpr (std::is_same_v<T, float>) v = std::strtof(text.c_str(), &stop);
  else v = std::strtod(text.c_str(), &stop);
  if (stop != text.c_str() + text.size()) return {first, std::errc::invalid_argument};
  // Past the largest value, or a non-zero text that reads as zero: out of range, value untouched.
  if (errno == ERANGE && (std::isinf(v) || v == 0)) return {end, std::errc::result_out_of_range};
  value = v;
  return {end, std::errc{}};
}

template <class T>
bool ReadsBack(const char* text, T v) {
  if constexpr (std::is_same_v<T, float>) return std::strtof(text, nullptr) == v;
  else return std::strtod(text, nullptr) == v;
}

template <class T>
std::to_chars_result Format(char* first, char* last, T v, bool fixedOnly) {
  char buf[400];  // the longest fixed text of a double is 309 digits and a sign
  std::string out;
  if (std::isnan(v)) {
    out = std::signbit(v) ? "-nan" : "nan";
  } else if (std::isinf(v)) {
    out = v < 0 ? "-inf" : "inf";
  } else if (v == 0) {
    out = std::signbit(v) ? "-0" : "0";
  } else {
    constexpr int kMaxDigits = std::is_same_v<T, float> ? 9 : 17;
    int digits = 1;
    for (; digits < kMaxDigits; ++digits) {
      std::snprintf(buf, sizeof buf, "%.*e", digits - 1, static_cast<double>(v));
      if (ReadsBack(buf, v)) break;
    }
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, static_cast<double>(v));
    std::string sci = buf;
    const int exp10 = std::atoi(std::strchr(buf, 'e') + 1);
    // "%e" keeps a point after one digit; the standard's text drops it when nothing follows.
    if (digits == 1) {
      size_t dot = sci.find('.');
      if (dot != std::string::npos) sci.erase(dot, 1);
    }
    const int decimals = digits - 1 - exp10 > 0 ? digits - 1 - exp10 : 0;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
    std::string fix = buf;
    out = fixedOnly || fix.size() <= sci.size() ? fix : sci;  // a tie goes to the fixed form
  }
  if (out.size() > static_cast<size_t>(last - first)) return {last, std::errc::value_too_large};
  std::memcpy(first, out.data(), out.size());
  return {first + out.size(), std::errc{}};
}

}  // namespace

std::from_chars_result FromChars(const char* first, const char* last, double& value) {
  return Parse(first, last, value);
}
std::from_chars_result FromChars(const char* first, const char* last, float& value) {
  return Parse(first, last, value);
}
std::to_chars_result ToChars(char* first, char* last, double value, bool fixed) {
  return Format(first, last, value, fixed);
}
std::to_chars_result ToChars(char* first, char* last, float value, bool fixed) {
  return Format(first, last, value, fixed);
}

}  // namespace qf::portable
