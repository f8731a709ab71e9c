/*
 * Requests, draws and takes down the native ad of one unit. The object registers itself as the
 * SDK's native listener when built and takes itself off when destroyed; reports for other units
 * are at most logged. isLoading joins the two directions: loadAd raises it and a load report
 * lowers it. Events for the game leave through ad_report::OnMain, with the life token beside each
 * lambda that captures this.
 */
#include "game/ads/TopNativeAd.h"

#include "engine/platform/Platform.h"
#include "game/ads/AdReport.h"
#include "game/analytics/StatisticUtil.h"
#include "game/ui/LogUtil.h"

using qf::sdk::AdImpression;
using qf::sdk::AdMediation;
using qf::sdk::NativeElement;

TopNativeAd::TopNativeAd(std::string id) : adId(std::move(id)) { AdMediation::SetNativeListener(this); }

// The SDK was given the NativeListener base, whose address can differ from the object's own, so
// the same base is passed back.
TopNativeAd::~TopNativeAd() { AdMediation::RemoveListener(static_cast<qf::sdk::NativeListener*>(this)); }

qf::sdk::AdExtras TopNativeAd::RequestExtras() const {
  const std::string w = std::to_string(adWidth), h = std::to_string(adHeight);
  // One size under several keys: with the default 896 and 558 the last entry reads "896x558".
  return {{"gdtad_width", w},
          {"gdtad_height", h},
          {"tt_image_width", w},
          {"tt_image_height", h},
          {"mintegral_auto_render_native_width", w},
          {"mintegral_auto_render_native_height", h},
          {AdMediation::kNativeSize, w + "x" + h}};
}

void TopNativeAd::loadAd() {
  if (adId.empty() || isLoading || isAdReady()) return;
  // Raised before the request, so a report that arrives during LoadNative can lower it without
  // being overwritten.
  isLoading = true;
  StatisticUtil::sendEvent("ad_native_request");
  AdMediation::LoadNative(adId, RequestExtras());
}

bool TopNativeAd::isAdReady() { return !adId.empty() && AdMediation::HasNativeReady(adId); }

qf::sdk::NativeLayout TopNativeAd::Layout(int32_t height, int sw, int sh) {
  auto el = [](int x, int y, int w, int h, const char* bg, const char* fg, int size) {
    NativeElement e;
    e.x = x;
    e.y = y;
    e.width = w;
    e.height = h;
    e.background = bg;
    e.textColor = fg;
    e.textSize = size;
    return e;
  };
  // The container takes 83% of the screen's width and 29% of its height, cut to whole pixels. It
  // is centred, then shifted by height, which is scaled from a 1920-high screen. On 1080 by 1920
  // with height 480: W = 896, H = 556, x = 92, y = 682 - 480 = 202.
  const int W = static_cast<int>(0.83 * sw), H = static_cast<int>(0.29 * sh);
  const int x = (sw - W) / 2;
  const int y = static_cast<int>((sh - H) / 2.0 - (height / 1920.0 * sh));
  qf::sdk::NativeLayout l;
  // The container alone follows the screen size; the boxes below are fixed numbers.
  l.container = el(x, y, W, H, "#ffffff", "#000000", 17);
  l.adLogo = el(0, 0, 90, 60, "#ffffff", "#000000", 17);
  l.appIcon = el(0, 100, 180, 150, "#ffffff", "#000000", 17);
  l.mainImage = el(180, 20, 700, 290, "#ffffff", "#000000", 17);
  l.title = el(0, 300, 180, 150, "#ffffff", "#000000", 12);
  l.description = el(180, 300, 700, 140, "#ffffff", "#777777", 10);
  l.callToAction = el(0, 450, 900, 150, "#ff21bcab", "#ffffff", 17);
  return l;
}

void TopNativeAd::showNativeAd(int32_t height) {
  // The view is kept because removeAd has to hand the same one to CleanNative.
  mNativeAdView = std::make_shared<qf::sdk::NativeAdView>(
      Layout(height, qf::platform::ScreenWidth(), qf::platform::ScreenHeight()));
  LogUtil::D(TAG, "Developer renderAdToScene--->");
  AdMediation::RenderNative(adId, mNativeAdView);
}

void TopNativeAd::removeAd() {
  if (adId.empty()) return;
  AdMediation::CleanNative(adId, mNativeAdView);
  mNativeAdView = nullptr;
}

void TopNativeAd::onLoaded(const std::string& unitId) {
  LogUtil::D(TAG, unitId + " onNativeAdLoaded");
  if (unitId != adId) return;
  isLoading = false;
  ad_report::OnMain(lifeToken(), [this, unitId] { onAdLoadSuccess.Invoke(unitId); });
}
void TopNativeAd::onLoadFailed(const std::string& unitId, const std::string& code, const std::string& message) {
  LogUtil::D(TAG, unitId + ">>onAdLoadFail>>code:" + code + ">>>message:" + message);
  if (unitId != adId) return;
  // Lowered before the error event goes out, so a handler that calls loadAd again is not turned
  // away by the flag.
  isLoading = false;
  ad_report::OnMain(lifeToken(), [this, unitId, code, message] { onAdLoadError.Invoke(unitId, code, message); });
}
void TopNativeAd::onImpressed(const std::string& unitId, const AdImpression&) {
  LogUtil::D(TAG, unitId + " onAdImpressed");
  if (unitId != adId) return;
  ad_report::OnMain(lifeToken(), [this, unitId] {
    onAdLoadShow.Invoke(unitId);
    StatisticUtil::sendEvent("ad_native_show");
  });
}
void TopNativeAd::onClicked(const std::string& unitId, const AdImpression&) {
  LogUtil::D(TAG, unitId + " onAdClicked");
  if (unitId == adId) ad_report::OnMain(lifeToken(), [this, unitId] { onAdLoadClick.Invoke(unitId); });
}
void TopNativeAd::onVideoStart(const std::string& unitId) { LogUtil::D(TAG, unitId + " onAdVideoStart"); }
void TopNativeAd::onVideoEnd(const std::string& unitId) { LogUtil::D(TAG, unitId + " onAdVideoEnd"); }
void TopNativeAd::onVideoProgress(const std::string& unitId, int progress) {
  LogUtil::D(TAG, unitId + " onAdVideoProgress" + std::to_string(progress));
}
void TopNativeAd::onCloseButtonClicked(const std::string& unitId, const AdImpression&) {
  LogUtil::D(TAG, unitId + " onAdCloseButtonClick");
}
