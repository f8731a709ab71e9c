#pragma once
#include <string>
#include <vector>

#include "engine/ui/Canvas.h"
#include "game/ads/AdManager.h"
#include "game/ads/AdUnitId.h"
#include "game/ads/ThreadManager.h"
#include "game/ads/TopBannerAd.h"
#include "game/ads/TopInterstitialAd.h"
#include "game/ads/TopNativeAd.h"
#include "game/ads/TopVideoAd.h"
#include "game/data/DataFixture.h"
#include "sdk/ads/AdMediation.h"
#include "support/GameCanvas.h"

// A fresh install with the start scene's two ad components and a canvas for the ads to draw on.
// The stand-in loads in 1 s and plays a video in 2 s.
class AdsTest : public DataTest {
 protected:
  using AdMediation = qf::sdk::AdMediation;

  void SetUp() override {
    DataTest::SetUp();
    AdMediation::Reset();
    qf::test::MakeGameCanvas();
    services = qf::GameObject::Create("GameServices");
    services->AddComponent<ThreadManager>();
    ads = services->AddComponent<AdManager>();
    AdMediation::SetLoadDelay(1);
    AdMediation::SetVideoSeconds(2);
  }

  void Run(double seconds) { qf::Engine::Get().RunSeconds(seconds); }
  // The SDK started (2 s) and the interstitial and the video loaded (1 s later, handed over).
  void Started() {
    Run(3.2);
    ASSERT_TRUE(AdMediation::IsStarted());
  }

  std::string Rv() const { return AdUnitId::AD_ID_REWARD(); }
  std::string Inter() const { return AdUnitId::AD_ID_INTERSTITIAL(); }
  std::string Back() const { return AdUnitId::AD_ID_BACK_INTERSTITIAL(); }
  std::string Native() const { return AdUnitId::AD_ID_NATIVE(); }

  // Properties of the tracked events of this name, in order.
  std::vector<Json> Tracked(const std::string& name) {
    std::vector<Json> out;
    for (auto& l : Analytics("track"))
      if (l["event"] == name) out.push_back(l["properties"]);
    return out;
  }
  std::vector<std::string> Bridge() {
    std::vector<std::string> out;
    for (auto& l : Lines("bridge.jsonl"))
      out.push_back(l["method"].get<std::string>() + ":" + l["args"].back().get<std::string>());
    return out;
  }

  qf::GameObject* services = nullptr;
  AdManager* ads = nullptr;
};
