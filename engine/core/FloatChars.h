#pragma once
#include <charconv>

// Floating-point to_chars/from_chars. The desktop build uses the standard library's; the browser
// build's libc++ (13) has none, so it takes a portable version over the C library with the same
// contract: locale-free, no leading white space or '+', the shortest text that reads back to the
// same value, errc::invalid_argument / result_out_of_range / value_too_large as the standard says.
namespace qf {

namespace portable {
std::from_chars_result FromChars(const char* first, const char* last, double& value);
std::from_chars_result FromChars(const char* first, const char* last, float& value);
// Shortest round-trip text; fixed: without an exponent, as chars_format::fixed.
std::to_chars_result ToChars(char* first, char* last, double value, bool fixed = false);
std::to_chars_result ToChars(char* first, char* last, float value, bool fixed = false);
}  // namespace portable

#ifdef __EMSCRIPTEN__
inline std::from_chars_result FromChars(const char* f, const char* l, double& v) { return portable::FromChars(f, l, v); }
inline std::from_chars_result FromChars(const char* f, const char* l, float& v) { return portable::FromChars(f, l, v); }
inline std::to_chars_result ToChars(char* f, char* l, double v) { return portable::ToChars(f, l, v); }
inline std::to_chars_result ToChars(char* f, char* l, float v) { return portable::ToChars(f, l, v); }
inline std::to_chars_result ToCharsFixed(char* f, char* l, double v) { return portable::ToChars(f, l, v, true); }
inline std::to_chars_result ToCharsFixed(char* f, char* l, float v) { return portable::ToChars(f, l, v, true); }
#else
inline std::from_chars_result FromChars(const char* f, const char* l, double& v) { return std::from_chars(f, l, v); }
inline std::from_chars_result FromChars(const char* f, const char* l, float& v) { return std::from_chars(f, l, v); }
inline std::to_chars_result ToChars(char* f, char* l, double v) { return std::to_chars(f, l, v); }
inline std::to_chars_result ToChars(char* f, char* l, float v) { return std::to_chars(f, l, v); }
inline std::to_chars_result ToCharsFixed(char* f, char* l, double v) {
  return std::to_chars(f, l, v, std::chars_format::fixed);
}
inline std::to_chars_result ToCharsFixed(char* f, char* l, float v) {
  return std::to_chars(f, l, v, std::chars_format::fixed);
}
#endif

}  // namespace qf
