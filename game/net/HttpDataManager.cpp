/*
 * Keeps the server's answers between calls: records are written to the settings store as JSON text
 * and parsed again on each read, while the cookie and the lucky flag are stored as plain values.
 * Saving a user also sets the A/B group from the last digit of its id. Two static initialisers
 * connect the class to the engine's reset and to the withdraw queries before any method here is
 * called.
 */
#include "game/net/HttpDataManager.h"

#include "engine/core/JsonGuard.h"
#include "engine/core/Engine.h"
#include "engine/store/Prefs.h"
#include "game/data/DataManager.h"
#include "game/data/DataReports.h"
#include "game/net/RewardGroup.h"
#include "game/ui/LogUtil.h"

namespace {

using Json = nlohmann::ordered_json;

// A stored text that does not read as its record is treated as absent and reported once per text,
// not on every read (the configuration is read at every dialog close).
template <class T>
std::optional<T> ReadStored(const std::string& key, std::string& lastBad) {
  std::string text = qf::Prefs::GetString(key, "");
  if (text.empty()) return std::nullopt;
  try {
    // Checked on the raw text before parsing; the throw lands in the catch below, so such a text
    // counts as absent like any other bad one.
    if (qf::JsonTooDeep(text)) throw std::invalid_argument("nested too deep");
    return Json::parse(text).get<T>();
  } catch (const std::exception& e) {
    // Only the latest bad text is remembered: reading A, A, B reports twice, and a return to A
    // reports again.
    if (text != lastBad) {
      lastBad = text;
      LogUtil::Error("HttpDataManager", "stored \"" + key + "\" is not usable, ignored: " + e.what());
    }
    return std::nullopt;
  }
}

// One memory per key, so a bad user text does not silence the report of a bad configuration.
std::string gBadConfig, gBadUser;

}  // namespace

void HttpDataManager::saveConfig(const ConfigInfo& info) { qf::Prefs::SetString(KEY_CONFIG, Json(info).dump()); }

ConfigInfo HttpDataManager::DefaultConfig() {
  ConfigInfo c;
  c.composite_ball_number = "5";
  c.lvmax = 50;
  c.five_dialog = false;
  c.hongbao_dialog_close_show_inter = "2";
  c.numerical_model = 1;
  c.cash_out = true;
  return c;
}

ConfigInfo HttpDataManager::GetConfigInfo() {
  // The defaults stand in for the whole configuration; they are not merged into a stored one.
  if (auto c = ReadStored<ConfigInfo>(KEY_CONFIG, gBadConfig)) return *c;
  return DefaultConfig();
}

void HttpDataManager::saveUser(const LoginResponse& r) {
  std::string json = Json(r).dump();
  // A login answer without a user_id leaves it 0, which gives group 2.
  CheakAB(std::to_string(r.user_id));
  qf::Prefs::SetString(KEY_USER, json);
}

std::optional<LoginResponse> HttpDataManager::getUser() { return ReadStored<LoginResponse>(KEY_USER, gBadUser); }

void HttpDataManager::CheakAB(const std::string& userId) {
  // The empty test must come first, since back() on an empty string is undefined.
  if (userId.empty() || userId.back() < '0' || userId.back() > '9') {
    LogUtil::Error("HttpDataManager", "user id '" + userId + "' does not end in a digit; group unchanged");
    return;
  }
  int d = userId.back() - '0';
  // For "1047" d is 7, odd, so group 1; "1040" gives 0 and group 2.
  DataManager::setABStrategy(IsOddFourthly(d) ? 1 : 2);
}

void HttpDataManager::saveCookie(const std::string& cookie) { qf::Prefs::SetString(KEY_COOKIE, cookie); }
std::string HttpDataManager::getCookie() { return qf::Prefs::GetString(KEY_COOKIE, ""); }
void HttpDataManager::saveLuckey(bool lucky) { qf::Prefs::SetInt(KEY_LUCKEY, lucky ? 1 : 0); }
int HttpDataManager::getLuckey() { return qf::Prefs::GetInt(KEY_LUCKEY, 0); }

// What is in the settings store stays. Clearing the remembered texts lets a new run report a bad
// one again.
void HttpDataManager::ForgetRun() {
  ARewardNumber.reset();
  BRewardNumber.reset();
  gBadConfig.clear();
  gBadUser.clear();
}
// The comma expression registers the reset hook during static initialisation; the stored true only
// gives it a variable to initialise.
const bool HttpDataManager::resetHooked_ = (qf::AtEngineReset(&HttpDataManager::ForgetRun), true);

namespace {
[[maybe_unused]] const bool hooksInstalled = [] {
  // The quota of the tier in force; the multiplier changes the amount only.
  WithdrawQueries::videosPerDay.Install([](bool first) {
    // Reads the configuration on each query, so a newly saved one counts at once.
    return reward_group::Tier(HttpDataManager::GetConfigInfo(), 1, !first).videosPerDay;
  });
  return true;
}();
}  // namespace
