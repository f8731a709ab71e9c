#pragma once
#include <string>

// The ad identities, all build settings. A unit id that is missing or not 14 lowercase hex digits
// reads as "" (its placement then does nothing) and is warned about once.
class AdUnitId {
 public:
  static std::string APP_ID();
  static std::string APP_KEY();
  static std::string AD_ID_REWARD();
  static std::string AD_ID_INTERSTITIAL();
  static std::string AD_ID_BACK_INTERSTITIAL();
  static std::string AD_ID_BANNER();
  static std::string AD_ID_NATIVE();

  // 14 lowercase hex digits.
  static bool IsUnitId(const std::string& id);
};
