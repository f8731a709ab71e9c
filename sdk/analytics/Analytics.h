#pragma once
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace qf::sdk {

// Stand-in for the analytics SDK. Every call is appended as one JSON line to "analytics.jsonl" in the
// data directory, which is what a tester reads back:
//   {"time":ms,"type":"track","event":E,"properties":{...},"super":{...},"distinct_id":D,"account_id":A}
//   {"type":"super_set"|"user_set"|"user_set_once","properties":{...}}
//   {"type":"user_add","app_id":P,"properties":{...}}
//   {"type":"login","account_id":A}, {"type":"auto_track","events":N,"names":[...]}
// Main thread only.
class Analytics {
 public:
  using Props = nlohmann::ordered_json;
  // Automatic event flags, as the SDK numbers them.
  enum AutoTrack { APP_START = 1, APP_END = 2, APP_CRASH = 16, APP_INSTALL = 32 };

  // Starts the SDK for the default project. The distinct id is made once per install and kept in
  // the data directory ("analytics_distinct_id").
  static void Init(const std::string& appId);
  static bool IsInitialized();
  static std::string AppId();

  static void Track(const std::string& eventName);
  static void Track(const std::string& eventName, const Props& properties);
  // Replaces the super properties attached to every later event.
  static void SetSuperProperties(const Props& properties);
  static Props SuperProperties();
  static void UserSet(const Props& properties);
  // Adds numbers to user properties of the default project, or of the project `appId`.
  static void UserAdd(const Props& properties);
  static void UserAdd(const Props& properties, const std::string& appId);
  static void UserSetOnce(const Props& properties);
  static void Login(const std::string& accountId);
  // "" until Init.
  static std::string GetDistinctId();
  static std::string GetDeviceId();
  // Records the switch; app install (first start of the install) and app start are tracked at once.
  static void EnableAutoTrack(int events);

  static std::filesystem::path LogFile();
};

}  // namespace qf::sdk
