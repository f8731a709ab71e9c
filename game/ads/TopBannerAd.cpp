/*
 * Banner placement on top of the SDK. The constructor registers it for banner reports, loadAd
 * requests a banner sized for the screen, onLoaded marks it ready and raises the success slot, and
 * showAd then puts it at the bottom. Reports can arrive on an SDK thread, so slots are invoked
 * through OnMain, while the ready flag is set directly.
 */
#include "game/ads/TopBannerAd.h"

#include "engine/core/GameObject.h"
#include "engine/platform/Platform.h"
#include "game/ads/AdReport.h"
#include "game/ui/LogUtil.h"

using qf::sdk::AdImpression;
using qf::sdk::AdMediation;

TopBannerAd::TopBannerAd(std::string id) : adId(std::move(id)) { AdMediation::SetBannerListener(this); }

TopBannerAd::~TopBannerAd() { AdMediation::RemoveListener(static_cast<qf::sdk::BannerListener*>(this)); }

std::pair<int, int> TopBannerAd::BannerSize() {
  const int screenW = qf::platform::ScreenWidth();
  float canvasW = 1080;
  // The width of 1080 stands when there is no Canvas object, when it has no rect transform or when
  // its width is not positive.
  if (qf::GameObject* canvas = qf::GameObject::Find("Canvas"))
    if (auto* rt = canvas->rectTransform(); rt && rt->sizeDelta().x > 0) canvasW = rt->sizeDelta().x;
  // Turns 150 canvas units into pixels. With a canvas 1080 wide on a screen of 720 pixels, one
  // pixel is 1.5 units and the banner is 100 pixels high. A screen width of 0 gives height 0.
  const int height = screenW > 0 ? static_cast<int>(150.f / (canvasW / static_cast<float>(screenW))) : 0;
  return {screenW, height};
}

void TopBannerAd::loadAd() {
  if (adId.empty()) return;
  auto [w, h] = BannerSize();
  AdMediation::LoadBanner(adId, {{AdMediation::kBannerSize, std::to_string(w) + "x" + std::to_string(h)}});
  LogUtil::D(TAG, "load banner ad >>>" + adId);
  isLoaded = false;
}

void TopBannerAd::showAd() {
  if (isAdReady()) AdMediation::ShowBanner(adId, qf::sdk::BannerPosition::Bottom);
}

void TopBannerAd::onLoaded(const std::string& unitId) {
  LogUtil::D(TAG, unitId + " onBannerLoaded");
  // A report for another unit is logged but changes nothing here.
  if (unitId != adId) return;
  // Set before the slot call is handed over, because the success handler may call showAd, which
  // does nothing while the flag is false.
  isLoaded = true;
  ad_report::OnMain(lifeToken(), [this, unitId] { onAdLoadSuccess.Invoke(unitId); });
}
void TopBannerAd::onLoadFailed(const std::string& unitId, const std::string& code, const std::string& message) {
  LogUtil::D(TAG, unitId + " onBannerFailed" + code + ">>>message=" + message);
  if (unitId != adId) return;
  ad_report::OnMain(lifeToken(), [this, unitId, code, message] { onAdLoadError.Invoke(unitId, code, message); });
}
void TopBannerAd::onImpression(const std::string& unitId, const AdImpression&) {
  LogUtil::D(TAG, unitId + " onBannerShow");
  if (unitId == adId) ad_report::OnMain(lifeToken(), [this, unitId] { onAdLoadShow.Invoke(unitId); });
}
void TopBannerAd::onClicked(const std::string& unitId, const AdImpression&) {
  LogUtil::D(TAG, unitId + " onBannerClicked");
  if (unitId == adId) ad_report::OnMain(lifeToken(), [this, unitId] { onAdLoadClick.Invoke(unitId); });
}
void TopBannerAd::onClosed(const std::string& unitId, const AdImpression&) {
  LogUtil::D(TAG, unitId + " onBannerClose");
  if (unitId == adId) ad_report::OnMain(lifeToken(), [this, unitId] { onAdLoadClose.Invoke(unitId); });
}
// Refreshes are only logged: a failed one leaves the ready flag as it was and raises no slot.
void TopBannerAd::onAutoRefresh(const std::string& unitId, const AdImpression&) {
  LogUtil::D(TAG, unitId + " onBannerAutoRefreshed");
}
void TopBannerAd::onAutoRefreshFailed(const std::string& unitId, const std::string& code, const std::string& message) {
  LogUtil::D(TAG, unitId + " onBannerAutoRefreshFail" + code + ">>>message=" + message);
}
// Only logged; the close slot is raised by onClosed alone.
void TopBannerAd::onCloseButtonTapped(const std::string& unitId, const AdImpression&) {
  LogUtil::D(TAG, unitId + " onBannerCloseButtonTapped");
}
