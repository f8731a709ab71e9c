/*
 * Configures and starts the attribution SDK, then copies the install's conversion data to the
 * analytics user. Awake fills in missing settings, Start hands them to the SDK with this object as
 * listener, and the answer arrives in onConversionDataSuccess as JSON text. The other three
 * callbacks just write to the SDK's log.
 */
#include "game/analytics/AttributionObjectScript.h"

#include <nlohmann/json.hpp>

#include "game/analytics/StatisticUtil.h"
#include "game/data/DataManager.h"
#include "game/settings/BuildSettings.h"
#include "game/ui/LogUtil.h"
#include "sdk/analytics/Analytics.h"

using qf::sdk::Attribution;

QF_REGISTER_COMPONENT(AttributionObjectScript)

void AttributionObjectScript::Awake() {
  if (devKey.empty()) devKey = BuildSettings::Str("attribution_dev_key");
  if (appID.empty()) appID = BuildSettings::Str("attribution_app_id");
  // Either source can switch debug on; a false build setting does not switch it off.
  isDebug = isDebug || BuildSettings::Bool("attribution_debug");
}

void AttributionObjectScript::Start() {
  Attribution::SetCollectIMEI(true);
  Attribution::SetCollectAndroidID(true);
  Attribution::SetIsDebug(isDebug);
  // The stand-in's answer comes from the build settings (a real SDK asks its servers).
  Attribution::SetSimulatedConversion(BuildSettings::Str("attribution_status"),
                                      BuildSettings::Float("attribution_delay_seconds"));
  // Comes after the simulated answer is set and before StartSDK, so answer and listener are both
  // in place when the SDK starts. With getConversionData false no listener is given.
  Attribution::InitSDK(devKey, appID, getConversionData ? this : nullptr);
  Attribution::StartSDK();
}

void AttributionObjectScript::OnDestroy() { Attribution::RemoveListener(this); }

void AttributionObjectScript::onConversionDataSuccess(const std::string& conversionData) {
  Attribution::AFLog("didReceiveConversionData", conversionData);
  AfModel m;
  try {
    // Unusable data ends the method before a user property is set or DataManager is touched.
    m = nlohmann::ordered_json::parse(conversionData).get<AfModel>();
  } catch (const std::exception& e) {
    LogUtil::Error("didReceiveConversionData>>>", std::string("conversion data not usable: ") + e.what());
    return;
  }
  StatisticUtil::EnsureSdk();
  using qf::sdk::Analytics;
  // Some names differ from the fields: adset goes out as af_adset, media_source as
  // user_mediasource. af_channel and is_first_launch are read but not sent.
  Analytics::UserSetOnce({{"campaign_id", m.campaign_id}});
  Analytics::UserSetOnce({{"af_adset", m.adset}});
  Analytics::UserSetOnce({{"campaign", m.campaign}});
  Analytics::UserSetOnce({{"user_mediasource", m.media_source}});
  Analytics::UserSetOnce({{"af_adset_id", m.adset_id}});
  Analytics::UserSetOnce({{"af_ad", m.af_ad}});
  Analytics::UserSetOnce({{"ad_id", m.ad_id}});
  Analytics::UserSetOnce({{"af_siteid", m.af_siteid}});
  Analytics::UserSetOnce({{"af_status", m.af_status}});
  LogUtil::D("didReceiveConversionData>>>", m.af_status);
  // Needs this exact text; with "Organic" or an empty status the value is left as it was, not set
  // back to true.
  if (m.af_status == "Non-organic") DataManager::SetNat(false);
}

void AttributionObjectScript::onConversionDataFail(const std::string& error) {
  Attribution::AFLog("didReceiveConversionDataWithError", error);
}

void AttributionObjectScript::onAppOpenAttribution(const std::string& attributionData) {
  Attribution::AFLog("onAppOpenAttribution", attributionData);
}

void AttributionObjectScript::onAppOpenAttributionFailure(const std::string& error) {
  Attribution::AFLog("onAppOpenAttributionFailure", error);
}

void AttributionObjectScript::ApplyFields(const nlohmann::json& f, const qf::TemplateContext&) {
  // A key that is absent or of the wrong type leaves the field unchanged; without the type test,
  // get would throw.
  if (auto it = f.find("devKey"); it != f.end() && it->is_string()) devKey = it->get<std::string>();
  if (auto it = f.find("appID"); it != f.end() && it->is_string()) appID = it->get<std::string>();
  if (auto it = f.find("isDebug"); it != f.end() && it->is_boolean()) isDebug = it->get<bool>();
  if (auto it = f.find("getConversionData"); it != f.end() && it->is_boolean()) getConversionData = it->get<bool>();
}

void AttributionObjectScript::Describe(nlohmann::json& out) const {
  // The developer key is a credential and stays out of the driver's answers.
  out["appID"] = appID;
  out["isDebug"] = isDebug;
  out["getConversionData"] = getConversionData;
  out["started"] = Attribution::IsStarted();
}
