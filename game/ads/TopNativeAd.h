/*
 * Declares the native placement of one ad unit, at once the game's ad object and the SDK's
 * listener. The calls run in order: load, ready check, show at a height, remove; the view made by
 * the show is held until the remove.
 */
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/Event.h"
#include "game/ads/AdWrap.h"
#include "sdk/ads/AdMediation.h"

class TopNativeAd : public NativeAdWrap, public qf::sdk::NativeListener {
 public:
  static constexpr const char* TAG = "TopNativeAd";

  explicit TopNativeAd(std::string adId);
  ~TopNativeAd() override;

  void loadAd() override;
  // Does nothing: a native ad needs a height to be placed, so it is shown through showNativeAd.
  void showAd() override {}
  bool isAdReady() override;
  void showNativeAd(int32_t height) override;
  void removeAd() override;

  void onLoaded(const std::string& unitId) override;
  void onLoadFailed(const std::string& unitId, const std::string& code, const std::string& message) override;
  void onImpressed(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onClicked(const std::string& unitId, const qf::sdk::AdImpression& info) override;
  void onVideoStart(const std::string& unitId) override;
  void onVideoEnd(const std::string& unitId) override;
  void onVideoProgress(const std::string& unitId, int progress) override;
  void onCloseButtonClicked(const std::string& unitId, const qf::sdk::AdImpression& info) override;

  // The layout of a native ad placed for `height`, for a screen of this size in pixels.
  static qf::sdk::NativeLayout Layout(int32_t height, int screenWidth, int screenHeight);
  // The extras of a load request.
  qf::sdk::AdExtras RequestExtras() const;

  const std::string adId;
  // Null until showNativeAd and again after removeAd.
  std::shared_ptr<qf::sdk::NativeAdView> mNativeAdView;
  // True from a request until its success or failure report; loadAd sends nothing meanwhile.
  std::atomic<bool> isLoading{false};
  float adWidthR = 0.83f;
  float adHeightR = 0.29f;
  // The size asked for in RequestExtras; Layout works from the screen size instead.
  int32_t adWidth = 896;
  int32_t adHeight = 558;

  const std::shared_ptr<bool>& lifeToken() const { return life_.lifeToken(); }

 private:
  qf::LifeToken life_;
};
