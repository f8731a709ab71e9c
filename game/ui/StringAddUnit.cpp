#include "game/ui/StringAddUnit.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "game/ui/LogUtil.h"

std::string StringAddUnit::addUnit(const std::string& text) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) {
    LogUtil::Error("StringAddUnit", "'" + text + "' is not a whole number");
    return text;
  }
  return Numdispose(static_cast<float>(v));
}

std::string StringAddUnit::Digits(float value) {
  if (!std::isfinite(value)) return ToText(value);
  char buf[128];
  if (value == std::trunc(value)) {
    std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(value));
    return buf;
  }
  // Shortest digits that read back as this float, written without an exponent.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string StringAddUnit::Numdispose(float value) {
  std::string t = Digits(value);
  if (t.size() <= 4 || !(value > 4096.f)) return t;
  size_t len = t.size();
  size_t k = (len - 4) / 3;
  // Past the last unit (10^27 and more) there is no letter to give: the digits stay.
  if (k >= std::size(kUnits)) return t;
  size_t headLen = len - 3 * k - 3;
  std::string head = t.substr(0, headLen);
  char d = t[headLen];
  if (d >= '5' && d <= '9') {
    // head is one to three digits (possibly ending before a '.' for fractions, which whole
    // values never reach), so it fits an int.
    int h = 0;
    std::from_chars(head.data(), head.data() + head.size(), h);
    head = std::to_string(h + 1);
  }
  if (head.size() >= 4) head.insert(head.size() - 3, ",");
  return head + kUnits[k];
}
