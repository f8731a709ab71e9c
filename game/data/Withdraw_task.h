#pragma once
#include <string>

// The counters of the daily cash-out task: once the balance has reached the cash-out threshold,
// each day the player opens a set number of red packets with a video; each day that target is met
// counts as one active day.
class Withdraw_task {
 public:
  static inline const std::string KEY_DAYS = "key_days";
  static inline const std::string KEY_REDINT = "key_redint";
  static inline const std::string KEY_REDNUM = "key_rednum";

  static int getRedint();
  static void setRedint(int v);
  static int getDays();
  static int ContinuousDay() { return getDays(); }
  static void addDays();
  // Reports "user_active_days" with the count, then stores it.
  static void setDays(int m);
  static int getRedNum();
  static void setRedNum(int v);

  // The cash-out amounts before and after the first cash-out, before the test group's multiplier
  // (reward_group::Tier).
  static constexpr int kFirstCashOut = 100;
  static constexpr int kLaterCashOut = 200;

  // The next cash-out is the first one.
  static bool isfirst();
  // The balance has reached the threshold: kFirstCashOut before the first cash-out, kLaterCashOut
  // after it, in every group (the multiplier does not apply here).
  static bool isMeetWith();
  // Today's target of red packets.
  static int return_Ad_Time();
  // Counts one red packet opened with a video toward today's target; meeting it completes a day.
  static void addRedint();
};
