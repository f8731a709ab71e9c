/*
 * Runs the start scene for its first frames and checks what a launch leaves behind: analytics
 * lines, launch counters, the game record and the language table. Launch resets the engine but
 * keeps the stored preferences, so calling it repeatedly plays successive launches of one install.
 */
#include <gtest/gtest.h>

#include "DataFixture.h"
#include "game/startup/Main.h"
#include "game/startup/StartScene.h"

namespace {

// The start scene as the game builds it, run for its first frames: one launch.
class StartHookTest : public DataTest {
 protected:
  void Launch() {
    qf::Engine::Reset();  // also forgets the SDK stand-ins' sessions
    // Emptied by hand so that the launch has to fill it again; entries of an earlier launch would
    // otherwise hide a failed load.
    LanguageUtil::GetLanguageDic().clear();
    BuildStartScene();
    qf::Engine::Get().RunFrames(2);
  }
};

TEST_F(StartHookTest, FirstLaunchSwitchesOnAnalyticsCountsAndWritesAFreshRecord) {
  // A fixed clock makes the creation time below predictable.
  LocalDateTime::nowOverride = [] { return LocalDateTime{2025, 3, 1, 9, 0, 0}; };
  Launch();
  auto lines = Lines("analytics.jsonl");
  std::vector<std::string> types;
  for (auto& l : lines) types.push_back(l["type"]);
  // Automatic events first, then the launch count, then the creation time.
  ASSERT_GE(types.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 6),
            (std::vector<std::string>{"init", "auto_track", "track", "track", "user_add", "user_set_once"}));
  auto adds = Analytics("user_add");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0]["properties"], Json({{"open_time", 1}}));
  EXPECT_EQ(DataManager::getCreateTime(), "2025-03-01 09:00:00");
  EXPECT_EQ(qf::Prefs::GetInt("First"), 1);
  EXPECT_EQ(qf::Prefs::GetInt("OPENGAME"), 1);
  EXPECT_EQ(RecordText(), R"({"level":1,"exp":0,"maxScore":0,"levelScore":0,"score":0,"listSphereInfo":[]})");
  EXPECT_EQ(LanguageUtil::GetLanguageDic().size(), 6u);
  EXPECT_TRUE(qf::sdk::Attribution::IsStarted());
}

TEST_F(StartHookTest, LaterLaunchesKeepTheRecordAndSendTheSessionEvents) {
  Launch();
  // Makes the record differ from a fresh one, so that overwriting it would show.
  DataManager::setLevel(4);
  std::string saved = RecordText();
  for (int launch = 2; launch <= 7; ++launch) Launch();
  EXPECT_EQ(RecordText(), saved) << "an existing record is left alone";
  // After seven launches this counter stands at 6, while "First" has reached 7.
  EXPECT_EQ(qf::Prefs::GetInt("OPENGAME"), 6);
  EXPECT_EQ(qf::Prefs::GetInt("First"), 7);
  std::vector<std::string> sessions;
  for (auto& e : AfEvents())
    if (e.find("_sessions") != std::string::npos) sessions.push_back(e);
  // Of the seven launches, only the third and the fifth send a session event.
  EXPECT_EQ(sessions, (std::vector<std::string>{"3_sessions", "5_sessions"}));
  EXPECT_EQ(Analytics("user_set_once").size(), 1u) << "the creation time is sent once";
}

}  // namespace
