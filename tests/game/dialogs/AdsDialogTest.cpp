// The dialogs' ad requests, over the real ad manager and its stand-in.
#include <gtest/gtest.h>

#include "game/dialogs/DialogFixture.h"
#include "game/dialogs/Panel_LevelUp.h"
#include "game/dialogs/Panel_PassCheckpoint.h"
#include "game/dialogs/Panel_Restart.h"
#include "game/ads/TopInterstitialAd.h"
#include "game/ads/TopNativeAd.h"
#include "game/ads/TopVideoAd.h"

using qf::sdk::AdMediation;

// Both dialogs share one path: a tap starts a video, and RetryEvent follows only if that video
// finishes. The early close comes first, so the second tap also shows that an abandoned video does
// not block another try.
TEST_F(DialogTest, RestartsRunOnlyAfterTheVideoHasPaidOutAndOnlyOnce) {
  struct Case {
    PanelName kind;
    std::vector<std::any> args;
    const char* button;
  };
  StartAds();
  int retries = 0;
  config->RetryEvent.Add([&] { ++retries; });
  for (const Case& c : {Case{PanelName::Panel_PassCheckpoint, {false}, "Btn_Lose_Continue"},
                        Case{PanelName::Panel_Restart, {}, "Btn_Continue"}}) {
    SCOPED_TRACE(c.button);
    // The handler is added once, outside the loop, and both cases write to this counter, so it has
    // to start again from zero.
    retries = 0;
    mgr()->ShowPanel(c.kind, c.args);
    ASSERT_NE(Open(c.kind), nullptr);

    // A video closed before it paid out: nothing happens, the dialog stays for another try.
    Tap(c.kind, c.button);
    Settle();
    ASSERT_EQ(ShownAdFormat(), "RewardedVideo");
    ASSERT_TRUE(AdMediation::CloseShown());
    Settle();
    EXPECT_EQ(retries, 0);
    ASSERT_NE(Open(c.kind), nullptr);

    // The same button is tapped again, so the double-click window must pass first, or the second
    // tap could be dropped.
    Later();
    Tap(c.kind, c.button);
    Settle();
    ASSERT_TRUE(ShownAdFormat().has_value());
    EXPECT_EQ(retries, 0);
    ASSERT_TRUE(AdMediation::FinishShown());
    Settle();
    EXPECT_EQ(retries, 1);
    EXPECT_FALSE(mgr()->IsRegistered(c.kind));
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    Settle();  // the next video loads
  }
  // These totals cover the whole loop. Each dialog's button was tapped twice, once for the
  // abandoned video and once for the finished one, yet the first event counts one and the second
  // counts two.
  EXPECT_EQ(Count("restart_dialog_rv_show"), 1);
  EXPECT_EQ(Count("pass_fail_dialog_click_restart"), 2);
  EXPECT_FALSE(config->isOpenCheckpoint);
}

TEST_F(DialogTest, WithNoAdToShowTheRestartButtonOnlyLoadsAndTheDialogStays) {
  AdManager* ads = StartAds();
  // The fill goes to zero before the ready ads are dropped, so a load that starts afterwards
  // brings nothing in their place.
  AdMediation::SetFill(0);
  // Use up the ready ones.
  ads->mRewardAd.reset();
  // The ordinary interstitial that StartAds waited for is left alone, and the tap must still show
  // nothing.
  ads->mBackInterstitialAd.reset();
  int retries = 0;
  config->RetryEvent.Add([&] { ++retries; });
  mgr()->ShowPanel(PanelName::Panel_Restart);
  Tap(PanelName::Panel_Restart, "Btn_Continue");
  Settle();
  EXPECT_FALSE(ShownAdFormat().has_value());
  EXPECT_EQ(retries, 0);
  EXPECT_NE(Open(PanelName::Panel_Restart), nullptr);
}

TEST_F(DialogTest, LevelUpShowsAnInterstitialEveryNthCloseAsTheServerSays) {
  struct Case {
    const char* interval;
    std::vector<bool> shown;  // after the 1st, 2nd, ... level-up
  };
  AdManager* ads = StartAds();
  // An empty text means an interval of 4, so the fourth close shows the ad and the fifth does not.
  // "2.9" is cut to 2, and "0" turns the ads off.
  for (const Case& c : {Case{"", {false, false, false, true, false}}, Case{"1", {true, true}}, Case{"0", {false, false, false, false}},
                        Case{"2.9", {false, true}}}) {
    SCOPED_TRACE(std::string("interval '") + c.interval + "'");
    ConfigInfo info = HttpDataManager::DefaultConfig();
    info.upgrade_dialog_close_show_inter = c.interval;
    HttpDataManager::saveConfig(info);
    DataManager::resetGiveUpNum();  // what the main scene does when it starts: the count starts again
    for (size_t i = 0; i < c.shown.size(); ++i) {
      // With an ad known to be ready, a close that shows none can be put down to the count.
      ASSERT_TRUE(ads->hasInterAd());
      mgr()->ShowPanel(PanelName::Panel_LevelUp);
      // The buttons alternate, Continue on the first close and Close on the second, so both have
      // to feed the same count.
      Tap(PanelName::Panel_LevelUp, i % 2 ? "Btn_Close" : "Btn_Continue");
      Settle();
      EXPECT_EQ(ShownAdFormat() == "Interstitial", c.shown[i]) << "level-up " << i + 1;
      if (ShownAdFormat()) {
        AdMediation::CloseShown();
        Settle();
      }
      Later();
    }
  }
}

TEST_F(DialogTest, NativeAdIsAskedForAtTheBackdropEvenWhenTheBackdropIsHidden) {
  AdManager* ads = StartAds();
  ads->loadNativeAd();
  Settle();
  ASSERT_TRUE(DataManager::IsNat());
  mgr()->ShowPanel(PanelName::Panel_LevelUp);
  // This is read before Settle, while NativeShown is read after it: the ad appears although the
  // dialog opened with its backdrop off.
  EXPECT_FALSE(Shown(PanelName::Panel_LevelUp, "ImageBc"));
  Settle();
  EXPECT_TRUE(AdMediation::NativeShown());
  Tap(PanelName::Panel_LevelUp, "Btn_Continue");
  Settle();
  EXPECT_FALSE(AdMediation::NativeShown());
}

TEST_F(DialogTest, TheSponsoredPlateShowsOnlyWithANativeAdInItAndFramesIt) {
  AdManager* ads = StartAds();
  DataManager::SetNat(false);
  struct Case {
    PanelName kind;
    std::vector<std::any> args;
    const char* plate;
    const char* close;
    bool adReady, plateShown;
  };
  // The lost checkpoint keeps its plate hidden even with an ad ready. The last case repeats the
  // restart dialog with no ad to give.
  for (const Case& c : {Case{PanelName::Panel_LevelUp, {}, "ImageBc", "Btn_Continue", true, true},
                        Case{PanelName::Panel_PassCheckpoint, {true}, "ImageBc", "Btn_Continue", true, true},
                        Case{PanelName::Panel_PassCheckpoint, {false}, "ImageBc", "Btn_Close", true, false},
                        Case{PanelName::Panel_Restart, {}, "Image2", "Btn_Close", true, true},
                        Case{PanelName::Panel_Restart, {}, "Image2", "Btn_Close", false, false}}) {
    SCOPED_TRACE(std::string(c.plate) + (c.adReady ? " ad ready" : " no ad") + " " + std::to_string(int(c.kind)));
    // The last case follows one with a ready ad. Unless the fill changes before that ad is used
    // up, a leftover could still light the plate.
    AdMediation::SetFill(c.adReady ? 1 : 0);
    ads->showNativeAd(0);  // whatever is ready is used up, and the next load gets this fill
    ads->removeNativeAd();
    Settle();
    mgr()->ShowPanel(c.kind, c.args);
    ASSERT_NE(Open(c.kind), nullptr);
    Settle();
    EXPECT_EQ(Shown(c.kind, c.plate), c.plateShown);
    if (c.plateShown) {
      const qf::Vector2 ad = ads->nativeAdCanvasSize();
      const qf::Vector2 plate = Part<qf::Image>(c.kind, c.plate)->rectTransform()->sizeDelta();
      // The plate must be larger than the ad by less than 80 on each axis: around an ad 600 wide,
      // a plate of 640 passes, while 600 and 680 both fail.
      EXPECT_GT(plate.x, ad.x);
      EXPECT_LT(plate.x, ad.x + 80) << "a rim around the ad, not a wider plate";
      EXPECT_GT(plate.y, ad.y);
      EXPECT_LT(plate.y, ad.y + 80);
    }
    Tap(c.kind, c.close);
    Settle();
  }
}
