#include "game/rewards/MoneyManager.h"

#include <algorithm>

void MoneyManager::addListener(OnMoneyChangeListener* listener) {
  if (!listener || std::find(mList.begin(), mList.end(), listener) != mList.end()) return;
  mList.push_back(listener);
}

void MoneyManager::removeListener(OnMoneyChangeListener* listener) { std::erase(mList, listener); }

void MoneyManager::sendChange(float value) {
  const auto round = mList;
  for (OnMoneyChangeListener* l : round)
    if (std::find(mList.begin(), mList.end(), l) != mList.end()) l->onMoneyChange(value);
}
