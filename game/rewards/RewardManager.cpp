/*
 * Draws the amount of the next red packet from the reward table of the player's test group. The
 * first draw of a run resolves the group, which sets the multiplier `big`, then keeps the server's
 * or the bundled table in mCurrentList. Later draws find their row in that table through the
 * stored red-packet counter. An engine reset drops both, and static initializers connect the class
 * to the statistics and the main scene.
 */
#include "game/rewards/RewardManager.h"

#include "engine/core/Engine.h"
#include "game/analytics/StatisticUtil.h"
#include "game/data/DataManager.h"
#include "game/frame/TextAsset.h"
#include "game/data/Withdraw_task.h"
#include "game/gameplay/Config.h"
#include "game/gameplay/Scene_Main.h"
#include "game/net/HttpDataManager.h"
#include "game/net/RewardGroup.h"
#include "game/data/ServerSync.h"
#include "game/ui/LogUtil.h"
#include "sdk/analytics/Analytics.h"

int RewardManager::GetABTest() {
  const int group = reward_group::Current();
  qf::sdk::Analytics::UserSet({{"event_test_group", group}});
  StatisticUtil::sendEvent("event_test_group", {{"TEST", group}});
  big = reward_group::Multiplier(group);
  return group;
}

std::shared_ptr<RewardTable> RewardManager::LoadResourceTable(int group) {
  const std::string path = group == 1 ? "File/number1" : "File/number2";
  auto text = LoadTextAsset(path);
  if (!text) return std::make_shared<RewardTable>();
  std::string err;
  auto table = ParseRewardTable(*text, &err);
  if (!table) {
    LogUtil::Error("number", "reward table " + path + " is unusable (" + err + "); no rows");
    return std::make_shared<RewardTable>();
  }
  return table;
}

std::shared_ptr<RewardTable> RewardManager::GetABReward() {
  int group = GetABTest();
  // Null means no server table and falls through to the bundled one; an empty server table is used
  // as it is.
  auto server = group == 1 ? HttpDataManager::GetAReward() : HttpDataManager::GetBReward();
  if (server) return server;
  return LoadResourceTable(group == 1 ? 1 : 2);
}

std::shared_ptr<RewardTable> RewardManager::getAllReward() {
  auto list = GetABReward();
  LogUtil::D("number", list->size());
  return list;
}

RewardInfo RewardManager::getNextReward(float /*currentMoney*/) {
  if (!mCurrentList) mCurrentList = getAllReward();
  const int counter = Withdraw_task::getRedNum();
  RewardTable& list = *mCurrentList;
  // With counter 3 and ids 1, 2, 3, 4 this stops at index 3, the row with id 4. Ids must rise in
  // table order.
  size_t p = 0;
  while (p < list.size() && list[p].id <= counter) ++p;
  const int64_t factor = big;
  // A row whose amount cannot be paid in the active group (its x10 leaves the decimal range) is
  // skipped: an exception here would escape the frame.
  while (p < list.size() && !Decimal::Times(list[p].reward, Decimal::FromInt(factor))) {
    LogUtil::Error("number", "reward row " + std::to_string(list[p].id) + " (" + list[p].reward.ToString() + " x " +
                                 std::to_string(factor) + ") is beyond the amount range; skipped");
    ++p;
  }
  if (p == list.size()) {
    RewardInfo none;
    none.reward = Decimal(10, 3);  // 0.010
    return none;
  }
  RewardInfo& row = list[p];
  Config* cfg = Config::Instance();
  if (!cfg || !cfg->Redopen) return row;
  // Writes into the kept table through the reference: at factor 10 a 0.05 row becomes 0.50. The
  // skip loop has already shown that this product exists.
  row.reward = *Decimal::Times(row.reward, Decimal::FromInt(factor));
  StatisticUtil::sendEvent("red_cash_dialog_click_get",
                           {{"red_packet_ID", counter}, {"red_packet_value", row.reward.ToDouble()}});
  // Stores the 1-based position, which equals the id when ids run 1, 2, 3; the next scan then
  // passes this row, so it is not scaled twice.
  Withdraw_task::setRedNum(static_cast<int>(p) + 1);
  ServerSync::CallSynData();
  cfg->Redopen = false;
  return row;
}

// The two go together: a kept table with `big` at 0 would multiply every payout by zero.
void RewardManager::ForgetRun() {
  mCurrentList.reset();
  big = 0;
}
const bool RewardManager::resetHooked_ = (qf::AtEngineReset(&RewardManager::ForgetRun), true);

namespace {
[[maybe_unused]] const bool hooksInstalled = [] {
  StatisticUtil::groupTest.Install([] { return RewardManager::big; });
  Scene_Main::nextRewardPositive.Install(
      [] { return RewardManager::getNextReward(DataManager::getCurrentMoney()).reward > Decimal(); });
  return true;
}();
}  // namespace
