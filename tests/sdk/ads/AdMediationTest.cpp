/*
 * Takes rewarded videos through load, show, reward and close, and follows the signed confirmation
 * of a reward to a server. The fixture clears the static mediation state, sets a load delay of 1 s
 * and a video of 3 s, and registers a probe that writes each report down as text. Tests advance
 * engine time, tap overlay objects by name and compare the probe's list. An ad has to be loaded
 * before it can be shown, and showing uses it up, so a load comes before each successful show.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/core/GameObject.h"
#include "engine/net/Crypto.h"
#include "engine/net/LoopbackPeer.h"
#include "engine/platform/Platform.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/EventSystem.h"
#include "sdk/ads/AdMediation.h"
#include "support/EngineFixture.h"
#include "support/TempDir.h"
#include "support/GameCanvas.h"

namespace {

using qf::sdk::AdImpression;
using qf::sdk::AdMediation;

// Records what the SDK reports, with the thread each report came on.
struct VideoProbe : qf::sdk::RewardedVideoListener {
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;
  // Fills both lists together, so thread i belongs to call i. A test that looks at threads has to
  // clear both, because Loaded clears only the calls.
  void Note(std::string what) {
    calls.push_back(std::move(what));
    threads.push_back(std::this_thread::get_id());
  }
  void onLoaded(const std::string& u) override { Note("loaded " + u); }
  void onLoadFailed(const std::string& u, const std::string&, const std::string& m) override {
    Note("failed " + u + " " + m);
  }
  void onPlayStart(const std::string& u, const AdImpression& i) override {
    Note("start " + u);
    lastInfo = i;
  }
  void onPlayEnd(const std::string&, const AdImpression&) override { Note("end"); }
  void onPlayFailed(const std::string&, const std::string&, const std::string& m, const AdImpression&) override {
    Note("play failed " + m);
  }
  void onReward(const std::string&, const AdImpression&) override { Note("reward"); }
  void onClosed(const std::string&, const AdImpression&, bool rewarded) override {
    Note(rewarded ? "closed rewarded" : "closed");
  }
  void onClicked(const std::string&, const AdImpression&) override { Note("clicked"); }
  // Set by onPlayStart alone; later reports leave it as it was.
  AdImpression lastInfo;
};

class AdMediationTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    qf::platform::SetDataDir(dir_.path());
    AdMediation::Reset();
    AdMediation::SetLoadDelay(1);
    AdMediation::SetVideoSeconds(3);
    canvas_ = qf::test::MakeGameCanvas();
    qf::EventSystem::Reset();
    AdMediation::SetRewardedVideoListener(&probe_);
  }
  void TearDown() override {
    // The probe is a member of the fixture and dies with it, so the mediation has to let go of its
    // address first.
    AdMediation::RemoveListener(static_cast<qf::sdk::RewardedVideoListener*>(&probe_));
    EngineTest::TearDown();
  }
  void Run(double s) { qf::Engine::Get().RunSeconds(s); }
  void Loaded(const std::string& unit) {
    AdMediation::LoadRewardedVideo(unit, {});
    // Just past the load delay of 1 s set in SetUp.
    Run(1.05);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(AdMediation::HasRewardedVideoReady(unit));
    // Drops the "loaded" report, so a test's list starts with what it does itself.
    probe_.calls.clear();
  }
  static void Tap(const char* name) {
    qf::GameObject* go = qf::GameObject::Find(name);
    ASSERT_NE(go, nullptr) << name;
    // Presses at a point and not on an object, so the tap takes the same way through the event
    // system as a player's would.
    auto at = go->rectTransform()->WorldRect().center();
    qf::EventSystem::PointerDown(at);
    qf::EventSystem::PointerUp(at);
  }

  qf::test::TempDir dir_;
  qf::GameObject* canvas_ = nullptr;
  VideoProbe probe_;
};

TEST_F(AdMediationTest, LoadsReportAfterTheDelayFromTheSdksOwnThread) {
  struct Case {
    double fill;
    const char* want;
  };
  // A fill of 1 serves every load and a fill of 0 none, which makes both outcomes certain.
  for (Case c : {Case{1, "loaded aaaaaaaaaaaaaa"}, Case{0, "failed aaaaaaaaaaaaaa no fill"}}) {
    AdMediation::Reset();
    AdMediation::SetRewardedVideoListener(&probe_);
    probe_.calls.clear();
    probe_.threads.clear();
    AdMediation::SetFill(c.fill);
    AdMediation::LoadRewardedVideo("aaaaaaaaaaaaaa", {});
    Run(0.9);
    EXPECT_TRUE(probe_.calls.empty()) << "not before the delay";
    Run(0.15);
    ASSERT_EQ(probe_.calls, std::vector<std::string>{c.want}) << c.fill;
    EXPECT_NE(probe_.threads[0], std::this_thread::get_id()) << "load reports come from the SDK's thread";
    EXPECT_EQ(AdMediation::HasRewardedVideoReady("aaaaaaaaaaaaaa"), c.fill == 1);
  }
}

TEST_F(AdMediationTest, ShareOfFilledLoads) {
  AdMediation::RemoveListener(static_cast<qf::sdk::RewardedVideoListener*>(&probe_));
  AdMediation::SetFill(0.25);
  int filled = 0;
  for (int i = 0; i < 200; ++i) {
    // Each load has a unit of its own, because readiness is asked for by unit and repeated loads
    // of one unit could not be counted.
    std::string unit = "u" + std::to_string(i);
    AdMediation::LoadRewardedVideo(unit, {});
  }
  Run(1.05);
  for (int i = 0; i < 200; ++i) filled += AdMediation::HasRewardedVideoReady("u" + std::to_string(i));
  // 200 loads at 0.25 give 50 on average. With independent draws the standard deviation is about
  // 6, so the limits of 25 and 75 lie some four deviations away and chance failures are very rare.
  EXPECT_GT(filled, 25);
  EXPECT_LT(filled, 75);
}

TEST_F(AdMediationTest, VideoPaysAtTheEndOfItsCountdownAndClosesWithTheFlag) {
  Loaded("aaaaaaaaaaaaaa");
  EXPECT_EQ(qf::GameObject::Find("AdOverlay"), nullptr) << "nothing is drawn while no ad is shown";
  AdMediation::ShowRewardedVideo("aaaaaaaaaaaaaa");
  ASSERT_NE(qf::GameObject::Find("AdOverlay"), nullptr);
  EXPECT_EQ(probe_.calls, std::vector<std::string>{"start aaaaaaaaaaaaaa"});
  EXPECT_EQ(probe_.lastInfo.unitId, "aaaaaaaaaaaaaa");
  EXPECT_EQ(probe_.lastInfo.format, "RewardedVideo");
  EXPECT_GT(probe_.lastInfo.revenue, 0);
  EXPECT_FALSE(probe_.lastInfo.showId.empty());
  EXPECT_FALSE(AdMediation::HasRewardedVideoReady("aaaaaaaaaaaaaa")) << "a shown ad is used up";

  // The countdown lasts 3 s: 2.9 s is just short of it, and the 0.2 s that follow take it over.
  Run(2.9);
  EXPECT_EQ(probe_.calls.size(), 1u) << "no reward before the countdown ends";
  Run(0.2);
  EXPECT_EQ(probe_.calls, (std::vector<std::string>{"start aaaaaaaaaaaaaa", "reward", "end"}));
  ASSERT_TRUE(AdMediation::ShownAd());
  EXPECT_TRUE(AdMediation::ShownAd()->rewarded);
  Tap("Btn_AdClose");
  EXPECT_EQ(probe_.calls.back(), "closed rewarded");
  EXPECT_FALSE(AdMediation::ShownAd());
  // The ad counts as closed at once, but the overlay object is looked for only after a frame has
  // run.
  qf::Engine::Get().Tick();
  EXPECT_EQ(qf::GameObject::Find("AdOverlay"), nullptr) << "the overlay is gone once closed";
}

TEST_F(AdMediationTest, EarlyCloseHasNoRewardAndTheAdTakesClicks) {
  Loaded("aaaaaaaaaaaaaa");
  AdMediation::ShowRewardedVideo("aaaaaaaaaaaaaa");
  // Long enough for the overlay to take presses, and short enough that the 3 s countdown has not
  // yet paid.
  Run(1);
  Tap("AdCreative");
  EXPECT_EQ(probe_.calls.back(), "clicked");
  EXPECT_TRUE(AdMediation::ShownAd()) << "a click leaves the ad on screen";
  // Closes without a tap and returns whether there was an ad to close. The probe then gets
  // "closed" without the rewarded flag.
  EXPECT_TRUE(AdMediation::CloseShown());
  EXPECT_EQ(probe_.calls, (std::vector<std::string>{"start aaaaaaaaaaaaaa", "clicked", "closed"}));
  EXPECT_FALSE(AdMediation::CloseShown()) << "nothing left to close";
}

TEST_F(AdMediationTest, TheOverlayTakesNoPressInItsFirstHalfSecond) {
  Loaded("aaaaaaaaaaaaaa");
  AdMediation::ShowRewardedVideo("aaaaaaaaaaaaaa");
  // Removes the "start" report, so that an empty list below means no tap got through.
  probe_.calls.clear();
  Tap("AdCreative");  // the same frame as the tap that opened it
  Run(0.4);
  Tap("AdCreative");
  Tap("Btn_AdClose");
  EXPECT_TRUE(probe_.calls.empty()) << "neither a click nor a close so soon";
  EXPECT_TRUE(AdMediation::ShownAd());
  // Brings the time on screen to 0.55 s, past the half second in which presses are ignored.
  Run(0.15);
  Tap("AdCreative");
  EXPECT_EQ(probe_.calls, std::vector<std::string>{"clicked"});
  Tap("Btn_AdClose");
  EXPECT_FALSE(AdMediation::ShownAd());
}

TEST_F(AdMediationTest, ShowWithoutAReadyAdOrOverAnotherFails) {
  AdMediation::ShowRewardedVideo("aaaaaaaaaaaaaa");
  EXPECT_EQ(probe_.calls, std::vector<std::string>{"play failed no ad ready"});
  Loaded("aaaaaaaaaaaaaa");
  // Two units can be ready side by side, so the second show is refused because of the ad on screen
  // and not for want of a loaded one.
  Loaded("bbbbbbbbbbbbbb");
  AdMediation::ShowRewardedVideo("aaaaaaaaaaaaaa");
  AdMediation::ShowRewardedVideo("bbbbbbbbbbbbbb");
  EXPECT_EQ(probe_.calls.back(), "play failed another ad is on screen");
  EXPECT_TRUE(AdMediation::HasRewardedVideoReady("bbbbbbbbbbbbbb")) << "the refused ad stays ready";
}

TEST_F(AdMediationTest, ListenerTakenOffHearsNothingMore) {
  AdMediation::LoadRewardedVideo("aaaaaaaaaaaaaa", {});
  // Taken off between the request and its report: the load still completes and the ad becomes
  // ready, only the report is not delivered.
  AdMediation::RemoveListener(static_cast<qf::sdk::RewardedVideoListener*>(&probe_));
  Run(1.5);
  EXPECT_TRUE(probe_.calls.empty());
  EXPECT_TRUE(AdMediation::HasRewardedVideoReady("aaaaaaaaaaaaaa"));
}

}  // namespace

// Rewards confirmed server to server: signed, posted again until answered, kept over a restart.
TEST_F(AdMediationTest, EveryRewardIsConfirmedToTheServerSignedUntilItAnswers) {
  std::atomic<int> failuresLeft{2};
  qf::test::LoopbackPeer peer([&](const qf::test::RawRequest&, int fd) {
    // The counter is read before it drops: 2 and 1 give a 503, 0 gives the first 200. It then
    // stays below zero, so later requests are answered with 200 too.
    qf::test::LoopbackPeer::Send(fd, failuresLeft-- > 0 ? 503 : 200, R"({"code":200})");
    return false;
  });
  const std::string secret = "3f94eb3eb868ccb1d5c117624218f730";
  AdMediation::SetRewardCallback(peer.url("/lw/ad/reward"), secret);
  auto pumpUntil = [&](auto done) {
    // Each round waits up to 10 ms of real time for the network and then advances the engine by
    // 0.05 s, so that both the sockets and waits kept in engine time move on. The 600 rounds bound
    // it at 30 s of engine time.
    for (int i = 0; i < 600 && !done(); ++i) {
      qf::WebClient::GetInstance()->WaitForActivity(0.01);
      Run(0.05);
    }
    return done();
  };
  auto watch = [&] {
    Loaded("aaaaaaaaaaaaaa");
    AdMediation::ShowRewardedVideo("aaaaaaaaaaaaaa");
    // Past the 3 s countdown, so the reward is earned before the tap closes the ad.
    Run(3.1);
    Tap("Btn_AdClose");
  };
  watch();  // no user yet: nothing to confirm
  EXPECT_EQ(AdMediation::PendingRewardCallbacks(), 0u);

  // This value is sent as user_id and is also part of the signed text.
  AdMediation::SetRewardCustomData("100042");
  watch();
  ASSERT_TRUE(pumpUntil([&] { return AdMediation::PendingRewardCallbacks() == 0; }));
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 3u) << "two refusals of the 500 kind, then the answer";
  auto first = nlohmann::json::parse(reqs[0].body), last = nlohmann::json::parse(reqs[2].body);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/lw/ad/reward");
  EXPECT_EQ(last["user_id"], "100042");
  EXPECT_EQ(last["ad_unit"], "aaaaaaaaaaaaaa");
  // A server can use the repeated id to recognise a retry and pay the reward once.
  EXPECT_EQ(first["trans_id"], last["trans_id"]) << "the same transaction each time";
  EXPECT_EQ(last["trans_id"].get<std::string>().size(), 32u);
  // Rebuilt from the body's own values: user, unit, transaction and time, joined by colons in this
  // order. The receiver has to join them in the same way, or the signature will not match.
  const std::string message = "100042:aaaaaaaaaaaaaa:" + last["trans_id"].get<std::string>() + ":" +
                              std::to_string(last["time"].get<int64_t>());
  EXPECT_EQ(last["sign"], qf::crypto::HmacSha256Hex(secret, message));

  // Not answered before a restart: the next start sends it.
  AdMediation::SetRewardCallback("http://127.0.0.1:1/lw/ad/reward", secret);
  // The address now set is not the peer's, so this confirmation stays pending.
  watch();
  EXPECT_EQ(AdMediation::PendingRewardCallbacks(), 1u);
  AdMediation::Reset();
  // The count goes from 1 to 0 and back to 1: Reset empties what is held in memory, and setting
  // the callback again brings back what was stored.
  EXPECT_EQ(AdMediation::PendingRewardCallbacks(), 0u);
  AdMediation::SetRewardCallback(peer.url("/lw/ad/reward"), secret);
  EXPECT_EQ(AdMediation::PendingRewardCallbacks(), 1u);
  ASSERT_TRUE(pumpUntil([&] { return AdMediation::PendingRewardCallbacks() == 0; }));
  // Three requests from the first reward and one from the second, which goes to the address set
  // after the restart and not to the one in force when it was earned.
  EXPECT_EQ(peer.requests().size(), 4u);
}
