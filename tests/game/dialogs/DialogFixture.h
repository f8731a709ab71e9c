#pragma once
#include <string>
#include <vector>

#include "engine/platform/Platform.h"
#include "game/ads/AdManager.h"
#include "game/ads/ThreadManager.h"
#include "sdk/ads/AdMediation.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/EventSystem.h"
#include "game/data/DataFixture.h"
#include "game/frame/ComponentEx.h"
#include "game/frame/PanelBase.h"
#include "game/frame/PanelMgr.h"
#include "game/net/ConfigInfo.h"
#include "support/GameCanvas.h"

// A fresh install with the game's canvas and board singleton, the real dialogs made through the
// panel manager from their skins, taps through the pointer events, and links recorded, not opened.
class DialogTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    qf::EventSystem::Reset();
    canvas = qf::test::MakeGameCanvas();
    config = MakeConfig();
    qf::platform::SetOpenURLSuppressed(true);
    qf::platform::ClearOpenedURLs();
    qf::platform::ResetQuit();
  }
  void TearDown() override {
    qf::platform::ClearOpenedURLs();
    qf::platform::ResetQuit();
    DataTest::TearDown();
  }

  // The ad manager of the start scene over the ad stand-in, with a video, an interstitial and the
  // back interstitial loaded and ready.
  AdManager* StartAds(double videoSeconds = 1) {
    using qf::sdk::AdMediation;
    auto* go = qf::GameObject::Create("Ads");
    go->AddComponent<ThreadManager>();
    auto* ads = go->AddComponent<AdManager>();
    AdMediation::SetFill(1);
    AdMediation::SetLoadDelay(0.05);
    AdMediation::SetVideoSeconds(videoSeconds);
    qf::Engine::Get().RunSeconds(2.2);  // the SDK starts 2 s after the manager
    ads->loadBackInterstitialAd();
    Settle();
    EXPECT_TRUE(ads->hasRewardAd());
    EXPECT_TRUE(ads->hasInterAd());
    return ads;
  }
  // Lets the stand-in's thread report and the main thread take its reports.
  void Settle() {
    for (int i = 0; i < 10; ++i) {
      qf::sdk::AdMediation::WaitForDeliveries();
      qf::Engine::Get().RunFrames(3);
    }
  }
  static std::optional<std::string> ShownAdFormat() {
    auto shown = qf::sdk::AdMediation::ShownAd();
    return shown ? std::optional<std::string>(shown->format) : std::nullopt;
  }

  PanelMgr* mgr() { return PanelMgr::GetInstance(); }
  PanelBase* Open(PanelName p) { return mgr()->IsRegistered(p) ? mgr()->panels[p].get() : nullptr; }
  template <class T>
  T* Show(PanelName p, const std::vector<std::any>& args = {}) {
    mgr()->ShowPanel(p, args);
    return dynamic_cast<T*>(Open(p));
  }
  template <class T = qf::Transform>
  T* Part(PanelName p, const std::string& name) {
    PanelBase* panel = Open(p);
    return panel ? ComponentEx::SeachTrs<T>(panel->skinTrs(), name) : nullptr;
  }
  std::string TextOf(PanelName p, const std::string& name) {
    auto* t = Part<qf::Text>(p, name);
    return t ? t->text() : "<none>";
  }
  bool Shown(PanelName p, const std::string& name) {
    auto* t = Part(p, name);
    return t && t->gameObject()->activeInHierarchy();
  }
  // Presses and releases on the control, through the event system as a finger would; quick taps
  // after the first land where the control was, whatever is there by then.
  void Tap(PanelName p, const std::string& name, int times = 1) {
    auto* t = Part(p, name);
    ASSERT_NE(t, nullptr) << name;
    qf::Vector2 at = t->gameObject()->rectTransform()->WorldRect().center();
    for (int i = 0; i < times; ++i) {
      qf::EventSystem::PointerDown(at);
      qf::EventSystem::PointerUp(at);
    }
  }
  void Later() { qf::Engine::Get().RunSeconds(0.5); }  // past the double-click window
  void SetRecord(int level, int exp, int score, int maxScore) {
    WriteRecordText("{\"level\":" + std::to_string(level) + ",\"exp\":" + std::to_string(exp) +
                    ",\"maxScore\":" + std::to_string(maxScore) + ",\"levelScore\":0,\"score\":" +
                    std::to_string(score) + ",\"listSphereInfo\":[]}");
  }
  std::vector<std::string> Errors() {
    std::vector<std::string> out;
    for (auto& l : qf::Log::Since(logStart_))
      if (l.type == qf::LogType::Error) out.push_back(l.text);
    return out;
  }

  qf::GameObject* canvas = nullptr;
  Config* config = nullptr;
};
