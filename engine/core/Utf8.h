#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qf::utf8 {

// Reads the code point at s[i] and moves i past it. A byte that does not start a well-formed
// sequence (truncated, overlong, a surrogate, past U+10FFFF) gives false, with i moved one byte.
inline bool Next(std::string_view s, size_t& i, uint32_t& cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char c = p[i];
  const size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  bool ok = len != 0 && i + len <= n;
  uint32_t v = 0;
  if (ok) {
    v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len && ok; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      v = (v << 6) | (p[i + k] & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))) ok = false;
  }
  if (!ok) {
    ++i;
    return false;
  }
  cp = v;
  i += len;
  return true;
}

inline bool Valid(std::string_view s) {
  uint32_t cp;
  for (size_t i = 0; i < s.size();)
    if (!Next(s, i, cp)) return false;
  return true;
}

constexpr uint32_t kReplacement = 0xFFFD;

// The text with every byte that does not start a well-formed sequence replaced by U+FFFD.
inline std::string Sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  uint32_t cp;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    if (Next(s, i, cp)) out.append(s, start, i - start);
    else out += "\xEF\xBF\xBD";
  }
  return out;
}

}  // namespace qf::utf8
