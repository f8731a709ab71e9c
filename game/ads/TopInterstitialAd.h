#pragma once
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/Event.h"
#include "engine/core/Service.h"
#include "game/ads/AdWrap.h"
#include "sdk/ads/AdMediation.h"

// The interstitial placement of one unit (two units use it). The SDK has one interstitial listener,
// which WrapATInterstitialAd holds and forwards by unit id.
class TopInterstitialAd : public AdWrap, public qf::sdk::InterstitialListener {
 public:
  static constexpr const char* TAG = "TopInterstitialAd";
  static constexpr double kStaleLoadSeconds = 300;

  explicit TopInterstitialAd(std::string adId);
  ~TopInterstitialAd() override;

  void loadAd() override;
  void showAd() override;
  bool isAdReady() override;

  void onLoaded(const std::string& unitId) override;
  void onLoadFailed(const std::string& unitId, const std::string& code, const std::string& message) override;
  void onShown(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onShowFailed(const std::string& unitId, const std::string& code, const std::string& message,
                    const qf::sdk::AdImpression& info) override;
  void onClosed(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onClicked(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onVideoStart(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onVideoEnd(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onVideoFailed(const std::string& unitId, const std::string& code, const std::string& message) override;

  const std::string adId;
  std::atomic<bool> isLoading{false};
  double lastLoadTime = 0;

  const std::shared_ptr<bool>& lifeToken() const { return life_.lifeToken(); }

 private:
  qf::LifeToken life_;
};

// Shares the SDK's single interstitial listener between the interstitial units: each report goes
// to the placement registered for its unit; a report for a unit nobody registered is logged and
// dropped. The map is read on the SDK's thread, so it is guarded, and a placement taking itself off
// waits for a report being forwarded to it on another thread: once removeListener returns, the
// placement is never called again, whatever lock the SDK holds or does not hold while it reports.
class WrapATInterstitialAd : public qf::sdk::InterstitialListener,
                             public qf::Service<WrapATInterstitialAd> {
 public:
  static WrapATInterstitialAd* Instance() { return GetInstance(); }

  // The first registration of a unit stays.
  void setListener(TopInterstitialAd* listener, const std::string& unitId);
  // A placement going away takes itself off (waiting for a report in flight to it elsewhere).
  void removeListener(TopInterstitialAd* listener);
  void loadInterstitialAd(const std::string& unitId, const qf::sdk::AdExtras& extras);
  void showInterstitialAd(const std::string& unitId);
  bool hasInterstitialAdReady(const std::string& unitId);

  void onLoaded(const std::string& unitId) override;
  void onLoadFailed(const std::string& unitId, const std::string& code, const std::string& message) override;
  void onShown(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onShowFailed(const std::string& unitId, const std::string& code, const std::string& message,
                    const qf::sdk::AdImpression& info) override;
  void onClosed(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onClicked(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onVideoStart(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onVideoEnd(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onVideoFailed(const std::string& unitId, const std::string& code, const std::string& message) override;

 private:
  friend class qf::Service<WrapATInterstitialAd>;
  WrapATInterstitialAd();
  ~WrapATInterstitialAd() override;
  // Calls `report` on the unit's placement, which cannot go away meanwhile; logs and drops a report
  // for a unit with none.
  template <class F>
  void Forward(const std::string& unitId, const char* callback, F&& report);

  std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::string, TopInterstitialAd*> mListeners;
  std::multimap<TopInterstitialAd*, std::thread::id> inFlight_;  // reports being forwarded
};
