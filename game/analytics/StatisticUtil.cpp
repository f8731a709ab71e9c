/*
 * Turns game progress and ad impressions into analytics calls, starting the SDK on first need.
 * sendEvent rebuilds the super properties from DataManager before it tracks, so an event goes out
 * with the current money, level and scores. Among the user properties, Set overwrites a value,
 * userAdd adds to a total and the create time is written with UserSetOnce. sendILRD stands apart:
 * it tracks directly, without refreshing the super properties, and sends the same impression to
 * AfStatisticUtil as text.
 */
#include "game/analytics/StatisticUtil.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "engine/store/Prefs.h"
#include "game/analytics/AfStatisticUtil.h"
#include "game/data/DataManager.h"
#include "game/data/DateText.h"
#include "game/settings/BuildSettings.h"
#include "game/rewards/RewardManager.h"
#include "game/ui/LogUtil.h"
#include "sdk/analytics/Analytics.h"

using qf::sdk::Analytics;

std::string StatisticUtil::APP_ID() { return BuildSettings::Str("analytics_app_id"); }

void StatisticUtil::EnsureSdk() {
  if (!Analytics::IsInitialized()) Analytics::Init(APP_ID());
}

// Props() is JSON null, not an empty object, so the is_object test below picks the Track call
// without properties.
void StatisticUtil::sendEvent(const std::string& name) { sendEvent(name, Props()); }

void StatisticUtil::sendEvent(const std::string& name, const Props& properties) {
  LogUtil::D("wisp", name);
  try {
    EnsureSdk();
    setSuperProperties();
    if (properties.is_object()) Analytics::Track(name, properties);
    else Analytics::Track(name);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    throw;
  }
}

void StatisticUtil::sendEventWithLevel(const std::string& name) {
  sendEvent(name, {{"level", DataManager::getLevel()}});
}

// The empty result is the callers' signal to send the stored text as it stands, under the key
// without _new.
std::string StatisticUtil::DateValue(const std::string& stored) {
  auto d = LocalDateTime::Parse(stored);
  return d ? d->ToText() + ".000" : "";
}

double StatisticUtil::FloatValue(float v) {
  if (!std::isfinite(v)) return static_cast<double>(v);
  char buf[64];
  // The shortest text of a finite float fits easily in 64 characters, so r.ec is not checked;
  // to_chars writes no terminating zero, hence the end pointer r.ptr.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

StatisticUtil::Props StatisticUtil::BuildSuperProperties() {
  Props p = Props::object();
  p["distinct_id"] = Analytics::GetDistinctId();
  p["device_id"] = Analytics::GetDeviceId();
  // Not a pure read: the first time the balance reaches 86.65 or 90, getCurrentMoney reports an
  // attribution event and stores a mark, so building these properties can do so too.
  p["Dollar_number"] = FloatValue(DataManager::getCurrentMoney());
  p["Level_number"] = DataManager::getLevel();
  p["Score_number"] = DataManager::getScore();
  // Read from the settings store, not from the record's maxScore: setMaxScore only raises it, and
  // a fresh player record does not reset it.
  p["HighestScore_number"] = qf::Prefs::GetInt(DataManager::KEY_MAX_SCORE, 0);
  p["high_merge_number"] = DataManager::getMaxLevel();
  p["group_test"] = RewardManager::big;
  std::string created = DataManager::getCreateTime();
  std::string value = DateValue(created);
  if (!value.empty()) p["regtime_new"] = value;
  else p["regtime"] = created;
  return p;
}

void StatisticUtil::setSuperProperties() {
  EnsureSdk();
  Analytics::SetSuperProperties(BuildSuperProperties());
}

void StatisticUtil::userAdd(const Props& properties) {
  EnsureSdk();
  Analytics::UserAdd(properties, APP_ID());
}

namespace {
void Set(const StatisticUtil::Props& p) {
  StatisticUtil::EnsureSdk();
  Analytics::UserSet(p);
}
}  // namespace

// Overwrites money_number: calls with 1.5 and then 2 leave 2, not 3.5.
void StatisticUtil::moneyAdd(float m) { Set({{"money_number", FloatValue(m)}}); }
void StatisticUtil::scoreSet(int s) { Set({{"jifen_time", s}}); }
void StatisticUtil::maxScoreSet(int s) { Set({{"high_grade", s}}); }
void StatisticUtil::maxLevelSet(int l) { Set({{"high_jifen", l}}); }
void StatisticUtil::levelAdd() { userAdd({{"grade_number", 1}}); }
// The user total goes first: if sendEvent throws, the addition has already been handed to the SDK,
// and a retry would count the ad twice.
void StatisticUtil::adAdd() {
  userAdd({{"ad_count", 1}});
  sendEvent("ad_count");
}
void StatisticUtil::gradeAdd() { userAdd({{"grade_time", 1}}); }
void StatisticUtil::failAdd() { userAdd({{"fail_time", 1}}); }

void StatisticUtil::sendCreateTime() {
  EnsureSdk();
  std::string stored = DataManager::getCreateTime();
  std::string value = DateValue(stored);
  // UserSetOnce keeps the first value, so later calls do not move the date.
  if (!value.empty()) Analytics::UserSetOnce({{"create_time_new", value}});
  else Analytics::UserSetOnce({{"create_time", stored}});
}

void StatisticUtil::sendLoginTime() {
  EnsureSdk();
  std::string stored = DataManager::getLoginTime();
  std::string value = DateValue(stored);
  LogUtil::D("time<<<", value.empty() ? stored : value);
  Props p = Props::object();
  if (!value.empty()) {
    p["last_login_time_new"] = value;
    p["last_login_time"] = value;
  } else {
    p["last_login_time"] = stored;
  }
  Analytics::UserSet(p);
}

void StatisticUtil::autoTrack() {
  EnsureSdk();
  Analytics::EnableAutoTrack(Analytics::APP_INSTALL | Analytics::APP_END | Analytics::APP_START);
}

std::string StatisticUtil::PlainDecimal(double v) {
  // inf and nan print without an exponent, and std::stoi below would throw on them.
  if (!std::isfinite(v)) return "0";
  // Also catches -0, which would otherwise keep its sign.
  if (v == 0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", v);  // d.dddddddddddddde±XX: 15 significant digits
  std::string s = buf;
  bool neg = s[0] == '-';
  if (neg) s.erase(0, 1);
  size_t e = s.find('e');
  int exp = std::stoi(s.substr(e + 1));
  // Leaves out the point: 1.23000000000000e-05 gives the digits 123 once the trailing zeros are
  // gone, with exp -5.
  std::string digits = s.substr(0, 1) + s.substr(2, e - 2);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  if (exp < 0) {
    // For 123 and exp -5, four zeros go in front: 0.0000123.
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    // 1500 has digits 15 and exp 3, so two zeros fill it up to four places.
    out = digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    // 12.5 has digits 125 and exp 1, so the point goes after two digits.
    out = digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
  }
  return (neg ? "-" : "") + out;
}

void StatisticUtil::sendILRD(const ImpressionInfo& info) {
  EnsureSdk();
  Props p = Props::object();
  p["adunit_id"] = info.adunit_id;
  p["adunit_name"] = "";
  p["adunit_format"] = info.adunit_format;
  p["currency"] = info.currency;
  p["publisher_revenue"] = info.publisher_revenue;
  p["network_name"] = info.network_firm_id;
  p["network_placement_id"] = info.network_placement_id;
  p["adgroup_name"] = "";
  p["adgroup_type"] = "";
  p["adgroup_priority"] = info.adsource_index;
  p["precision"] = info.precision;
  p["adgroup_id"] = info.adsource_id;
  p["id"] = info.show_id;
  p["segment_id"] = info.segment_id;
  Analytics::Track("topon_ilrd", p);

  // Made once for both revenue fields; std::to_string would cut 0.0000123 to 0.000012.
  const std::string revenue = PlainDecimal(info.publisher_revenue);
  AfStatisticUtil::sendEvent("Topon_ilrd", {{"adunit_id", info.adunit_id},
                                            {"adunit_name", ""},
                                            {"adunit_format", info.adunit_format},
                                            {"currency", info.currency},
                                            {"publisher_revenue", revenue},
                                            {"network_name", std::to_string(info.network_firm_id)},
                                            {"network_placement_id", info.network_placement_id},
                                            {"adgroup_name", ""},
                                            {"adgroup_type", ""},
                                            {"adgroup_priority", std::to_string(info.adsource_index)},
                                            {"precision", info.precision},
                                            {"adgroup_id", info.adsource_id},
                                            {"id", info.show_id},
                                            {"segment_id", std::to_string(info.segment_id)},
                                            {"af_revenue", revenue}});
}
