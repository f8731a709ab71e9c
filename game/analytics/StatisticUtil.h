#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "engine/core/Hook.h"

// The game's one door to the analytics SDK: events (with the super properties rebuilt from the
// player's progress before each), user properties and impression revenue.
class StatisticUtil {
 public:
  using Props = nlohmann::ordered_json;

  // What the ad SDK tells about one impression.
  struct ImpressionInfo {
    std::string adunit_id;
    std::string adunit_format;
    std::string currency;
    double publisher_revenue = 0;
    int network_firm_id = 0;
    std::string network_placement_id;
    int adsource_index = 0;
    std::string precision;
    std::string adsource_id;
    std::string show_id;
    int segment_id = 0;
  };

  // The analytics project id (a build setting).
  static std::string APP_ID();
  // Starts the SDK if it is not running yet (its start-up is the build's, not the game's flows').
  static void EnsureSdk();

  // Logs, refreshes the super properties, tracks. An error of the SDK is written to the console
  // (standard error: standard output carries the driver's answers) and raised again.
  static void sendEvent(const std::string& name);
  static void sendEvent(const std::string& name, const Props& properties);
  static void sendEventWithLevel(const std::string& name);
  static void setSuperProperties();
  // The super properties as they are now, in their order.
  static Props BuildSuperProperties();
  // The reward-table group for the "group_test" property; the reward tables install it (0 before).
  static inline qf::Hook<int()> groupTest;

  static void userAdd(const Props& properties);
  static void moneyAdd(float m);
  static void scoreSet(int s);
  static void maxScoreSet(int s);
  static void maxLevelSet(int l);
  static void levelAdd();
  static void adAdd();
  static void gradeAdd();
  static void failAdd();
  static void sendCreateTime();
  static void sendLoginTime();
  // Automatic events: app install, start and end.
  static void autoTrack();
  static void sendILRD(const ImpressionInfo& info);

  // A stored date-time as the SDK's date value ("yyyy-MM-dd HH:mm:ss.000"), or "" when it does not parse.
  static std::string DateValue(const std::string& stored);
  // At most 15 significant digits, plain decimal notation (never an exponent): 0.0000123 -> "0.0000123".
  static std::string PlainDecimal(double v);
  // A float as the JSON number of its shortest text (1.12f -> 1.12, not 1.1200000047683716).
  static double FloatValue(float v);
};
