/*
 * Checks how collected packets count towards a completed day of the cash-out task. Each test
 * stores targets and an amount of money, calls addRedint and reads back the count, the days and
 * putDays. The targets have to be stored first, because a target of 0 stops the counting.
 */
#include <gtest/gtest.h>

#include "DataFixture.h"
#include "game/data/Withdraw_task.h"

namespace {

using WithdrawTest = DataTest;

// Starts from the default configuration and changes only the two targets, for the time before and
// after the first cash-out.
void Target(int first, int later) {
  ConfigInfo c = HttpDataManager::DefaultConfig();
  c.tixian_ad_time_100 = first;
  c.tixian_ad_time_200 = later;
  HttpDataManager::saveConfig(c);
}

TEST_F(WithdrawTest, CountsOnlyFromTheThreshold) {
  Target(3, 5);
  qf::Prefs::SetFloat("key_current_money", 99.99f);
  Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getRedint(), 0);
  // Reaching 100 exactly is enough for the call to count.
  qf::Prefs::SetFloat("key_current_money", 100.f);
  Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getRedint(), 1);
}

TEST_F(WithdrawTest, AfterTheFirstCashOutTheThresholdAndTargetAreTheSecondTier) {
  Target(3, 5);
  MakeConfig()->isFirstWithdraw = true;
  qf::Prefs::SetFloat("key_current_money", 150.f);
  EXPECT_FALSE(Withdraw_task::isMeetWith());
  Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getRedint(), 0);
  qf::Prefs::SetFloat("key_current_money", 200.f);
  EXPECT_EQ(Withdraw_task::return_Ad_Time(), 5);
  // One call short of the target of 5, so no day may be completed yet.
  for (int i = 0; i < 4; ++i) Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getDays(), 0);
  Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getDays(), 1);
}

TEST_F(WithdrawTest, MeetingTheTargetCompletesOneDayOnce) {
  Target(3, 5);
  qf::Prefs::SetFloat("key_current_money", 120.f);
  Withdraw_task::setDays(4);
  Withdraw_task::addRedint();
  Withdraw_task::addRedint();
  EXPECT_EQ(putDays, 0);
  Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getDays(), 5);
  EXPECT_EQ(Withdraw_task::ContinuousDay(), 5);
  EXPECT_EQ(putDays, 1);
  // A fourth call on the same day has no effect: the count stays at 3 and putDays at 1.
  Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getRedint(), 3);
  EXPECT_EQ(Withdraw_task::getDays(), 5);
  EXPECT_EQ(putDays, 1);
  // A new day starts the count again.
  Withdraw_task::setRedint(0);
  // After the count is set to 0, three more calls reach the target again and move the days from 5
  // to 6.
  for (int i = 0; i < 3; ++i) Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getDays(), 6);
  EXPECT_EQ(putDays, 2);
}

TEST_F(WithdrawTest, NoConfigurationMeansATargetOfZeroAndNothingCounts) {
  // Well above either limit, so the missing target alone explains the zeros.
  qf::Prefs::SetFloat("key_current_money", 500.f);
  Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getRedint(), 0);
  EXPECT_EQ(Withdraw_task::getDays(), 0);
  EXPECT_EQ(putDays, 0);
}

TEST_F(WithdrawTest, SetDaysAlwaysReports) {
  Withdraw_task::setDays(5);
  Withdraw_task::setDays(5);
  auto t = Analytics("track");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1]["event"], "user_active_days");
  EXPECT_EQ(t[1]["properties"], Json({{"Day", 5}}));
}

}  // namespace
