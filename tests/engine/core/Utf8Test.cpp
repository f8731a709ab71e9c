/*
 * Runs the UTF-8 helpers over a table of byte strings, putting each input to both Valid and
 * Sanitize so that their verdicts are compared on the same bytes. A second test walks a
 * mixed-width string with Next, where the caller holds the index and the code point from call to
 * call.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/core/Utf8.h"

namespace {

TEST(Utf8Test, WellFormedTextPassesAndEachBadByteBecomesOneReplacement) {
  // U+FFFD as UTF-8. The count follows the bytes, not the sequence: ED A0 80 is one encoded
  // surrogate but gives three.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    bool valid;
    std::string sanitized;
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true, "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},  // 2, 3 and 4 bytes
      {"a\xFF" "b", false, "a" + R + "b"},
      {"\xC0\xAF", false, R + R},                          // overlong '/'
      {"\xE0\x80\xAF", false, R + R + R},                  // overlong in three bytes
      {"\xED\xA0\x80", false, R + R + R},                  // a surrogate
      {"\xF4\x90\x80\x80", false, R + R + R + R},          // past U+10FFFF
      {"ok\xE4\xB8", false, "ok" + R + R},                 // cut short at the end
      {"\xE4" "a\xB8", false, R + "a" + R},                // a lead byte followed by a non-continuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(qf::utf8::Valid(c.in), c.valid);
    EXPECT_EQ(qf::utf8::Sanitize(c.in), c.sanitized);
  }
}

TEST(Utf8Test, NextGivesTheCodePointsInOrder) {
  const std::string s = "A\xC3\xA9\xF0\x9F\x98\x80";
  size_t i = 0;
  uint32_t cp = 0;
  ASSERT_TRUE(qf::utf8::Next(s, i, cp));
  EXPECT_EQ(cp, 0x41u);
  ASSERT_TRUE(qf::utf8::Next(s, i, cp));
  EXPECT_EQ(cp, 0xE9u);
  ASSERT_TRUE(qf::utf8::Next(s, i, cp));
  EXPECT_EQ(cp, 0x1F600u);
  // 1 + 2 + 4 bytes: the index stops at 7, just past the last sequence.
  EXPECT_EQ(i, s.size());
}

}  // namespace
