#pragma once
#include <string>

#include "engine/core/Hook.h"

// What the progress store and the cash-out task report to the layers above them: analytics (and
// through it attribution and the phone), and the money listeners. Those layers install the hooks
// when they load; a program without them (or a test that builds only this layer) reports nothing.
struct DataReports {
  static inline qf::Hook<void(const std::string&)> attributionEvent;
  static inline qf::Hook<void(const std::string&)> nativeMessage;
  static inline qf::Hook<void(float money)> moneyChanged;  // the balance after a change
  static inline qf::Hook<void(float delta)> moneyAdded;
  // The board shows the balance anew (one the server set, say).
  static inline qf::Hook<void()> balanceRedraw;
  static inline qf::Hook<void(int score)> scoreSet;
  static inline qf::Hook<void(int score)> maxScoreSet;
  static inline qf::Hook<void(int level)> maxLevelSet;
  static inline qf::Hook<void()> createTimeSet;
  static inline qf::Hook<void()> loginTimeSet;
  static inline qf::Hook<void(int days)> activeDaysSet;
};

// What the cash-out task asks of the layers above it.
struct WithdrawQueries {
  // A cash-out has succeeded since the start (the board's flag); false while unknown.
  static inline qf::Hook<bool()> cashedOut;
  // Rewarded videos a day the server asks for, for the first cash-out or a later one.
  static inline qf::Hook<int(bool first)> videosPerDay;
};
