// Long runs in small: a game killed at random moments of its play, and the bot through forty
// restarts. tools/kill_soak.py runs the kill soak at full length.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "e2e/support/DriverProcess.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

json Answer(DriverProcess& game, const json& cmd) {
  json a = game.Command(cmd);
  EXPECT_EQ(a["ok"], true) << cmd << " -> " << a.dump().substr(0, 400);
  return a;
}

TEST(KillSoak, EveryStartAfterAKillFindsACompleteRecordAndStore) {
  TempDir dir;
  const fs::path data = dir / "data";
  std::mt19937 rng(424242);
  const int kRounds = 6;
  int starts = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // What the kill left: a record that reads whole, or none before the first start wrote it.
    if (fs::exists(data / "Config.txt")) {
      std::ifstream in(data / "Config.txt");
      std::string line;
      std::getline(in, line);
      json rec = json::parse(line, nullptr, false);
      ASSERT_TRUE(rec.is_object() && rec.contains("level") && rec.contains("listSphereInfo")) << line;
    }
    // The temporary files the kill left (a start makes new ones: spares for the next writes).
    std::vector<fs::path> left;
    if (fs::exists(data))
      for (const auto& e : fs::directory_iterator(data)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp-") != std::string::npos || name.find(".old-") != std::string::npos) left.push_back(e.path());
      }
    DriverProcess game(data, {"--seed", std::to_string(round + 1)});
    ASSERT_TRUE(qf::test::RunUpToTheBoard(game)) << game.Stderr().substr(0, 3000);
    ++starts;
    json prefs = Answer(game, {{"cmd", "prefs"}})["prefs"];
    EXPECT_EQ(prefs["First"]["value"], starts) << "every start before was counted in the store";
    json log = Answer(game, {{"cmd", "log"}, {"since", 0}, {"max", 100000}});
    for (const auto& l : log["lines"]) {
      const std::string t = l["text"];
      for (const char* bad : {"does not hold a player record", "moved to Config.txt.bad", "left out", "skipped", "cannot read"})
        EXPECT_EQ(t.find(bad), std::string::npos) << t;
    }
    for (const auto& f : left) EXPECT_FALSE(fs::exists(f)) << f << ": left by the kill, removed at start";

    // Play, go to the background (which saves the board) and come back, and be killed at a random
    // moment of it.
    game.Send({{"cmd", "autoplay"}, {"seconds", 100000}});
    game.Send({{"cmd", "wait"}, {"seconds", std::uniform_int_distribution<int>(1, 40)(rng) * 0.1}});
    game.Send({{"cmd", "pause"}, {"flag", true}});
    game.Send({{"cmd", "pause"}, {"flag", false}});
    game.Send({{"cmd", "wait"}, {"seconds", 100000}});
    // Real time on purpose: the kill must land anywhere in the running game, mid-write included.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 1500)(rng)));
    game.Signal(SIGKILL);
    EXPECT_EQ(game.WaitExit(), 128 + SIGKILL);
  }
  std::printf("kill soak: %d kills, %d starts found a complete record and store\n", kRounds, starts);
}

TEST(BotRestartSoak, TheBotPlaysOnThroughFortyRestartsWithAUniversalBallOut) {
  TempDir dir;
  DriverProcess game(dir / "data", {"--seed", "9"});
  ASSERT_TRUE(qf::test::RunUpToTheBoard(game)) << game.Stderr().substr(0, 3000);
  // A lost level restarts after a rewarded video: short ones keep the soak quick.
  Answer(game, {{"cmd", "ads"}, {"load_delay", 0.1}, {"video_seconds", 1}});
  Answer(game, {{"cmd", "autoplay"}, {"seconds", 100000}});
  auto stats = [&] { return Answer(game, {{"cmd", "autoplay"}})["autoplay"]; };
  auto waitFor = [&](auto&& done, double seconds) {
    for (double t = 0; t < seconds; t += 0.25) {
      if (done()) return true;
      Answer(game, {{"cmd", "wait"}, {"seconds", 0.25}});
    }
    return done();
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Answer(game, {{"cmd", "set_pref"}, {"key", "UniversalNum"}, {"type", "int"}, {"value", 3}});
    ASSERT_TRUE(waitFor([&] { return Answer(game, {{"cmd", "board"}})["waiting"].value("type", "") == "nomal"; }, 5));
    // A universal ball, dropped by the bot on a board the restart has just emptied.
    Answer(game, {{"cmd", "click"}, {"path", "Btn_universal"}});
    json b = Answer(game, {{"cmd", "board"}});
    ASSERT_EQ(b["waiting"]["type"], "universal") << "the universal button is stuck: " << b.dump().substr(0, 600);
    ASSERT_TRUE(waitFor([&] { return Answer(game, {{"cmd", "board"}})["waiting"].is_null(); }, 5)) << "the bot dropped it";
    Answer(game, {{"cmd", "wait"}, {"seconds", 0.8}});
    // A ball against the lid loses the level; the bot restarts it.
    Answer(game, {{"cmd", "spawn"}, {"num", 2}, {"pos", {0, 555}}});
    ASSERT_TRUE(waitFor([&] { return stats()["restarts"] == round + 1; }, 30)) << stats();
  }
  json s = stats();
  EXPECT_EQ(s["restarts"], 40);
  EXPECT_GE(s["drops"].get<int>(), 40);
  std::printf("bot restart soak: %d restarts, %d drops, %d merges\n", s["restarts"].get<int>(), s["drops"].get<int>(),
              s["merges"].get<int>());
}

}  // namespace
