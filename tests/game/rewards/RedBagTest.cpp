/*
 * Plays the red packet dialog through taps, waits and direct video reports, then checks the
 * balance, the counters and the events raised on Config. A packet is either opened, which pays and
 * leads to a page with the totals, or given up. With no balance and no earlier packet it pays
 * without a video, even when given up; later ones pay only on the video's report. Closing is what
 * raises the level check and flies a paid amount in, so those events are checked after the dialog
 * has gone.
 */
#include <gtest/gtest.h>

#include "game/data/Withdraw_task.h"
#include "game/rewards/Panel_red_bag.h"
#include "game/rewards/RewardManager.h"
#include "game/rewards/RewardDialogFixture.h"

namespace {

class RedBagTest : public RewardDialogTest {
 protected:
  void SetUp() override {
    RewardDialogTest::SetUp();
    // Packets take the rows in turn: with the red number at 0 the first pays 30.25, at 1 the
    // second pays 0.50. Both are exact in binary, so the flown amounts can be compared with plain
    // equality.
    Table(R"([{"id":1,"reward":30.25},{"id":2,"reward":0.50},{"id":3,"reward":0.35}])");
    // Config is created by the base SetUp, so the counters can be attached only after it.
    config->JudgeLevelUp.AddUnbound([this] { ++levelChecks; });
    config->CreatRed.AddUnbound([this] { ++envelopes; });
    config->RefreshMoney.AddUnbound([this](double v) { flown.push_back(v); });
  }
  // Looks the dialog up anew on each call and gives null once it is closed, so calls through it
  // need an open dialog.
  Panel_red_bag* Bag() { return Open<Panel_red_bag>(PanelName::Panel_red_bag); }

  int levelChecks = 0;
  int envelopes = 0;
  std::vector<double> flown;
};

TEST_F(RedBagTest, FirstPacketOpensWithoutVideoAndPaysOnce) {
  Show(PanelName::Panel_red_bag, {1});
  ASSERT_TRUE(Bag());
  EXPECT_TRUE(config->isOpenLottery);
  EXPECT_TRUE(Active("Lock"));
  EXPECT_FALSE(Active("open"));
  auto* title = Find("Title")->GetComponent<qf::Image>();
  ASSERT_TRUE(title->sprite()) << "the English title picture loads";
  EXPECT_EQ(title->spriteName(), "red_bg_title_img");

  ASSERT_TRUE(Tap("Btn_open"));
  EXPECT_FALSE(Active("Lock"));
  EXPECT_TRUE(Active("open"));
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 30.25f);
  EXPECT_EQ(TextOf("open_reward"), "30.25");
  EXPECT_EQ(TextOf("over_money"), "30.25元");
  // What is left to 100: 100 - 30.25 = 69.75.
  EXPECT_EQ(TextOf("total"), "69.75");
  EXPECT_EQ(Withdraw_task::getRedNum(), 1);
  EXPECT_FALSE(config->Redopen);
  EXPECT_EQ(Count("red_cash_first_show"), 1);

  // Whatever reaches the dialog after the payment pays nothing more: a stray "Btn_open", a late
  // video report, and a second report of it.
  Bag()->OnClick(Find("Btn_open")->transform());
  Bag()->RewardVideoPaid();
  Bag()->RewardVideoPaid();
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 30.25f);
  EXPECT_EQ(Withdraw_task::getRedNum(), 1);

  // The close control comes 2 s after the payment; continuing closes and flies the amount in.
  EXPECT_TRUE(Tap("Btn_continue"));
  EXPECT_FALSE(IsOpen(PanelName::Panel_red_bag));
  EXPECT_FALSE(config->isOpenLottery);
  EXPECT_EQ(levelChecks, 1);
  EXPECT_EQ(flown, std::vector<double>{30.25});
  EXPECT_EQ(envelopes, 0);
}

TEST_F(RedBagTest, GiveUpControlAppearsAfterTwoSeconds) {
  Show(PanelName::Panel_red_bag, {1});
  // At 60 frames a second this is 114 frames, and the next wait adds 12. The 2 s mark at frame 120
  // lies between the two checks.
  Wait(1.9f);
  EXPECT_FALSE(Active("Btn_close"));
  Wait(0.2f);
  EXPECT_TRUE(Active("Btn_close"));
  // That control belongs to the opened page, and this packet is still sealed.
  EXPECT_FALSE(Active("Btn_open_close"));
}

TEST_F(RedBagTest, FirstPacketGivenUpStillPaysAndCloses) {
  Show(PanelName::Panel_red_bag, {1});
  Wait(2.1f);
  ASSERT_TRUE(Tap("Btn_close"));
  EXPECT_FALSE(IsOpen(PanelName::Panel_red_bag));
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 30.25f);
  EXPECT_EQ(DataManager::getGiveUpNum(), 1);
  EXPECT_EQ(Withdraw_task::getRedNum(), 1);
  EXPECT_EQ(flown, std::vector<double>{30.25});
  EXPECT_EQ(envelopes, 0) << "the first packet leaves no floating envelope";
}

TEST_F(RedBagTest, LaterPacketPaysOnlyThroughTheVideoAndOnlyOnce) {
  SetBalance(1.20f);
  Withdraw_task::setRedNum(1);
  Show(PanelName::Panel_red_bag, {1});
  ASSERT_TRUE(Tap("Btn_open"));  // no ad manager here: nothing is shown, nothing paid
  EXPECT_TRUE(Active("Lock"));
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 1.20f);

  // Called directly in place of an ad's report. The first call pays 0.50 on top of 1.20, and the
  // repeat must change neither the balance nor the award count.
  Bag()->RewardVideoPaid();
  Bag()->RewardVideoPaid();
  EXPECT_TRUE(Active("open"));
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 1.70f);
  EXPECT_EQ(TextOf("open_reward"), "0.50");
  EXPECT_EQ(Withdraw_task::getRedNum(), 2);
  EXPECT_EQ(config->GetMoneyAward, 1);
  EXPECT_EQ(Count("red_cash_dialog_rv_show"), 1);
}

TEST_F(RedBagTest, RatingOfferWaitsUntilThePacketCloses) {
  ConfigInfo info = HttpDataManager::DefaultConfig();
  info.five_dialog = true;
  info.current_time = 1;
  // Saved before the dialog is shown, so that the packet runs under these settings from the start.
  HttpDataManager::saveConfig(info);
  SetBalance(1.20f);
  Withdraw_task::setRedNum(1);
  Show(PanelName::Panel_red_bag, {1});
  Bag()->RewardVideoPaid();
  EXPECT_FALSE(IsOpen(PanelName::Panel_FeedFack)) << "one dialog at a time";
  ASSERT_TRUE(Tap("Btn_continue"));
  EXPECT_TRUE(IsOpen(PanelName::Panel_FeedFack));
}

TEST_F(RedBagTest, OpenPageTotalGoesNegativePastOneHundred) {
  SetBalance(120.00f);
  Withdraw_task::setRedNum(1);
  // With this set the dialog starts on the opened page, without a tap. The balance shown includes
  // the packet, 120.00 + 0.50, so the total is 100 - 120.50 = -20.50.
  config->Redopen = true;
  Show(PanelName::Panel_red_bag, {2});
  EXPECT_TRUE(Active("open"));
  EXPECT_EQ(TextOf("over_money"), "120.50元");
  EXPECT_EQ(TextOf("total"), "-20.50");
  Wait(2.1f);
  EXPECT_TRUE(Active("Btn_open_close"));
  ASSERT_TRUE(Tap("Btn_open_close"));
  // Stops the test here if nothing was flown, as the next line reads the first element.
  ASSERT_TRUE(flown.size() == 1);
  EXPECT_DOUBLE_EQ(flown[0], 0.5);
}

TEST_F(RedBagTest, OpenPageCountsToTheTierOfTheGroupInTheBalancesSign) {
  for (int group : {1, 2}) {
    SCOPED_TRACE(group);
    qf::Prefs::SetString("key_config", "{\"numerical_model\":" + std::to_string(group) + "}");
    // Set again in each round, so the first round's payment does not carry into the second.
    SetBalance(120.00f);
    config->Redopen = true;
    Show(PanelName::Panel_red_bag, {2});
    const std::string tier = group == 2 ? "1000" : "100";
    const std::string over = TextOf("over_money");
    // The sign takes three bytes in UTF-8, hence the last three chars; stof then reads the number
    // and stops at the sign.
    ASSERT_EQ(over.substr(over.size() - 3), "元");
    const float balance = std::stof(over);
    // Worked out from the balance on screen, because the packet's amount is not fixed here. A
    // shown 120.50 would leave -20.50 in group 1 and 879.50 in group 2.
    EXPECT_EQ(TextOf("total"), DataManager::ToF2(std::stof(tier) - balance));
    EXPECT_EQ(TextOf("TotalLabel"), "Still to " + tier + "元");
    EXPECT_EQ(TextOf("Note"), "Cash out at " + tier + "元 to your payment account");
    Wait(2.1f);
    ASSERT_TRUE(Tap("Btn_open_close"));
    Wait(0.5f);
  }
}

// The red number is still 0, so the balance alone makes these later packets: giving up pays
// nothing, yet each time counts, leaves an envelope and runs a level check.
TEST_F(RedBagTest, GiveUpWithBalanceCountsAndLeavesAnEnvelope) {
  SetBalance(5.00f);
  for (int i = 1; i <= 3; ++i) {
    Show(PanelName::Panel_red_bag, {1});
    Wait(2.1f);
    ASSERT_TRUE(Tap("Btn_close"));
    EXPECT_FALSE(IsOpen(PanelName::Panel_red_bag));
    EXPECT_EQ(DataManager::getGiveUpNum(), i);
    EXPECT_EQ(envelopes, i);
  }
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 5.00f);
  EXPECT_TRUE(flown.empty());
  EXPECT_EQ(levelChecks, 3);
}

TEST_F(RedBagTest, TapsAfterTheCloseReachNothing) {
  Show(PanelName::Panel_red_bag, {1});
  Panel_red_bag* bag = Bag();
  ASSERT_TRUE(Tap("Btn_open"));
  // Fetched while the dialog is open, since Find skips objects that are about to be destroyed.
  qf::Transform* cont = Find("Btn_continue")->transform();
  bag->OnClick(cont);
  bag->OnClick(cont);  // the object still exists until the frame ends
  bag->RewardVideoPaid();
  EXPECT_EQ(flown.size(), 1u);
  EXPECT_EQ(levelChecks, 1);
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 30.25f);
}

TEST_F(RedBagTest, TaskLineOnceTheBalanceMeetsTheThreshold) {
  ConfigInfo info = HttpDataManager::DefaultConfig();
  info.tixian_ad_time_100 = 5;
  HttpDataManager::saveConfig(info);
  // Two of the five are done, so the line asks for 5 - 2 = 3 more. The balance of 100 just meets
  // the threshold.
  Withdraw_task::setRedint(2);
  SetBalance(100.f);
  Show(PanelName::Panel_red_bag, {1});
  EXPECT_EQ(TextOf("MeetWith"), "Get 3 more paypal rewards to complete today's task");
}

TEST(RedBagSetting, GiveUpsPerInterstitial) {
  // An empty result marks text that is not a number and is distinct from 0. Empty text gives 2,
  // fractions are cut (2.9 to 2, 0.5 to 0), the sign is dropped (-2 to 2), outer spaces are
  // allowed, trailing letters are not, and huge values stop at the largest 32-bit int.
  struct Case {
    const char* text;
    std::optional<long long> every;
  } cases[] = {{"", 2}, {"3", 3}, {" 4 ", 4}, {"2.9", 2}, {"-2", 2}, {"0", 0}, {"0.5", 0}, {"abc", std::nullopt},
               {"3x", std::nullopt}, {"nan", std::nullopt}, {"1e30", 2147483647}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Panel_red_bag::GiveUpsPerInterstitial(c.text), c.every);
  }
}

}  // namespace
