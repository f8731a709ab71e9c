/*
 * Checks two small helpers: the short labels for large numbers, and the round of calls that tells
 * listeners about a change of money. The label tests compare fixed inputs with fixed texts. The
 * listener tests write the calls into a log and compare their order. The listener list is static
 * and outlives a test, so each test has to leave it empty for the next one.
 */
#include <gtest/gtest.h>

#include "engine/core/Log.h"
#include "game/rewards/MoneyManager.h"
#include "game/ui/StringAddUnit.h"

namespace {

TEST(StringAddUnitTest, UnitLabels) {
  // Labels are shortened from 10000 up, and halves round up: 12499 gives 12K, 12500 gives 13K. The
  // unit is picked before rounding, so 999999 is 999.999 thousand and becomes "1,000K", not "1M".
  // Negative numbers keep their digits.
  const std::pair<float, const char*> cases[] = {
      {4096, "4096"},       {9999, "9999"},    {10000, "10K"},      {12499, "12K"},     {12500, "13K"},
      {16384, "16K"},       {99999, "100K"},   {131072, "131K"},    {999999, "1,000K"}, {1048576, "1M"},
      {1500000, "2M"},      {16777216, "17M"}, {-50000, "-50000"},  {0, "0"},           {1e9f, "1B"},
      {2147483648.f, "2B"}, {3e12f, "3T"},     {1e24f, "1ad"},      {1e27f, "1,000ad"},
  };
  for (auto [v, want] : cases) EXPECT_EQ(StringAddUnit::addUnit(v), want) << v;
}

TEST(StringAddUnitTest, OtherArgumentKinds) {
  EXPECT_EQ(StringAddUnit::addUnit(16384), "16K");
  EXPECT_EQ(StringAddUnit::addUnit(int64_t{1048576}), "1M");
  EXPECT_EQ(StringAddUnit::addUnit(std::string("131072")), "131K");
  qf::Log::SetEcho(false);
  EXPECT_EQ(StringAddUnit::addUnit(std::string("12x")), "12x") << "not a number: shown as it is";
  EXPECT_EQ(StringAddUnit::addUnit(std::string("99999999999")), "99999999999") << "beyond 32 bits";
  // Past the last unit there is no letter: the digits stay whole.
  std::string huge = StringAddUnit::addUnit(1e28f);
  // The float nearest to 1e28 lies slightly below it and so has 28 digits, not 29.
  EXPECT_GE(huge.size(), 28u);
  EXPECT_EQ(huge.find_first_not_of("0123456789"), std::string::npos) << huge;
}

// Writes its calls to a log it does not own; the log must outlive it.
struct Recorder : OnMoneyChangeListener {
  std::vector<std::string>* log;
  std::string name;
  // When set, this listener is taken off from inside the call, while the round is still running.
  OnMoneyChangeListener* removeOnCall = nullptr;
  Recorder(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
  void onMoneyChange(float v) override {
    // std::to_string gives six decimals, so 2.5 becomes "2.500000" and is cut to "2.50". This
    // works for amounts with one digit before the point.
    log->push_back(name + ":" + std::to_string(v).substr(0, 4));
    if (removeOnCall) MoneyManager::removeListener(removeOnCall);
  }
};

TEST(MoneyManagerTest, ListenersInOrderOnceEach) {
  std::vector<std::string> log;
  Recorder a(&log, "a"), b(&log, "b");
  MoneyManager::sendChange(1.f);  // nobody listens: nothing happens
  MoneyManager::addListener(&a);
  MoneyManager::addListener(&b);
  // Adding a listener again neither doubles its call nor changes its place.
  MoneyManager::addListener(&a);
  MoneyManager::sendChange(2.5f);
  EXPECT_EQ(log, (std::vector<std::string>{"a:2.50", "b:2.50"}));
  MoneyManager::removeListener(&a);
  // Removing one that is no longer there must do nothing.
  MoneyManager::removeListener(&a);
  MoneyManager::removeListener(&b);
  EXPECT_EQ(MoneyManager::listenerCount(), 0u);
  log.clear();
  MoneyManager::sendChange(3.f);
  EXPECT_TRUE(log.empty());
}

TEST(MoneyManagerTest, ListenerTakenOffDuringARoundIsNotCalled) {
  std::vector<std::string> log;
  Recorder a(&log, "a"), b(&log, "b");
  a.removeOnCall = &b;
  MoneyManager::addListener(&a);
  MoneyManager::addListener(&b);
  MoneyManager::sendChange(1.f);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1.00"}));
  // b was already taken off by a's call, so only a is left to remove.
  MoneyManager::removeListener(&a);
  EXPECT_EQ(MoneyManager::listenerCount(), 0u);
}

// A listener freed without taking itself off is never called (under ASan a call would read freed
// memory), and the ones after it still are.
TEST(MoneyManagerTest, ListenerGoneWithoutRemovingIsNeverCalled) {
  std::vector<std::string> log;
  auto* gone = new Recorder(&log, "gone");
  Recorder kept(&log, "kept");
  MoneyManager::addListener(gone);
  MoneyManager::addListener(&kept);
  delete gone;
  // The freed listener stops counting at once, not only after the next round.
  EXPECT_EQ(MoneyManager::listenerCount(), 1u);
  MoneyManager::sendChange(4.f);
  EXPECT_EQ(log, (std::vector<std::string>{"kept:4.00"}));
  MoneyManager::removeListener(&kept);
  EXPECT_EQ(MoneyManager::listenerCount(), 0u);
}

}  // namespace
