// Ads through the headless driver on the real game: the rewarded video behind an empty special-ball
// stock, its overlay, and the game without any ads to give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "e2e/support/DriverProcess.h"
#include "e2e/support/Screenshot.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::TempDir;
using ::testing::HasSubstr;

namespace {

// Each test starts a fresh game process in its own data folder, steers it with JSON commands and
// checks the state it answers with. Start has to run first in a test, because game_ is null until
// then. It empties the gravity stock and sets up the ads before bringing up the board. Cmd and Ads
// serve steps that should succeed, while refusals and lookups of vanished objects use Command,
// whose answer is read for its ok member. The layout tests at the end compare object rectangles in
// canvas units and, for the native ad's title, read the pixels of a screenshot.
class AdsE2e : public ::testing::Test {
 protected:
  // A cold start with an empty gravity stock, up to the main scene with the ads loaded.
  void Start(const json& ads) {
    game_ = std::make_unique<DriverProcess>(dir_ / "data", std::vector<std::string>{"--seed", "3"});
    Cmd({{"cmd", "set_pref"}, {"key", "GravityNum"}, {"type", "int"}, {"value", 0}});
    // A copy, since the caller's object is const. Start({}) passes a JSON null, which the
    // assignment below turns into an object holding only cmd, so the ad settings stay at their
    // defaults.
    json steer = ads;
    steer["cmd"] = "ads";
    Cmd(steer);
    // ADD_FAILURE marks the test failed but does not stop it, so Start goes on and the test body
    // still runs.
    if (!qf::test::RunUpToTheBoard(*game_)) ADD_FAILURE() << "the main scene did not come up:\n" << game_->Stderr();
    Cmd({{"cmd", "wait"}, {"seconds", 4}});  // the SDK starts 2 s after launch, loads take 1 s
  }
  json Cmd(const json& c) { return game_->Ok(c); }
  json Ads() { return Cmd({{"cmd", "ads"}})["ads"]; }
  // Uses Command because a missing object is an expected answer here: tests read ok as false to
  // prove that something is gone.
  json Find(const std::string& path) { return game_->Command({{"cmd", "find"}, {"path", path}}); }
  bool Active(const std::string& path) { return game_->Active(path); }
  std::string Text(const std::string& path) {
    const json found = Find(path);
    for (const auto& c : found["object"]["components"])
      if (c["type"] == "Text") return c["text"];
    return "<no text>";
  }
  // Counts log lines since launch that contain the text. A line holding it twice still adds one,
  // as the comparison yields a bool.
  int Count(const std::string& part) {
    int n = 0;
    const json log = Cmd({{"cmd", "log"}, {"since", 0}, {"max", 100000}});
    for (const auto& l : log["lines"])
      n += l["text"].get<std::string>().find(part) != std::string::npos;
    return n;
  }

  // Declared before game_, so it is destroyed after it: the folder outlives the driver object that
  // works in it.
  TempDir dir_;
  std::unique_ptr<DriverProcess> game_;
};

TEST_F(AdsE2e, EmptyGravityStockIsRefilledByARewardedVideo) {
  Start({{"video_seconds", 3}});
  ASSERT_TRUE(Active("DownBoder/Btn_gravity/Video")) << "an empty stock shows the video badge";
  EXPECT_TRUE(Ads()["placements"]["rewarded"]["ready"]);
  EXPECT_TRUE(Ads()["banner"]) << "the banner is up";

  json hit = Cmd({{"cmd", "click"}, {"path", "Btn_gravity"}});
  EXPECT_EQ(hit["onTarget"], true) << hit;
  json ads = Ads();
  // Fatal, because the checks that follow read members of the shown ad.
  ASSERT_FALSE(ads["shown"].is_null()) << ads;
  EXPECT_EQ(ads["shown"]["format"], "RewardedVideo");
  EXPECT_TRUE(Active("AdOverlay"));
  std::filesystem::path shot = dir_ / "overlay.png";
  Cmd({{"cmd", "screenshot"}, {"file", shot.string()}});
  EXPECT_GT(std::filesystem::file_size(shot), 10000u) << "a drawn frame, not an empty one";
  // With QF_KEEP_SCREENSHOT set to a path, the overlay picture survives the temporary folder.
  // Overwriting is needed for repeated runs, since copy_file otherwise throws when the target
  // exists.
  if (const char* keep = std::getenv("QF_KEEP_SCREENSHOT")) std::filesystem::copy_file(shot, keep,
      std::filesystem::copy_options::overwrite_existing);

  // The overlay takes every touch above the game (a tap on the ad itself would be its click).
  json tap = Cmd({{"cmd", "click"}, {"at", {100, 1750}}});
  // The end of the path matters: a hit on a child such as the close button would end in that
  // child's name instead.
  EXPECT_THAT(tap["hit"].get<std::string>(), ::testing::EndsWith("AdOverlay"));

  // The video was set to 3 seconds, so 3.2 passes its end with a small margin.
  Cmd({{"cmd", "wait"}, {"seconds", 3.2}});
  ads = Ads();
  EXPECT_EQ(ads["shown"]["rewarded"], true) << ads;
  EXPECT_EQ(Text("AdOverlay/Countdown/Text"), "Reward granted");
  EXPECT_EQ(Text("DownBoder/Btn_gravity/Num"), "0") << "nothing paid before the close";
  Cmd({{"cmd", "click"}, {"path", "AdOverlay/Btn_AdClose"}});
  Cmd({{"cmd", "frames"}, {"n", 2}});
  EXPECT_TRUE(Ads()["shown"].is_null());
  EXPECT_EQ(Text("DownBoder/Btn_gravity/Num"), "3");
  EXPECT_TRUE(Active("DownBoder/Btn_gravity/Num"));
  EXPECT_FALSE(Active("DownBoder/Btn_gravity/Video"));
  // The label alone would not prove the payout; the stored preference must hold the 3 as well.
  EXPECT_EQ(Cmd({{"cmd", "prefs"}})["prefs"]["GravityNum"]["value"], 3);
  EXPECT_FALSE(Find("AdOverlay")["ok"].get<bool>()) << "nothing of the overlay is left";
}

TEST_F(AdsE2e, WithoutAdsTheEmptyStockButtonKeepsRespondingAndTheGameGoesOn) {
  Start({{"fill", false}});
  EXPECT_FALSE(Ads()["placements"]["rewarded"]["ready"]);
  // Two taps, because the first unanswered one must not leave the button dead for the second.
  for (int i = 0; i < 2; ++i) {
    Cmd({{"cmd", "click"}, {"path", "Btn_gravity"}});
    Cmd({{"cmd", "wait"}, {"seconds", 0.5}});
  }
  EXPECT_EQ(Count("gravity_ball_click"), 2) << "both taps reached the button";
  EXPECT_TRUE(Ads()["shown"].is_null());
  EXPECT_TRUE(Active("DownBoder/Btn_gravity/Video"));
  json refused = game_->Command({{"cmd", "ads"}, {"action", "finish"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "no ad on screen");
  EXPECT_EQ(game_->Command({{"cmd", "ads"}, {"action", "skip"}})["ok"], false);
  EXPECT_EQ(game_->Command({{"cmd", "ads"}, {"fill", 2}})["ok"], false) << "a share is 0 to 1";
  // The fill setting takes a share as well as a bool. 0.25 has an exact binary form, so comparing
  // for equality holds.
  EXPECT_EQ(Cmd({{"cmd", "ads"}, {"fill", 0.25}})["ads"]["fill"], 0.25);
  // Back to no ads at all, so the share of 0.25 does not carry over into the rest of the test.
  Cmd({{"cmd", "ads"}, {"fill", false}});

  Cmd({{"cmd", "click"}, {"path", "Btn_DragArea"}});
  Cmd({{"cmd", "wait"}, {"seconds", 1}});
  EXPECT_FALSE(Cmd({{"cmd", "board"}})["balls"].empty()) << "a ball dropped: the board is not locked";
}

TEST_F(AdsE2e, FloatingRedEnvelopeOpensItsRedPacketAfterTheVideo) {
  Start({{"video_seconds", 2}});
  Cmd({{"cmd", "board_event"}, {"name", "CreatRed"}});
  Cmd({{"cmd", "frames"}, {"n", 2}});
  ASSERT_TRUE(Active("AllRedEnvelope/RedEnvelope"));
  Cmd({{"cmd", "click"}, {"path", "AllRedEnvelope/RedEnvelope"}});
  EXPECT_EQ(Ads()["shown"]["format"], "RewardedVideo");
  EXPECT_TRUE(Active("AllRedEnvelope/RedEnvelope")) << "the envelope waits for the video";
  // Ends the ad by command instead of waiting out its 2 seconds.
  Cmd({{"cmd", "ads"}, {"action", "finish"}});
  Cmd({{"cmd", "frames"}, {"n", 2}});
  EXPECT_FALSE(Find("AllRedEnvelope/RedEnvelope")["ok"].get<bool>()) << "taken once the video paid out";
  // Either sign is enough: the panel can be found, or the log has named it.
  EXPECT_TRUE(Find("Panel_red_bag")["ok"] == true || Count("Panel_red_bag") > 0) << "the red packet was asked for";
}

TEST_F(AdsE2e, WithoutAdsTheFloatingRedEnvelopeStaysItsTenSeconds) {
  Start({{"fill", false}});
  Cmd({{"cmd", "board_event"}, {"name", "CreatRed"}});
  Cmd({{"cmd", "frames"}, {"n", 2}});
  Cmd({{"cmd", "click"}, {"path", "AllRedEnvelope/RedEnvelope"}});
  Cmd({{"cmd", "wait"}, {"seconds", 5}});
  EXPECT_TRUE(Ads()["shown"].is_null());
  EXPECT_TRUE(Active("AllRedEnvelope/RedEnvelope"));
  // Together with the 5 seconds before, this makes 10.2, just past the envelope's ten. The check
  // in between shows that the fruitless tap did not use it up.
  Cmd({{"cmd", "wait"}, {"seconds", 5.2}});
  EXPECT_FALSE(Find("AllRedEnvelope/RedEnvelope")["ok"].get<bool>());
}

// A finger on the lowest edge of each bottom control still reaches that control, not the banner.
TEST_F(AdsE2e, TheBottomControlsStayClearOfTheBanner) {
  Start({});
  Cmd({{"cmd", "set_pref"}, {"key", "KEY_NAT"}, {"type", "int"}, {"value", 0}});
  Cmd({{"cmd", "frames"}, {"n", 2}});  // the cash-out button shows once non-organic
  ASSERT_TRUE(Ads()["banner"]);
  for (const char* path : {"DownBoder/Btn_gravity", "DownBoder/Btn_universal", "Btn_with_draw", "AllRedEnvelope"}) {
    const json o = Find(path)["object"];
    ASSERT_TRUE(o.is_object()) << path;
    EXPECT_TRUE(o["activeInHierarchy"].get<bool>()) << path;
    // Positions are centres and y grows upwards, so the lower edge is y minus half the height: a
    // centre at 250 with height 160 gives 170, and the tap lands at 172.
    const double x = o["position"][0], bottom = o["position"][1].get<double>() - o["size"][1].get<double>() / 2;
    const json hit = Cmd({{"cmd", "click"}, {"at", {x, bottom + 2}}});
    // dump turns whatever JSON value came back into text, so the check also works when hit is not
    // a string.
    EXPECT_THAT(hit["hit"].dump(), ::testing::Not(HasSubstr("AdBanner"))) << path << " at " << bottom;
    EXPECT_GE(bottom, 150) << path << " reaches under the banner";
  }
}

// Rows of dark text in a light box of a screenshot (canvas units, halved to its pixels): how many
// bands of rows they make, and whether any dark pixel touches the box's left or right edge.
struct TextRows {
  int bands = 0;
  bool atTheEdge = false;
};
TextRows DarkTextIn(const qf::test::Screenshot& png, const json& box) {
  // Canvas y runs up from the bottom and pixel y down from the top, hence the flip before halving:
  // canvas y 1000 becomes row (1920 - 1000) / 2 = 460.
  const double cx = box["position"][0].get<double>() / 2, cy = (1920 - box["position"][1].get<double>()) / 2;
  const int w = static_cast<int>(box["size"][0].get<double>() / 2), h = static_cast<int>(box["size"][1].get<double>() / 2);
  const int x0 = static_cast<int>(cx) - w / 2, y0 = static_cast<int>(cy) - h / 2;
  TextRows rows;
  bool inBand = false;
  // The outermost pixel on every side of the box is left out of the scan.
  for (int y = y0 + 1; y < y0 + h - 1; ++y) {
    bool dark = false;
    for (int x = x0 + 1; x < x0 + w - 1; ++x) {
      const qf::test::Rgb p = png.At(x, y);
      // A sum below 300 means the three channels average under 100; anything lighter counts as
      // background.
      if (p.r + p.g + p.b >= 300) continue;
      dark = true;
      // Covers the two outermost scanned columns on each side: x0 + 1 and x0 + 2, then x0 + w - 3
      // and x0 + w - 2.
      rows.atTheEdge |= x <= x0 + 2 || x >= x0 + w - 3;
    }
    // A band starts where a dark row follows a light one, so dark, dark, light, dark gives 2. One
    // line of text counts as one band only while no fully light row splits it.
    if (dark && !inBand) ++rows.bands;
    inBand = dark;
  }
  return rows;
}

// The native ad of the restart, level-up and result dialogs lies between the dialog's card and the
// banner, overlapping neither; the app's name stands on one line inside its box.
TEST_F(AdsE2e, DialogNativeAdsClearTheCardAndTheBanner) {
  Start({});
  for (const char* dialog : {"Panel_Restart", "Panel_LevelUp", "Panel_PassCheckpoint"}) {
    const json args = std::string(dialog) == "Panel_PassCheckpoint" ? json::array({true}) : json::array();
    for (int round = 0; round < 2; ++round) {  // the first showing only starts the native load
      Cmd({{"cmd", "dialog"}, {"show", dialog}, {"args", args}});
      Cmd({{"cmd", "wait"}, {"seconds", 0.5}});
      if (round == 1) {
        const json ad = Find("AdNative/Container")["object"];
        ASSERT_TRUE(ad.is_object()) << dialog << ": no native ad on screen";
        const json card = Find(std::string(dialog) + "/Card")["object"];
        // Same centre-based arithmetic as for the bottom controls: centre 500 and height 300 span
        // 350 to 650.
        const double adTop = ad["position"][1].get<double>() + ad["size"][1].get<double>() / 2;
        const double adBottom = ad["position"][1].get<double>() - ad["size"][1].get<double>() / 2;
        const double cardBottom = card["position"][1].get<double>() - card["size"][1].get<double>() / 2;
        EXPECT_GE(adBottom, 150) << dialog << ": the banner covers the native ad";
        EXPECT_LE(adTop, cardBottom) << dialog << ": the native ad covers the card";
        const std::string shot = (dir_ / "native.png").string();
        Cmd({{"cmd", "screenshot"}, {"file", shot}});
        const qf::test::Screenshot png(shot);
        ASSERT_TRUE(png.ok()) << png.error();
        const TextRows title = DarkTextIn(png, Find("AdNative/Container/Title")["object"]);
        EXPECT_EQ(title.bands, 1) << dialog << ": the app's name is not one line (" << Text("AdNative/Container/Title/Text") << ")";
        EXPECT_FALSE(title.atTheEdge) << dialog << ": the app's name runs out of its box";
      }
      Cmd({{"cmd", "click"}, {"path", std::string(dialog) + "/Btn_Close"}});
      // Loads take 1 second, so this pause also lets the native ad requested by the first showing
      // arrive before the second.
      Cmd({{"cmd", "wait"}, {"seconds", 2}});
    }
  }
}

}  // namespace
