#pragma once
#include <atomic>
#include <string>

#include "engine/core/Event.h"
#include "game/ads/AdWrap.h"
#include "sdk/ads/AdMediation.h"

// The rewarded video placement of one unit.
class TopVideoAd : public AdWrap, public qf::sdk::RewardedVideoListener {
 public:
  static constexpr const char* TAG = "TopVideoAd";
  // A load that has not reported back after this long is taken as lost.
  static constexpr double kStaleLoadSeconds = 300;

  explicit TopVideoAd(std::string adId);
  ~TopVideoAd() override;

  void loadAd() override;
  void showAd() override;
  bool isAdReady() override;

  void onLoaded(const std::string& unitId) override;
  void onLoadFailed(const std::string& unitId, const std::string& code, const std::string& message) override;
  void onPlayStart(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onPlayEnd(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onPlayFailed(const std::string& unitId, const std::string& code, const std::string& message,
                    const qf::sdk::AdImpression& info) override;
  void onReward(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onClosed(const std::string& unitId, const qf::sdk::AdImpression& info, bool rewarded) override;
  void onClicked(const std::string& unitId, const qf::sdk::AdImpression& info) override;

  const std::string adId;
  // Written by load reports on the SDK's thread, read on the main thread.
  std::atomic<bool> isLoading{false};
  std::atomic<bool> isReward{false};
  double lastLoadTime = 0;  // frame clock (real time), main thread only

  const std::shared_ptr<bool>& lifeToken() const { return life_.lifeToken(); }

 private:
  bool Mine(const std::string& unitId, const char* callback) const;
  qf::LifeToken life_;
};
