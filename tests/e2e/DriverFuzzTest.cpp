// The driver against hostile and random input: every line gets one answer and the game lives on,
// with no sanitizer report (a report ends the sanitized game, which the test sees).
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "e2e/support/DriverProcess.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::TempDir;
using namespace std::chrono_literals;

namespace {

// Nested(2) gives "[[1]]". The nesting is built as text, so the test need not hold a JSON value of
// that depth. A negative depth would wrap to a huge size in the cast.
std::string Nested(int depth, const std::string& inner = "1") {
  return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

// Waits for the main scene so that the board's commands are in play.
void UpToTheBoard(DriverProcess& game) {
  // At most 120 rounds of 10 frames, so 1200 frames or 20 s of the virtual clock, which moves here
  // only through the frames command.
  for (int i = 0; i < 120; ++i) {
    if (game.Command({{"cmd", "board"}})["ok"] == true) return;
    game.Command({{"cmd", "frames"}, {"n", 10}});
  }
  // This records a failure but does not stop the calling test, which goes on to send its lines.
  ADD_FAILURE() << "no main scene";
}

TEST(DriverHostile, EachHostileLineIsAnsweredAndTheGameLivesOn) {
  TempDir dir;
  DriverProcess game(dir / "data");
  UpToTheBoard(game);
  const std::string deep = Nested(80000);
  const std::vector<std::string> lines = {
      "1e400",
      "-1e400",
      R"({"cmd":"frames","n":1e400})",
      R"({"cmd":"wait","seconds":1.8e308})",
      R"({"cmd":"frames","n":18446744073709551616})",
      R"({"cmd":"frames","id":)" + deep + "}",
      R"({"cmd":"click","at":)" + deep + "}",
      R"({"cmd":"frames","id":{"a":)" + Nested(70, "{}") + "}}",
      deep,
      R"({"cmd":"click","at":[1e300,1e300]})",
      R"({"cmd":"click","at":[-3.4e38,5e-324]})",
      R"({"cmd":"drag","from":[1e300,0],"to":[0,0]})",
      R"({"cmd":"spawn","num":8,"pos":[1e300,0]})",
      R"({"cmd":"spawn","num":8,"pos":[0,1630]})",
      R"({"cmd":"spawn","num":1e300,"pos":[0,0]})",
      R"({"cmd":"screenshot","file":"shot\u0000.png"})",
      "{\"cmd\":\"find\",\"path\":\"\xff\xfe\"}",
      "{\"cmd\":\"fi\xc3\x28nd\"}",
      "{\"cmd\":\"log\",\"since\":-1e19,\"max\":1e19}",
      R"({"cmd":"set_pref","key":"GravityNum","type":"int","value":1e10})",
      R"({"cmd":"set_pref","key":"x","type":"float","value":1e300})",
      R"({"cmd":"board_event","name":"RefreshMoney","value":1e308})",
      "\"\\ud800\"",
  };
  for (const auto& line : lines) {
    // The trace is cut to 80 characters because a line holding `deep` runs to more than 160,000.
    SCOPED_TRACE(line.substr(0, 80));
    json a = game.CommandLine(line, 20s);
    // Checked before the member is read: operator[] on a missing key would insert a null.
    ASSERT_TRUE(a.contains("ok")) << a;
    EXPECT_EQ(a["ok"], false) << a.dump().substr(0, 300);
    ASSERT_TRUE(game.running()) << game.Stderr().substr(0, 2000);
  }
  // The other side of the depth rule: 60 levels must pass, while the 70 arrays in the list above
  // are refused. dump() writes no spaces, so the echoed id can be compared with the text itself.
  json a = game.Command({{"cmd", "frames"}, {"n", 2}, {"id", json::parse(Nested(60))}});
  EXPECT_EQ(a["ok"], true) << a;
  EXPECT_EQ(a["id"].dump(), Nested(60)) << "a sane depth is echoed whole";
}

// Mutated copies of real commands, numbers at and past the double range, deep nesting and bytes
// that are not UTF-8, for a fixed wall-clock budget from a fixed seed.
TEST(DriverFuzz, SeededRandomLinesEachGetOneAnswer) {
  TempDir dir;
  DriverProcess game(dir / "data");
  UpToTheBoard(game);
  // The seed fixes the order of the draws, but the time budget decides how many lines are sent, so
  // two runs may end at different lines.
  std::mt19937 rng(20261224);
  // Needs a list with at least one entry, since size() - 1 would wrap on an empty one.
  auto pick = [&](const auto& v) { return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)]; };
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  // Commands that move no clock and write nowhere but the data directory, so any mutation of them
  // stays quick and harmless.
  const std::vector<std::string> seeds = {
      R"({"cmd":"find","path":"Canvas/Scene_Main"})",
      R"({"cmd":"dump","path":"DownBoder"})",
      R"({"cmd":"click","at":[540,960],"id":7})",
      R"({"cmd":"click","path":"Btn_universal"})",
      R"({"cmd":"board"})",
      R"({"cmd":"spawn","num":8,"pos":[0,-400],"type":"nomal"})",
      R"({"cmd":"board_event","name":"RetryEvent"})",
      R"({"cmd":"board_event","name":"isWipes","flag":true})",
      R"({"cmd":"prefs"})",
      R"({"cmd":"set_pref","key":"fuzz","type":"string","value":"v"})",
      R"({"cmd":"log","since":0,"max":5})",
      R"({"cmd":"type","path":"Nothing","text":"abc"})",
      R"({"cmd":"nosuch","id":[1,{"a":null}]})",
  };
  // Kept as text because NaN, 0x10 and 01 are not JSON numbers and others fit no built-in type.
  // Several neighbours straddle a limit: 9223372036854775807 is the largest signed 64-bit value
  // and the next entry is one more.
  const std::vector<std::string> numbers = {"1.7976931348623157e308", "1.7976931348623159e308", "1e309", "-1e309",
                                            "4.9e-324", "2.5e-324", "1e-400", "-0", "9223372036854775807",
                                            "9223372036854775808", "18446744073709551615", "18446744073709551616",
                                            "340282366920938463463374607431768211456", "2147483648", "-2147483649",
                                            "1e10", "NaN", "Infinity", "0x10", "01"};
  const std::vector<std::string> junk = {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\\u0000", "\\ud800",
                                         "\"", "\\", "{", "}", "[", "]", ",", ":", "\t", "\x01", "\x7f"};
  auto mutate = [&](std::string s) {
    int edits = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, which lets an insert append; the cases that index a
      // character have to guard against it.
      size_t at = std::uniform_int_distribution<size_t>(0, s.size())(rng);
      switch (std::uniform_int_distribution<int>(0, 6)(rng)) {
        case 0: s.insert(at, pick(junk)); break;
        case 1: s.insert(at, pick(numbers)); break;
        case 2:
          // The position is pulled back to the last character, and erase stops at the end of the
          // string if fewer characters remain than asked for.
          if (!s.empty()) s.erase(std::min(at, s.size() - 1), std::uniform_int_distribution<size_t>(1, 4)(rng));
          break;
        case 3:
          if (at < s.size()) s[at] = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng));
          break;
        case 4: {
          // A number of the command swapped for one at or past the double range.
          size_t digit = s.find_first_of("0123456789", at);
          if (digit != std::string::npos) {
            // With `at` before the 4 in [0,-400], the run 400 is replaced and its minus sign
            // stays, so picking -0 gives [0,--0].
            size_t end = s.find_first_not_of("0123456789.e-", digit);
            s.replace(digit, (end == std::string::npos ? s.size() : end) - digit, pick(numbers));
          }
          break;
        }
        case 5: {
          // Half of the depths lie between 60 and 70, around the point where the driver starts to
          // refuse; the rest are far beyond it.
          int depth = chance(50) ? std::uniform_int_distribution<int>(60, 70)(rng)
                                 : std::uniform_int_distribution<int>(1000, 100000)(rng);
          s.insert(at, Nested(depth, pick(numbers)));
          break;
        }
        // Position 0 leaves an empty string, which the later edits must accept and the sending
        // loop skips.
        case 6: s = s.substr(0, at); break;
      }
    }
    return s;
  };

  const auto budget = 3s;
  const auto start = std::chrono::steady_clock::now();
  int sent = 0, refused = 0;
  // The budget is checked between lines, so a slow answer may overrun it.
  while (std::chrono::steady_clock::now() - start < budget) {
    std::string line = chance(85) ? mutate(pick(seeds)) : pick(seeds);
    // A line break inside a mutated line would make two lines of it, and the answers would no
    // longer pair up with the lines sent.
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    // Blank lines and comments are skipped by the driver without an answer.
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    ASSERT_TRUE(game.SendLine(line)) << "the game is gone after " << sent << " lines:\n" << game.Stderr().substr(0, 3000);
    auto answer = game.ReadLine(20s);
    ASSERT_TRUE(answer) << "no answer to line " << sent << ": " << line.substr(0, 200) << "\n" << game.Stderr().substr(0, 3000);
    // Parsing without exceptions gives a discarded value for bad text, which then fails the
    // is_object check with the answer shown.
    json a = json::parse(*answer, nullptr, false);
    ASSERT_TRUE(a.is_object() && a.contains("ok")) << *answer;
    refused += a["ok"] == false;
    ++sent;
  }
  std::printf("driver fuzz: %d lines in %lld s, %d refused\n", sent, static_cast<long long>(budget.count()), refused);
  // These bounds keep the test from passing when hardly a line was sent or no mutation was
  // refused.
  EXPECT_GT(sent, 50);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(game.Command({{"cmd", "frames"}, {"n", 1}})["ok"], true) << "alive at the end";
  game.Command({{"cmd", "quit"}});
  EXPECT_EQ(game.WaitExit(), 0) << game.Stderr().substr(0, 3000);
}

}  // namespace
