// The main scene played through the headless driver: aiming and dropping, the refill, merges,
// special balls, the stage target, the death line, saving the board and the restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "e2e/support/DriverProcess.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::TempDir;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

// Canvas y of the waiting slot's centre, and the board's centre (balls' anchored positions are
// relative to it): see the scene template.
constexpr double kSlotY = 1490;
constexpr double kBoardFloorY = -590;  // the floor's top, in board coordinates

class MainSceneE2e : public ::testing::Test {
 protected:
  std::filesystem::path Data() const { return dir_ / "data"; }

  // A cold start up to the main scene, with its first waiting ball. `prefs` are set before the
  // first frame: {key, type, value}.
  DriverProcess& Start(const std::vector<json>& prefs = {}) {
    game_ = std::make_unique<DriverProcess>(Data(), std::vector<std::string>{"--seed", "11"});
    for (const json& p : prefs)
      Cmd({{"cmd", "set_pref"}, {"key", p[0]}, {"type", p[1]}, {"value", p[2]}});
    if (!qf::test::RunUpToTheBoard(*game_)) ADD_FAILURE() << "the main scene did not come up:\n" << game_->Stderr();
    return *game_;
  }
  void Restart() {
    game_->Command({{"cmd", "quit"}});
    game_->WaitExit();
    Start();
  }

  json Cmd(const json& c) { return game_->Ok(c); }
  json Board() { return Cmd({{"cmd", "board"}}); }
  void Wait(double s) { Cmd({{"cmd", "wait"}, {"seconds", s}}); }
  void Frames(int n) { Cmd({{"cmd", "frames"}, {"n", n}}); }
  json Spawn(double num, double x, double y, const std::string& type = "nomal") {
    return Cmd({{"cmd", "spawn"}, {"num", num}, {"pos", {x, y}}, {"type", type}})["ball"];
  }
  const json* Component(const std::string& path, const std::string& type) {
    last_ = Cmd({{"cmd", "find"}, {"path", path}});
    for (const auto& c : last_["object"]["components"])
      if (c["type"] == type) return &c;
    ADD_FAILURE() << path << " has no " << type;
    return nullptr;
  }
  std::string Text(const std::string& path) {
    const json* t = Component(path, "Text");
    return t ? (*t)["text"].get<std::string>() : "";
  }
  double SliderValue() {
    const json* s = Component("LevelSlider", "Slider");
    return s ? (*s)["value"].get<double>() : -1;
  }
  json Record() {
    std::ifstream in(Data() / "Config.txt");
    std::string line;
    std::getline(in, line);
    return json::parse(line, nullptr, false);
  }
  bool LogHas(const std::string& text) {
    json a = Cmd({{"cmd", "log"}, {"since", 0}});
    for (const auto& l : a["lines"])
      if (l["text"].get<std::string>().find(text) != std::string::npos) return true;
    return false;
  }
  // A dialog was asked for: it is open or waits its turn (or, where it has no class yet, the request
  // was refused for that).
  bool DialogAsked(const std::string& name) {
    json d = Cmd({{"cmd", "dialog"}})["dialog"];
    for (const char* list : {"open", "waiting"})
      for (const auto& n : d[list])
        if (n == name) return true;
    return LogHas("没有面板类 " + name);
  }
  // The pitch the merge sound ("02" on the main camera) was last played at.
  double MergeSoundPitch() {
    last_ = Cmd({{"cmd", "find"}, {"path", "Main Camera"}});
    for (const auto& c : last_["object"]["components"])
      if (c["type"] == "AudioSource" && c["clip"] == "02") return c["pitch"].get<double>();
    ADD_FAILURE() << "no merge sound on the main camera";
    return 0;
  }
  bool Active(const std::string& path) { return game_->Active(path); }
  // Writes the saved record before the game starts.
  void WriteRecord(const json& record) {
    std::filesystem::create_directories(Data());
    std::ofstream(Data() / "Config.txt") << record.dump();
  }
  std::string Analytics() {
    std::ifstream in(Data() / "analytics.jsonl");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static const json* BallById(const json& board, int id) {
    for (const auto& b : board["balls"])
      if (b["id"] == id) return &b;
    return nullptr;
  }
  // Steps until every board ball is nearly still (or the time is up).
  void Settle(double maxSeconds = 6) {
    for (double t = 0; t < maxSeconds; t += 0.25) {
      Wait(0.25);
      bool still = true;
      const json board = Board();
      for (const auto& b : board["balls"])
        if (b.contains("velocity") && std::hypot(b["velocity"][0].get<double>(), b["velocity"][1].get<double>()) > 3)
          still = false;
      if (still) return;
    }
  }

  TempDir dir_;
  std::unique_ptr<DriverProcess> game_;
  json last_;
};

TEST_F(MainSceneE2e, ADragAimsTheWaitingBallAndTheReleaseDropsIt) {
  Start();
  json before = Board();
  ASSERT_TRUE(before["balls"].empty()) << before;
  const int id = before["waiting"]["id"];
  EXPECT_EQ(before["waiting"]["pos"], json::array({0.0, -100.0}));
  EXPECT_EQ(before["waiting"]["collider"], false);

  // Moves of 13 units a frame: the drag begins on the second, past the touch slop, at the canvas
  // centre, and ends at 735: x = 195.
  json d = Cmd({{"cmd", "drag"}, {"from", {514, kSlotY}}, {"to", {735, kSlotY}}, {"seconds", 17.0 / 60}});
  EXPECT_EQ(d["dragged"], true) << d;
  json after = Board();
  EXPECT_TRUE(after["waiting"].is_null()) << after;
  const json* ball = BallById(after, id);
  ASSERT_NE(ball, nullptr) << after;
  EXPECT_NEAR((*ball)["world"][0].get<double>(), 540 + 195, 0.5) << *ball;
  EXPECT_EQ((*ball)["collider"], true);

  Wait(0.5);
  json later = Board();
  ball = BallById(later, id);
  ASSERT_NE(ball, nullptr);
  EXPECT_LT((*ball)["world"][1].get<double>(), kSlotY - 100 - 50) << "the dropped ball falls";
  EXPECT_NEAR((*ball)["world"][0].get<double>(), 735, 2) << "a single sideways push of 30 moves it very little";
}

TEST_F(MainSceneE2e, ATapDropsAndTheSlotStaysEmptyForOneSecond) {
  Start();
  const int first = Board()["waiting"]["id"];
  Cmd({{"cmd", "click"}, {"path", "Btn_DragArea"}});
  Frames(1);
  json b = Board();
  EXPECT_TRUE(b["waiting"].is_null());
  ASSERT_EQ(b["balls"].size(), 1u) << b;
  EXPECT_NEAR(b["balls"][0]["world"][0].get<double>(), 540, 1) << "a tap drops from the centre line";

  // A second tap within the second does nothing.
  Wait(0.5);
  Cmd({{"cmd", "click"}, {"path", "Btn_DragArea"}});
  Wait(0.4);
  b = Board();
  EXPECT_TRUE(b["waiting"].is_null()) << b;
  EXPECT_EQ(b["balls"].size(), 1u);

  // The next ball arrives one second after the drop.
  Wait(0.15);
  b = Board();
  ASSERT_FALSE(b["waiting"].is_null()) << b;
  EXPECT_GT(b["waiting"]["id"].get<int>(), first);
  Cmd({{"cmd", "click"}, {"path", "Btn_DragArea"}});
  Frames(1);
  EXPECT_EQ(Board()["balls"].size(), 2u);
}

TEST_F(MainSceneE2e, TwoEqualBallsMergeIntoTheLaterOneWhereItLies) {
  Start();
  EXPECT_EQ(Text("Txt_Score"), "0");
  EXPECT_EQ(SliderValue(), 0);
  json a = Spawn(8, -200, kBoardFloorY + 70);
  json b = Spawn(8, -62, kBoardFloorY + 70);
  ASSERT_GT(b["id"].get<int>(), a["id"].get<int>());
  Wait(0.5);
  json board = Board();
  ASSERT_EQ(board["balls"].size(), 1u) << board;
  const json& survivor = board["balls"][0];
  EXPECT_EQ(survivor["id"], b["id"]) << "the later ball survives";
  EXPECT_EQ(survivor["num"], 16);
  EXPECT_NEAR(survivor["pos"][0].get<double>(), -62, 25) << "it stays where it lay";
  EXPECT_EQ(Text("Txt_Score"), "10");
  EXPECT_EQ(SliderValue(), 2);
  EXPECT_EQ(Record()["score"], 10);
  EXPECT_EQ(Record()["exp"], 2);
}

TEST_F(MainSceneE2e, AUniversalBallOnA32MakesA64) {
  Start();
  Spawn(32, 0, kBoardFloorY + 80);
  Settle();
  EXPECT_EQ(Text("DownBoder/Btn_universal/Num"), "3");
  Cmd({{"cmd", "click"}, {"path", "Btn_universal"}});
  json b = Board();
  ASSERT_FALSE(b["waiting"].is_null());
  EXPECT_EQ(b["waiting"]["type"], "universal");
  EXPECT_EQ(b["hasUniversal"], true);
  EXPECT_EQ(Text("DownBoder/Btn_universal/Num"), "2");

  // A second press while the universal ball waits changes nothing.
  Wait(0.5);
  Cmd({{"cmd", "click"}, {"path", "Btn_universal"}});
  EXPECT_EQ(Text("DownBoder/Btn_universal/Num"), "2");

  Cmd({{"cmd", "click"}, {"path", "Btn_DragArea"}});
  Wait(2.5);
  b = Board();
  ASSERT_EQ(b["balls"].size(), 1u) << b;
  EXPECT_EQ(b["balls"][0]["num"], 64);
  EXPECT_EQ(b["balls"][0]["type"], "nomal");
  EXPECT_EQ(b["hasUniversal"], false);
}

TEST_F(MainSceneE2e, AGravityBallIsGoneHalfASecondAfterItHitsTheFloor) {
  Start();
  Cmd({{"cmd", "click"}, {"path", "Btn_gravity"}});
  json b = Board();
  ASSERT_EQ(b["waiting"]["type"], "gravity");
  EXPECT_EQ(Text("DownBoder/Btn_gravity/Num"), "2");
  const int id = b["waiting"]["id"];
  Cmd({{"cmd", "click"}, {"path", "Btn_DragArea"}});

  // Frame by frame: the landing is the frame its fall stops; it is gone 0.5 s after.
  double landed = -1, gone = -1;
  for (int f = 0; f < 600 && gone < 0; ++f) {
    json clock = Cmd({{"cmd", "frames"}, {"n", 1}});
    json board = Board();
    const json* ball = BallById(board, id);
    double t = clock["time"];
    if (!ball) {
      gone = t;
    } else if (landed < 0 && std::fabs((*ball)["velocity"][1].get<double>()) < 20 &&
               (*ball)["pos"][1].get<double>() < kBoardFloorY + 200) {
      landed = t;
    }
  }
  ASSERT_GT(landed, 0) << "the gravity ball never landed";
  ASSERT_GT(gone, 0) << "the gravity ball was never removed";
  EXPECT_NEAR(gone - landed, 0.5, 0.05);
}

TEST_F(MainSceneE2e, ReachingTheTargetFliesToTheDisplayAndRaisesTheStage) {
  Start();
  EXPECT_EQ(Board()["target"], 256);
  Spawn(128, 100, kBoardFloorY + 95);
  json later = Spawn(128, 275, kBoardFloorY + 95);
  Wait(0.2);
  json b = Board();
  EXPECT_EQ(b["isDown"], true) << b;
  const json* ball = BallById(b, later["id"]);
  ASSERT_NE(ball, nullptr) << b;
  EXPECT_EQ((*ball)["num"], 256);

  // A drop is refused during the flight.
  Cmd({{"cmd", "click"}, {"path", "Btn_DragArea"}});
  EXPECT_FALSE(Board()["waiting"].is_null());

  // 1 s wait, then 1 + 0.5 + 0.5 s, then the flight to the display: follow it to its end.
  const json display = Cmd({{"cmd", "find"}, {"path", "SphereResultParent/Sphere_256"}})["object"];
  Wait(3.0);
  json lastSeen;
  for (int f = 0; f < 120; f += 2) {
    b = Board();
    ball = BallById(b, later["id"]);
    if (!ball) break;
    lastSeen = *ball;
    Frames(2);
  }
  ASSERT_FALSE(lastSeen.is_null()) << "the 256 was gone before its flight";
  EXPECT_NEAR(lastSeen["world"][0].get<double>(), display["position"][0].get<double>(), 25) << lastSeen;
  EXPECT_NEAR(lastSeen["world"][1].get<double>(), display["position"][1].get<double>(), 25) << lastSeen;
  Frames(2);
  b = Board();
  EXPECT_EQ(BallById(b, later["id"]), nullptr) << "the 256 has landed in the display";
  EXPECT_EQ(b["target"], 512);
  EXPECT_EQ(b["isDown"], false);
  EXPECT_EQ(Record()["levelScore"], 1);
  EXPECT_EQ(Text("Txt_Score"), "0") << "reaching the target scores nothing";
  EXPECT_TRUE(DialogAsked("Panel_PassCheckpoint")) << "the level result dialog was asked for";
}

TEST_F(MainSceneE2e, ABallTouchingTheDeathLineAsksForTheLevelResult) {
  Start();
  // Just under the line at the top of the board (board centre 930, line from 1500).
  Spawn(2, 0, 1500 - 930 - 55);
  Frames(3);
  EXPECT_TRUE(LogHas("死亡>>>>Death"));
  EXPECT_TRUE(DialogAsked("Panel_PassCheckpoint"));
}

TEST_F(MainSceneE2e, PauseSavesTheBoardAndTheNextStartRestoresItWithFlippedIds) {
  Start();
  std::vector<int> ids;
  for (double x : {-300.0, 0.0, 300.0}) ids.push_back(Spawn(x == 0 ? 4 : 16, x, kBoardFloorY + 80)["id"]);
  Settle();
  Cmd({{"cmd", "pause"}, {"flag", true}});
  json rec = Record();
  ASSERT_EQ(rec["listSphereInfo"].size(), 3u) << rec;
  std::map<int, double> saved;
  for (const auto& s : rec["listSphereInfo"]) saved[s["id"].get<int>()] = s["num"].get<double>();
  for (int id : ids) EXPECT_TRUE(saved.count(id)) << "id " << id << " saved";
  Cmd({{"cmd", "pause"}, {"flag", false}});

  Restart();
  json b = Board();
  ASSERT_EQ(b["balls"].size(), 3u) << b;
  for (const auto& ball : b["balls"]) {
    int id = ball["id"];
    ASSERT_TRUE(saved.count(-id)) << "restored id " << id << " is a flipped saved id";
    EXPECT_EQ(ball["num"].get<double>(), saved[-id]);
  }
}

TEST_F(MainSceneE2e, ARestartDuringTheStageFlightEmptiesTheBoardAndFreesTheDrop) {
  Start();
  Spawn(4, -300, kBoardFloorY + 70);
  Spawn(128, 100, kBoardFloorY + 95);
  Spawn(128, 275, kBoardFloorY + 95);
  Wait(2.0);  // in the stage-complete animation
  json b = Board();
  ASSERT_EQ(b["isDown"], true) << b;
  const int waiting = b["waiting"]["id"];
  const std::string type = b["waiting"]["type"];

  Cmd({{"cmd", "board_event"}, {"name", "RetryEvent"}});
  Frames(1);
  b = Board();
  EXPECT_TRUE(b["balls"].empty()) << b;
  EXPECT_EQ(b["isDown"], false);
  EXPECT_EQ(b["Cando"], true);
  EXPECT_EQ(b["waiting"]["id"], waiting) << "the waiting ball stays";
  EXPECT_EQ(b["waiting"]["type"], type);
  EXPECT_EQ(b["target"], 256);
  EXPECT_EQ(Text("Txt_Score"), "0");
  json rec = Record();
  EXPECT_EQ(rec["levelScore"], 0);
  EXPECT_TRUE(rec["listSphereInfo"].empty());

  // The drop works again, and the destroyed flight never completes a stage.
  Cmd({{"cmd", "click"}, {"path", "Btn_DragArea"}});
  Frames(1);
  EXPECT_TRUE(Board()["waiting"].is_null());
  Wait(3);
  EXPECT_EQ(Record()["levelScore"], 0);
  EXPECT_EQ(Board()["target"], 256);
}

TEST_F(MainSceneE2e, TheSpecialStockRunsOutToTheAdBadge) {
  Start();
  for (int left = 2; left >= 0; --left) {
    Cmd({{"cmd", "click"}, {"path", "Btn_gravity"}});
    EXPECT_EQ(Board()["waiting"]["type"], "gravity");
    Cmd({{"cmd", "click"}, {"path", "Btn_DragArea"}});
    Wait(1.1);
    EXPECT_EQ(Active("DownBoder/Btn_gravity/Num"), left > 0) << left;
    EXPECT_EQ(Active("DownBoder/Btn_gravity/Video"), left == 0) << left;
  }
  // An empty stock wants a rewarded video, which this build cannot show: the ball stays ordinary.
  Cmd({{"cmd", "click"}, {"path", "Btn_gravity"}});
  EXPECT_EQ(Board()["waiting"]["type"], "nomal");
  EXPECT_TRUE(Active("DownBoder/Btn_gravity/Video"));
  EXPECT_THAT(Analytics(), HasSubstr("gravity_ball_click"));
}

// A finger that slips 15 units while pressing a button presses the button; the scene takes no drag
// from it, so the waiting ball stays.
TEST_F(MainSceneE2e, ASmallSlideOnAButtonPressesItAndDropsNothing) {
  Start();
  json b = Cmd({{"cmd", "find"}, {"path", "DownBoder/Btn_gravity"}});
  const double x = b["object"]["position"][0], y = b["object"]["position"][1];
  json d = Cmd({{"cmd", "drag"}, {"from", {x, y}}, {"to", {x + 15, y}}, {"seconds", 0.1}});
  EXPECT_EQ(d["dragged"], false) << d;
  EXPECT_THAT(d["hit"].get<std::string>(), HasSubstr("Btn_gravity"));
  Frames(2);
  json board = Board();
  EXPECT_TRUE(board["balls"].empty()) << "nothing dropped: " << board;
  EXPECT_EQ(board["waiting"]["type"], "gravity") << "the button took the press";
  EXPECT_EQ(Text("DownBoder/Btn_gravity/Num"), "2");
}

// A tap drops the waiting ball only on the board under the slot: the target, its ribbon, the
// broadcast line and the buttons above the board keep their taps.
TEST_F(MainSceneE2e, OnlyTheBoardUnderTheSlotTakesTheDropTap) {
  Start();
  for (const char* path : {"TargetRibbon", "TargetRing", "broadcast", "ScoreCard", "LevelBar"}) {
    json c = Cmd({{"cmd", "click"}, {"path", path}});
    EXPECT_THAT(c["hit"].dump(), ::testing::Not(HasSubstr("Btn_DragArea"))) << path << ": " << c;
    Frames(1);
    ASSERT_TRUE(Board()["balls"].empty()) << "a tap on " << path << " dropped the ball";
    Wait(0.35);
  }
  json c = Cmd({{"cmd", "click"}, {"at", {540, kSlotY - 100}}});  // on the hanging ball
  EXPECT_THAT(c["hit"].get<std::string>(), HasSubstr("Btn_DragArea"));
  Frames(1);
  EXPECT_EQ(Board()["balls"].size(), 1u);
}

// The ad banner takes the bottom of the screen: the buttons of the bottom row are pressed even at
// their lower edge.
TEST_F(MainSceneE2e, TheBottomRowStaysClearOfTheBanner) {
  Start({{"KEY_NAT", "int", 0}});
  for (int i = 0; i < 40 && !Active("AdBanner"); ++i) Wait(0.25);
  ASSERT_TRUE(Active("AdBanner")) << "the banner shows on the main scene";
  for (const char* button : {"Btn_gravity", "Btn_universal", "Btn_with_draw"}) {
    json b = Cmd({{"cmd", "find"}, {"path", button}});
    const double x = b["object"]["position"][0], y = b["object"]["position"][1], h = b["object"]["size"][1];
    json c = Cmd({{"cmd", "click"}, {"at", {x, y - h / 2 + 6}}});
    EXPECT_THAT(c["hit"].dump(), HasSubstr(button)) << c;
    Wait(0.35);
  }
}

// The dashed line pulses red while a resting pile reaches within one ball of it, and only then; it
// changes nothing else (the loss is still the lid's).
TEST_F(MainSceneE2e, TheDeathLinePulsesWhileThePileIsNearIt) {
  Start();
  auto warning = [&] {
    const json* w = Component("DeathLine", "DeathLineWarning");
    return w && (*w)["warning"] == true;
  };
  EXPECT_FALSE(warning()) << "an empty board";
  // Rows of balls that cannot merge with their neighbours, up to a few units under the line.
  const double nums[] = {2, 4, 8, 16, 32, 64, 128};
  int k = 0;
  for (int row = 0; row < 7; ++row) {
    for (int col = 0; col < 6; ++col, ++k) Spawn(nums[(k * 3 + row) % 7], -375 + col * 150 + (row % 2) * 40, -450 + row * 130);
    Wait(0.4);
  }
  Wait(3);
  EXPECT_TRUE(warning()) << Board();
  bool lit = false;  // the pulse passes through its own colour twice a second: look over half a second
  for (int i = 0; i < 30 && !lit; ++i) {
    Frames(1);
    const json* glow = Component("DeathLine/Glow", "Image");
    lit = glow && (*glow)["color"] != "#FF174400";
  }
  EXPECT_TRUE(lit) << "the glow comes up";

  Cmd({{"cmd", "board_event"}, {"name", "RetryEvent"}});
  Frames(2);
  EXPECT_FALSE(warning()) << "the restart empties the board";
  const json* glow = Component("DeathLine/Glow", "Image");
  ASSERT_NE(glow, nullptr);
  EXPECT_EQ((*glow)["color"], "#FF174400") << "back to its own look";
}

// On top of the squash and the burst, a merge sprays stars in the new ball's colour and pops its
// face; the ball's body keeps its size.
TEST_F(MainSceneE2e, AMergeSpraysStarsInTheNewBallsColourAndPopsOnlyItsFace) {
  Start();
  Spawn(8, -200, kBoardFloorY + 70);
  Spawn(8, -62, kBoardFloorY + 70);
  json ball;
  for (int i = 0; i < 30 && ball.is_null(); ++i) {
    Frames(1);
    const json board = Board();
    for (const auto& x : board["balls"])
      if (x["num"] == 16) ball = x;
  }
  ASSERT_FALSE(ball.is_null()) << "no merge";
  Frames(3);
  const json* burst = Component("Sphere_16/MergeBurst", "ParticleSystem");
  ASSERT_NE(burst, nullptr);
  EXPECT_GT((*burst)["particleCount"].get<int>(), 10);
  const json stars = (*burst)["startColor"];
  EXPECT_EQ(stars, (*Component("Sphere_16/BG", "Image"))["color"]);
  const json* face = Component("Sphere_16/BG", "RectTransform");
  ASSERT_NE(face, nullptr);
  EXPECT_GT((*face)["localScale"][0].get<double>(), 1.05) << "the face swells";
  const json* body = Component("Sphere_16", "RectTransform");
  EXPECT_EQ((*body)["localScale"], json::array({1.0, 1.0, 1.0})) << "the body and its collider do not";
  Wait(0.5);
  EXPECT_EQ((*Component("Sphere_16/BG", "RectTransform"))["localScale"], json::array({1.0, 1.0, 1.0}));
}

TEST_F(MainSceneE2e, TwentyTapsOnTheCrownLeaveOrganicModeForGood) {
  Start();
  EXPECT_FALSE(Active("Btn_with_draw")) << "the cash-out button is hidden while organic";
  for (int i = 0; i < 19; ++i) {
    Cmd({{"cmd", "click"}, {"path", "Btn_org"}});
    Wait(0.35);  // apart, so each tap is a single click
  }
  EXPECT_FALSE(Active("Btn_with_draw"));
  Cmd({{"cmd", "click"}, {"path", "Btn_org"}});
  Frames(1);
  EXPECT_TRUE(Active("Btn_with_draw"));
  EXPECT_TRUE(Active("Tip"));
  Wait(2.1);
  EXPECT_FALSE(Active("Tip")) << "the tip hides after 2 s";
  EXPECT_TRUE(LogHas("main>>>>20"));

  Restart();
  EXPECT_TRUE(Active("Btn_with_draw")) << "non-organic after a restart of the app";
}

TEST_F(MainSceneE2e, PaidMoneyFliesIntoTheLabelAndCountsUp) {
  Start({{"key_current_money", "float", 1.2}, {"KEY_NAT", "int", 0}});
  EXPECT_EQ(Text("WithDraw_Text"), "1.20");
  // The red-packet dialog pays 0.35 and announces it.
  Cmd({{"cmd", "set_pref"}, {"key", "key_current_money"}, {"type", "float"}, {"value", 1.55}});
  Cmd({{"cmd", "board_event"}, {"name", "RefreshMoney"}, {"value", 0.35}});
  EXPECT_EQ(Text("FlyNumber/num"), "0.35");
  const json start = Cmd({{"cmd", "find"}, {"path", "FlyNumber/num"}})["object"];
  Wait(0.9);
  EXPECT_EQ(Cmd({{"cmd", "find"}, {"path", "FlyNumber/num"}})["object"]["position"], start["position"])
      << "it waits a second before it flies";
  EXPECT_TRUE(Active("FlyNumber/Image"));
  Wait(0.3);
  EXPECT_FALSE(Active("FlyNumber/Image")) << "the decorations go when the flight starts";
  Wait(0.7);
  // Near the label the amount has all but faded, so it never lies over the label's digits.
  const json* text = Component("FlyNumber/num", "Text");
  ASSERT_NE(text, nullptr);
  const std::string colour = (*text)["color"];
  ASSERT_EQ(colour.size(), 9u) << colour;
  EXPECT_LT(std::stoi(colour.substr(7, 2), nullptr, 16), 0x60) << colour;
  Wait(0.2);
  EXPECT_FALSE(Active("FlyNumber")) << "gone when it reaches the label";
  double shown = std::stod(Text("WithDraw_Text"));
  EXPECT_GE(shown, 1.2);
  EXPECT_LT(shown, 1.55) << "the label counts up";
  Wait(1.1);
  EXPECT_EQ(Text("WithDraw_Text"), "1.55");
  // A plain refresh of the label.
  Cmd({{"cmd", "set_pref"}, {"key", "key_current_money"}, {"type", "float"}, {"value", 2.5}});
  Cmd({{"cmd", "board_event"}, {"name", "updateMoney"}});
  EXPECT_EQ(Text("WithDraw_Text"), "2.50");
}

TEST_F(MainSceneE2e, TheFloatingRedEnvelopeLivesTenSecondsAndDialogsHideTheCoins) {
  Start({{"KEY_NAT", "int", 0}});
  Cmd({{"cmd", "board_event"}, {"name", "CreatRed"}});
  ASSERT_TRUE(Active("AllRedEnvelope/RedEnvelope"));
  EXPECT_THAT(Analytics(), HasSubstr("Suspended_red_envelope_show"));
  Cmd({{"cmd", "board_event"}, {"name", "CreatRed"}});
  json holder = Cmd({{"cmd", "find"}, {"path", "AllRedEnvelope"}})["object"];
  EXPECT_EQ(holder["children"].size(), 1u) << "only one at a time";
  Cmd({{"cmd", "click"}, {"path", "AllRedEnvelope/RedEnvelope"}});
  EXPECT_THAT(Analytics(), HasSubstr("Suspended_red_envelope_click"));
  Wait(9.5);
  EXPECT_TRUE(Active("AllRedEnvelope/RedEnvelope"));
  Wait(0.6);
  EXPECT_FALSE(Active("AllRedEnvelope/RedEnvelope"));

  // A dialog starting to show hides the coin effect; its end shows it again.
  EXPECT_TRUE(Active("CoinEffect"));
  Cmd({{"cmd", "board_event"}, {"name", "isWipes"}, {"flag", false}});
  EXPECT_FALSE(Active("CoinEffect"));
  Cmd({{"cmd", "board_event"}, {"name", "isWipes"}, {"flag", true}});
  EXPECT_TRUE(Active("CoinEffect"));
}

TEST_F(MainSceneE2e, MergesAskForTheRedPacketWhileTheBalanceIsZeroAndForTheLevelUpWhenTheBarIsFull) {
  WriteRecord({{"level", 3}, {"exp", 48}, {"maxScore", 500}, {"levelScore", 0}, {"score", 20},
               {"listSphereInfo", json::array()}});
  Start({{"KEY_NAT", "int", 0}});
  EXPECT_EQ(Text("Txt_LevelLeft"), "3");
  EXPECT_EQ(Text("Txt_LevelRight"), "4");
  EXPECT_EQ(Text("Txt_MaxScore"), "500");
  EXPECT_EQ(Text("Txt_Score"), "20");
  const json* slider = Component("LevelSlider", "Slider");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ((*slider)["maxValue"], 50);
  EXPECT_EQ((*slider)["value"], 48);
  EXPECT_FALSE(DialogAsked("Panel_LevelUp"));

  Spawn(4, -200, kBoardFloorY + 65);
  Spawn(4, -70, kBoardFloorY + 65);
  Wait(0.2);
  EXPECT_EQ(Text("Txt_Score"), "30");
  EXPECT_FALSE(DialogAsked("Panel_red_bag")) << "not before the merge is done";
  Wait(0.3);
  EXPECT_TRUE(DialogAsked("Panel_red_bag")) << "balance 0, not organic: a red packet is offered";
  EXPECT_FALSE(DialogAsked("Panel_LevelUp")) << "not while the red packet is open";
  Cmd({{"cmd", "click"}, {"path", "Btn_open"}});
  Wait(0.5);
  Cmd({{"cmd", "click"}, {"path", "Btn_continue"}});
  Frames(1);
  EXPECT_TRUE(DialogAsked("Panel_LevelUp")) << "exp 50 of 50: asked as the red packet closes";
}

TEST_F(MainSceneE2e, AStoredConfigurationWithoutABarLengthKeepsTheLevelBarAtFifty) {
  for (const char* config : {R"({"composite_ball_number":"5"})", R"({"lvmax":0})", R"({"lvmax":-3})"}) {
    SCOPED_TRACE(config);
    WriteRecord({{"level", 1}, {"exp", 0}, {"maxScore", 0}, {"levelScore", 0}, {"score", 0},
                 {"listSphereInfo", json::array()}});
    Start({{"key_config", "string", config}});
    const json* slider = Component("LevelSlider", "Slider");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ((*slider)["maxValue"], 50);
    Spawn(4, -200, kBoardFloorY + 65);
    Spawn(4, -70, kBoardFloorY + 65);
    Wait(0.5);
    EXPECT_EQ(Record()["exp"], 2);
    EXPECT_FALSE(DialogAsked("Panel_LevelUp")) << "one merge does not fill the bar";
    game_->Command({{"cmd", "quit"}});
    game_->WaitExit();
  }
}

TEST_F(MainSceneE2e, TheBroadcastLineShowsAMadeUpSixDigitNumberAndTheIconShakes) {
  Start();
  Wait(0.6);
  json strip = Cmd({{"cmd", "find"}, {"path", "broadcast"}})["object"];
  std::string text = Text("broadcast_Text");
  EXPECT_THAT(text, ::testing::MatchesRegex("恭喜ID<color=#62EE66>[0-9]{6}</color>用户成功提现100元")) << text;
  const json* t = nullptr;
  for (const auto& c : strip["components"])
    if (c["type"] == "RectTransform") t = &c;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ((*t)["localScale"][1], 1) << "the strip has opened";
  // The red-packet holder swings back and forth every 1.5 s.
  double lo = 0, hi = 0;
  for (int f = 0; f < 80; ++f) {
    Frames(2);
    const json holder = Cmd({{"cmd", "find"}, {"path", "AllRedEnvelope"}});
    for (const auto& c : holder["object"]["components"])
      if (c["type"] == "RectTransform") {
        double z = c["rotationZ"];
        if (z > 180) z -= 360;
        lo = std::min(lo, z);
        hi = std::max(hi, z);
      }
  }
  EXPECT_GT(hi, 10);
  EXPECT_LT(lo, -10);
}

// Physics quality: two hundred drops by the bot, and no ball ever leaves the board; afterwards the
// pile comes to rest.
TEST_F(MainSceneE2e, TwoHundredBotDropsStayOnTheBoardAndThePileComesToRest) {
  Start();
  Cmd({{"cmd", "autoplay"}, {"drops", 200}});
  json status;
  for (int i = 0; i < 400; ++i) {
    Wait(2);
    status = Cmd({{"cmd", "autoplay"}})["autoplay"];
    ASSERT_EQ(status["escapes"], 0) << status;
    if (status["finished"] == true) break;
  }
  ASSERT_EQ(status["finished"], true) << status;
  EXPECT_GE(status["drops"].get<int>(), 200);
  EXPECT_GT(status["merges"].get<int>(), 20) << status;

  Wait(3);
  json b = Board();
  double fastest = 0;
  for (const auto& ball : b["balls"]) {
    double x = ball["world"][0], y = ball["world"][1];
    EXPECT_GE(x, 90);
    EXPECT_LE(x, 990);
    EXPECT_GE(y, 340);
    fastest = std::max(fastest, std::hypot(ball["velocity"][0].get<double>(), ball["velocity"][1].get<double>()));
  }
  EXPECT_LT(fastest, 5) << "a resting pile is still: " << b;
}

}  // namespace

namespace {

TEST(AutoPlayE2e, HeadlessRunReportsItsMinutesAndSavesAScreenshot) {
  TempDir dir;
  std::filesystem::path shot = dir / "end.png";
  auto r = qf::test::RunQuillfern({"--headless", "--autoplay", "130", "--seed", "5", "--screenshot", shot.string(),
                                   "--data-dir", (dir / "data").string(), "--settings",
                                   qf::test::RepoSettings().string()},
                                  "", 120s);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "") << "standard output is the driver's alone";
  EXPECT_THAT(r.err, HasSubstr("autoplay: minute 1 at 60 s: score "));
  EXPECT_THAT(r.err, HasSubstr("autoplay: minute 2 at 120 s: score "));
  EXPECT_THAT(r.err, HasSubstr("autoplay: done at 130 s: score "));
  ASSERT_TRUE(std::filesystem::exists(shot));
  std::ifstream png(shot, std::ios::binary);
  char magic[8] = {};
  png.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  // The bot really played: the record holds a score.
  std::ifstream rec(dir / "data" / "Config.txt");
  std::string line;
  std::getline(rec, line);
  EXPECT_GT(json::parse(line)["maxScore"].get<int>(), 0) << line;
}

}  // namespace

TEST_F(MainSceneE2e, ThePreviewShowsTheBallThatComesNext) {
  Start();
  for (int drop = 0; drop < 12; ++drop) {
    SCOPED_TRACE(drop);
    const json before = Cmd({{"cmd", "board"}});
    const double next = before["next"].get<double>();
    EXPECT_EQ(Text("NextBall/Num"), std::to_string(static_cast<int>(next)));
    Cmd({{"cmd", "click"}, {"path", "Btn_DragArea"}});
    Cmd({{"cmd", "wait"}, {"seconds", 1.2}});
    const json after = Cmd({{"cmd", "board"}});
    ASSERT_FALSE(after["waiting"].is_null());
    EXPECT_EQ(after["waiting"]["num"].get<double>(), next);
  }
}

TEST_F(MainSceneE2e, MergesInAQuickChainShowTheirComboAndItEndsAfterAPause) {
  Start();
  EXPECT_FALSE(Active("AllBatter")) << "no chain yet";
  for (int i = 0; i < 3; ++i) {
    Spawn(2, -300 + 300 * i, -500);
    Spawn(2, -300 + 300 * i, -380);
  }
  // Three merges, 0.3 s apart: the merge sound rises a whole tone with each one of the chain.
  std::vector<double> pitches;
  for (int f = 0; f < 72; f += 3) {
    Frames(3);
    const double p = MergeSoundPitch();
    if (pitches.empty() || std::abs(pitches.back() - p) > 1e-4) pitches.push_back(p);
  }
  EXPECT_THAT(pitches, ::testing::ElementsAre(::testing::DoubleNear(1, 1e-4), ::testing::DoubleNear(1.12246, 1e-4),
                                              ::testing::DoubleNear(1.25992, 1e-4)));
  ASSERT_TRUE(Active("AllBatter"));
  EXPECT_EQ(Text("AllBatter/Text"), "Combo x3");
  Cmd({{"cmd", "wait"}, {"seconds", 2}});
  EXPECT_FALSE(Active("AllBatter")) << "the chain ends 1.5 s after its last merge";
  Spawn(4, 0, -500);
  Spawn(4, 0, -380);
  for (int f = 0; f < 36 && MergeSoundPitch() != 1; f += 3) Frames(3);
  EXPECT_DOUBLE_EQ(MergeSoundPitch(), 1) << "a lone merge plays at its own pitch";
  EXPECT_FALSE(Active("AllBatter")) << "a lone merge is no combo";
}

TEST_F(MainSceneE2e, MergesFrom256UpShakeTheScreenBrieflyAndNotWithVibrationOff) {
  // The largest offset of the scene over the next 0.8 s, frame by frame, and the last one.
  auto shakeOver = [&](double& last) {
    double most = 0;
    for (int f = 0; f < 48; ++f) {
      Frames(1);
      const json* scene = Component("Scene_Main", "Scene_Main");
      if (!scene) return -1.0;
      last = std::hypot((*scene)["shake"][0].get<double>(), (*scene)["shake"][1].get<double>());
      most = std::max(most, last);
    }
    return most;
  };
  struct Case {
    bool vibration;
    double num;  // the pair's number; the target is 256, so 256 + 256 is an ordinary merge
    bool shakes;
  };
  for (const Case c : {Case{true, 256, true}, Case{true, 64, false}, Case{false, 256, false}}) {
    SCOPED_TRACE(testing::Message() << "vibration " << c.vibration << ", " << c.num << " + " << c.num);
    Start({{"Shock", "int", c.vibration ? 1 : 0}});
    Spawn(c.num, 0, -500);
    Spawn(c.num, 0, -380);
    double last = -1;
    const double most = shakeOver(last);
    EXPECT_EQ(Board()["balls"].size(), 1u) << "the pair merged";
    if (c.shakes) {
      EXPECT_GT(most, 4);
      EXPECT_LE(most, 14);
    } else {
      EXPECT_EQ(most, 0);
    }
    EXPECT_EQ(last, 0) << "over after 0.35 s";
    game_->Command({{"cmd", "quit"}});
    game_->WaitExit();
    std::filesystem::remove_all(Data());
  }
}

// The finger guide shows aiming and dropping on its own; the first-run card follows it at the
// first drop, never beside it, and stays until the first merge.
TEST_F(MainSceneE2e, TheFirstRunCardFollowsTheFingerGuideUntilTheFirstMergeOnceAndCanBeSkipped) {
  Start();
  EXPECT_TRUE(Active("Scene_Main/Center/Finger"));
  EXPECT_FALSE(Active("FirstRunGuide")) << "the finger guide shows alone";
  Cmd({{"cmd", "drag"}, {"from", {514, kSlotY}}, {"to", {600, kSlotY}}, {"seconds", 0.2}});  // aim and drop
  EXPECT_FALSE(Active("Scene_Main/Center/Finger"));
  ASSERT_TRUE(Active("FirstRunGuide"));
  EXPECT_EQ(Text("FirstRunGuide/Text"), "Equal numbers merge");
  Spawn(2, 0, -500);
  Spawn(2, 0, -380);
  Cmd({{"cmd", "wait"}, {"seconds", 0.5}});
  EXPECT_FALSE(Active("FirstRunGuide")) << "done with the first merge";
  Restart();
  Cmd({{"cmd", "drag"}, {"from", {514, kSlotY}}, {"to", {600, kSlotY}}, {"seconds", 0.2}});
  EXPECT_FALSE(Active("FirstRunGuide")) << "shown once";

  // A fresh install skips it at once.
  game_->Command({{"cmd", "quit"}});
  game_->WaitExit();
  std::filesystem::remove_all(Data());
  Start();
  Cmd({{"cmd", "drag"}, {"from", {514, kSlotY}}, {"to", {600, kSlotY}}, {"seconds", 0.2}});
  ASSERT_TRUE(Active("FirstRunGuide"));
  Cmd({{"cmd", "click"}, {"path", "Btn_GuideSkip"}});
  Cmd({{"cmd", "frames"}, {"n", 2}});
  EXPECT_FALSE(Active("FirstRunGuide"));
  Restart();
  Cmd({{"cmd", "drag"}, {"from", {514, kSlotY}}, {"to", {600, kSlotY}}, {"seconds", 0.2}});
  EXPECT_FALSE(Active("FirstRunGuide"));
}
