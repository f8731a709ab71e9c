#include <gtest/gtest.h>

#include <thread>

#include "support/BuildSettingsDefaults.h"
#include "AdsFixture.h"
#include "engine/ui/EventSystem.h"

namespace {

using qf::sdk::AdMediation;

// Callback calls, by unit id.
struct Calls {
  std::vector<std::string> units;
  AdManager::Callback fn() {
    // The callback holds a pointer to this object, so a Calls has to live as long as the manager
    // may still call it.
    return [this](const std::string& u) { units.push_back(u); };
  }
};

TEST_F(AdsTest, StartUpLoadsThePlacementsAndShowsTheBanner) {
  Run(1.9);
  EXPECT_FALSE(AdMediation::IsStarted()) << "the SDK starts 2 s after the manager";
  EXPECT_EQ(ads->mRewardAd, nullptr);
  // This brings the clock to 1.9 + 3.2 = 5.1 s: the SDK started at 2 s and the loads ended at
  // about 3 s, but the back interstitial is not due before 7 s.
  Started();
  ASSERT_NE(ads->mRewardAd, nullptr);
  EXPECT_TRUE(ads->mRewardAd->isAdReady());
  EXPECT_TRUE(ads->mInterstitialAd->isAdReady());
  EXPECT_TRUE(AdMediation::BannerShown()) << "the banner shows as soon as it has loaded";
  EXPECT_NE(qf::GameObject::Find("AdBanner"), nullptr);
  EXPECT_EQ(ads->mBackInterstitialAd, nullptr) << "the back interstitial comes 5 s after the others";
  Run(6);
  ASSERT_NE(ads->mBackInterstitialAd, nullptr);
  EXPECT_TRUE(ads->mBackInterstitialAd->isAdReady());
  EXPECT_EQ(CountLog("ATSDKInitListener>>>>ad init success"), 1);
}

TEST_F(AdsTest, StartUpFailureCreatesNothingAndRequestsCreateWhatTheyNeed) {
  // Early enough, because the manager waits 2 s before it starts the SDK.
  AdMediation::SetInitFailure("bad key");
  Run(4);
  EXPECT_EQ(CountLog("ATSDKInitListener>>>>ad init fail>>>bad key"), 1);
  EXPECT_EQ(ads->mRewardAd, nullptr);
  // Asking has a side effect: the answer is no, but the call creates the missing placements and
  // starts their loads.
  EXPECT_FALSE(ads->hasRewardAd());
  ASSERT_NE(ads->mRewardAd, nullptr);
  ASSERT_NE(ads->mBackInterstitialAd, nullptr);
  // A load takes 1 s; the rest leaves frames for its report to be handed to the main thread.
  Run(1.1);
  EXPECT_TRUE(ads->hasRewardAd());
  EXPECT_EQ(ads->mBannerAd, nullptr) << "no banner in this run";
}

TEST_F(AdsTest, RewardedVideoPaysOutWhenItHasPlayedAndCloses) {
  Started();
  Calls calls;
  ads->showRewardAd(calls.fn());
  auto shown = AdMediation::ShownAd();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->format, "RewardedVideo");
  Run(2.1);
  EXPECT_TRUE(calls.units.empty()) << "paid, but the video is still on screen";
  // Counted before the close, since the close itself asks for the next video.
  const int loads = AdMediation::LoadRequests(Rv());
  ASSERT_TRUE(AdMediation::CloseShown());
  EXPECT_EQ(calls.units, std::vector<std::string>{Rv()});

  EXPECT_EQ(Tracked("ad_show"), std::vector<Json>{Json({{"ad_type", "RV"}})});
  EXPECT_EQ(Tracked("ad_rv_show").size(), 1u);
  EXPECT_EQ(Tracked("ad_count").size(), 1u);
  // The play start also raised the stored video count, which decides when milestone events go out.
  EXPECT_EQ(DataManager::getRvCount(), 1);
  EXPECT_EQ(Bridge(), (std::vector<std::string>{"sendMsg:ad_rv_show", "sendMsgWithUserId:ad_rv_show"}));
  EXPECT_EQ(AfEvents(), (std::vector<std::string>{"ad_rv_show", "Topon_ilrd"}));
  bool rvTotal = false;
  for (auto& l : Analytics("user_add")) rvTotal |= l["properties"].contains("RV_totalshow");
  EXPECT_TRUE(rvTotal);

  EXPECT_EQ(CountLog("AdManager>>>>callBackRewardClose"), 1);
  EXPECT_EQ(ads->mRewardAd->onAdLoadClose.size(), 0u) << "the clean-up empties the slots";
  EXPECT_EQ(AdMediation::LoadRequests(Rv()), loads + 1) << "and loads the next video";
  Run(1.1);
  EXPECT_TRUE(ads->mRewardAd->isAdReady());
}

TEST_F(AdsTest, EarlyCloseKeepsTheCallbackUntilTheNextRequestReplacesItAndAClickPaysAtOnce) {
  Started();
  Calls first, second;
  ads->showRewardAd(first.fn());
  // Half of the 2 s video, so the close below comes before the reward.
  Run(1);
  AdMediation::CloseShown();
  EXPECT_TRUE(first.units.empty()) << "closed before it paid out";
  EXPECT_EQ(ads->mRewardAd->onAdLoadClose.size(), 2u) << "no clean-up ran";
  EXPECT_FALSE(ads->hasRewardAd()) << "nothing reloads the video but a request";
  // The hasRewardAd call above counted as a request and started a load, which is ready after this
  // wait.
  Run(1.1);

  ads->showRewardAd(second.fn());
  ASSERT_TRUE(AdMediation::ShownAd());
  AdMediation::ClickShown();
  EXPECT_EQ(second.units, std::vector<std::string>{Rv()}) << "a click calls back at once";
  EXPECT_TRUE(first.units.empty()) << "the second request's callback replaced the first";
  EXPECT_EQ(AfEvents().back(), "ad_rv_click");
  // Finishing would call back a second time if the click had left the callback in its slot.
  AdMediation::FinishShown();
  EXPECT_EQ(second.units.size(), 1u) << "the slots were emptied by the click's clean-up";
}

TEST_F(AdsTest, RewardedRequestFallsBackToTheBackInterstitial) {
  // No fill makes the loads at start fail. Fill is turned on again just for the back interstitial,
  // which leaves the video empty and its substitute ready.
  AdMediation::SetFill(0);
  Started();
  AdMediation::SetFill(1);
  ads->loadBackInterstitialAd();
  Run(1.1);
  ASSERT_FALSE(ads->mRewardAd->isAdReady());
  // It matters that the load is over: a load still in progress would hold back the new one
  // expected below.
  ASSERT_FALSE(ads->mRewardAd->isLoading) << "its load failed";
  ASSERT_TRUE(ads->mBackInterstitialAd->isAdReady());

  Calls calls;
  // Taken before the request, so that the failed load at start does not count.
  const int rvLoads = AdMediation::LoadRequests(Rv());
  ads->showRewardAd(calls.fn());
  auto shown = AdMediation::ShownAd();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->unitId, Back());
  EXPECT_EQ(shown->format, "Interstitial");
  EXPECT_EQ(Tracked("ad_show_butnone").size(), 1u);
  EXPECT_EQ(AdMediation::LoadRequests(Rv()), rvLoads + 1) << "a video load starts";
  EXPECT_TRUE(calls.units.empty());
  AdMediation::CloseShown();
  EXPECT_EQ(calls.units, std::vector<std::string>{Back()}) << "the caller's callback runs on the close";
  EXPECT_EQ(DataManager::getInterCount(), 1);
}

TEST_F(AdsTest, WithNoFillNothingIsShownNothingCalledAndLoadsStart) {
  AdMediation::SetFill(0);
  Started();
  ads->loadBackInterstitialAd();
  Run(1.1);
  Calls rv, inter;
  // Both placements have already failed a load; from here the counts show what the two requests
  // add.
  const int rvLoads = AdMediation::LoadRequests(Rv()), backLoads = AdMediation::LoadRequests(Back());
  ads->showRewardAd(rv.fn());
  ads->showInterstitialAd(inter.fn());
  EXPECT_FALSE(AdMediation::ShownAd());
  EXPECT_EQ(AdMediation::LoadRequests(Rv()), rvLoads + 1);
  // The video and the interstitial request together cause one load of the back unit, not two.
  EXPECT_EQ(AdMediation::LoadRequests(Back()), backLoads + 1);
  EXPECT_EQ(Tracked("ad_show_butnone").size(), 1u) << "only the interstitial request says so";
  // Long enough for the new loads to fail too, so a late callback would show up below.
  Run(5);
  EXPECT_TRUE(rv.units.empty());
  EXPECT_TRUE(inter.units.empty());
  EXPECT_FALSE(ads->hasRewardAd());
  EXPECT_FALSE(ads->hasInterAd());
  EXPECT_TRUE(Tracked("ad_show").empty());
}

TEST_F(AdsTest, InterstitialCallsBackOnItsCloseAndCleansUp) {
  Started();
  Calls calls;
  ads->showInterstitialAd(calls.fn());
  ASSERT_TRUE(AdMediation::ShownAd());
  EXPECT_EQ(Tracked("ad_show"), std::vector<Json>{Json({{"ad_type", "Interstitial"}})});
  AdMediation::ClickShown();
  EXPECT_TRUE(calls.units.empty()) << "an interstitial's click is not its close";
  AdMediation::CloseShown();
  EXPECT_EQ(calls.units, std::vector<std::string>{Inter()});
  EXPECT_EQ(CountLog("AdManager>>>>callBackInterstitialClose"), 1);
  // Files keep the order of sending: the show, its revenue report, then the click. The bridge
  // hears of the show and not of the click.
  EXPECT_EQ(AfEvents(), (std::vector<std::string>{"ad_inter_show", "Topon_ilrd", "ad_inter_click"}));
  EXPECT_EQ(Bridge(), std::vector<std::string>{"sendMsg:ad_inter_show"});
}

TEST_F(AdsTest, NativeAdSendsAdShowOnlyWithAClickCallback) {
  Started();
  EXPECT_EQ(Tracked("ad_native_request").size(), 1u) << "loaded ahead at start";
  // Waits for the native ad requested at start; a show without a ready ad would just load one.
  Run(1.1);
  ads->showNativeAd(600);
  EXPECT_TRUE(AdMediation::NativeShown()) << "so the first request has one";
  EXPECT_TRUE(ads->nativeAdShown());
  EXPECT_TRUE(Tracked("ad_show").empty());
  EXPECT_EQ(Tracked("ad_native_show").size(), 1u);

  ads->removeNativeAd();
  EXPECT_FALSE(AdMediation::NativeShown());
  EXPECT_FALSE(ads->nativeAdShown());
  // Showing used up the loaded ad, so this second request finds none, and it takes another 1.1 s
  // before one can be shown.
  ads->showNativeAd(600);
  EXPECT_FALSE(AdMediation::NativeShown()) << "nothing ready: the request only loads";
  Run(1.1);
  Calls clicks;
  ads->showNativeAd(600, clicks.fn());
  // The show before had no callback and sent no ad_show; this one has a callback and sends it
  // once.
  EXPECT_EQ(Tracked("ad_show"), std::vector<Json>{Json({{"ad_type", "NativeAd"}})});
  qf::GameObject* native = qf::GameObject::Find("AdNative");
  ASSERT_NE(native, nullptr);
  qf::GameObject* box = native->transform()->Find("Container")->gameObject();
  // The click goes through the UI's own raycast, so it has to hit where the container really lies
  // on the canvas.
  auto at = box->rectTransform()->WorldRect().center();
  qf::EventSystem::PointerDown(at);
  qf::EventSystem::PointerUp(at);
  EXPECT_EQ(clicks.units, std::vector<std::string>{Native()});
}

TEST_F(AdsTest, NativeLayoutFollowsTheScreenAndTheHeight) {
  auto l = TopNativeAd::Layout(960, 1080, 1920);
  EXPECT_EQ(l.container.width, 896);
  EXPECT_EQ(l.container.height, 556);
  // Centred across the screen: (1080 - 896) / 2 = 92.
  EXPECT_EQ(l.container.x, 92);
  // Centred down the screen and then moved up by the height passed in: 682 - 960 = -278.
  EXPECT_EQ(l.container.y, (1920 - 556) / 2 - 960);
  EXPECT_EQ(l.callToAction.background, "#ff21bcab");
  EXPECT_EQ(l.description.textColor, "#777777");
  EXPECT_EQ(l.title.textSize, 12);
}

TEST_F(AdsTest, TheTwoInterstitialUnitsGetTheirOwnReports) {
  const std::string a = "aaaaaaaaaaaaaa", b = "bbbbbbbbbbbbbb";
  // Two objects share unit a on purpose: reports are routed by unit id, and the object registered
  // first gets them.
  TopInterstitialAd first(a), second(b), again(a);
  std::vector<std::string> got;
  first.onAdLoadSuccess.Add([&](const std::string& u) { got.push_back("first " + u); });
  second.onAdLoadSuccess.Add([&](const std::string& u) { got.push_back("second " + u); });
  again.onAdLoadSuccess.Add([&](const std::string& u) { got.push_back("again " + u); });
  first.onAdLoadClose.Add([&](const std::string& u) { got.push_back("first closed " + u); });
  second.onAdLoadClose.Add([&](const std::string& u) { got.push_back("second closed " + u); });
  first.loadAd();
  second.loadAd();
  Run(1.1);
  EXPECT_EQ(got, (std::vector<std::string>{"first " + a, "second " + b})) << "the first registration of a unit stays";
  got.clear();
  // Shows unit b after unit a was registered first, so a close sent to the wrong placement would
  // read "first closed".
  second.showAd();
  AdMediation::CloseShown();
  EXPECT_EQ(got, std::vector<std::string>{"second closed " + b});

  // Reports straight to the shared listener for a unit nobody registered; it has to be dropped
  // with a log line.
  WrapATInterstitialAd::Instance()->onLoaded("cccccccccccccc");
  EXPECT_EQ(CountLog("cccccccccccccc onInterstitialAdLoaded: no placement for this unit, dropped"), 1);
}

TEST_F(AdsTest, ALoadThatNeverReportsIsTakenAsLostAfter300Seconds) {
  // Far beyond the time the test runs, so neither load reports.
  AdMediation::SetLoadDelay(1e7);
  TopVideoAd video("aaaaaaaaaaaaaa");
  TopInterstitialAd inter("bbbbbbbbbbbbbb");
  video.loadAd();
  inter.loadAd();
  // One second short of the limit: both placements still count as loading, and the repeated calls
  // add no request.
  Run(299);
  video.loadAd();
  inter.loadAd();
  EXPECT_EQ(AdMediation::LoadRequests("aaaaaaaaaaaaaa"), 1);
  EXPECT_EQ(AdMediation::LoadRequests("bbbbbbbbbbbbbb"), 1);
  // Reaches 300 s since the first calls; the old loads are given up and the next calls go out as
  // second requests.
  Run(1);
  video.loadAd();
  inter.loadAd();
  EXPECT_EQ(AdMediation::LoadRequests("aaaaaaaaaaaaaa"), 2);
  EXPECT_EQ(AdMediation::LoadRequests("bbbbbbbbbbbbbb"), 2);
  EXPECT_TRUE(video.isLoading);
}

TEST_F(AdsTest, EveryTenthVideoStartTellsTheAndroidSide) {
  // Two starts from here give 19, which is no milestone, and 20, which is.
  qf::Prefs::SetInt("key_rv_count", 18);
  AdMediation::SetRewardedVideoListener(nullptr);
  TopVideoAd video("aaaaaaaaaaaaaa");
  qf::sdk::AdImpression info;
  info.unitId = "aaaaaaaaaaaaaa";
  // Called directly, so no load or shown ad is needed to raise the count.
  video.onPlayStart("aaaaaaaaaaaaaa", info);  // 19th
  EXPECT_EQ(Bridge(), (std::vector<std::string>{"sendMsg:ad_rv_show", "sendMsgWithUserId:ad_rv_show"}));
  video.onPlayStart("aaaaaaaaaaaaaa", info);  // 20th
  EXPECT_EQ(Bridge().back(), "sendMsg:adRVshow_over10") << "every multiple of 10 sends the same name";
  EXPECT_EQ(DataManager::getRvCount(), 20);
  auto af = AfEvents();
  // Attribution gets the real milestone in the name, unlike the bridge, which says over10 at 20 as
  // well.
  EXPECT_EQ(std::count(af.begin(), af.end(), "adRVshow_over20"), 1);
  // A start alone earns nothing.
  EXPECT_FALSE(video.isReward);
}

TEST_F(AdsTest, ReportsForAnotherUnitAreDropped) {
  AdMediation::SetRewardedVideoListener(nullptr);
  TopVideoAd video("aaaaaaaaaaaaaa");
  std::vector<std::string> got;
  video.onAdLoadClose.Add([&](const std::string& u) { got.push_back(u); });
  qf::sdk::AdImpression info;
  video.onClicked("bbbbbbbbbbbbbb", info);
  // Even a close that says the reward was earned must not reach the slots when its unit differs.
  video.onClosed("bbbbbbbbbbbbbb", info, true);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(CountLog("no placement for this unit, dropped"), 2);
}

TEST_F(AdsTest, MissingOrMalformedUnitIdsTurnTheirSlotsOff) {
  // Starts from the project's real settings so that just the two units changed below differ from
  // them.
  auto values = BuildSettings::Parse(std::filesystem::path(QF_SOURCE_DIR) / "config/quillfern.conf", nullptr);
  ASSERT_TRUE(values);
  (*values)["ad_unit_rewarded"] = "";
  (*values)["ad_unit_back_interstitial"] = "NOT-A-UNIT";
  // Has to happen before the manager's 2 s start, when the placements are made from these ids.
  BuildSettings::Install(*values);
  Started();
  Calls calls;
  EXPECT_FALSE(ads->hasRewardAd());
  ads->showRewardAd(calls.fn());
  Run(3);
  EXPECT_FALSE(AdMediation::ShownAd());
  EXPECT_TRUE(calls.units.empty());
  EXPECT_EQ(AdMediation::LoadRequests(""), 0) << "no load for an empty unit";
  EXPECT_TRUE(ads->mInterstitialAd->isAdReady()) << "the other slots work";
  EXPECT_EQ(CountLog("ad_unit_back_interstitial is malformed"), 1);
  // Installed settings are shared by the whole test program; the defaults go back so that later
  // tests do not run with two units off.
  EXPECT_TRUE(qf::test::LoadDefaultBuildSettings());
}

// Main-thread requests in the part of the frame that the SDK's reports run alongside (the
// ThreadSanitizer build checks that what both touch is safe).
TEST_F(AdsTest, RequestsWhileTheSdkReportsAreSafe) {
  AdMediation::SetLoadDelay(0);  // a report every frame
  int videos = 0, natives = 0;
  auto hook = qf::Engine::Get().AddHook(qf::Engine::Phase::Tweens, [&] {
    // The placements do not exist until the SDK has started, about 2 s into the run.
    if (!ads->mRewardAd) return;
    // Shows in one frame and finishes in a later one, so that many videos fit into the 10 s.
    if (AdMediation::ShownAd()) {
      AdMediation::FinishShown();
    } else if (ads->hasRewardAd()) {
      ads->showRewardAd([&](const std::string&) { ++videos; });
    }
    // The answer is not used; the call is there to read the interstitials' state while reports
    // come in.
    ads->hasInterAd();
    if (ads->mNativeAd && ads->mNativeAd->isAdReady()) {
      ads->showNativeAd(500);
      ++natives;
    } else {
      ads->loadNativeAd();
    }
  });
  Run(10);
  // The hook refers to the counters above, so it has to be gone before they are.
  qf::Engine::Get().RemoveHook(hook);
  EXPECT_GT(videos, 50);
  EXPECT_GT(natives, 50);
}

// ---- ThreadManager ----------------------------------------------------------------------------

TEST_F(AdsTest, HandOverRunsOneActionPerFrameInArrivalOrderAndMainThreadWorkAtOnce) {
  std::vector<int> ran;
  ThreadManager::runOnMainThread([&] { ran.push_back(0); });
  EXPECT_EQ(ran, std::vector<int>{0}) << "on the main thread it runs at once";
  std::thread other([&] {
    // The index is copied, because the actions run after the loop has ended; the list is shared by
    // reference and outlives them.
    for (int i = 1; i <= 3; ++i) ThreadManager::runOnMainThread([&ran, i] { ran.push_back(i); });
  });
  // Joined before the checks, so all three actions are queued and the list is not touched from two
  // threads.
  other.join();
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_EQ(ThreadManager::queued(), 3u);
  for (size_t frame = 1; frame <= 3; ++frame) {
    qf::Engine::Get().Tick();
    // The action run at once counts too, hence frame + 1.
    EXPECT_EQ(ran.size(), frame + 1) << "one action per frame";
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(AdsTest, QueuedWorkOfAResetSceneIsDropped) {
  bool ran = false;
  // The thread is joined right away, so the action is certainly queued before the reset.
  std::thread([&] { ThreadManager::runOnMainThread([&] { ran = true; }); }).join();
  qf::Engine::Reset();
  // A new ThreadManager would run the old action if the reset had left it in the queue.
  qf::GameObject::Create("T")->AddComponent<ThreadManager>();
  // One action runs per frame, so two frames would be enough to expose a leftover.
  qf::Engine::Get().RunFrames(2);
  EXPECT_FALSE(ran);
}

}  // namespace
