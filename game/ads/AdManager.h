#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/Math.h"
#include "engine/core/Object.h"
#include "game/frame/Singleton.h"

class TopVideoAd;
class TopInterstitialAd;
class TopBannerAd;
class TopNativeAd;
class AdInitListener;

// The one way to show an ad. Starts the SDK 2 s after it starts, keeps one placement per slot
// loaded and serves the dialogs' requests. Every operation is for the main thread. A callback runs
// on the main thread; with `owner` it is bound to that object's life (a closed dialog's callback is
// dropped rather than called).
class AdManager : public SingletonGetMono<AdManager> {
  QF_COMPONENT_TYPE(AdManager)
 public:
  static constexpr const char* TAG = "AdManager";
  using Callback = std::function<void(const std::string& unitId)>;

  AdManager();
  ~AdManager() override;

  void Awake() override;
  void Start() override;

  // A rewarded video, or the back interstitial when no video is ready; `close` runs when the video
  // has paid out and closes, when it is clicked, or when the back interstitial closes. With nothing
  // ready both loads start and `close` is never called.
  void showRewardAd(Callback close, const qf::Object* owner = nullptr);
  // `close` runs when the interstitial closes; with none ready nothing is called.
  void showInterstitialAd(Callback close, const qf::Object* owner = nullptr);
  bool hasRewardAd();
  bool hasInterAd();
  // `click` (may be empty) runs when the native ad is clicked.
  void showNativeAd(int32_t height, Callback click = nullptr, const qf::Object* owner = nullptr);
  void removeNativeAd();
  // Whether a native ad is on screen now, and its size in canvas units (for the plate behind it).
  bool nativeAdShown() const;
  qf::Vector2 nativeAdCanvasSize() const;

  void loadRewardAd();
  void loadInterstitialAd();
  void loadBackInterstitialAd();
  void loadNativeAd();

  void initAd();
  void cacheAd();
  void callBackBannerLoadSuccess(const std::string& unitId);
  void callBackRewardClose(const std::string& unitId);
  void callBackInterstitialClose(const std::string& unitId);
  void callBackBackInterstitialClose(const std::string& unitId);

  void Describe(nlohmann::json& out) const override;

  std::unique_ptr<TopInterstitialAd> mInterstitialAd;
  std::unique_ptr<TopVideoAd> mRewardAd;
  std::unique_ptr<TopInterstitialAd> mBackInterstitialAd;
  std::unique_ptr<TopBannerAd> mBannerAd;
  std::unique_ptr<TopNativeAd> mNativeAd;

 private:
  std::shared_ptr<AdInitListener> initListener_;
};
