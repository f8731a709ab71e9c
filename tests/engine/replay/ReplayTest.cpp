#include "engine/replay/Replay.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/EngineFixture.h"
#include "support/TempDir.h"

namespace replay = qf::replay;
using nlohmann::json;

namespace {

class ReplayTest : public EngineTest {
 protected:
  void TearDown() override {
    replay::Reset();
    EngineTest::TearDown();
  }
  qf::test::TempDir dir_;
};

json HeaderOf(const std::string& text) { return json::parse(text.substr(0, text.find('\n'))); }

}  // namespace

// Only the last kept seconds stay in memory; a report of them says where they begin and cannot be
// replayed as if it were a whole game.
TEST_F(ReplayTest, KeptLinesCoverTheLastSecondsOnly) {
  ASSERT_TRUE(replay::StartRecording(json{{"format", "quillfern-recording"}}, "", nullptr, 1.0));
  qf::Engine::Get().RunFrames(30);
  json whole = HeaderOf(replay::RecentText());
  EXPECT_FALSE(whole.contains("tailFromFrame"));
  qf::Engine::Get().RunFrames(150);
  std::string text = replay::RecentText(json{{"report", {{"reason", "test"}}}});
  json header = HeaderOf(text);
  EXPECT_EQ(header["report"]["reason"], "test");
  ASSERT_TRUE(header.contains("tailFromFrame"));
  EXPECT_NEAR(header["tailFromFrame"].get<int>(), 180 - 60, 1);
  std::ofstream(dir_ / "tail.rec") << text;
  std::string error;
  EXPECT_FALSE(replay::Load(dir_ / "tail.rec", &error));
  EXPECT_NE(error.find("holds only the last minutes of a longer game"), std::string::npos) << error;
}

// A replay answers readings from the recording, frame by frame; a reading taken inside another is
// part of it and is neither kept nor asked for; a reading the recording lacks is a difference.
TEST_F(ReplayTest, ReadingsComeBackAtTheirFramesAndMissingOnesDiffer) {
  ASSERT_TRUE(replay::StartRecording(json{{"format", "quillfern-recording"}}, dir_ / "r.rec", nullptr));
  int live = 0;
  auto read = [&] { return replay::Reading("clock_seed", [&] { return std::to_string(++live) + replay::Reading("id", [] { return "!"; }); }); };
  qf::Engine::Get().RunFrames(2);
  EXPECT_EQ(read(), "1!");
  qf::Engine::Get().RunFrames(3);
  EXPECT_EQ(read(), "2!");
  replay::FinishRecording();

  std::string error;
  auto rec = replay::Load(dir_ / "r.rec", &error);
  ASSERT_TRUE(rec) << error;
  for (const json& l : rec->lines) EXPECT_NE(l["k"], "id") << "an inner reading was kept";
  qf::Engine::Reset();
  qf::Engine::Get().SetClock(std::make_unique<qf::VirtualClock>());
  replay::StartReplay(std::move(*rec));
  live = 100;
  qf::Engine::Get().RunFrames(2);
  EXPECT_EQ(read(), "1!");
  qf::Engine::Get().RunFrames(3);
  EXPECT_EQ(read(), "2!");
  EXPECT_FALSE(replay::firstDifference());
  EXPECT_EQ(read(), "101!");  // none left: the live value, and the frame noted
  ASSERT_TRUE(replay::firstDifference());
  EXPECT_EQ(replay::firstDifference()->frame, 5);
}
