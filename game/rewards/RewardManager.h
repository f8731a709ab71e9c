#pragma once
#include <memory>

#include "game/net/RewardInfo.h"

// How much the next red packet pays: rows of the reward table of the player's test group, in the
// order the packets are opened. The table chosen at the first draw of a run stays for the run.
class RewardManager {
 public:
  // Reward multiplier of the group: 10 for group 2, else 1; 0 until GetABTest first runs.
  static inline int big = 0;

  // The group: the server's `numerical_model` unless it is 0, then the player's A/B group. Also
  // sets `big` and reports the group.
  static int GetABTest();
  // The table of the group: the server's when it came, else the resource "File/number1" (group 1)
  // or "File/number2" (others).
  static std::shared_ptr<RewardTable> GetABReward();
  static std::shared_ptr<RewardTable> getAllReward();
  // The row of the next red packet (a 0.01 row outside any table when the table is used up). With
  // Config::Redopen set it also pays it out: multiplies the row by `big`, reports it, moves the
  // red-packet counter to the row and syncs the server, and clears Redopen.
  static RewardInfo getNextReward(float currentMoney);

  // The resource table of a group (an empty table when it is missing or not a JSON array of rows).
  static std::shared_ptr<RewardTable> LoadResourceTable(int group);
  static std::shared_ptr<RewardTable> currentList() { return mCurrentList; }

 private:
  // A fresh engine scene is a fresh run: no table chosen, `big` 0.
  static void ForgetRun();
  static const bool resetHooked_;
  static inline std::shared_ptr<RewardTable> mCurrentList;
};
