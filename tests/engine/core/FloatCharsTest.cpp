/*
 * Checks the ToChars and FromChars of qf::portable against tables of expected results and, outside
 * Emscripten, against std::to_chars and std::from_chars. Text and Std each turn a value into a
 * string, one through the portable writer and the other through the standard one, so the tests can
 * compare whole texts. Random values are then written and read back, which ties the two directions
 * together. In an Emscripten build the standard comparisons are compiled out and only the tables
 * and round trips remain.
 */
#include "engine/core/FloatChars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace p = qf::portable;

namespace {
template <class T>
std::string Text(T v, bool fixed = false) {
  // Fixed form sets the size: 5e-324 takes 326 characters ("0.", 323 zeros and the 5), so 400
  // leaves room for a sign as well.
  char buf[400];
  auto r = p::ToChars(buf, buf + sizeof buf, v, fixed);
  // A non-fatal check, because the ASSERT macros need a function returning void. The writer adds
  // no terminator, so the string is cut at r.ptr.
  EXPECT_EQ(r.ec, std::errc{});
  return std::string(buf, r.ptr);
}
#ifndef __EMSCRIPTEN__
template <class T>
std::string Std(T v, bool fixed = false) {
  char buf[400];
  auto r = fixed ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed) : std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
#endif
}  // namespace

// The browser build's texts are those of the standard library the desktop build uses (the
// expected texts are what libstdc++ writes), in the shortest and in the fixed form.
TEST(FloatChars, WritesWhatTheStandardLibraryWrites) {
  struct D {
    double v;
    const char* shortest;
    const char* fixed;
  } doubles[] = {{0.0, "0", "0"},         {-0.0, "-0", "-0"},     {1.0, "1", "1"},
                 {0.1, "0.1", "0.1"},     {0.3, "0.3", "0.3"},    {1e21, "1e+21", "1000000000000000000000"},
                 {1e16, "1e+16", "10000000000000000"},            {100.0, "100", "100"},
                 {123456789012345680.0, "123456789012345680", "123456789012345680"},
                 {1e-7, "1e-07", "0.0000001"},                    {5e-324, "5e-324", nullptr},
                 {1.7976931348623157e308, "1.7976931348623157e+308", nullptr},
                 {-2.5, "-2.5", "-2.5"},  {1234.5678, "1234.5678", "1234.5678"}, {0.000123, "0.000123", "0.000123"}};
  for (const auto& c : doubles) {
    EXPECT_EQ(Text(c.v), c.shortest) << c.v;
    // A null entry marks a fixed text too long to list, such as the 309 digits of the largest
    // double. Such values are still compared with Std below.
    if (c.fixed) {
      EXPECT_EQ(Text(c.v, true), c.fixed) << c.v;
    }
#ifndef __EMSCRIPTEN__  // the browser's library has nothing to compare with
    EXPECT_EQ(Text(c.v, true), Std(c.v, true)) << c.v;
#endif
  }
  struct F {
    float v;
    const char* shortest;
    const char* fixed;
  } floats[] = {{0.1f, "0.1", "0.1"},        {28.0f, "28", "28"},    {112.06f, "112.06", "112.06"},
                {1e10f, "1e+10", "10000000000"}, {120.5f, "120.5", "120.5"}, {0.01f, "0.01", "0.01"},
                {16777216.0f, "16777216", "16777216"},
                {3.4028235e38f, "3.4028235e+38", "340282346638528859811704183484516925440"},
                {1e-45f, "1e-45", "0.000000000000000000000000000000000000000000001"}};
  for (const auto& c : floats) {
    EXPECT_EQ(Text(c.v), c.shortest) << c.v;
    // Large fixed values must show the exact integer, not the shortest digits padded with zeros:
    // 3.4028235e38f ends in ...516925440 rather than in a run of zeros.
    EXPECT_EQ(Text(c.v, true), c.fixed) << c.v;
  }
  EXPECT_EQ(Text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(Text(-std::numeric_limits<float>::infinity()), "-inf");
  EXPECT_EQ(Text(std::nan("")), "nan");
}

// Random values: the text reads back exactly and is never longer than the standard's shortest.
TEST(FloatChars, ShortestTextsReadBack) {
  // The fixed seed gives the same raw sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Raw bits can also spell infinities and NaN. A NaN never equals itself, so the read-back
    // check would fail on it.
    if (!std::isfinite(d)) continue;
    // The quotient lies from 0 to just under 100 and the power of two from -30 to 29, which keeps
    // the result well inside float range. For example, 12500000 gives 12.5, and an exponent of 3
    // makes it 100.
    float f = static_cast<float>(std::ldexp(static_cast<double>(rng() % 100000000) / 1e6, static_cast<int>(rng() % 60) - 30));
    for (const std::string& t : {Text(d)}) {
      double back = 0;
      ASSERT_EQ(p::FromChars(t.data(), t.data() + t.size(), back).ec, std::errc{}) << t;
      ASSERT_EQ(back, d) << t;
#ifndef __EMSCRIPTEN__
      // Only the length is bounded, since two different texts of equal length can both read back
      // to the same value.
      ASSERT_LE(t.size(), Std(d).size()) << t << " vs " << Std(d);
#endif
    }
    std::string t = Text(f);
    float back = 0;
    ASSERT_EQ(p::FromChars(t.data(), t.data() + t.size(), back).ec, std::errc{}) << t;
    ASSERT_EQ(back, f) << t;
#ifndef __EMSCRIPTEN__
    ASSERT_LE(t.size(), Std(f).size()) << t << " vs " << Std(f);
#endif
  }
}

TEST(FloatChars, ReadsLikeTheStandardLibrary) {
  struct Case {
    const char* text;
    std::errc ec;
    // Compared on success only. An incomplete exponent is not taken, so "1e+" uses 1 character,
    // and "0x10" stops after its leading 0.
    size_t used;  // characters taken
    double value;
  } cases[] = {
      {"12.5", {}, 4, 12.5},          {"-0.25x", {}, 5, -0.25},           {"1e3", {}, 3, 1000},
      {"1e", {}, 1, 1},               {"1e+", {}, 1, 1},                  {".5", {}, 2, 0.5},
      {"5.", {}, 2, 5},               {"inf", {}, 3, INFINITY},           {"-Infinity", {}, 9, -INFINITY},
      {"+1", std::errc::invalid_argument, 0, 0}, {" 1", std::errc::invalid_argument, 0, 0},
      {"", std::errc::invalid_argument, 0, 0},   {".", std::errc::invalid_argument, 0, 0},
      {"-", std::errc::invalid_argument, 0, 0},  {"0x10", {}, 1, 0},
      {"1e999", std::errc::result_out_of_range, 5, 0},
  };
  for (const auto& c : cases) {
    const char* end = c.text + std::strlen(c.text);
    // No case expects -7, so finding it afterwards proves that a failed read left the output
    // alone.
    double mine = -7;
    [[maybe_unused]] double theirs = -7;
    auto a = p::FromChars(c.text, end, mine);
    EXPECT_EQ(a.ec, c.ec) << c.text;
#ifndef __EMSCRIPTEN__
    auto b = std::from_chars(c.text, end, theirs);
    EXPECT_EQ(a.ec, b.ec) << c.text;
    if (c.ec == std::errc{}) {
      EXPECT_EQ(a.ptr, b.ptr) << c.text;
    }
#endif
    if (c.ec == std::errc{}) {
      EXPECT_EQ(static_cast<size_t>(a.ptr - c.text), c.used) << c.text;
      EXPECT_EQ(mine, c.value) << c.text;
    } else if (c.ec == std::errc::invalid_argument) {
      EXPECT_EQ(a.ptr, c.text) << c.text;
      EXPECT_EQ(mine, -7) << "untouched on error: " << c.text;
    } else {
      EXPECT_EQ(mine, -7) << "untouched when out of range";
    }
  }
  float f = 0;
  const char* big = "1e39";
  // The range is that of the target type: 1e39 fits a double but exceeds the largest float, about
  // 3.4e38.
  EXPECT_EQ(p::FromChars(big, big + 4, f).ec, std::errc::result_out_of_range);
  // Reads stop at `last`, never past it.
  const char* s = "1234";
  double d = 0;
  EXPECT_EQ(p::FromChars(s, s + 2, d).ptr, s + 2);
  EXPECT_EQ(d, 12);
}

TEST(FloatChars, TooSmallABufferIsRefused) {
  char buf[3];
  auto r = p::ToChars(buf, buf + sizeof buf, 1234.5);
  // 1234.5 needs six characters and the buffer holds three. On failure the returned pointer is the
  // end of the buffer, so it must not be taken as the end of a valid text.
  EXPECT_EQ(r.ec, std::errc::value_too_large);
  EXPECT_EQ(r.ptr, buf + sizeof buf);
}
