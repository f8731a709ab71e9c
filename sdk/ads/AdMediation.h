#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qf::sdk {

// What the SDK tells about one impression, for revenue reporting.
struct AdImpression {
  std::string unitId;
  std::string format;  // "RewardedVideo", "Interstitial", "Banner", "Native"
  std::string currency = "USD";
  double revenue = 0;  // publisher revenue of this impression, in `currency`
  int networkFirmId = 0;
  std::string networkPlacementId;
  int adsourceIndex = 0;
  std::string precision;  // "exact", "estimated" or "publisher_defined"
  std::string adsourceId;
  std::string showId;
  int segmentId = 0;
  nlohmann::ordered_json ToJson() const;
};

using AdExtras = std::map<std::string, std::string>;

// Start-up outcome; reported on the SDK's own thread.
class AdInitCallbacks {
 public:
  virtual ~AdInitCallbacks() = default;
  virtual void onSuccess() = 0;
  virtual void onFail(const std::string& message) = 0;
};

// Load outcomes (onLoaded, onLoadFailed) arrive on the SDK's own thread; everything a shown ad
// reports arrives on the main thread, where the ad is drawn.
class RewardedVideoListener {
 public:
  virtual ~RewardedVideoListener() = default;
  virtual void onLoaded(const std::string& unitId) = 0;
  virtual void onLoadFailed(const std::string& unitId, const std::string& code, const std::string& message) = 0;
  virtual void onPlayStart(const std::string& unitId, const AdImpression& info) = 0;
  virtual void onPlayEnd(const std::string& unitId, const AdImpression& info) = 0;
  virtual void onPlayFailed(const std::string& unitId, const std::string& code, const std::string& message,
                            const AdImpression& info) = 0;
  virtual void onReward(const std::string& unitId, const AdImpression& info) = 0;
  virtual void onClosed(const std::string& unitId, const AdImpression& info, bool rewarded) = 0;
  virtual void onClicked(const std::string& unitId, const AdImpression& info) = 0;
};

class InterstitialListener {
 public:
  virtual ~InterstitialListener() = default;
  virtual void onLoaded(const std::string& unitId) = 0;
  virtual void onLoadFailed(const std::string& unitId, const std::string& code, const std::string& message) = 0;
  virtual void onShown(const std::string& unitId, const AdImpression& info) = 0;
  virtual void onShowFailed(const std::string& unitId, const std::string& code, const std::string& message,
                            const AdImpression& info) = 0;
  virtual void onClosed(const std::string& unitId, const AdImpression& info) = 0;
  virtual void onClicked(const std::string& unitId, const AdImpression& info) = 0;
  virtual void onVideoStart(const std::string& unitId, const AdImpression& info) = 0;
  virtual void onVideoEnd(const std::string& unitId, const AdImpression& info) = 0;
  virtual void onVideoFailed(const std::string& unitId, const std::string& code, const std::string& message) = 0;
};

class BannerListener {
 public:
  virtual ~BannerListener() = default;
  virtual void onLoaded(const std::string& unitId) = 0;
  virtual void onLoadFailed(const std::string& unitId, const std::string& code, const std::string& message) = 0;
  virtual void onImpression(const std::string& unitId, const AdImpression& info) = 0;
  virtual void onClicked(const std::string& unitId, const AdImpression& info) = 0;
  virtual void onClosed(const std::string& unitId, const AdImpression& info) = 0;
  virtual void onAutoRefresh(const std::string& unitId, const AdImpression& info) = 0;
  virtual void onAutoRefreshFailed(const std::string& unitId, const std::string& code, const std::string& message) = 0;
  virtual void onCloseButtonTapped(const std::string& unitId, const AdImpression& info) = 0;
};

class NativeListener {
 public:
  virtual ~NativeListener() = default;
  virtual void onLoaded(const std::string& unitId) = 0;
  virtual void onLoadFailed(const std::string& unitId, const std::string& code, const std::string& message) = 0;
  virtual void onImpressed(const std::string& unitId, const AdImpression& info) = 0;
  virtual void onClicked(const std::string& unitId, const AdImpression& info) = 0;
  virtual void onVideoStart(const std::string& unitId) = 0;
  virtual void onVideoEnd(const std::string& unitId) = 0;
  virtual void onVideoProgress(const std::string& unitId, int progress) = 0;
  virtual void onCloseButtonClicked(const std::string& unitId, const AdImpression& info) = 0;
};

// One element of a native ad's layout, in screen pixels (y from the top of the screen).
struct NativeElement {
  int x = 0, y = 0, width = 0, height = 0;
  std::string background = "#ffffff";
  std::string textColor = "#000000";
  int textSize = 17;
  bool sizesInPixels = true;
};

struct NativeLayout {
  NativeElement container, adLogo, appIcon, mainImage, title, description, callToAction;
};

// The view of one native ad on screen: built by the game from a layout, drawn by the SDK.
class NativeAdView {
 public:
  explicit NativeAdView(NativeLayout layout) : layout_(std::move(layout)) {}
  const NativeLayout& layout() const { return layout_; }

 private:
  NativeLayout layout_;
};

enum class BannerPosition { Bottom, Top };

// Stand-in for the ad-mediation SDK. One listener per ad kind (the last set wins). Loads finish
// `loadDelay` seconds of the frame clock after they were asked for and are reported from a thread
// of the SDK's own. A shown rewarded video or interstitial is a full-screen overlay above every
// layer with the ad's title, a countdown, a close control and a click area; a rewarded video pays
// at the end of its countdown. Every call and report is recorded as a JSON line in "ads.jsonl" in
// the data directory.
class AdMediation {
 public:
  // Extra keys the SDK reads.
  static constexpr const char* kBannerSize = "banner_size";  // "WxH" in pixels
  static constexpr const char* kNativeSize = "native_size";  // "WxH" in pixels

  // The SDK keeps the listener until it has reported (or until Reset).
  static void Init(const std::string& appId, const std::string& appKey, std::shared_ptr<AdInitCallbacks> listener);
  static void SetDebug(bool on);
  static bool IsStarted();

  static void SetRewardedVideoListener(RewardedVideoListener* listener);
  static void LoadRewardedVideo(const std::string& unitId, const AdExtras& extras);
  static bool HasRewardedVideoReady(const std::string& unitId);
  static void ShowRewardedVideo(const std::string& unitId);

  static void SetInterstitialListener(InterstitialListener* listener);
  static void LoadInterstitial(const std::string& unitId, const AdExtras& extras);
  static bool HasInterstitialReady(const std::string& unitId);
  static void ShowInterstitial(const std::string& unitId);

  static void SetBannerListener(BannerListener* listener);
  static void LoadBanner(const std::string& unitId, const AdExtras& extras);
  static void ShowBanner(const std::string& unitId, BannerPosition position);

  static void SetNativeListener(NativeListener* listener);
  // Takes `listener` off wherever it is set. Returns once no report is being delivered to it, so an
  // object may call it from its destructor.
  static void RemoveListener(const void* listener);
  static void LoadNative(const std::string& unitId, const AdExtras& extras);
  static bool HasNativeReady(const std::string& unitId);
  static void RenderNative(const std::string& unitId, const std::shared_ptr<NativeAdView>& view);
  static void CleanNative(const std::string& unitId, const std::shared_ptr<NativeAdView>& view);

  // Steering of the stand-in. Fill: the share of loads that succeed (1 always, 0 never).
  static void SetFill(double share);
  static double Fill();
  static void SetLoadDelay(double seconds);
  static double LoadDelay();
  static void SetVideoSeconds(double seconds);
  static double VideoSeconds();
  // Start-up fails with this message (empty: it succeeds).
  static void SetInitFailure(const std::string& message);

  // Server-to-server reward confirmation, as mediation platforms make it: with every reward the
  // SDK posts {"user_id","ad_unit","trans_id","time","sign"} to `url`, signed with HMAC-SHA256 over
  // "user_id:ad_unit:trans_id:time" under `secret`, and posts it again (newest time, same
  // transaction) until the server answers below 500. Waiting callbacks are kept in
  // "ad_reward_callbacks.json" of the data directory and resumed at the next start. An empty url
  // sends none.
  static void SetRewardCallback(const std::string& url, const std::string& secret);
  // The game's user id at its server, sent as the user of each callback (none while empty).
  static void SetRewardCustomData(const std::string& userId);
  static size_t PendingRewardCallbacks();

  // The full-screen ad on screen, if any.
  struct Shown {
    std::string unitId;
    std::string format;  // "RewardedVideo" or "Interstitial"
    double remaining = 0;
    bool rewarded = false;
  };
  static std::optional<Shown> ShownAd();
  // Acting on the ad on screen as a player would; false when none is shown.
  static bool FinishShown();  // run the countdown to its end, then close
  static bool CloseShown();   // close now
  static bool ClickShown();   // tap the ad
  static bool BannerShown();
  static bool NativeShown();

  // Load requests handed to the SDK for a unit since the start (or the last reset).
  static int LoadRequests(const std::string& unitId);
  // Blocks until every report already due has been delivered (tests).
  static void WaitForDeliveries();

  static std::filesystem::path LogFile();
  // Drops the SDK's state (listeners, ads, the overlay's state); the worker thread stays.
  static void Reset();
};

}  // namespace qf::sdk
