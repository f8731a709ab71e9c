#pragma once
#include <vector>

// Told the new balance every time money is added.
class OnMoneyChangeListener {
 public:
  virtual ~OnMoneyChangeListener() = default;
  virtual void onMoneyChange(float value) = 0;
};

// The listeners of balance changes, in the order they were added. Listeners add and remove
// themselves; the list does not own them.
class MoneyManager {
 public:
  static void addListener(OnMoneyChangeListener* listener);
  static void removeListener(OnMoneyChangeListener* listener);
  // Calls every listener in order. A listener taken off during the round is not called after it.
  static void sendChange(float value);
  static const std::vector<OnMoneyChangeListener*>& listeners() { return mList; }

 private:
  static inline std::vector<OnMoneyChangeListener*> mList;
};
