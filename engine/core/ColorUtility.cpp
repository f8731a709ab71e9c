/*
 * Turns colour texts into Color values and back. A text without a leading '#' is looked up in the
 * name table first and otherwise read as hex digits, which are checked before the result is
 * written. Formatting goes through Byte, which brings a channel into range and rounds it.
 */
#include "engine/core/ColorUtility.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <utility>

namespace qf {
namespace {
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Named {
  const char* name;
  Color color;
};
constexpr std::array<Named, 16> kNamed{{
    {"red", {1, 0, 0, 1}},
    {"cyan", {0, 1, 1, 1}},
    {"blue", {0, 0, 1, 1}},
    {"darkblue", {0, 0, 0.627f, 1}},
    {"lightblue", {0.678f, 0.847f, 0.902f, 1}},
    {"purple", {0.502f, 0, 0.502f, 1}},
    {"yellow", {1, 1, 0, 1}},
    {"lime", {0, 1, 0, 1}},
    {"fuchsia", {1, 0, 1, 1}},
    {"magenta", {1, 0, 1, 1}},
    {"white", {1, 1, 1, 1}},
    {"silver", {0.753f, 0.753f, 0.753f, 1}},
    {"grey", {0.502f, 0.502f, 0.502f, 1}},
    {"black", {0, 0, 0, 1}},
    {"orange", {1, 0.647f, 0, 1}},
    {"green", {0, 0.502f, 0, 1}},
}};

// The added 0.5 makes the cast round instead of truncate: 0.502 gives 128.51 and so 128, written
// as 80 in hex.
uint8_t Byte(float v) {
  v = v < 0 ? 0 : (v > 1 ? 1 : v);
  return static_cast<uint8_t>(v * 255.f + 0.5f);
}
}  // namespace

bool ColorUtility::TryParseHtmlString(std::string_view s, Color& out) {
  if (s.empty()) return false;
  if (s[0] != '#') {
    std::string lower;
    for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "gray") lower = "grey";
    for (auto& n : kNamed)
      if (lower == n.name) {
        out = n.color;
        return true;
      }
  } else {
    s.remove_prefix(1);
  }
  size_t n = s.size();
  // A name missing from the table arrives here too, and is refused unless it happens to be 3, 4, 6
  // or 8 hex digits.
  if (n != 3 && n != 4 && n != 6 && n != 8) return false;
  for (char c : s)
    if (Hex(c) < 0) return false;
  // Alpha starts at 255, so the forms with three and six digits come out opaque.
  std::array<int, 4> v{0, 0, 0, 255};
  if (n <= 4) {
    // A short digit stands for a doubled pair: F gives 15 * 17 = 255, and 8 gives 136, the same as
    // 88.
    for (size_t i = 0; i < n; ++i) v[i] = Hex(s[i]) * 17;
  } else {
    for (size_t i = 0; i < n / 2; ++i) v[i] = Hex(s[2 * i]) * 16 + Hex(s[2 * i + 1]);
  }
  out = Color::FromBytes(static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
                         static_cast<uint8_t>(v[3]));
  return true;
}

std::string ColorUtility::ToHtmlStringRGB(Color c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", Byte(c.r), Byte(c.g), Byte(c.b));
  return buf;
}

std::string ColorUtility::ToHtmlStringRGBA(Color c) {
  char buf[10];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X", Byte(c.r), Byte(c.g), Byte(c.b), Byte(c.a));
  return buf;
}

}  // namespace qf
