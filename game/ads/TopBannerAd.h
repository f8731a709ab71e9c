/*
 * Declares the banner placement, which is an ad slot to the game and a banner listener to the SDK
 * at once. The two sides meet in the ready flag and in the slots that the report handlers raise.
 */
#pragma once
#include <atomic>
#include <string>

#include "engine/core/Event.h"
#include "game/ads/AdWrap.h"
#include "sdk/ads/AdMediation.h"

class TopBannerAd : public AdWrap, public qf::sdk::BannerListener {
 public:
  static constexpr const char* TAG = "TopBannerAd";

  explicit TopBannerAd(std::string adId);
  ~TopBannerAd() override;

  void loadAd() override;
  void showAd() override;
  // Stays true after the banner has been shown or closed; the next load request clears it.
  bool isAdReady() override { return isLoaded; }

  void onLoaded(const std::string& unitId) override;
  void onLoadFailed(const std::string& unitId, const std::string& code, const std::string& message) override;
  void onImpression(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onClicked(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onClosed(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onAutoRefresh(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onAutoRefreshFailed(const std::string& unitId, const std::string& code, const std::string& message) override;
  void onCloseButtonTapped(const std::string& unitId, const qf::sdk::AdImpression& info) override;

  // Banner size in pixels for the current screen: its width, and 150 canvas units high.
  static std::pair<int, int> BannerSize();

  const std::string adId;
  // Atomic because onLoaded may write it on an SDK thread while the main thread reads it.
  std::atomic<bool> isLoaded{false};

  const std::shared_ptr<bool>& lifeToken() const { return life_.lifeToken(); }

 private:
  // Queued handlers capture this, and they check the token first so that none runs on a destroyed
  // placement.
  qf::LifeToken life_;
};
