/*
 * Runs the game's five ad placements from SDK start to display. Start schedules initAd, whose
 * listener runs cacheAd on success, and that starts the loads, the back interstitial's a little
 * later. A request for a full-screen ad hooks the caller's callback and a clean-up into the close
 * slot of the placement; on close the clean-up empties the slots and loads the next ad. The show
 * and has calls also trigger loads, because a placement found not ready is asked to load.
 */
#include "game/ads/AdManager.h"

#include <algorithm>

#include "engine/platform/Platform.h"
#include "game/ads/AdInitListener.h"
#include "game/ads/AdUnitId.h"
#include "game/ads/TopBannerAd.h"
#include "game/ads/TopInterstitialAd.h"
#include "game/ads/TopNativeAd.h"
#include "game/ads/TopVideoAd.h"
#include "game/analytics/StatisticUtil.h"
#include "engine/store/Prefs.h"
#include "game/settings/BuildSettings.h"
#include "game/ui/LogUtil.h"
#include "sdk/ads/AdMediation.h"

QF_REGISTER_COMPONENT(AdManager)

using qf::sdk::AdMediation;

AdManager::AdManager() = default;
AdManager::~AdManager() = default;

void AdManager::Awake() {
  SingletonGetMono<AdManager>::Awake();
  // The stand-in's steering comes from the settings; the driver's "ads" command changes it later.
  if (BuildSettings::IsLoaded()) {
    AdMediation::SetFill(BuildSettings::Bool("ad_fill") ? 1.0 : 0.0);
    AdMediation::SetLoadDelay(BuildSettings::Float("ad_load_delay_seconds"));
    AdMediation::SetVideoSeconds(BuildSettings::Float("ad_video_seconds"));
    // Rewards are confirmed to the game server by the network; the user is the server's id.
    AdMediation::SetRewardCallback(BuildSettings::Str("ad_reward_callback_url"),
                                   BuildSettings::Str("ad_reward_callback_secret"));
    // The key check keeps the default 0 from being sent as if it were a user's id.
    if (qf::Prefs::HasKey("HttpBack")) AdMediation::SetRewardCustomData(std::to_string(qf::Prefs::GetInt("HttpBack", 0)));
  }
  // Invoke goes by the names registered here, so they must match the strings used in Start and
  // cacheAd.
  RegisterMethod("initAd", [this] { initAd(); });
  RegisterMethod("loadBackInterstitialAd", [this] { loadBackInterstitialAd(); });
}

void AdManager::Start() { Invoke("initAd", 2); }

void AdManager::initAd() {
  // The SDK may answer after this manager is gone, so the callback tests a Ref instead of relying
  // on a bare this.
  qf::Ref<AdManager> self(this);
  initListener_ = std::make_shared<AdInitListener>([self] {
    if (self) self->cacheAd();
  });
  AdMediation::Init(AdUnitId::APP_ID(), AdUnitId::APP_KEY(), initListener_);
  AdMediation::SetDebug(true);
}

// Each placement is created only when absent, so a second successful start reuses the existing
// ones and merely asks them to load.
void AdManager::cacheAd() {
  if (!mInterstitialAd) mInterstitialAd = std::make_unique<TopInterstitialAd>(AdUnitId::AD_ID_INTERSTITIAL());
  mInterstitialAd->loadAd();
  if (!mRewardAd) mRewardAd = std::make_unique<TopVideoAd>(AdUnitId::AD_ID_REWARD());
  mRewardAd->loadAd();
  // Loaded ahead too, so the first dialog that asks for a native ad has one.
  loadNativeAd();
  Invoke("loadBackInterstitialAd", 5);
  if (!mBannerAd) mBannerAd = std::make_unique<TopBannerAd>(AdUnitId::AD_ID_BANNER());
  // The handler goes in before the load starts, so even a load that completes at once finds it.
  // The banner needs no request from a dialog: it shows itself as soon as it is loaded.
  mBannerAd->onAdLoadSuccess.Assign([this](const std::string& u) { callBackBannerLoadSuccess(u); }, this);
  mBannerAd->loadAd();
}

void AdManager::callBackBannerLoadSuccess(const std::string&) {
  if (mBannerAd) mBannerAd->showAd();
}

void AdManager::loadRewardAd() {
  if (!mRewardAd) mRewardAd = std::make_unique<TopVideoAd>(AdUnitId::AD_ID_REWARD());
  mRewardAd->loadAd();
}

void AdManager::loadInterstitialAd() {
  if (!mInterstitialAd) mInterstitialAd = std::make_unique<TopInterstitialAd>(AdUnitId::AD_ID_INTERSTITIAL());
  mInterstitialAd->loadAd();
}

void AdManager::loadBackInterstitialAd() {
  if (!mBackInterstitialAd)
    mBackInterstitialAd = std::make_unique<TopInterstitialAd>(AdUnitId::AD_ID_BACK_INTERSTITIAL());
  mBackInterstitialAd->loadAd();
}

void AdManager::loadNativeAd() {
  if (!mNativeAd) mNativeAd = std::make_unique<TopNativeAd>(AdUnitId::AD_ID_NATIVE());
  mNativeAd->loadAd();
}

namespace {
// The slot holds the caller's callback, then the manager's clean-up.
template <class Fn>
void Chain(AdWrap::Slot& slot, const AdManager::Callback& close, const qf::Object* owner, Fn cleanUp,
           const AdManager* mgr) {
  // Drops what an earlier show left behind, for example when its close was never reported, so an
  // old caller's callback cannot run for this ad.
  slot.Clear();
  if (close) slot.Add(close, owner);
  // Bound to the manager and not to the owner: the slots are emptied and the next load starts even
  // if the dialog that asked for the ad has been closed meanwhile.
  slot.Add(cleanUp, mgr);
}
}  // namespace

void AdManager::showRewardAd(Callback close, const qf::Object* owner) {
  if (mRewardAd && mRewardAd->isAdReady()) {
    StatisticUtil::userAdd({{"RV_totalshow", ""}});
    StatisticUtil::sendEvent("ad_show", {{"ad_type", "RV"}});
    Chain(mRewardAd->onAdLoadClose, close, owner, [this](const std::string& u) { callBackRewardClose(u); }, this);
    mRewardAd->showAd();
  } else if (mBackInterstitialAd && mBackInterstitialAd->isAdReady()) {
    StatisticUtil::sendEvent("ad_show_butnone");
    Chain(mBackInterstitialAd->onAdLoadClose, close, owner,
          [this](const std::string& u) { callBackBackInterstitialClose(u); }, this);
    mBackInterstitialAd->showAd();
    // Only the video is asked for here, since the back interstitial is on screen and reloads
    // through its own close handler.
    loadRewardAd();
  } else {
    loadRewardAd();
    loadBackInterstitialAd();
  }
}

void AdManager::showInterstitialAd(Callback close, const qf::Object* owner) {
  if (!mInterstitialAd || !mInterstitialAd->isAdReady()) {
    // The callback is not kept for the ad that now starts loading, so a caller that has to
    // continue either way should ask hasInterAd first.
    StatisticUtil::sendEvent("ad_show_butnone");
    loadInterstitialAd();
    return;
  }
  StatisticUtil::userAdd({{"Inter_totalshow", ""}});
  StatisticUtil::sendEvent("ad_show", {{"ad_type", "Interstitial"}});
  Chain(mInterstitialAd->onAdLoadClose, close, owner,
        [this](const std::string& u) { callBackInterstitialClose(u); }, this);
  mInterstitialAd->showAd();
}

// More than a query: it starts a load for each placement it finds not ready. A missing video is
// requested even when the back interstitial makes the answer true. True covers the same two cases
// in which showRewardAd has something to show.
bool AdManager::hasRewardAd() {
  if (mRewardAd && mRewardAd->isAdReady()) return true;
  loadRewardAd();
  if (mBackInterstitialAd && mBackInterstitialAd->isAdReady()) return true;
  loadBackInterstitialAd();
  return false;
}

bool AdManager::hasInterAd() {
  if (mInterstitialAd && mInterstitialAd->isAdReady()) return true;
  loadInterstitialAd();
  return false;
}

void AdManager::showNativeAd(int32_t height, Callback click, const qf::Object* owner) {
  if (!mNativeAd || !mNativeAd->isAdReady()) {
    loadNativeAd();
    return;
  }
  // Has to come before the Assign below, because it clears the click slot as well as taking down a
  // native ad that is still up.
  removeNativeAd();
  if (click) {
    StatisticUtil::sendEvent("ad_show", {{"ad_type", "NativeAd"}});
    mNativeAd->onAdLoadClick.Assign(click, owner);
  }
  mNativeAd->showNativeAd(height);
}

bool AdManager::nativeAdShown() const {
  return mNativeAd && mNativeAd->mNativeAdView && AdMediation::NativeShown();
}

qf::Vector2 AdManager::nativeAdCanvasSize() const {
  const int sw = std::max(1, qf::platform::ScreenWidth()), sh = std::max(1, qf::platform::ScreenHeight());
  const qf::sdk::NativeLayout l = TopNativeAd::Layout(0, sw, sh);
  // Both sides are scaled by the width ratio. On a screen 720 pixels wide the factor is 1.5, so a
  // container of 600 by 400 pixels measures 900 by 600 units. The lower bound of 1 on the screen
  // size above keeps this division from being by zero.
  const float perPixel = 1080.f / static_cast<float>(sw);  // the canvas is 1080 units wide
  return {l.container.width * perPixel, l.container.height * perPixel};
}

void AdManager::removeNativeAd() {
  if (mNativeAd) {
    mNativeAd->removeAd();
    mNativeAd->onAdLoadClick.Clear();
  }
  // Runs even when there was nothing to remove, so this call can also create the native placement.
  loadNativeAd();
}

namespace {
void EmptySlots(AdWrap& ad) {
  ad.onAdLoadClose.Clear();
  ad.onAdLoadSuccess.Clear();
  ad.onAdLoadError.Clear();
  ad.onAdLoadClick.Clear();
  ad.onAdLoadShow.Clear();
}
}  // namespace

// The slots are emptied before the reload, because the new load reports into the same placement
// and must not meet handlers of the finished show.
void AdManager::callBackRewardClose(const std::string&) {
  LogUtil::D(TAG, "callBackRewardClose");
  if (mRewardAd) EmptySlots(*mRewardAd);
  loadRewardAd();
}

void AdManager::callBackInterstitialClose(const std::string&) {
  LogUtil::D(TAG, "callBackInterstitialClose");
  if (mInterstitialAd) EmptySlots(*mInterstitialAd);
  loadInterstitialAd();
}

void AdManager::callBackBackInterstitialClose(const std::string&) {
  LogUtil::D(TAG, "callBackInterstitialClose");
  if (mBackInterstitialAd) EmptySlots(*mBackInterstitialAd);
  loadBackInterstitialAd();
}

void AdManager::Describe(nlohmann::json& out) const {
  Component::Describe(out);
  auto slot = [](const auto& p) -> nlohmann::json {
    // Null means the placement has not been created yet, as opposed to one that exists with ready
    // false.
    if (!p) return nullptr;
    return {{"adId", p->adId}, {"ready", p->isAdReady()}};
  };
  out["rewarded"] = slot(mRewardAd);
  out["interstitial"] = slot(mInterstitialAd);
  out["backInterstitial"] = slot(mBackInterstitialAd);
  out["banner"] = slot(mBannerAd);
  out["native"] = slot(mNativeAd);
}
