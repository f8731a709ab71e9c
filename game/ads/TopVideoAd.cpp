/*
 * Loads and plays the rewarded video of one unit and turns the SDK's reports into game events and
 * statistics. Each report method first asks Mine whether the report is for this unit. Load reports
 * lower isLoading at once, on the thread that brings them, while events and statistics are handed
 * to ad_report::OnMain. Payout and closing are separate reports.
 */
#include "game/ads/TopVideoAd.h"

#include "game/ads/AdReport.h"
#include "game/analytics/AfStatisticUtil.h"
#include "game/analytics/AndroidSend.h"
#include "game/analytics/StatisticUtil.h"
#include "game/data/DataManager.h"
#include "game/ui/LogUtil.h"

using qf::sdk::AdImpression;
using qf::sdk::AdMediation;

TopVideoAd::TopVideoAd(std::string id) : adId(std::move(id)) {
  AdMediation::SetRewardedVideoListener(this);
  lastLoadTime = ad_report::Now();
}

TopVideoAd::~TopVideoAd() { AdMediation::RemoveListener(static_cast<qf::sdk::RewardedVideoListener*>(this)); }

void TopVideoAd::loadAd() {
  if (adId.empty()) return;
  if (isLoading) {
    // With the limit of 300, a load begun at 100 still blocks at 399 (299.000001 is below 300) but
    // no longer at 400. The small addend lets a wait that rounding leaves just under the limit
    // count as full.
    if (ad_report::Now() - lastLoadTime + 1e-6 < kStaleLoadSeconds) return;
    isLoading = false;  // the earlier load is taken as lost
  }
  // Asked after the stale case too, so when only the report was lost and the ad is there, no
  // second request goes out.
  if (isAdReady()) return;
  AdMediation::LoadRewardedVideo(adId, {});
  LogUtil::D(TAG, "load video ad>>>" + adId);
  isLoading = true;
  lastLoadTime = ad_report::Now();
}

void TopVideoAd::showAd() {
  // With no ad ready nothing is shown and no event is raised.
  if (isAdReady()) AdMediation::ShowRewardedVideo(adId);
}

bool TopVideoAd::isAdReady() { return !adId.empty() && AdMediation::HasRewardedVideoReady(adId); }

bool TopVideoAd::Mine(const std::string& unitId, const char* callback) const {
  // An empty adId is refused even when the report's unit id is empty too, which the comparison
  // alone would accept.
  if (unitId == adId && !adId.empty()) return true;
  LogUtil::D(TAG, unitId + " " + callback + ": no placement for this unit, dropped");
  return false;
}

void TopVideoAd::onLoaded(const std::string& unitId) {
  if (!Mine(unitId, "onRewardedVideoAdLoaded")) return;
  LogUtil::D(TAG, unitId + " onRewardedVideoAdLoaded");
  isLoading = false;
  ad_report::OnMain(lifeToken(), [this, unitId] { onAdLoadSuccess.Invoke(unitId); });
}

void TopVideoAd::onLoadFailed(const std::string& unitId, const std::string& code, const std::string& message) {
  if (!Mine(unitId, "onRewardedVideoAdLoadFail")) return;
  LogUtil::D(TAG, unitId + " onRewardedVideoAdLoadFail" + code + ">>>message=" + message);
  isLoading = false;
  ad_report::OnMain(lifeToken(), [this, unitId, code, message] { onAdLoadError.Invoke(unitId, code, message); });
}

void TopVideoAd::onPlayStart(const std::string& unitId, const AdImpression& info) {
  if (!Mine(unitId, "onRewardedVideoAdPlayStart")) return;
  LogUtil::D(TAG, unitId + " onRewardedVideoAdPlayStart");
  // Each play starts as unpaid; onReward sets the flag.
  isReward = false;
  // Holds its own copy of info, since the SDK's reference need not outlive this call.
  ad_report::OnMain(lifeToken(), [info] {
    AfStatisticUtil::sendEvent("ad_rv_show");
    StatisticUtil::sendEvent("ad_rv_show");
    StatisticUtil::adAdd();
    StatisticUtil::sendILRD(ad_report::Impression(info));
    DataManager::addRv();
    AndroidSend::send("ad_rv_show");
    AndroidSend::sendWithUserId("ad_rv_show");
    const int n = DataManager::getRvCount();
    // Sent at 10, 20, 30 and so on, not at each count above ten: 11 leaves remainder 1 and sends
    // nothing. Zero is excluded because its remainder is 0 as well.
    if (n != 0 && n % 10 == 0) AndroidSend::send("adRVshow_over10");
  });
}

void TopVideoAd::onPlayEnd(const std::string& unitId, const AdImpression&) {
  if (!Mine(unitId, "onRewardedVideoAdPlayEnd")) return;
  LogUtil::D(TAG, unitId + " onRewardedVideoAdPlayEnd");
}

void TopVideoAd::onPlayFailed(const std::string& unitId, const std::string& code, const std::string& message,
                              const AdImpression&) {
  if (!Mine(unitId, "onRewardedVideoAdPlayFailed")) return;
  LogUtil::D(TAG, unitId + " onRewardedVideoAdPlayFailed" + code + ">>>message=" + message);
  ad_report::OnMain(lifeToken(), [] { StatisticUtil::sendEvent("ad_rv_show_failed"); });
}

void TopVideoAd::onReward(const std::string& unitId, const AdImpression&) {
  if (!Mine(unitId, "onReward")) return;
  LogUtil::D(TAG, unitId + " onReward");
  isReward = true;
  ad_report::OnMain(lifeToken(), [this, unitId] { onAdLoadReward.Invoke(unitId); });
}

void TopVideoAd::onClosed(const std::string& unitId, const AdImpression&, bool rewarded) {
  if (!Mine(unitId, "onRewardedVideoAdClosed")) return;
  LogUtil::D(TAG, unitId + " onRewardedVideoAdClosed");
  // Decided by the SDK's own argument, not by isReward.
  if (!rewarded) return;  // closed before it paid out: the caller hears nothing
  ad_report::OnMain(lifeToken(), [this, unitId] { onAdLoadClose.Invoke(unitId); });
}

void TopVideoAd::onClicked(const std::string& unitId, const AdImpression&) {
  if (!Mine(unitId, "onRewardedVideoAdPlayClicked")) return;
  LogUtil::D(TAG, unitId + " onRewardedVideoAdPlayClicked");
  ad_report::OnMain(lifeToken(), [this, unitId] {
    onAdLoadClose.Invoke(unitId);
    AfStatisticUtil::sendEvent("ad_rv_click");
  });
}
