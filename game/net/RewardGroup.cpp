/*
 * Resolves the player's test group, derives the reward multiplier from it and picks the matching
 * cash-out tier; apart from Current(), the functions work only on their arguments.
 */
#include "game/net/RewardGroup.h"

#include "game/data/DataManager.h"
#include "game/data/Withdraw_task.h"
#include "game/net/HttpDataManager.h"

namespace reward_group {

int Of(const ConfigInfo& config, int localGroup) {
  return config.numerical_model != 0 ? config.numerical_model : localGroup;
}

int Current() { return Of(HttpDataManager::GetConfigInfo(), DataManager::ABStrategy()); }

int Multiplier(int group) { return group == 2 ? 10 : 1; }

// The multiplier scales the amount alone; days and videos pass through as configured.
CashOutTier Tier(const ConfigInfo& config, int multiplier, bool afterFirstCashOut) {
  if (afterFirstCashOut)
    return {Withdraw_task::kLaterCashOut * multiplier, config.tixian_everyday_time_200, config.tixian_ad_time_200};
  return {Withdraw_task::kFirstCashOut * multiplier, config.tixian_everyday_time_100, config.tixian_ad_time_100};
}

}  // namespace reward_group
