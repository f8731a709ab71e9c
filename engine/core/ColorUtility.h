#pragma once
#include <string>
#include <string_view>

#include "engine/core/Math.h"

namespace qf {

// HTML colour texts as editors and markup write them.
class ColorUtility {
 public:
  // "#RGB", "#RGBA", "#RRGGBB", "#RRGGBBAA" (the '#' may be left out) or a colour name (red, white,
  // black, ...). On failure `out` is untouched and the answer is false.
  static bool TryParseHtmlString(std::string_view text, Color& out);
  // "RRGGBB" and "RRGGBBAA", upper case, no '#'.
  static std::string ToHtmlStringRGB(Color c);
  static std::string ToHtmlStringRGBA(Color c);
};

}  // namespace qf
