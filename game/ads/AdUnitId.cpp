/*
 * Reads the ad identities from the build settings and lets only well-formed ones through. Every
 * getter goes through Checked, which returns the value or an empty string, and the placements do
 * not load with an empty id.
 */
#include "game/ads/AdUnitId.h"

#include <mutex>
#include <set>

#include "engine/core/Log.h"
#include "game/settings/BuildSettings.h"

namespace {

// Needs exactly n characters, so an empty string fails, and accepts lowercase only: with n = 4,
// 12af passes but 12AF does not.
bool Hex(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A setting that is missing or malformed turns its placement off; said once per key and value.
std::string Checked(const char* key, size_t digits) {
  std::string v = BuildSettings::IsLoaded() ? BuildSettings::Str(key) : std::string();
  if (Hex(v, digits)) return v;
  static std::set<std::string> warned;
  // The value is part of the entry, so a setting changed to a different bad value is reported
  // again.
  if (warned.insert(std::string(key) + "=" + v).second)
    qf::Log::Warning(std::string("ads: setting ") + key + (v.empty() ? " is empty" : " is malformed") +
                     ": that ad slot stays off");
  return "";
}

}  // namespace

bool AdUnitId::IsUnitId(const std::string& id) { return Hex(id, 14); }

std::string AdUnitId::APP_ID() { return Checked("ad_app_id", 14); }
std::string AdUnitId::APP_KEY() { return Checked("ad_app_key", 32); }
std::string AdUnitId::AD_ID_REWARD() { return Checked("ad_unit_rewarded", 14); }
std::string AdUnitId::AD_ID_INTERSTITIAL() { return Checked("ad_unit_interstitial", 14); }
std::string AdUnitId::AD_ID_BACK_INTERSTITIAL() { return Checked("ad_unit_back_interstitial", 14); }
std::string AdUnitId::AD_ID_BANNER() { return Checked("ad_unit_banner", 14); }
std::string AdUnitId::AD_ID_NATIVE() { return Checked("ad_unit_native", 14); }
