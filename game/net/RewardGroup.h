#pragma once
#include "game/net/ConfigInfo.h"

// The player's test group and what follows from it: the reward multiplier and the two cash-out
// tiers. The game's one copy of the rule; the reward tables, the red packet and the cash-out dialog
// all read it here.
namespace reward_group {

// The server's `numerical_model` unless it is 0, else the group given at login (DataManager).
int Of(const ConfigInfo& config, int localGroup);
// Of() with the stored configuration and the stored login group.
int Current();
// Rewards and cash-out amounts of a group are this many times the table's: 10 for group 2, else 1.
int Multiplier(int group);

// A cash-out tier: the amount asked for and the task it takes (days on which the daily video quota
// was met, videos a day), from the server's settings (0 when none are stored).
struct CashOutTier {
  int amount = 0;
  int days = 0;
  int videosPerDay = 0;
};
// The tier before the first cash-out (100 × multiplier) or after it (200 × multiplier), as
// Withdraw_task's amounts.
CashOutTier Tier(const ConfigInfo& config, int multiplier, bool afterFirstCashOut);

}  // namespace reward_group
