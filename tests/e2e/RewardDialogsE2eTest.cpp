// The red packet and the cash-out dialog played through the headless driver: the free first packet,
// video-paid packets, give-ups and their interstitial, the cash-out tiers of both groups, and a
// cash-out request against a server on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "support/BuildSettingsDefaults.h"
#include "e2e/support/DriverProcess.h"
#include "game/settings/BuildSettings.h"
#include "game/rewards/CashOutPeer.h"
#include "support/BuildSettingsDefaults.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::TempDir;
using namespace std::chrono_literals;

namespace {

class RewardDialogsE2e : public ::testing::Test {
 protected:
  std::filesystem::path Data() const { return dir_ / "data"; }

  // A cold start up to the main scene of a non-organic install; `prefs` ({key, type, value}) are
  // set before the first frame, and so is the ad stand-in's fill. `extra` goes to the program.
  void Start(std::vector<json> prefs = {}, std::vector<std::string> extra = {}, bool adFill = true) {
    prefs.insert(prefs.begin(), json{"KEY_NAT", "int", 0});
    extra.insert(extra.begin(), {"--seed", "5"});
    game_ = std::make_unique<DriverProcess>(Data(), extra);
    for (const json& p : prefs) Cmd({{"cmd", "set_pref"}, {"key", p[0]}, {"type", p[1]}, {"value", p[2]}});
    if (!adFill) Cmd({{"cmd", "ads"}, {"fill", false}});
    if (!qf::test::RunUpToTheBoard(*game_)) ADD_FAILURE() << "the main scene did not come up:\n" << game_->Stderr();
    // The ad SDK starts 2 s in and its first loads take a second.
    Wait(4);
  }

  json Cmd(const json& c) { return game_->Ok(c); }
  void Wait(double s) { Cmd({{"cmd", "wait"}, {"seconds", s}}); }
  void Click(const std::string& path) {
    game_->Click(path);
    Wait(0.4);  // never a double click
  }
  bool Active(const std::string& path) { return game_->Active(path); }
  std::string Text(const std::string& path) {
    json a = Cmd({{"cmd", "find"}, {"path", path}});
    for (const auto& c : a["object"]["components"])
      if (c["type"] == "Text") return c["text"];
    ADD_FAILURE() << path << " has no text";
    return "";
  }
  double Balance() {
    json p = Cmd({{"cmd", "prefs"}})["prefs"];
    return p.contains("key_current_money") ? p["key_current_money"]["value"].get<double>() : 0.0;
  }
  int PrefInt(const std::string& key) {
    json p = Cmd({{"cmd", "prefs"}})["prefs"];
    return p.contains(key) ? p[key]["value"].get<int>() : 0;
  }
  json ShownAd() { return Cmd({{"cmd", "ads"}})["ads"]["shown"]; }
  int Tracked(const std::string& event, const std::string& prop = "", const std::string& value = "") {
    std::ifstream in(Data() / "analytics.jsonl");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      json l = json::parse(line, nullptr, false);
      if (l.is_discarded() || l.value("type", "") != "track" || l.value("event", "") != event) continue;
      if (!prop.empty() && l["properties"].value(prop, "") != value) continue;
      ++n;
    }
    return n;
  }
  // `pairs` merges of two 2s, side by side on the floor; then the merges are done.
  void Merges(int pairs) {
    for (int i = 0; i < pairs; ++i) {
      double x = -360 + 180 * i;
      Cmd({{"cmd", "spawn"}, {"num", 2}, {"pos", {x, -200}}});
      Cmd({{"cmd", "spawn"}, {"num", 2}, {"pos", {x, -80}}});
      Wait(0.1);
    }
    Wait(1.5);
  }

  TempDir dir_;
  std::unique_ptr<DriverProcess> game_;
};

TEST_F(RewardDialogsE2e, FirstPacketOpensWithoutAVideoAndPays) {
  Start();
  Merges(1);
  ASSERT_TRUE(Active("Panel_red_bag/Lock")) << game_->Stderr();
  Click("Btn_open");
  EXPECT_TRUE(ShownAd().is_null()) << "no video for the first packet";
  EXPECT_TRUE(Active("Panel_red_bag/open"));
  EXPECT_EQ(Text("open_reward"), "28.00");
  EXPECT_EQ(Text("over_money"), "28.00元");
  EXPECT_EQ(Text("total"), "72.00");
  EXPECT_NEAR(Balance(), 28.0, 1e-4);
  EXPECT_EQ(PrefInt("key_rednum"), 1);
  EXPECT_EQ(Tracked("red_cash_first_show"), 1);
  // A second tap where the open button was pays nothing more.
  game_->Command({{"cmd", "click"}, {"at", {540, 1060}}});
  Wait(2);
  Click("Btn_continue");
  EXPECT_FALSE(Active("Panel_red_bag"));
  Wait(3.5);  // the amount flies into the money label, which then counts up
  EXPECT_EQ(Text("WithDraw_Text"), "28.00");
  EXPECT_NEAR(Balance(), 28.0, 1e-4);
}

TEST_F(RewardDialogsE2e, LaterPacketPaysOnlyAfterTheVideosReward) {
  Start({{"key_current_money", "float", 112.06}, {"key_rednum", "int", 1}});
  Merges(5);  // every 5th merge offers a packet once the balance is above 0
  ASSERT_TRUE(Active("Panel_red_bag/Lock")) << game_->Stderr();
  Click("Btn_open");
  json ad = ShownAd();
  ASSERT_FALSE(ad.is_null());
  EXPECT_EQ(ad["format"], "RewardedVideo");
  // Closed before it paid out: nothing, and the packet still waits.
  Cmd({{"cmd", "ads"}, {"action", "close"}});
  Wait(0.5);
  EXPECT_TRUE(Active("Panel_red_bag/Lock"));
  EXPECT_NEAR(Balance(), 112.06, 1e-4);
  // The next video is watched to its end.
  Wait(2);
  Click("Btn_open");
  ASSERT_FALSE(ShownAd().is_null());
  Cmd({{"cmd", "ads"}, {"action", "finish"}});
  Wait(0.5);
  EXPECT_TRUE(Active("Panel_red_bag/open"));
  EXPECT_EQ(Text("open_reward"), "8.44");
  EXPECT_EQ(Text("over_money"), "120.50元");
  EXPECT_EQ(Text("total"), "-20.50");
  EXPECT_NEAR(Balance(), 120.50, 1e-4);
  EXPECT_EQ(PrefInt("key_rednum"), 2);
  EXPECT_EQ(Tracked("red_cash_dialog_rv_show"), 1);
}

TEST_F(RewardDialogsE2e, ADoubleTapOnTheVideoButtonPaysNothingBeforeTheVideoEnds) {
  Start({{"key_current_money", "float", 112.06}, {"key_rednum", "int", 1}});
  Merges(5);
  ASSERT_TRUE(Active("Panel_red_bag/Lock")) << game_->Stderr();
  json at = Cmd({{"cmd", "find"}, {"path", "Btn_open"}})["object"]["position"];
  // Two taps one frame apart: the first opens the video, the second lands on its picture.
  Cmd({{"cmd", "click"}, {"at", at}});
  Cmd({{"cmd", "frames"}, {"n", 1}});
  json second = Cmd({{"cmd", "click"}, {"at", at}});
  EXPECT_THAT(second["hit"].get<std::string>(), ::testing::HasSubstr("AdOverlay"));
  Wait(1);
  json ad = ShownAd();
  ASSERT_FALSE(ad.is_null()) << "the video plays on";
  EXPECT_GT(ad["remaining"].get<double>(), 10);
  EXPECT_NEAR(Balance(), 112.06, 1e-4);
  EXPECT_TRUE(Active("Panel_red_bag/Lock"));
  Cmd({{"cmd", "ads"}, {"action", "finish"}});
  Wait(0.5);
  EXPECT_NEAR(Balance(), 120.50, 1e-4) << "watched to its end, it pays";
}

TEST_F(RewardDialogsE2e, ThePacketsButtonsStayClearOfTheSpecialBallBadges) {
  Start({{"key_current_money", "float", 112.06}, {"key_rednum", "int", 1}});
  Merges(5);
  ASSERT_TRUE(Active("Panel_red_bag/Lock")) << game_->Stderr();
  Wait(2.2);  // the give-up button comes after 2 s
  auto rect = [&](const std::string& path) {
    json o = Cmd({{"cmd", "find"}, {"path", path}})["object"];
    return std::array<double, 4>{o["position"][0].get<double>(), o["position"][1].get<double>(),
                                 o["size"][0].get<double>(), o["size"][1].get<double>()};
  };
  auto apart = [](std::array<double, 4> a, std::array<double, 4> b) {
    return std::abs(a[0] - b[0]) * 2 >= a[2] + b[2] || std::abs(a[1] - b[1]) * 2 >= a[3] + b[3];
  };
  const auto noThanks = rect("Panel_red_bag/Lock/Btn_close");
  for (const char* badge : {"DownBoder/Btn_gravity/Num", "DownBoder/Btn_universal/Num", "DownBoder/Btn_gravity",
                            "DownBoder/Btn_universal"})
    EXPECT_TRUE(apart(noThanks, rect(badge))) << badge;
}

TEST_F(RewardDialogsE2e, WithoutAReadyVideoTheDuePacketIsNotOffered) {
  Start({{"key_current_money", "float", 5.0}, {"key_rednum", "int", 3}}, {}, false);
  Merges(5);
  EXPECT_FALSE(Active("Panel_red_bag")) << "no video, no packet; the count starts again";
  Cmd({{"cmd", "ads"}, {"fill", true}});
  Wait(6);  // the next loads succeed
  Merges(5);
  EXPECT_TRUE(Active("Panel_red_bag/Lock")) << "a video is ready now";
}

// A packet due while the level-up dialog is open waits for it and opens as it closes.
TEST_F(RewardDialogsE2e, PacketHeldBackByTheLevelUpDialogOpensAfterIt) {
  std::filesystem::create_directories(Data());
  std::ofstream(Data() / "Config.txt")
      << R"({"level":3,"exp":48,"maxScore":0,"levelScore":0,"score":0,"listSphereInfo":[]})";
  Start({{"key_current_money", "float", 5.0}, {"key_rednum", "int", 3}});
  Merges(1);  // exp 50 of 50
  ASSERT_TRUE(Active("Panel_LevelUp")) << game_->Stderr();
  Merges(5);  // the 5th merge since the start falls while the level-up dialog is open
  EXPECT_TRUE(Active("Panel_LevelUp"));
  EXPECT_FALSE(Active("Panel_red_bag"));
  Wait(3);
  Click("Panel_LevelUp/Btn_Continue");
  Wait(0.5);
  EXPECT_FALSE(Active("Panel_LevelUp"));
  EXPECT_TRUE(Active("Panel_red_bag/Lock")) << "the held-back packet";
}

TEST_F(RewardDialogsE2e, EverySecondGiveUpIsFollowedByAnInterstitial) {
  Start({{"key_current_money", "float", 5.0}, {"key_rednum", "int", 3}});
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    Merges(5);
    ASSERT_TRUE(Active("Panel_red_bag/Lock")) << game_->Stderr();
    EXPECT_FALSE(Active("Panel_red_bag/Lock/Btn_close")) << "the give-up control waits 2 s";
    Wait(2);
    Click("Panel_red_bag/Lock/Btn_close");
    EXPECT_FALSE(Active("Panel_red_bag"));
    EXPECT_EQ(PrefInt("key_red_bag_give_up"), round);
    json ad = ShownAd();
    if (round == 1) {
      EXPECT_TRUE(ad.is_null()) << ad;
    } else {
      ASSERT_FALSE(ad.is_null());
      EXPECT_EQ(ad["format"], "Interstitial");
      Cmd({{"cmd", "ads"}, {"action", "finish"}});
    }
    Wait(0.5);
    // The floating envelope takes the packet's place for 10 s.
    EXPECT_TRUE(Active("AllRedEnvelope/RedEnvelope"));
    Wait(10.5);
  }
  EXPECT_NEAR(Balance(), 5.0, 1e-4) << "giving up pays nothing";
}

TEST_F(RewardDialogsE2e, FloatingEnvelopesVideoOpensThePayingPageOnce) {
  Start({{"key_current_money", "float", 5.0}, {"key_rednum", "int", 3}});
  Merges(5);
  ASSERT_TRUE(Active("Panel_red_bag/Lock")) << game_->Stderr();
  Wait(2);
  Click("Panel_red_bag/Lock/Btn_close");
  Wait(0.5);
  ASSERT_TRUE(Active("AllRedEnvelope/RedEnvelope"));
  Click("AllRedEnvelope/RedEnvelope");
  ASSERT_FALSE(ShownAd().is_null());
  Cmd({{"cmd", "ads"}, {"action", "finish"}});
  Wait(0.5);
  EXPECT_FALSE(Active("AllRedEnvelope/RedEnvelope"));
  EXPECT_TRUE(Active("Panel_red_bag/open"));
  EXPECT_EQ(Text("open_reward"), "5.84") << "the next row of the table";
  EXPECT_NEAR(Balance(), 10.84, 1e-4);
  EXPECT_EQ(PrefInt("key_rednum"), 4) << "consumed like any other packet";
}

TEST_F(RewardDialogsE2e, CashOutDialogPagesAndChecksInBothGroups) {
  json tiers = {{"numerical_model", 1}, {"tixian_everyday_time_100", 3}, {"tixian_ad_time_100", 4}};
  Start({{"key_current_money", "float", 80.0}, {"key_config", "string", tiers.dump()}});
  // Group 1, short of the amount.
  Click("Scene_Main/Btn_with_draw");
  ASSERT_TRUE(Active("Panel_Withdraw")) << game_->Stderr();
  EXPECT_TRUE(Active("center_min"));
  EXPECT_FALSE(Active("Condition"));
  EXPECT_EQ(Text("money"), "80.00");
  EXPECT_EQ(Text("Image_moneyMin"), "$100");
  Click("Btn_WithdrawMin");
  EXPECT_EQ(Text("money_tip/Text"), "Reach <color=#FFD200>$100</color> to cash out");
  Click("Btn_Back");
  EXPECT_FALSE(Active("Panel_Withdraw"));

  // Enough money, one task day of three: the days tip; three of three: the account page.
  Cmd({{"cmd", "set_pref"}, {"key", "key_current_money"}, {"type", "float"}, {"value", 120.0}});
  Cmd({{"cmd", "set_pref"}, {"key", "key_days"}, {"type", "int"}, {"value", 1}});
  Click("Scene_Main/Btn_with_draw");
  EXPECT_TRUE(Active("center_max"));
  EXPECT_TRUE(Active("Condition"));
  EXPECT_EQ(Text("Condition_Red_Num"), "Watch 4 videos a day on 3 days");
  Click("Btn_WithdrawMax");
  EXPECT_EQ(Text("money_tip/Text"), "Complete the daily task on a few more <color=#FFD200>days</color> to cash out");
  Click("Btn_Back");
  Cmd({{"cmd", "set_pref"}, {"key", "key_days"}, {"type", "int"}, {"value", 3}});
  Click("Scene_Main/Btn_with_draw");
  Click("Btn_WithdrawMax");
  EXPECT_TRUE(Active("account"));
  EXPECT_FALSE(Active("center_max"));
  Click("Btn_Back");

  // Group 2: ten times the amounts.
  tiers["numerical_model"] = 2;
  Cmd({{"cmd", "set_pref"}, {"key", "key_config"}, {"type", "string"}, {"value", tiers.dump()}});
  Cmd({{"cmd", "set_pref"}, {"key", "key_current_money"}, {"type", "float"}, {"value", 1500.0}});
  Click("Scene_Main/Btn_with_draw");
  EXPECT_EQ(Text("Image_moneyMin"), "$1000");
  EXPECT_EQ(Text("Image_moneyMax"), "$1000");
  Click("Btn_Back");
  Cmd({{"cmd", "set_pref"}, {"key", "key_current_money"}, {"type", "float"}, {"value", 2500.0}});
  Click("Scene_Main/Btn_with_draw");
  EXPECT_EQ(Text("Image_moneyMin"), "$2000");
  EXPECT_EQ(Text("Image_moneyMax"), "$2000");
  Cmd({{"cmd", "set_pref"}, {"key", "key_current_money"}, {"type", "float"}, {"value", 500.0}});
  Click("Btn_Back");
  Click("Scene_Main/Btn_with_draw");
  EXPECT_TRUE(Active("center_min"));
  Click("Btn_WithdrawMin");
  EXPECT_EQ(Text("money_tip/Text"), "Reach <color=#FFD200>$1000</color> to cash out");
}

// The game against a server on loopback that refuses, keeps silent, then accepts.
TEST_F(RewardDialogsE2e, TypedAccountIsSentAndTheOutcomeShown) {
  ASSERT_TRUE(qf::test::LoadDefaultBuildSettings());  // the body cipher's key
  CashOutPeer peer(true);
  std::ifstream in(qf::test::RepoSettings());
  std::stringstream conf;
  conf << in.rdbuf();
  std::string text = std::regex_replace(conf.str(), std::regex("\nserver_base_url *=[^\n]*"),
                                        "\nserver_base_url = " + peer.url());
  text = std::regex_replace(text, std::regex("\nrequest_timeout_seconds *=[^\n]*"), "");
  text += "\nrequest_timeout_seconds = 1\n";
  std::ofstream(dir_ / "peer.conf") << text;
  Start({{"key_current_money", "float", 130.0}}, {"--settings", (dir_ / "peer.conf").string()});

  Click("Scene_Main/Btn_with_draw");
  Click("Btn_WithdrawMax");
  ASSERT_TRUE(Active("account")) << game_->Stderr();
  json typed = Cmd({{"cmd", "type"}, {"path", "input_acount"}, {"text", "player@example.com"}});
  EXPECT_EQ(typed["text"], "player@example.com");
  // The answer (or the request timeout) comes on the real clock, so real time passes between frames.
  auto waitForAnswer = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) {
      std::this_thread::sleep_for(20ms);
      Wait(0.05);
    }
    return done();
  };
  // Refused: the amount is the player's again.
  peer.set(CashOutPeer::Mode::Refuse);
  Click("Btn_Account");
  EXPECT_TRUE(waitForAnswer([&] { return Active("money_tip") && Text("money_tip/Text") == "Fail"; }));
  EXPECT_NEAR(Balance(), 130.0, 1e-4);
  EXPECT_TRUE(Active("account"));
  // No answer: no failure; the amount stays off while the same request goes again.
  peer.set(CashOutPeer::Mode::Silent);
  Wait(2.1);  // the earlier tip has gone
  Click("Btn_Account");
  EXPECT_TRUE(waitForAnswer([&] { return Active("money_tip") && Text("money_tip/Text") == "Your cash-out is being checked......"; }));
  EXPECT_NEAR(Balance(), 30.0, 1e-4);
  peer.set(CashOutPeer::Mode::Accept);
  EXPECT_TRUE(waitForAnswer([&] { return Active("CashOut"); }));
  EXPECT_FALSE(Active("account"));
  EXPECT_EQ(Text("money"), "30");
  EXPECT_NEAR(Balance(), 30.0, 1e-4);
  EXPECT_EQ(Text("WithDraw_Text"), "30.00") << "the main scene's label is redrawn";
  auto bodies = peer.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  for (const auto& b : bodies) {
    EXPECT_EQ(b["account"], "player@example.com");
    EXPECT_EQ(b["amount"], 100);
  }
  Click("Btn_More");
  EXPECT_FALSE(Active("Panel_Withdraw"));
}

}  // namespace
