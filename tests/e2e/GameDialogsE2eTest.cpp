// The game dialogs played through the headless driver on the real game: level-up, stage result,
// restart after a video, settings switches and the rating's offer rules.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "e2e/support/DriverProcess.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::TempDir;

namespace {

constexpr double kBoardFloorY = -590;  // the floor's top, in board coordinates (board centre 930)

// Gives each test its own data directory and game process, with short helpers over the driver's
// commands. Start must come first: until then game_ is null, and the helpers that send commands go
// through it.
class GameDialogsE2e : public ::testing::Test {
 protected:
  std::filesystem::path Data() const { return dir_ / "data"; }

  // A cold start up to the main scene with a waiting ball; `record` is the saved record written first.
  void Start(const json& record = nullptr) {
    // Without a record no file is written, so the game makes a first start. The file has to exist
    // before the process below is launched on the directory.
    if (!record.is_null()) {
      std::filesystem::create_directories(Data());
      std::ofstream(Data() / "Config.txt") << record.dump();
    }
    game_ = std::make_unique<DriverProcess>(Data(), std::vector<std::string>{"--seed", "7"});
    // The failure is recorded but the test goes on, so later checks in the same test may fail as a
    // consequence.
    if (!qf::test::RunUpToTheBoard(*game_)) ADD_FAILURE() << "the main scene did not come up:\n" << game_->Stderr();
  }
  // The arguments take score before maxScore, while the record lists them the other way round.
  // Both are plain ints, so a swap would compile.
  static json Record(int level, int exp, int score, int maxScore) {
    return {{"level", level}, {"exp", exp}, {"maxScore", maxScore}, {"levelScore", 0}, {"score", score},
            {"listSphereInfo", json::array()}};
  }
  json Cmd(const json& c) { return game_->Ok(c); }
  void Wait(double s) { Cmd({{"cmd", "wait"}, {"seconds", s}}); }
  void Frames(int n) { Cmd({{"cmd", "frames"}, {"n", n}}); }
  void Click(const std::string& path) { game_->Click(path); }
  json Spawn(double num, double x, double y) {
    return Cmd({{"cmd", "spawn"}, {"num", num}, {"pos", {x, y}}, {"type", "nomal"}})["ball"];
  }
  json Dialog() { return Cmd({{"cmd", "dialog"}})["dialog"]; }
  bool IsOpen(const std::string& name) {
    // Held in a named value because looping directly over Dialog()["open"] would leave the loop
    // with a reference into a destroyed temporary.
    const json d = Dialog();
    for (const auto& n : d["open"])
      if (n == name) return true;
    return false;
  }
  // Gives the first Text component on the object itself, not on its children. The fallback text
  // shows up in the failure message when there is none.
  std::string Text(const std::string& path) {
    json o = Cmd({{"cmd", "find"}, {"path", path}})["object"];
    for (const auto& c : o["components"])
      if (c["type"] == "Text") return c["text"];
    return "<no text>";
  }
  // -1 means that the object has no Slider component.
  double Slider() {
    json o = Cmd({{"cmd", "find"}, {"path", "LevelSlider"}})["object"];
    for (const auto& c : o["components"])
      if (c["type"] == "Slider") return c["value"];
    return -1;
  }
  // A missing key gives null, which equals none of the values the tests expect.
  json Pref(const std::string& key) {
    json p = Cmd({{"cmd", "prefs"}})["prefs"];
    return p.contains(key) ? p[key]["value"] : json();
  }
  void SetPref(const std::string& key, const std::string& type, const json& value) {
    Cmd({{"cmd", "set_pref"}, {"key", key}, {"type", type}, {"value", value}});
  }
  // Searches the log from its start, so a line written earlier in the same test counts too.
  bool LogHas(const std::string& text) {
    const json log = Cmd({{"cmd", "log"}, {"since", 0}});
    for (const auto& l : log["lines"])
      if (l["text"].get<std::string>().find(text) != std::string::npos) return true;
    return false;
  }
  // The error lines of the log, one a line (the ball's report of the death line is logged as one).
  std::string Errors() {
    std::string out;
    const json log = Cmd({{"cmd", "log"}, {"since", 0}});
    for (const auto& l : log["lines"])
      if (l["type"] == "error" && l["text"] != "死亡>>>>Death") out += l["text"].get<std::string>() + "\n";
    return out;
  }
  // Ads come fast and short; the SDK starts 2 s after the manager.
  void QuickAds() {
    Cmd({{"cmd", "ads"}, {"load_delay", 0.1}, {"video_seconds", 2}});
    // 3 s cover the 2 s start of the SDK and the 0.1 s load, so a video is ready when this
    // returns.
    Wait(3);
  }

  // Declared before game_ and therefore destroyed after it, so the process object goes before its
  // directory does.
  TempDir dir_;
  std::unique_ptr<DriverProcess> game_;
};

TEST_F(GameDialogsE2e, AFullBarOpensTheLevelUpWithTheNewLevelAndContinuingRestartsTheBarAtOne) {
  Start(Record(6, 48, 0, 0));
  // Two balls of the same number, 130 apart on the floor, merge within the second waited, and with
  // 48 saved as experience that merge fills the bar.
  Spawn(4, -200, kBoardFloorY + 65);
  Spawn(4, -70, kBoardFloorY + 65);
  Wait(1);
  ASSERT_TRUE(IsOpen("Panel_LevelUp"));
  EXPECT_EQ(Text("LeveNumber"), "Lv.7");
  EXPECT_EQ(Dialog()["isLevelShow"], true);
  Click("Panel_LevelUp/Btn_Continue");
  Frames(2);
  EXPECT_FALSE(IsOpen("Panel_LevelUp"));
  EXPECT_EQ(Slider(), 1);
  // The record starts at level 6, so after the level-up the bar runs from 7 to 8.
  EXPECT_EQ(Text("Txt_LevelLeft"), "7");
  EXPECT_EQ(Text("Txt_LevelRight"), "8");
  EXPECT_EQ(Pref("key_level_nun"), 1);
  EXPECT_EQ(Errors(), "");
}

TEST_F(GameDialogsE2e, ARedPacketEarnedWhileTheLevelUpIsOpenComesUpAfterIt) {
  Start(Record(6, 10, 0, 0));
  SetPref("KEY_NAT", "int", 0);
  SetPref("key_current_money", "float", 10);
  SetPref("key_config", "string", json{{"composite_ball_number", "1"}}.dump());  // every merge offers one
  Wait(4);  // a rewarded video has loaded
  // The dialog is opened by command, so that the merge below happens while it is already showing.
  Cmd({{"cmd", "dialog"}, {"show", "Panel_LevelUp"}});
  ASSERT_TRUE(IsOpen("Panel_LevelUp"));
  Spawn(4, -200, kBoardFloorY + 65);
  Spawn(4, -70, kBoardFloorY + 65);
  Wait(1);
  json d = Dialog();
  EXPECT_EQ(d["open"], json::array({"Panel_LevelUp"})) << "the red packet is held back, not queued: " << d;
  EXPECT_EQ(d["waiting"], json::array());
  // Closing the level-up is what lets the red packet through, two frames later, although it was
  // never in the waiting list.
  Click("Panel_LevelUp/Btn_Continue");
  Frames(2);
  EXPECT_TRUE(IsOpen("Panel_red_bag")) << Dialog();
  EXPECT_EQ(Dialog()["isLevelShow"], false);
}

TEST_F(GameDialogsE2e, APassShowsScoreAndBestWithUnitLabelsAndContinues) {
  Start(Record(2, 0, 12345, 99999));
  Spawn(128, -200, kBoardFloorY + 65);
  Spawn(128, -70, kBoardFloorY + 65);
  // Looks before each wait, for up to 30 waits of 0.25 s, or 7.5 s in all.
  for (int i = 0; i < 30 && !IsOpen("Panel_PassCheckpoint"); ++i) Wait(0.25);
  ASSERT_TRUE(IsOpen("Panel_PassCheckpoint"));
  EXPECT_EQ(Text("Now_Text"), "12K");
  // The label rounds and does not cut off: 99999 / 1000 is 99.999 and shows as 100K, while 12345
  // gives 12K.
  EXPECT_EQ(Text("Data_Text"), "100K");
  json win = Cmd({{"cmd", "find"}, {"path", "Panel_PassCheckpoint/Win"}})["object"];
  EXPECT_EQ(win["activeInHierarchy"], true);
  Click("Panel_PassCheckpoint/Btn_Continue");
  Frames(2);
  EXPECT_FALSE(IsOpen("Panel_PassCheckpoint"));
  EXPECT_EQ(Dialog()["isOpenCheckpoint"], false);
}

TEST_F(GameDialogsE2e, ALossLeavesTheBallsMovingAndRestartsTheBoardOnlyAfterTheVideo) {
  Start(Record(3, 0, 480, 900));
  // Has to come before the balls: its 3 s of waiting would let them fall and settle first.
  QuickAds();
  Spawn(8, 200, 0);                  // falls while the dialog is open
  // 1500 less the board centre 930 is 570 in board coordinates, and 55 below that gives 515.
  Spawn(2, -200, 1500 - 930 - 55);   // just under the line
  Frames(3);
  ASSERT_TRUE(IsOpen("Panel_PassCheckpoint"));
  EXPECT_EQ(Text("Lose_Now_Text"), "480");
  Wait(0.3);
  bool moving = false;
  // Taken 0.3 s after the dialog opened, when the ball spawned at height 0, 590 above the floor,
  // should still be falling. The limit of 50 keeps slight movement of a resting ball from
  // counting.
  const json during = Cmd({{"cmd", "board"}});
  for (const auto& b : during["balls"])
    moving = moving || std::fabs(b["velocity"][1].get<double>()) > 50;
  EXPECT_TRUE(moving) << "a loss does not freeze the board";

  Click("Panel_PassCheckpoint/Btn_Lose_Continue");
  // Shorter than the 2 s video, so the checks below run while it is still playing.
  Wait(0.5);
  json ads = Cmd({{"cmd", "ads"}})["ads"];
  ASSERT_FALSE(ads["shown"].is_null()) << ads;
  EXPECT_EQ(ads["shown"]["format"], "RewardedVideo");
  EXPECT_FALSE(Cmd({{"cmd", "board"}})["balls"].empty()) << "nothing restarts while the video plays";
  EXPECT_TRUE(IsOpen("Panel_PassCheckpoint"));

  // Ends the video by command, so the restart that follows can be tied to its end.
  Cmd({{"cmd", "ads"}, {"action", "finish"}});
  Frames(5);
  json board = Cmd({{"cmd", "board"}});
  EXPECT_TRUE(board["balls"].empty()) << board;
  EXPECT_FALSE(board["waiting"].is_null());
  // The target belongs to level 3 of the record; the restart clears the balls and the score.
  EXPECT_EQ(board["target"], 256);
  EXPECT_EQ(Text("Txt_Score"), "0");
  EXPECT_FALSE(IsOpen("Panel_PassCheckpoint"));
  EXPECT_EQ(Errors(), "");
}

TEST_F(GameDialogsE2e, RestartButtonAsksForAVideoAndItsCloseLeavesTheBoard) {
  Start(Record(3, 0, 480, 900));
  QuickAds();
  Spawn(8, 0, kBoardFloorY + 65);
  Click("Btn_Retry");
  ASSERT_TRUE(IsOpen("Panel_Restart"));
  EXPECT_EQ(Text("NowText"), "480");
  Click("Panel_Restart/Btn_Close");
  Frames(2);
  EXPECT_FALSE(IsOpen("Panel_Restart"));
  // Closing must keep the one ball spawned above, while the second round, after its video, must
  // empty the board.
  EXPECT_EQ(Cmd({{"cmd", "board"}})["balls"].size(), 1u);

  Wait(0.5);
  Click("Btn_Retry");
  Click("Panel_Restart/Btn_Continue");
  Wait(0.5);
  Cmd({{"cmd", "ads"}, {"action", "finish"}});
  Frames(5);
  EXPECT_TRUE(Cmd({{"cmd", "board"}})["balls"].empty());
  EXPECT_EQ(Text("Txt_Score"), "0");
  EXPECT_FALSE(IsOpen("Panel_Restart"));
}

TEST_F(GameDialogsE2e, SettingsSwitchesWriteTheirKeysAndVibrationTakesEffectOnTheNextMerge) {
  Start();
  Click("Btn_Setting");
  Wait(0.7);  // slid in
  for (const char* s : {"GameAudio", "BGAudio", "Shock"}) {
    json t = Cmd({{"cmd", "find"}, {"path", std::string("Panel_GameSite/") + s}})["object"];
    for (const auto& c : t["components"]) {
      if (c["type"] == "Toggle") {
        EXPECT_EQ(c["isOn"], true) << s << ": a first start has every switch on";
      }
    }
    Click(std::string("Panel_GameSite/") + s);
    Wait(0.4);
  }
  // The stored values run in opposite directions: switched off is 1 for the two mute keys but 0
  // for Shock.
  EXPECT_EQ(Pref("isMute"), 1);
  EXPECT_EQ(Pref("BGMute"), 1);
  EXPECT_EQ(Pref("Shock"), 0);
  Click("Panel_GameSite/Btn_Close");
  Wait(0.7);
  EXPECT_FALSE(IsOpen("Panel_GameSite"));
  Spawn(4, -200, kBoardFloorY + 65);
  Spawn(4, -70, kBoardFloorY + 65);
  Wait(0.5);
  EXPECT_TRUE(LogHas("vir>>>>False")) << "the merge did not vibrate";
  // The first check shows that the merge asked for vibration with the switch off; this one rules
  // out a vibration at any time since the launch.
  EXPECT_FALSE(LogHas("vir>>>>True"));
}

TEST_F(GameDialogsE2e, RatingIsOfferedUntilFiveDismissalsAndStarsChooseMailOrStore) {
  Start();
  EXPECT_EQ(Dialog()["ShowFeedFack"], false) << "no server configuration: never offered";
  SetPref("key_config", "string", json{{"five_dialog", true}, {"current_time", 0}}.dump());
  for (int i = 1; i <= 5; ++i) {
    // Without this reset the once-a-day rule, checked at the end of the previous round, would
    // still hold the offer back.
    SetPref("key_evaluate_last_show", "int", 0);  // a later day
    ASSERT_EQ(Dialog()["ShowFeedFack"], true) << "offer " << i;
    Cmd({{"cmd", "dialog"}, {"show", "Panel_FeedFack"}});
    EXPECT_EQ(Dialog()["ShowFeedFack"], false) << "once a day";
    Click("Panel_FeedFack/Btn_Close");
    Frames(2);
  }
  // The day is reset once more, so the refusal below can come only from the count of dismissals.
  SetPref("key_evaluate_last_show", "int", 0);
  EXPECT_EQ(Dialog()["ShowFeedFack"], false) << "five dismissals end the offers";
  EXPECT_EQ(Pref("openFeedFackNum"), 5);

  struct Case {
    int stars;
    bool mail;
  };
  for (Case c : {Case{3, true}, Case{4, false}, Case{5, false}}) {
    // Opened by command, since the offers have ended by now and the dialog would not be offered
    // again.
    Cmd({{"cmd", "dialog"}, {"show", "Panel_FeedFack"}});
    Click("Panel_FeedFack/StarParent/" + std::to_string(c.stars));
    Wait(0.4);
    Click("Panel_FeedFack/Btn_Sure");
    Frames(2);
    json d = Dialog();
    EXPECT_EQ(d["isFeedFack"], true);
    EXPECT_EQ(Pref("feedFack"), "True");
    // The list grows with each case, so the last entry is the one this round opened.
    const std::string url = d["openedUrls"].back();
    // rfind with position 0 tests for a prefix: it gives 0 if the address starts with the text and
    // npos otherwise.
    EXPECT_EQ(url.rfind(c.mail ? "mailto:" : "http", 0), 0u) << c.stars << " stars: " << url;
    if (c.mail) {
      // The mail address has to have its spaces encoded.
      EXPECT_EQ(url.find(' '), std::string::npos) << url;
    }
    // Put back so that the "True" read in the next round was written by that round.
    SetPref("feedFack", "string", "False");
    Wait(0.4);
  }
}

TEST_F(GameDialogsE2e, RepeatedTapsAndTapsOnTheMaskNeverOpenADialogTwice) {
  Start();
  Click("Btn_Setting");
  Cmd({{"cmd", "click"}, {"path", "Btn_Setting"}});  // again, while the dialog comes in
  Frames(5);
  Cmd({{"cmd", "click"}, {"path", "Btn_Setting"}});
  Cmd({{"cmd", "click"}, {"at", {40, 40}}});
  Cmd({{"cmd", "click"}, {"at", {40, 40}}});
  Wait(0.7);
  json d = Dialog();
  EXPECT_EQ(d["open"], json::array({"Panel_GameSite"}));
  // An empty waiting list shows that the additional taps were dropped and not queued to open the
  // dialog again later.
  EXPECT_EQ(d["waiting"], json::array());
  Click("Panel_GameSite/Btn_Close");
  Cmd({{"cmd", "click"}, {"path", "Panel_GameSite/Btn_Close"}});
  // 10 frames are a sixth of a second, so the second tap on the close button lands while the
  // dialog is still leaving.
  Frames(10);
  EXPECT_TRUE(IsOpen("Panel_GameSite")) << "still sliding out";
  Wait(0.7);
  EXPECT_FALSE(IsOpen("Panel_GameSite"));

  Click("Btn_Retry");
  Cmd({{"cmd", "click"}, {"path", "Btn_Retry"}});  // now under the dialog's mask
  Cmd({{"cmd", "click"}, {"at", {40, 40}}});
  d = Dialog();
  EXPECT_EQ(d["open"], json::array({"Panel_Restart"}));
  EXPECT_EQ(d["waiting"], json::array());
  EXPECT_EQ(Errors(), "");
}

// The settings dialog slides in from the right; its mask covers the whole screen from the first
// frame, so a tap meant for the board or the restart button while it comes in reaches neither.
TEST_F(GameDialogsE2e, TheSlidingSettingsMaskBlocksTheScreenFromItsFirstFrame) {
  Start();
  Click("Btn_Setting");
  Frames(1);
  // The three points are tried one frame after the opening tap, then again 8 and 16 frames later.
  for (int i = 0; i < 3; ++i) {
    for (const json& at : {json{100, 900}, json{540, 300}, json{996, 1796}}) {
      const json hit = Cmd({{"cmd", "click"}, {"at", at}});
      // The object hit must lie below Panel_GameSite. Using dump() turns a null hit into text as
      // well, so a tap that reached nothing fails the check without throwing.
      EXPECT_NE(hit["hit"].dump().find("Panel_GameSite/"), std::string::npos) << "frame " << i + 1 << " at " << at << ": " << hit;
    }
    Frames(8);
  }
  Wait(0.7);
  Click("Panel_GameSite/Btn_Close");
  Wait(0.7);
  const json d = Dialog();
  // With the dialog closed, an effect of the nine taps that had been held back would show as an
  // open or waiting dialog, or as a ball on the board.
  EXPECT_EQ(d["open"], json::array());
  EXPECT_EQ(d["waiting"], json::array()) << "a tap on the restart button got through";
  EXPECT_TRUE(Cmd({{"cmd", "board"}})["balls"].empty()) << "a tap on the board dropped the ball";
}

}  // namespace
