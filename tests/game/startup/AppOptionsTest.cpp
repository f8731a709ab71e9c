/*
 * Covers the reading of a command line and the runtime set-up that is built from it. The
 * AppOptions tests pass argument lists through Parse and look at the run flag, exit code, message
 * and options that come back. The PrepareRuntimeTest tests fill an AppOptions by hand and call
 * PrepareRuntime, which changes state shared by the process: the platform data directory, the open
 * Prefs store and the loaded BuildSettings. That state outlives the call, so the fixture closes
 * the store after each test, and the failure test sets up a good state first to see that a refused
 * call leaves it alone.
 */
#include "game/startup/AppOptions.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/platform/Platform.h"
#include "engine/store/Prefs.h"
#include "game/settings/BuildSettings.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Puts a program name in front, because ParseAppOptions takes its arguments as main gets them,
// with element 0 not an option. The pointers in argv borrow from the strings in args, so args must
// not change once they are collected. No null pointer ends the array; the count alone marks its
// end.
AppOptionsResult Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "quillfern");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return ParseAppOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(AppOptions, ParsesEveryOption) {
  qf::test::TempDir tmp;
  // The script has to exist before parsing, since an unreadable script file is refused by the
  // parser itself.
  std::ofstream(tmp / "cmds.jsonl") << "{\"cmd\":\"frames\",\"n\":1}\n";
  // Mixes the two spellings, a value after a space and a value after '=', so that both are read in
  // one line.
  auto r = Parse({"--settings", "/etc/q.conf", "--data-dir=" + (tmp / "d").string(), "--headless", "--frames", "120",
                  "--script", (tmp / "cmds.jsonl").string(), "--autoplay", "30.5", "--screenshot", "out.png",
                  "--seed", "18446744073709551615", "--window", "540x960", "--log-level", "debug"});
  ASSERT_TRUE(r.run) << r.message;
  const AppOptions& o = r.options;
  EXPECT_EQ(o.settingsFile, fs::path("/etc/q.conf"));
  EXPECT_TRUE(o.settingsGiven);
  EXPECT_EQ(o.dataDir, tmp / "d");
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.frames, 120);
  EXPECT_FALSE(o.drive);
  EXPECT_EQ(o.script, tmp / "cmds.jsonl");
  EXPECT_EQ(o.autoplaySeconds, 30.5);
  EXPECT_EQ(o.screenshot, fs::path("out.png"));
  // 18446744073709551615 is 2^64 - 1, so a seed read through a signed or narrower type would not
  // come out equal.
  EXPECT_EQ(o.seed, UINT64_MAX);
  EXPECT_EQ(o.windowWidth, 540);
  EXPECT_EQ(o.windowHeight, 960);
  EXPECT_EQ(o.logLevel, qf::LogLevel::Debug);

  // --drive needs a line of its own because it and --script exclude each other. The same line
  // shows what holds when an option is left out: the settings file comes from the source tree, and
  // frames and seed test false.
  auto d = Parse({"--headless", "--drive"});
  ASSERT_TRUE(d.run) << d.message;
  EXPECT_TRUE(d.options.drive);
  EXPECT_FALSE(d.options.settingsGiven);
  EXPECT_EQ(d.options.settingsFile, fs::path(QF_SOURCE_DIR) / "config" / "quillfern.conf");
  EXPECT_FALSE(d.options.frames);
  EXPECT_FALSE(d.options.seed);
}

TEST(AppOptions, ValuesBeginningWithADashAreWrittenInlineAndCheckOnlyParses) {
  auto r = Parse({"--headless", "--autoplay", "5", "--screenshot=--seed", "--frames", "-3"});
  EXPECT_FALSE(r.run);  // "-3" is a value, refused as a number, not taken for an option
  EXPECT_NE(r.message.find("whole number from 1, not '-3'"), std::string::npos) << r.message;

  // After '=' the rest is the value, whatever it looks like. The same --seed after a space is
  // refused as a forgotten value, as the table of bad command lines shows.
  auto inl = Parse({"--headless", "--autoplay", "5", "--screenshot=--seed"});
  ASSERT_TRUE(inl.run) << inl.message;
  EXPECT_EQ(inl.options.screenshot, fs::path("--seed"));

  // A good line under --check gives run false as an error does; only the exit code 0 and the empty
  // message tell the two apart.
  auto check = Parse({"--check", "--headless", "--autoplay", "5"});
  EXPECT_FALSE(check.run);
  EXPECT_EQ(check.exitCode, 0);
  EXPECT_TRUE(check.message.empty()) << check.message;
}

TEST(AppOptions, HelpListsEveryOption) {
  for (const char* h : {"--help", "-h"}) {
    // --bogus alone ends with exit code 2, so the 0 expected here shows that a help request wins
    // over an error after it.
    auto r = Parse({"--headless", h, "--bogus"});
    EXPECT_FALSE(r.run);
    EXPECT_EQ(r.exitCode, 0);
    for (const char* opt : {"--help", "--check", "--settings FILE", "--data-dir DIR", "--headless", "--frames N", "--drive",
                            "--script FILE", "--autoplay SECONDS", "--screenshot FILE", "--seed N", "--window WxH", "--log-level LEVEL"})
      EXPECT_NE(r.message.find(opt), std::string::npos) << opt;
  }
}

TEST(AppOptions, BadCommandLinesExitWithTwoAndSayWhy) {
  // The text in what is a fragment the message must contain, not the whole message. Some rows pair
  // a good start with a bad rest: 12x begins with a number and 540x960x2 with a size, and both
  // must be refused, not cut short.
  struct Case {
    std::vector<std::string> args;
    std::string what;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--frames"}, "--frames needs a value"},
      {{"--frames", "0"}, "whole number from 1"},
      {{"--frames", "12x"}, "not '12x'"},
      {{"--frames", "-3"}, "whole number from 1"},
      {{"--autoplay", "0"}, "above 0"},
      {{"--autoplay", "inf"}, "above 0"},
      {{"--seed", "-1"}, "--seed needs a whole number"},
      {{"--window", "540"}, "WIDTHxHEIGHT"},
      {{"--window", "0x960"}, "WIDTHxHEIGHT"},
      {{"--window", "540x960x2"}, "WIDTHxHEIGHT"},
      {{"--log-level", "loud"}, "error, warning, info or debug, not 'loud'"},
      {{"--headless=yes"}, "takes no value"},
      {{"--settings="}, "non-empty value"},
      {{"--seed", "1", "--seed", "2"}, "given twice"},
      {{"--drive", "--script", QF_SOURCE_DIR "/CMakeLists.txt"}, "exclude each other"},
      {{"--screenshot", "a.png"}, "--screenshot needs --headless"},
      {{"--script", "/no/such/script.jsonl"}, "cannot read the script file '/no/such/script.jsonl'"},
      // A forgotten value does not swallow the next option.
      {{"--headless", "--autoplay", "5", "--screenshot", "--seed", "5"}, "not the option '--seed'"},
      {{"--headless", "--autoplay", "5", "--data-dir", "-h"}, "written --data-dir=-h"},
      {{"--headless"}, "--headless needs something to run"},
      {{"--check", "--headless"}, "--headless needs something to run"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.args);
    EXPECT_FALSE(r.run) << c.what;
    EXPECT_EQ(r.exitCode, 2) << c.what;
    EXPECT_NE(r.message.find(c.what), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("--help"), std::string::npos) << r.message;
  }
}

// A player sees warnings and errors; a developer's driven or scripted run also the plain lines; the
// game's tagged debug lines only when asked.
TEST(AppOptions, TheConsoleLevelFollowsTheKindOfRun) {
  // An explicit --log-level wins in both directions: error makes an autoplay run quieter than its
  // Warning, debug makes a driven run louder than its Info. --headless by itself does not decide
  // the level, as the two autoplay rows without --log-level show.
  struct Case {
    std::vector<std::string> args;
    qf::LogLevel level;
  } cases[] = {
      {{}, qf::LogLevel::Warning},
      {{"--autoplay", "60"}, qf::LogLevel::Warning},
      {{"--headless", "--autoplay", "60"}, qf::LogLevel::Warning},
      {{"--headless", "--drive"}, qf::LogLevel::Info},
      {{"--headless", "--frames", "10"}, qf::LogLevel::Info},
      {{"--headless", "--autoplay", "60", "--log-level", "error"}, qf::LogLevel::Error},
      {{"--headless", "--drive", "--log-level", "debug"}, qf::LogLevel::Debug},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.args);
    ASSERT_TRUE(r.run) << r.message;
    EXPECT_EQ(DefaultLogLevel(r.options), c.level) << ::testing::PrintToString(c.args);
  }
}

// TearDown runs before the members are destroyed, so the store is closed while tmp_ still exists.
class PrepareRuntimeTest : public ::testing::Test {
 protected:
  void TearDown() override { qf::Prefs::Close(); }
  // Marks the settings file as given, as if --settings had been on the command line. Fields not
  // set here keep their defaults.
  AppOptions Options(const fs::path& settings, const fs::path& dataDir) {
    AppOptions o;
    o.settingsFile = settings;
    o.settingsGiven = true;
    o.dataDir = dataDir;
    return o;
  }
  qf::test::TempDir tmp_;
  const fs::path conf_ = fs::path(QF_SOURCE_DIR) / "config" / "quillfern.conf";
};

TEST_F(PrepareRuntimeTest, SetsUpSettingsDataDirAndStore) {
  // Neither data nor quillfern exists yet, so PrepareRuntime has to create both levels.
  auto dir = tmp_ / "data" / "quillfern";
  std::string err;
  ASSERT_TRUE(PrepareRuntime(Options(conf_, dir), &err)) << err;
  EXPECT_EQ(qf::platform::DataDir(), dir);
  EXPECT_TRUE(qf::Prefs::IsOpen());
  // Writes a value before looking for the file, so the check does not depend on the file appearing
  // as soon as the store is opened.
  qf::Prefs::SetInt("First", 1);
  EXPECT_TRUE(fs::exists(dir / "prefs.sqlite3"));
  EXPECT_EQ(BuildSettings::Str("server_base_url"), "http://127.0.0.1:8765");
}

TEST_F(PrepareRuntimeTest, ADataDirectoryReachedThroughALinkIsUsedWhereItIs) {
  auto real = tmp_ / "disk" / "quillfern";
  fs::create_directories(real);
  // Replaces the mode instead of adding to it, so group and others lose whatever access the
  // directory was created with.
  fs::permissions(real, fs::perms::owner_all, fs::perm_options::replace);
  // The link stands in the middle of the path: home points to disk, so home/quillfern leads to the
  // directory made above. The data directory is then expected under its resolved name, not under
  // the name it was given.
  fs::create_symlink(tmp_ / "disk", tmp_ / "home");
  std::string err;
  ASSERT_TRUE(PrepareRuntime(Options(conf_, tmp_ / "home" / "quillfern"), &err)) << err;
  EXPECT_EQ(qf::platform::DataDir(), fs::canonical(real));
  qf::Prefs::SetInt("First", 1);
  EXPECT_TRUE(fs::exists(real / "prefs.sqlite3"));
}

TEST_F(PrepareRuntimeTest, FailuresNameTheCulpritAndChangeNothing) {
  // A working set-up first; every failure below must leave it as it is.
  auto good = tmp_ / "good";
  std::string err;
  ASSERT_TRUE(PrepareRuntime(Options(conf_, good), &err)) << err;
  qf::Prefs::SetString("marker", "kept");

  // A regular file cannot hold a directory, so plainfile/sub can never be made.
  std::ofstream(tmp_ / "plainfile") << "x";
  // The first line is valid and names another server, the second is broken. If settings were
  // applied line by line, server_base_url would already have changed when the error is met; the
  // loop below checks that it has not. The ":2:" in the expected message is the number of the
  // broken line.
  std::ofstream(tmp_ / "broken.conf") << "server_base_url = http://other.example\nthis line is wrong\n";
  // Each fragment in what must appear in the one message: the path at fault and the reason.
  struct Case {
    fs::path settings, dataDir;
    std::vector<std::string> what;
  } cases[] = {
      {tmp_ / "absent.conf", tmp_ / "d1", {(tmp_ / "absent.conf").string(), "no such file"}},
      {tmp_ / "broken.conf", tmp_ / "d2", {(tmp_ / "broken.conf").string() + ":2:", "missing '='"}},
      {conf_, tmp_ / "plainfile" / "sub", {(tmp_ / "plainfile" / "sub").string(), "is not a directory"}},
  };
  for (const auto& c : cases) {
    std::string e;
    EXPECT_FALSE(PrepareRuntime(Options(c.settings, c.dataDir), &e));
    for (const auto& w : c.what) EXPECT_NE(e.find(w), std::string::npos) << e;
    EXPECT_EQ(qf::platform::DataDir(), good);
    EXPECT_EQ(qf::Prefs::GetString("marker"), "kept");
    EXPECT_EQ(BuildSettings::Str("server_base_url"), "http://127.0.0.1:8765");
  }
  // Bad settings are found before the data directory is made, so nothing is left on the disk.
  EXPECT_FALSE(fs::exists(tmp_ / "d1"));
  EXPECT_FALSE(fs::exists(tmp_ / "d2"));

  // A store that cannot be opened (its path is a directory) is reported with its path.
  fs::create_directories(tmp_ / "d3" / "prefs.sqlite3");
  std::string e;
  // Settings and directory are good here, so the failure comes at the opening of the new store.
  // The marker must still be readable, which means the earlier store has not been given up for one
  // that failed to open.
  EXPECT_FALSE(PrepareRuntime(Options(conf_, tmp_ / "d3"), &e));
  EXPECT_NE(e.find((tmp_ / "d3" / "prefs.sqlite3").string()), std::string::npos) << e;
  EXPECT_EQ(qf::Prefs::GetString("marker"), "kept");
}

TEST_F(PrepareRuntimeTest, HeadlessRunsNeverStartTheBrowser) {
  AppOptions o = Options(conf_, tmp_ / "h");
  o.headless = true;
  std::string err;
  ASSERT_TRUE(PrepareRuntime(o, &err)) << err;
  qf::test::ScopedEnv display("DISPLAY", ":99");
  qf::test::ScopedEnv path("PATH", "/nonexistent");  // a spawn attempt would fail and refuse the URL
  qf::test::ScopedEnv noOpen("QF_NO_OPEN_URL", nullptr);
  qf::platform::ClearOpenedURLs();
  // With PATH leading nowhere, true can only come back if no browser was started. The request is
  // still recorded once.
  EXPECT_TRUE(qf::platform::OpenURL("https://example.com/terms"));
  EXPECT_EQ(qf::platform::OpenedURLs().size(), 1u);
}

}  // namespace
