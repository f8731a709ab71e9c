#pragma once
#include <cstddef>

#include "engine/core/Event.h"

// Told the new balance every time money is added. A listener's subscription ends with it, whether
// or not it took itself off.
class OnMoneyChangeListener {
 public:
  virtual ~OnMoneyChangeListener() = default;
  virtual void onMoneyChange(float value) = 0;

 private:
  friend class MoneyManager;
  qf::LifeToken moneyLife_;
};

// The listeners of balance changes, in the order they were added. Listeners add and remove
// themselves; the list does not own them.
class MoneyManager {
 public:
  static void addListener(OnMoneyChangeListener* listener);
  static void removeListener(OnMoneyChangeListener* listener);
  // Calls every live listener in order. A listener taken off during the round is not called after it.
  static void sendChange(float value);
  static size_t listenerCount() { return mList.size(); }

 private:
  static inline qf::Event<float> mList;
};
