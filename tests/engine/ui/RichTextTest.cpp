/*
 * Checks how marked-up text is split into styled runs and how HTML colour strings are read and
 * written. The table compares whole run lists, so text, colour, style and size must all match, and
 * malformed markup has to come back as plain text.
 */
#include <gtest/gtest.h>

#include "engine/core/ColorUtility.h"
#include "engine/ui/RichText.h"

using namespace qf;

namespace qf {
// Lets gtest print a run readably in failures. It has to be in the namespace of TextRun, because
// gtest finds it by argument-dependent lookup.
void PrintTo(const TextRun& r, std::ostream* os) {
  *os << "{\"" << r.text << "\" #" << ColorUtility::ToHtmlStringRGBA(r.color) << (r.bold ? " b" : "") << (r.italic ? " i" : "")
      << (r.size ? " size=" + std::to_string(r.size) : "") << "}";
}
}  // namespace qf

namespace {
const Color kW = Color::white();
// Must match the #62EE66 written in the markup below.
const Color kGreen = Color::FromBytes(0x62, 0xEE, 0x66);
const Color kRed{1, 0, 0, 1};
}  // namespace

TEST(RichTextTest, MarkupTable) {
  struct Case {
    const char* in;
    std::vector<TextRun> out;
  };
  // A closing tag brings back the enclosing style: in the nested colour row, c is red again after
  // the green b.
  const Case cases[] = {
      {"plain", {{"plain", kW}}},
      {"恭喜ID<color=#62EE66>123</color>用户", {{"恭喜ID", kW}, {"123", kGreen}, {"用户", kW}}},
      {"<color=#FF0000>err</color>", {{"err", kRed}}},
      {"<color=red>a<color=#62EE66>b</color>c</color>", {{"a", kRed}, {"b", kGreen}, {"c", kRed}}},
      {"<color=#FF000080>half</color>", {{"half", Color::FromBytes(255, 0, 0, 128)}}},
      {"<b>bold</b> x", {{"bold", kW, true}, {" x", kW}}},
      {"<size=30>big</size>", {{"big", kW, false, false, 30}}},
      // Kept as text: never closed, closed without opening, bad colour, unknown tag, lone '<'.
      {"<color=#FF0000>open", {{"<color=#FF0000>open", kW}}},
      {"a</color>b", {{"a</color>b", kW}}},
      {"<color=#GG0000>x</color>", {{"<color=#GG0000>x</color>", kW}}},
      {"<u>x</u>", {{"<u>x</u>", kW}}},
      {"1 < 2 > 0", {{"1 < 2 > 0", kW}}},
      {"", {}},
  };
  for (auto& c : cases) EXPECT_EQ(ParseRichText(c.in, kW), c.out) << c.in;
  // With rich text off, markup is shown as it is.
  EXPECT_EQ(ParseRichText("<b>x</b>", kW, false), (std::vector<TextRun>{{"<b>x</b>", kW}}));
  EXPECT_EQ(StripRichText("0:<color=#FF0000>boom</color>\n"), "0:boom\n");
}

TEST(RichTextTest, HtmlColours) {
  Color c;
  EXPECT_TRUE(ColorUtility::TryParseHtmlString("#62EE66", c));
  EXPECT_EQ(ColorUtility::ToHtmlStringRGB(c), "62EE66");
  EXPECT_TRUE(ColorUtility::TryParseHtmlString("#F008", c));
  // Short forms double each digit, so F008 becomes FF 00 00 88.
  EXPECT_EQ(ColorUtility::ToHtmlStringRGBA(c), "FF000088");
  // Set to a known colour first, so that a failed parse that writes to its output is noticed.
  c = kGreen;
  EXPECT_FALSE(ColorUtility::TryParseHtmlString("#12345", c));
  EXPECT_FALSE(ColorUtility::TryParseHtmlString("notacolour", c));
  EXPECT_EQ(c, kGreen) << "untouched on failure";
}
