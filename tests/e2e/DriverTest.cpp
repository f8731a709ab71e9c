// The headless driver on the real game, through a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "e2e/support/DriverProcess.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::TempDir;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

// Keeps the order of the array. A missing name throws from at() and fails the test instead of
// adding an empty entry.
std::vector<std::string> Names(const json& objects) {
  std::vector<std::string> out;
  for (const auto& o : objects) out.push_back(o.at("name").get<std::string>());
  return out;
}

// Returns the first component of that type, or null. The pointer leads into `object`, so callers
// must keep that JSON value alive and unchanged while they use it.
const json* ComponentOf(const json& object, const std::string& type) {
  for (const auto& c : object.at("components"))
    if (c.at("type") == type) return &c;
  return nullptr;
}

}  // namespace

TEST(DriverE2e, FramesAndWaitMoveTheVirtualClockOnly) {
  TempDir dir;
  DriverProcess game(dir / "data");
  json a = game.Command({{"cmd", "frames"}, {"n", 120}});
  ASSERT_EQ(a["ok"], true) << a;
  EXPECT_EQ(a["frame"], 120);
  // 120 frames make 2 s, so one frame moves the virtual clock by 1/60 s.
  EXPECT_NEAR(a["time"].get<double>(), 2.0, 1e-6);

  // Reading the scene does not move the clock.
  game.Command({{"cmd", "dump"}});
  // Asking for zero frames reads the frame count without moving it.
  a = game.Command({{"cmd", "frames"}, {"n", 0}});
  EXPECT_EQ(a["frame"], 120) << a;

  a = game.Command({{"cmd", "wait"}, {"seconds", 60}});
  ASSERT_EQ(a["ok"], true) << a;
  // 60 s at 60 frames a second add 3600 to the 120 already run, and the clock goes from 2 to 62 s.
  EXPECT_EQ(a["frame"], 120 + 3600);
  EXPECT_NEAR(a["time"].get<double>(), 62.0, 1e-6);

  a = game.Command({{"cmd", "wait"}, {"seconds", 0.5}});
  EXPECT_EQ(a["frame"], 120 + 3600 + 30) << a;
}

TEST(DriverE2e, FindAndDumpDescribeTheStartScene) {
  TempDir dir;
  DriverProcess game(dir / "data");
  game.Command({{"cmd", "frames"}, {"n", 1}});

  json a = game.Command({{"cmd", "find"}, {"path", "Canvas"}});
  ASSERT_EQ(a["ok"], true) << a;
  // A reference into `a`, so it must not be used once the next command's answer is assigned to
  // `a`.
  const json& canvas = a["object"];
  EXPECT_EQ(canvas["name"], "Canvas");
  EXPECT_EQ(canvas["active"], true);
  EXPECT_EQ(canvas["tag"], "Untagged");
  // The position is the middle of the 1080 by 1920 size checked next.
  EXPECT_EQ(canvas["position"], json::array({540.0, 960.0}));
  EXPECT_EQ(canvas["size"], json::array({1080.0, 1920.0}));
  EXPECT_NE(ComponentOf(canvas, "RectTransform"), nullptr) << canvas;

  a = game.Command({{"cmd", "find"}, {"path", "GameServices"}});
  ASSERT_EQ(a["ok"], true) << a;
  const json* config = ComponentOf(a["object"], "Config");
  ASSERT_NE(config, nullptr) << a;
  EXPECT_EQ((*config)["enabled"], true);
  EXPECT_TRUE(config->contains("isVIbrate")) << *config;  // the component's own state

  a = game.Command({{"cmd", "dump"}});
  ASSERT_EQ(a["ok"], true) << a;
  // Order and further root objects do not matter here; the four names just have to be present.
  EXPECT_THAT(Names(a["roots"]), ::testing::IsSupersetOf({"Canvas", "Main Camera", "GameServices", "Main"}));
  for (const auto& root : a["roots"]) {
    EXPECT_TRUE(root["children"].is_array()) << root;
    EXPECT_EQ(root["path"], root["name"]);
  }

  a = game.Command({{"cmd", "dump"}, {"path", "Main"}});
  ASSERT_EQ(a["ok"], true) << a;
  EXPECT_NE(ComponentOf(a["object"], "Main"), nullptr) << a;
}

TEST(DriverE2e, BadCommandsAreAnsweredAndTheDriverGoesOn) {
  TempDir dir;
  DriverProcess game(dir / "data");
  struct Case {
    const char* line;
    const char* error;
  };
  // Each error is a part of the expected message, so the rest of its wording may change without
  // touching the table.
  const Case cases[] = {
      {"this is not json", "invalid JSON"},
      {"{\"cmd\":\"frames\",\"n\":1", "invalid JSON"},
      {"[1,2]", "a command is a JSON object"},
      {"{\"n\":1}", "missing 'cmd'"},
      {"{\"cmd\":\"warp\"}", "unknown command 'warp'"},
      {"{\"cmd\":\"find\",\"path\":\"Canvas/Nowhere\"}", "no object at path 'Canvas/Nowhere'"},
      {"{\"cmd\":\"dump\",\"path\":\"Nowhere\"}", "no object at path 'Nowhere'"},
      {"{\"cmd\":\"find\"}", "missing 'path'"},
      {"{\"cmd\":\"frames\",\"n\":-1}", "'n' must be a whole number"},
      {"{\"cmd\":\"frames\",\"n\":1.5}", "'n' must be a whole number"},
      {"{\"cmd\":\"wait\",\"seconds\":\"soon\"}", "'seconds' must be a number"},
      {"{\"cmd\":\"wait\",\"secs\":1}", "unknown member 'secs'"},
      {"{\"cmd\":\"set_pref\",\"key\":\"k\",\"type\":\"bool\",\"value\":true}", "'type' must be"},
      {"{\"cmd\":\"set_pref\",\"key\":\"k\",\"type\":\"int\",\"value\":\"7\"}", "'value' must be a whole number"},
      {"{\"cmd\":\"pause\"}", "missing 'flag'"},
      {"{\"cmd\":\"log\",\"since\":-3}", "'since' must be a whole number"},
  };
  for (const auto& c : cases) {
    // Sent as raw text, because the first two cases cannot be built as JSON values.
    json a = game.CommandLine(c.line);
    EXPECT_EQ(a["ok"], false) << c.line << " -> " << a;
    // value() falls back to an empty string, so an answer without an error message fails the match
    // instead of throwing.
    EXPECT_THAT(a.value("error", ""), HasSubstr(c.error)) << c.line;
  }
  json missing = game.Command({{"cmd", "find"}, {"path", "Nowhere"}});
  EXPECT_EQ(missing["ok"], false);
  // contains() has to come first: reading a missing member with operator[] would insert a null and
  // make the second check pass by itself.
  EXPECT_TRUE(missing.contains("object") && missing["object"].is_null()) << missing;

  // None of it moved the clock or stopped the driver.
  json a = game.Command({{"cmd", "frames"}, {"n", 1}, {"id", "after"}});
  EXPECT_EQ(a["ok"], true) << a;
  // The count is 1 because the frames and wait commands in the table were refused before running a
  // frame.
  EXPECT_EQ(a["frame"], 1);
  EXPECT_EQ(a["id"], "after");
}

TEST(DriverE2e, PrefsSurviveARestart) {
  TempDir dir;
  {
    // The inner block ends the first process before the second one opens the same data directory.
    DriverProcess game(dir / "data");
    json a = game.Command({{"cmd", "set_pref"}, {"key", "GravityNum"}, {"type", "int"}, {"value", 3}});
    // The whole answer is compared, so an additional member would fail the test too.
    EXPECT_EQ(a, json({{"ok", true}, {"key", "GravityNum"}, {"type", "int"}, {"value", 3}}));
    // 12.5 has an exact binary form, so it can be compared for equality after being stored as a
    // float.
    a = game.Command({{"cmd", "set_pref"}, {"key", "key_current_money"}, {"type", "float"}, {"value", 12.5}});
    EXPECT_EQ(a["value"], 12.5) << a;
    // A key made of digits and a value with a space and non-ASCII text must come back unchanged.
    a = game.Command({{"cmd", "set_pref"}, {"key", "86"}, {"type", "string"}, {"value", "红包 ok"}});
    EXPECT_EQ(a["value"], "红包 ok") << a;
    EXPECT_EQ(game.Command({{"cmd", "quit"}})["ok"], true);
    EXPECT_EQ(game.WaitExit(), 0);
  }
  DriverProcess game(dir / "data");
  json a = game.Command({{"cmd", "prefs"}});
  ASSERT_EQ(a["ok"], true) << a;
  const json& p = a["prefs"];
  EXPECT_EQ(p["GravityNum"], json({{"type", "int"}, {"value", 3}})) << p;
  EXPECT_EQ(p["key_current_money"], json({{"type", "float"}, {"value", 12.5}})) << p;
  EXPECT_EQ(p["86"], json({{"type", "string"}, {"value", "红包 ok"}})) << p;
}

TEST(DriverE2e, LogSinceGivesTheNewLinesNumbered) {
  TempDir dir;
  DriverProcess game(dir / "data", {"--seed", "42"});
  json a = game.Command({{"cmd", "log"}, {"since", 0}});
  ASSERT_EQ(a["ok"], true) << a;
  ASSERT_FALSE(a["lines"].empty()) << a;
  EXPECT_EQ(a["lines"][0]["text"], "random seed 42");
  // The number of the newest line. Passing it as `since` leaves that line out, so the two pause
  // commands below give exactly last + 1 and last + 2.
  uint64_t last = a["last"].get<uint64_t>();

  game.Command({{"cmd", "pause"}, {"flag", true}});
  game.Command({{"cmd", "pause"}, {"flag", false}});
  a = game.Command({{"cmd", "log"}, {"since", last}});
  ASSERT_EQ(a["ok"], true) << a;
  ASSERT_EQ(a["lines"].size(), 2u) << a;
  EXPECT_EQ(a["lines"][0], json({{"seq", last + 1}, {"type", "log"}, {"text", "进入后台"}}));
  EXPECT_EQ(a["lines"][1], json({{"seq", last + 2}, {"type", "log"}, {"text", "进入前台"}}));
  EXPECT_EQ(a["last"], last + 2);

  // With `since` at the newest number there is nothing left to give, and the answer is an empty
  // list, not an error.
  a = game.Command({{"cmd", "log"}, {"since", last + 2}});
  EXPECT_TRUE(a["lines"].empty()) << a;
}

TEST(DriverE2e, QuitAnswersThenEndsTheProgram) {
  TempDir dir;
  DriverProcess game(dir / "data");
  game.Command({{"cmd", "frames"}, {"n", 10}});
  json a = game.Command({{"cmd", "quit"}});
  EXPECT_EQ(a["ok"], true) << a;
  EXPECT_EQ(a["quit"], true);
  EXPECT_EQ(a["frame"], 10);
  // The input stays open: the quit, not the end of input, ends the program, and nothing after it runs.
  game.SendLine(R"({"cmd":"frames","n":1})");
  EXPECT_EQ(game.WaitExit(), 0) << game.Stderr();
  // The frames line sent after the quit must get no answer.
  EXPECT_FALSE(game.ReadLine(1s).has_value());
}

TEST(DriverE2e, EndOfInputEndsTheProgramCleanly) {
  TempDir dir;
  DriverProcess game(dir / "data");
  EXPECT_EQ(game.Command({{"cmd", "frames"}, {"n", 5}})["ok"], true);
  game.CloseInput();
  EXPECT_EQ(game.WaitExit(), 0) << game.Stderr();
}

TEST(DriverE2e, TerminateWhileWaitingForInputEndsTheProgramCleanly) {
  TempDir dir;
  DriverProcess game(dir / "data");
  // Reading this answer first makes sure the game is up and has finished its command before the
  // signal is sent.
  EXPECT_EQ(game.Command({{"cmd", "frames"}, {"n", 5}})["ok"], true);
  game.Signal(SIGTERM);
  EXPECT_EQ(game.WaitExit(), 0) << game.Stderr();
}

TEST(DriverE2e, ScriptRunsItsCommandsAndPrintsTheAnswers) {
  TempDir dir;
  // The temporary stream is closed at the end of the statement, so the script is fully on disk
  // before the game starts.
  std::ofstream(dir / "run.txt") << "# warm up\n"
                                    "{\"cmd\":\"frames\",\"n\":60}\n"
                                    "\n"
                                    "{\"cmd\":\"bogus\"}\n"
                                    "{\"cmd\":\"wait\",\"seconds\":1}\n";
  auto r = qf::test::RunQuillfern({"--headless", "--script", (dir / "run.txt").string(), "--data-dir",
                                   (dir / "data").string(), "--settings", qf::test::RepoSettings().string()});
  ASSERT_FALSE(r.timedOut);
  // The exit code is 0 although one of the script's commands fails; the failure shows in its
  // answer and in the summary on standard error.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::istringstream out(r.out);
  std::vector<json> answers;
  for (std::string line; std::getline(out, line);) answers.push_back(json::parse(line));
  // Five script lines give three answers, because the comment and the blank line get none.
  ASSERT_EQ(answers.size(), 3u) << r.out;
  EXPECT_EQ(answers[0]["frame"], 60);
  EXPECT_EQ(answers[1]["ok"], false);
  // 60 frames and then 1 s of waiting make 120, so the refused command in between neither moved
  // the clock nor ended the script.
  EXPECT_EQ(answers[2]["frame"], 120);
  EXPECT_THAT(r.err, HasSubstr("3 commands, 1 failed"));
}

TEST(DriverE2e, HeadlessFramesRunsAndExitsZero) {
  TempDir dir;
  auto r = qf::test::RunQuillfern({"--headless", "--frames", "120", "--data-dir", (dir / "data").string(),
                                   "--settings", qf::test::RepoSettings().string()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");  // standard output carries driver answers only
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "prefs.sqlite3"));
}

TEST(DriverE2e, StartFailuresExitNonZeroWithTheReason) {
  TempDir dir;
  std::ofstream(dir / "bad.conf") << "server_base_url = http://127.0.0.1:1\nno_such_setting = 1\n";
  std::ofstream(dir / "plain-file") << "x";
  std::string settings = qf::test::RepoSettings().string();
  std::string data = (dir / "data").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // Code 2 goes with arguments that do not fit together, a replay with a seed or headless mode
  // without --frames. Code 1 goes with a file or directory that cannot be used, such as a data
  // directory placed below a regular file.
  const Case cases[] = {
      {{"--headless", "--frames", "1", "--data-dir", data, "--settings", (dir / "bad.conf").string()}, 1,
       (dir / "bad.conf").string()},
      {{"--headless", "--frames", "1", "--data-dir", (dir / "plain-file" / "data").string(), "--settings", settings},
       1, (dir / "plain-file").string()},
      {{"--replay", (dir / "game.rec").string(), "--seed", "1", "--data-dir", data, "--settings", settings}, 2,
       "--replay takes its seed"},
      {{"--replay", (dir / "none.rec").string(), "--data-dir", (dir / "replay").string(), "--settings", settings}, 1,
       "cannot be read"},
      {{"--headless", "--data-dir", data, "--settings", settings}, 2, "--frames"},
  };
  for (const auto& c : cases) {
    auto r = qf::test::RunQuillfern(c.args);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.code) << c.args.front() << " ... " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
  }
}

TEST(DriverE2e, StatsGiveTheFrameTimesAndTheRenderer) {
  TempDir dir;
  DriverProcess game(dir / "data");
  // 700 is more than the 600 frames the time statistics cover, so the total and the window can be
  // told apart below.
  ASSERT_EQ(game.Command({{"cmd", "frames"}, {"n", 700}})["ok"], true);
  json a = game.Command({{"cmd", "stats"}});
  ASSERT_EQ(a["ok"], true) << a;
  EXPECT_EQ(a["frames"], 700);
  EXPECT_EQ(a["frame"]["count"], 600) << "the last 600 frames";
  // Real times depend on the machine, so the test checks their order and not their values.
  double p50 = a["frame"]["p50_ms"], p99 = a["frame"]["p99_ms"], max = a["frame"]["max_ms"];
  EXPECT_GT(p50, 0);
  EXPECT_LE(p50, p99);
  EXPECT_LE(p99, max);
  EXPECT_FALSE(a.contains("fps")) << "no rate on the virtual clock";
  EXPECT_EQ(a["frames_drawn"], 0) << "headless frames are drawn only for screenshots";
  // The screenshot draws the one frame that raises frames_drawn from 0 to 1.
  game.Command({{"cmd", "screenshot"}, {"file", (dir / "shot.png").string()}});
  a = game.Command({{"cmd", "stats"}});
  EXPECT_EQ(a["frames_drawn"], 1);
  EXPECT_EQ(a["renderer"], "software");
  EXPECT_EQ(a["drawn_at"], a["size"]);
  EXPECT_EQ(game.Command({{"cmd", "stats"}, {"extra", 1}})["ok"], false);
}

TEST(DriverE2e, AFirstLaunchDrawsNoSpritesOfItsOwn) {
  // The build drew the generated sprites beside the program: a fresh data directory gets none, even
  // with dialogs open.
  TempDir dir;
  {
    DriverProcess game(dir / "data");
    json a;
    // At most 600 frames, or 10 s of the virtual clock, for the waiting ball to appear.
    for (int i = 0; i < 60; ++i) {
      a = game.Command({{"cmd", "board"}});
      if (a.value("ok", false) && a.contains("waiting") && !a["waiting"].is_null()) break;
      game.Command({{"cmd", "frames"}, {"n", 10}});
    }
    // If the loop ran out, the member is either null or missing, and reading a missing one gives
    // null, so both cases fail here.
    ASSERT_FALSE(a["waiting"].is_null()) << "the main scene came up with its waiting ball";
    // Dialogs the build's bot game never opens: their art was made by the build too.
    for (const char* dialog : {"Panel_Restart", "Panel_Withdraw"}) {
      game.Ok({{"cmd", "dialog"}, {"show", dialog}});
      game.Command({{"cmd", "frames"}, {"n", 30}});
    }
    // The game is ended and its process object destroyed before the directory is examined, so a
    // late write would be seen as well.
    game.Command({{"cmd", "quit"}});
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "sprites"));
}
