// Progress survives what players and damaged files do to it, on the real game through the driver:
// hand-edited records, quitting mid-flight, restarts with a special ball out, a second game on the
// same data, hostile data directories and missing resources.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>

#include "e2e/support/DriverProcess.h"
#include "support/ScopedEnv.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Spawn heights in these tests are this value plus an offset that grows with the ball's number: 60
// for a 4, 70 for an 8, 95 for a 128, 110 for a 256.
constexpr double kFloor = -590;  // the floor's top in board coordinates

// Each test gets its own temporary directory and drives one game process at a time over its "data"
// folder. Because Start() reuses that folder, a Quit() followed by Start() shows what the game
// saved and what it reads back.
class ProgressE2e : public ::testing::Test {
 protected:
  fs::path Data() const { return dir_ / "data"; }

  // The new process is created before the assignment drops the old one, so a running game must
  // have exited first: two games on one data directory are refused. ADD_FAILURE is used because a
  // fatal ASSERT needs a void function.
  DriverProcess& Start() {
    game_ = std::make_unique<DriverProcess>(Data(), std::vector<std::string>{"--seed", "5"});
    if (!qf::test::RunUpToTheBoard(*game_)) ADD_FAILURE() << "the main scene did not come up:\n" << game_->Stderr();
    return *game_;
  }
  // Waiting for the exit lets the game finish its files before Record() reads them or Start()
  // opens them again.
  void Quit() {
    Cmd({{"cmd", "quit"}});
    EXPECT_EQ(game_->WaitExit(), 0);
  }
  json Cmd(const json& c) { return game_->Ok(c); }
  json Board() { return Cmd({{"cmd", "board"}}); }
  void Wait(double s) { Cmd({{"cmd", "wait"}, {"seconds", s}}); }
  // The spelling "nomal" is the game's own: the board answer reports the same word for a waiting
  // ball.
  json Spawn(double num, double x, double y, const std::string& type = "nomal") {
    return Cmd({{"cmd", "spawn"}, {"num", num}, {"pos", {x, y}}, {"type", type}})["ball"];
  }
  // Returns the first Text component's string. The bracketed placeholders make a missing object or
  // component show up as a readable mismatch in the caller's EXPECT_EQ.
  std::string Text(const std::string& path) {
    const json a = Cmd({{"cmd", "find"}, {"path", path}});
    if (!a.contains("object") || !a["object"].is_object()) return "<no object>";
    for (const auto& c : a["object"]["components"])
      if (c["type"] == "Text") return c["text"];
    return "<no text>";
  }
  // Gives -1 for a key that is not stored. The contains() check has to come first, since indexing
  // a const json object with an absent key is undefined.
  int Pref(const std::string& key) {
    const json p = Cmd({{"cmd", "prefs"}}).value("prefs", json::object());
    return p.contains(key) ? p[key]["value"].get<int>() : -1;
  }
  // Reads only the first line of the file, and also works while the game runs. Parsing is told not
  // to throw, so damaged text becomes a test failure and an empty object, on which callers can
  // still look up keys and get null.
  json Record() {
    std::ifstream in(Data() / "Config.txt");
    std::string line;
    std::getline(in, line);
    json j = json::parse(line, nullptr, false);
    EXPECT_TRUE(j.is_object()) << "the record is damaged: " << line;
    return j.is_object() ? j : json::object();
  }
  // Call this before Start(). The mode is set explicitly because the game refuses a data directory
  // that others may write in, whatever the umask left.
  void WriteRecord(const std::string& text) {
    fs::create_directories(Data());
    ::chmod(Data().c_str(), 0700);
    std::ofstream(Data() / "Config.txt") << text;
  }
  std::string Log() {
    std::string all;
    const json lines = Cmd({{"cmd", "log"}, {"since", 0}, {"max", 100000}}).value("lines", json::array());
    for (const auto& l : lines) all += l["text"].get<std::string>() + "\n";
    return all;
  }
  // Keeps the order of the board answer, so comparing with {8, 4} checks the order as well as the
  // numbers.
  std::vector<double> Numbers(const json& board) {
    std::vector<double> out;
    for (const auto& b : board.value("balls", json::array())) out.push_back(b.value("num", 0.0));
    return out;
  }

  // Declared before game_ so that it is destroyed after it: the process handle goes first, then
  // the directory the game was using.
  TempDir dir_;
  std::unique_ptr<DriverProcess> game_;
};

TEST_F(ProgressE2e, AHandEditedRecordKeepsWhatReadsAndRestoresOnlyBallsInsideTheBoard) {
  WriteRecord(R"({"level":7,"exp":4,"maxScore":900,"levelScore":1,"score":60,"listSphereInfo":[)"
              R"({"id":3,"pos":[0,-500],"num":8},)"
              R"({"id":4,"pos":[null,0],"num":16},)"      // a place written as null
              R"({"id":5,"pos":[0,1630],"num":32},)"      // above the death lid
              R"({"id":6,"pos":[0,600],"num":32},)"       // in the lid
              R"({"id":7,"pos":[800,-500],"num":64},)"    // beyond the wall
              R"({"id":8,"pos":[-300,-520],"num":4}]})");
  Start();
  json b = Board();
  EXPECT_EQ(Numbers(b), (std::vector<double>{8, 4})) << b;
  // levelScore 1 gives a target of 512, and a later test sees 1024 at 2: each passed stage doubles
  // it.
  EXPECT_EQ(b["target"], 512);
  EXPECT_EQ(Text("Txt_LevelLeft"), "7");
  EXPECT_EQ(Text("Txt_Score"), "60");
  Wait(2);
  // The word searched for is Chinese for "death".
  EXPECT_EQ(Log().find("死亡"), std::string::npos) << "nothing rests in the lid";
  EXPECT_EQ(Log().find("does not hold a player record"), std::string::npos);
  Quit();
  json rec = Record();
  EXPECT_EQ(rec["maxScore"], 900);
  // Quitting writes the record again, so the four dropped balls are gone from the file too.
  EXPECT_EQ(rec["listSphereInfo"].size(), 2u) << rec;
}

TEST_F(ProgressE2e, ABallOffTheBoardIsRefusedAndNeverCostsTheRecord) {
  Start();
  // The two 8s start 138 units apart and merge into one 16 worth 10 points, the values checked
  // below.
  Spawn(8, -69, kFloor + 70);
  Spawn(8, 69, kFloor + 70);
  Wait(1);  // a merge: level, score and a board worth keeping
  // The pairs cover each side: far too large in x or y, above the lid, beyond a side wall, and y =
  // -600, just under the floor at -590. The last one hides a huge height behind a tiny x.
  for (json pos : {json{1e300, 0}, json{0, 1e300}, json{0, 700}, json{460, 0}, json{0, -600}, json{-1e-300, 1e30}}) {
    json a = game_->Command({{"cmd", "spawn"}, {"num", 4}, {"pos", pos}});
    EXPECT_EQ(a["ok"], false) << pos << " -> " << a;
  }
  // Pausing makes the game save, so the record can be read without quitting.
  Cmd({{"cmd", "pause"}, {"flag", true}});
  json rec = Record();
  ASSERT_TRUE(rec.is_object());
  EXPECT_EQ(rec["score"], 10);
  Quit();
  Start();
  EXPECT_EQ(Text("Txt_Score"), "10");
  EXPECT_EQ(Numbers(Board()), std::vector<double>{16});
  EXPECT_EQ(Log().find("does not hold a player record"), std::string::npos);
}

TEST_F(ProgressE2e, NumbersBeyondTheIntRangeAreClampedNotWrapped) {
  WriteRecord(R"({"level":1e10,"exp":-1e12,"maxScore":5000000000,"levelScore":2147483647,"score":2147483647})");
  Start();
  EXPECT_EQ(Text("Txt_LevelLeft"), "2147483647");
  // The right label shows the level plus one, here one more than an int holds, so the sum has to
  // be made in a wider type.
  EXPECT_EQ(Text("Txt_LevelRight"), "2147483648");
  Spawn(8, -69, kFloor + 70);
  Spawn(8, 69, kFloor + 70);
  Wait(1);  // scores past the limit
  Quit();
  json rec = Record();
  EXPECT_EQ(rec["level"], 2147483647);
  EXPECT_EQ(rec["maxScore"], 2147483647);
  EXPECT_EQ(rec["score"], 2147483647);
}

TEST_F(ProgressE2e, QuittingDuringTheStageFlightKeepsThePassedStage) {
  Start();
  // Set far to the left so it takes no part in the merge; it is the one ball expected back after
  // the restart.
  Spawn(4, -350, kFloor + 60);
  Spawn(128, 100, kFloor + 95);
  Spawn(128, 275, kFloor + 95);
  Wait(1.5);
  // Guards the timing: the 128s must have merged into the target 256 and its flight must still be
  // going on, or quitting now would prove nothing.
  ASSERT_EQ(Board()["isDown"], true);
  Quit();
  // The next start shows the stage as passed, with no 256 left on the board.
  Start();
  json b = Board();
  EXPECT_EQ(b["target"], 512);
  EXPECT_EQ(Record()["levelScore"], 1);
  EXPECT_EQ(Numbers(b), std::vector<double>{4}) << b;

  // A pause mid-flight counts the stage; the flight then ends without counting it again.
  Spawn(256, 100, kFloor + 110);
  // The target is now 512, so it takes two 256s to pass this stage.
  Spawn(256, 270, kFloor + 110);
  Wait(2);
  b = Board();
  ASSERT_EQ(b["isDown"], true) << b;
  Cmd({{"cmd", "pause"}, {"flag", true}});
  EXPECT_EQ(Record()["levelScore"], 2);
  Cmd({{"cmd", "pause"}, {"flag", false}});
  // Long enough for the flight to end. levelScore must still be 2, because the pause already
  // counted the stage.
  Wait(4);
  EXPECT_EQ(Record()["levelScore"], 2);
  EXPECT_EQ(Board()["target"], 1024);
}

TEST_F(ProgressE2e, AKillDuringTheStageFlightKeepsThePassedStage) {
  Start();
  Spawn(128, 100, kFloor + 95);
  Spawn(128, 275, kFloor + 95);
  Wait(2);
  ASSERT_EQ(Board()["isDown"], true);
  game_->Signal(SIGKILL);  // no quit hook
  // The exit code is ignored since a killed process does not end with 0; the wait only makes sure
  // it is gone before its files are read.
  game_->WaitExit();
  game_.reset();
  // Nothing ran at exit, so the stage must have been written to disk while the flight was still
  // under way.
  EXPECT_EQ(Record()["levelScore"], 1);
  Start();
  EXPECT_EQ(Board()["target"], 512);
}

TEST_F(ProgressE2e, SavingRightAfterARestartKeepsNoClearedBalls) {
  Start();
  // At 300 units apart the three 4s do not touch, so none merge and there are balls for the
  // restart to clear.
  for (double x : {-300.0, 0.0, 300.0}) Spawn(4, x, kFloor + 60);
  Wait(1);
  // The restart and the pause arrive with no frame between them.
  Cmd({{"cmd", "board_event"}, {"name", "RetryEvent"}});
  Cmd({{"cmd", "pause"}, {"flag", true}});
  EXPECT_TRUE(Record()["listSphereInfo"].empty()) << Record();
  Quit();
  Start();
  EXPECT_TRUE(Board()["balls"].empty());
}

TEST_F(ProgressE2e, ARestartFreesTheUniversalButtonOfABallThatTouchedOnlyTheFloor) {
  Start();
  Cmd({{"cmd", "click"}, {"path", "Btn_universal"}});
  json b = Board();
  ASSERT_EQ(b["waiting"]["type"], "universal");
  // A click on the drag area drops the waiting ball.
  Cmd({{"cmd", "click"}, {"path", "Btn_DragArea"}});
  Wait(1.5);
  b = Board();
  ASSERT_EQ(b["balls"].size(), 1u) << b;
  // The flag stays set until the universal ball touches another ball. On an empty board that never
  // happens, so the restart itself has to clear it.
  ASSERT_EQ(b["hasUniversal"], true) << "on the floor, it has touched no ball";
  Cmd({{"cmd", "board_event"}, {"name", "RetryEvent"}});
  Wait(0.5);
  b = Board();
  EXPECT_EQ(b["hasUniversal"], false) << b;
  // Without this check a universal ball left waiting from before the restart would let the last
  // click seem to work.
  ASSERT_EQ(b["waiting"]["type"], "nomal");
  Cmd({{"cmd", "click"}, {"path", "Btn_universal"}});
  EXPECT_EQ(Board()["waiting"]["type"], "universal") << "the button works again";
  EXPECT_EQ(Pref("UniversalNum"), 1);
}

TEST_F(ProgressE2e, AnUnreadableRecordIsMovedAsideAndStaleTemporaryFilesAreRemoved) {
  // The text stops after a key, so it cannot be parsed as JSON.
  WriteRecord("{\"level\":12,\"score\":");
  for (const char* stale : {".Config.txt.tmp-Ab3dE1", ".device_id.tmp-000001"}) std::ofstream(Data() / stale) << "half";
  Start();
  Quit();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Data())) names.push_back(e.path().filename().string());
  int aside = 0;
  for (const auto& n : names) {
    EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
    // rfind with position 0 is a prefix test. The copy must hold the unreadable text byte for
    // byte, and there must be exactly one.
    if (n.rfind("Config.txt.bad-", 0) == 0) {
      ++aside;
      std::ifstream in(Data() / n);
      std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(kept, "{\"level\":12,\"score\":");
    }
  }
  EXPECT_EQ(aside, 1) << ::testing::PrintToString(names);
  EXPECT_EQ(Record()["level"], 1) << "a fresh record";
}

TEST_F(ProgressE2e, ASecondGameOnTheSameDataDirectoryStopsAtOnce) {
  Start();
  // Started apart from game_, which has to keep running. The frame limit and the timeout bound the
  // run should the second game start playing after all.
  auto second = qf::test::RunQuillfern({"--headless", "--frames", "600", "--data-dir", Data().string(), "--settings",
                                        qf::test::RepoSettings().string()},
                                       "", 20s);
  EXPECT_FALSE(second.timedOut);
  EXPECT_NE(second.exitCode, 0);
  EXPECT_NE(second.err.find("another instance of the game is running"), std::string::npos) << second.err;
  EXPECT_EQ(Cmd({{"cmd", "frames"}, {"n", 1}})["ok"], true) << "the first plays on";
  Quit();
}

TEST_F(ProgressE2e, HostileDataDirectoriesAndMissingResourcesStopTheStartWithAMessage) {
  auto run = [&](const fs::path& data) {
    return qf::test::RunQuillfern(
        {"--headless", "--frames", "30", "--data-dir", data.string(), "--settings", qf::test::RepoSettings().string()}, "",
        30s);
  };
  // plant builds the directory just before its run and returns its path; message is the part of
  // the error output that must appear.
  struct Case {
    const char* name;
    std::function<fs::path()> plant;
    const char* message;
  };
  // The links planted below point at this file; its contents and mode are compared at the end to
  // show that nothing wrote through them.
  fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "precious\n";
  ::chmod(victim.c_str(), 0644);
  Case cases[] = {
      {"a directory anyone may write in", [&] {
         fs::path d = dir_ / "shared";
         fs::create_directory(d);
         ::chmod(d.c_str(), 01777);
         return d;
       }, "other users may write in it"},
      {"a planted store", [&] {
         fs::path d = dir_ / "planted";
         fs::create_directory(d);
         ::chmod(d.c_str(), 0700);
         // The directory itself is private (0700), so the link is the only thing left to refuse.
         fs::create_symlink(victim, d / "prefs.sqlite3");
         return d;
       }, "symbolic link"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path d = c.plant();
    struct stat before {};
    ::stat(d.c_str(), &before);
    auto r = run(d);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    struct stat after {};
    ::stat(d.c_str(), &after);
    EXPECT_EQ(after.st_mode, before.st_mode) << "never chmod-ed";
  }
  // A planted SDK record file is not followed: the game runs, the target stays as it was.
  fs::path d = dir_ / "records";
  fs::create_directory(d);
  ::chmod(d.c_str(), 0700);
  fs::create_symlink(victim, d / "analytics.jsonl");
  EXPECT_EQ(run(d).exitCode, 0);
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "precious\n");
  struct stat vs {};
  ::stat(victim.c_str(), &vs);
  // The mask drops the file type bits and leaves the permissions to compare with 0644.
  EXPECT_EQ(vs.st_mode & 0777, 0644u);

  // No templates: a clear error, not an empty screen and exit 0.
  fs::create_directories(dir_ / "no-resources");
  const std::string empty = (dir_ / "no-resources").string();
  // Set only now, so that the earlier runs still find the real resources.
  qf::test::ScopedEnv env("QF_RESOURCES_DIR", empty.c_str());
  auto r = run(dir_ / "fresh");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("no usable template \"Scene/Scene_Load\""), std::string::npos) << r.err;
}

}  // namespace
