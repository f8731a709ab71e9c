#pragma once
#include <memory>
#include <string>

#include "sdk/ads/AdMediation.h"

// What the ad stand-in draws: the full-screen ad, the banner and native ads. Main thread only.
// Nothing exists while no ad is shown, so a hidden ad costs no frame time.
namespace qf::sdk::ads_screens {

void OpenFullScreen(bool rewarded, const std::string& unitId, double seconds);
void UpdateCountdown(double remaining, bool rewarded);
void CountdownEnded(bool rewarded);
void CloseFullScreen();

void OpenBanner(const std::string& unitId, bool bottom);
// Empty `unitId`: any banner.
bool BannerOn(const std::string& unitId);

void OpenNative(const std::string& unitId, const std::shared_ptr<NativeAdView>& view);
bool CloseNative(const std::shared_ptr<NativeAdView>& view);
bool NativeOn();

// Forgets the drawn objects (after an engine reset destroyed them).
void Forget();

// Implemented by the SDK: what the controls and the frame do.
void Tick(float dt);
void OnClosePressed();
void OnAdPressed();
void OnBannerPressed(const std::string& unitId);
void OnNativePressed(const std::string& unitId);

// The sorting orders: above every layer of the game (the "Notice" layer is 1000).
constexpr int kFullScreenOrder = 1500;
constexpr int kBannerOrder = 1400;
constexpr int kNativeOrder = 350;

// A full-screen ad ignores presses on its controls this long after it opened.
constexpr double kFullScreenDeafSeconds = 0.5;

}  // namespace qf::sdk::ads_screens
