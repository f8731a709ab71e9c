/*
 * Keeps balance listeners in one static event, each tied to its listener's life token, and
 * installs sendChange as the DataReports hook during static initialisation.
 */
#include "game/rewards/MoneyManager.h"

#include "game/data/DataReports.h"

void MoneyManager::addListener(OnMoneyChangeListener* listener) {
  // Adding a listener twice has no effect, so it hears each change once.
  if (!listener || mList.HasOwner(&listener->moneyLife_)) return;
  mList.Add([listener](float value) { listener->onMoneyChange(value); }, &listener->moneyLife_);
}

void MoneyManager::removeListener(OnMoneyChangeListener* listener) {
  if (listener) mList.RemoveOwner(&listener->moneyLife_);
}

void MoneyManager::sendChange(float value) { mList.Invoke(value); }

namespace {
[[maybe_unused]] const bool installed = [] {
  DataReports::moneyChanged.Install(&MoneyManager::sendChange);
  return true;
}();
}  // namespace
