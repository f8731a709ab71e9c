#pragma once
#include <string>

#include "engine/core/Engine.h"
#include "game/frame/JsonRecord.h"
#include "sdk/attribution/Attribution.h"

// The install's conversion data as the game reads them.
class AfModel {
 public:
  std::string af_channel;
  std::string media_source;
  std::string campaign;
  std::string campaign_id;
  std::string adset;
  std::string adset_id;
  std::string af_siteid;
  std::string af_status;
  std::string af_ad;
  std::string ad_id;
  std::string is_first_launch;
};
QF_JSON_RECORD(AfModel, af_channel, media_source, campaign, campaign_id, adset, adset_id, af_siteid, af_status,
               af_ad, ad_id, is_first_launch)

// Starts the attribution SDK and receives the install's conversion data: a campaign install
// ("Non-organic") switches the cash-out features on for good.
class AttributionObjectScript : public qf::Component, public qf::sdk::ConversionDataListener {
  QF_COMPONENT_TYPE(AttributionObjectScript)
 public:
  // Empty key and id are taken from the build settings when the component wakes.
  std::string devKey;
  std::string appID;
  bool isDebug = false;
  bool getConversionData = true;

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

  void onConversionDataSuccess(const std::string& conversionData) override;
  void onConversionDataFail(const std::string& error) override;
  void onAppOpenAttribution(const std::string& attributionData) override;
  void onAppOpenAttributionFailure(const std::string& error) override;

  void ApplyFields(const nlohmann::json& fields, const qf::TemplateContext& ctx) override;
  void Describe(nlohmann::json& out) const override;
};
