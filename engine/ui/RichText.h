#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Math.h"

namespace qf {

// One stretch of text with the same look.
struct TextRun {
  std::string text;
  Color color;
  bool bold = false;
  bool italic = false;
  int size = 0;         // <size=N>, 0 when not set
  bool operator==(const TextRun&) const = default;
};

// Splits text with markup into runs: <color=#RRGGBB>, <color=#RRGGBBAA>, <color=name>, <b>, <i>,
// <size=N> and their closing tags, nested. A tag that is malformed, unknown, never closed or closed
// out of order is kept as plain text, as the usual engines show it. Adjacent runs of the same look
// are merged; a newline stays inside its run.
std::vector<TextRun> ParseRichText(std::string_view text, Color base, bool rich = true);
// The text without its markup.
std::string StripRichText(std::string_view text);

}  // namespace qf
