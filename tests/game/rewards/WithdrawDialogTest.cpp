/*
 * Drives the cash-out dialog through its buttons and checks what it shows, then sends real
 * requests to a small server on loopback. The balance, the task counters and the configuration are
 * set first, because the dialog picks its page and its conditions from them when it opens. From
 * there a tap leads to a tip or to the account page, and the account page sends the request. The
 * request tests follow the money: taken off on sending, given back on a refusal, kept off while
 * the answer is unknown.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "engine/net/WebClient.h"
#include "game/data/Withdraw_task.h"
#include "game/net/HttpClient.h"
#include "game/rewards/MoneyManager.h"
#include "game/rewards/Panel_Withdraw.h"
#include "game/rewards/RewardManager.h"
#include "game/rewards/CashOutPeer.h"
#include "game/rewards/RewardDialogFixture.h"

namespace {

class WithdrawDialogTest : public RewardDialogTest {
 protected:
  Panel_Withdraw* Dialog() { return Open<Panel_Withdraw>(PanelName::Panel_Withdraw); }
  // The balance goes in before the dialog is shown, since opening chooses between the minimum and
  // the maximum page. Callers check the result before using it.
  Panel_Withdraw* OpenWith(float balance) {
    SetBalance(balance);
    Show(PanelName::Panel_Withdraw);
    return Dialog();
  }
  // Sets the days and the videos a day asked for each amount: the 100 pair applies up to the first
  // cash-out, the 200 pair after it. The other settings keep their defaults.
  void Tiers(int days100, int ads100, int days200, int ads200) {
    ConfigInfo info = HttpDataManager::DefaultConfig();
    info.tixian_everyday_time_100 = days100;
    info.tixian_ad_time_100 = ads100;
    info.tixian_everyday_time_200 = days200;
    info.tixian_ad_time_200 = ads200;
    HttpDataManager::saveConfig(info);
  }
  // A closed dialog gets a text of its own, so it cannot pass for an open one without a tip, which
  // reads "".
  std::string Tip() { return Dialog() ? Dialog()->TipText() : "<closed>"; }
};

TEST_F(WithdrawDialogTest, ShortBalanceShowsTheMinimumPageAndTheReachTip) {
  Panel_Withdraw* d = OpenWith(80.f);
  ASSERT_TRUE(d);
  EXPECT_TRUE(Active("center_min"));
  EXPECT_FALSE(Active("center_max"));
  EXPECT_FALSE(Active("Condition"));
  EXPECT_EQ(TextOf("money"), "80.00");
  EXPECT_EQ(TextOf("Image_moneyMin"), "$100");
  EXPECT_EQ(TextOf("cash_out"), "Cash out");
  EXPECT_EQ(Count("withdraw_page_show"), 1);
  ASSERT_TRUE(Tap("Btn_WithdrawMin"));
  EXPECT_EQ(Tip(), "Reach <color=#FFD200>$100</color> to cash out");
  EXPECT_FALSE(Active("account"));
  // Just past the two seconds a tip stays up.
  Wait(2.1f);
  EXPECT_EQ(Tip(), "") << "the tip goes after 2 s";
}

TEST_F(WithdrawDialogTest, GroupTwoAmountsAreTenfold) {
  DataManager::setABStrategy(2);
  ConfigInfo info = HttpDataManager::DefaultConfig();
  // Model 0 leaves the choice of group to the strategy set above; another model would override it.
  info.numerical_model = 0;
  HttpDataManager::saveConfig(info);
  Panel_Withdraw* d = OpenWith(1500.f);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Min, 1000);
  EXPECT_EQ(d->MAX, 2000);
  EXPECT_EQ(TextOf("Image_moneyMin"), "$1000");
  // Until a first cash-out the maximum page also offers the smaller amount, so it shows 1000
  // although MAX is 2000.
  EXPECT_EQ(TextOf("Image_moneyMax"), "$1000");
  EXPECT_EQ(d->RequestAmount(), 1000);
  // True means that a first cash-out has been made. InitData() then works the amounts out again in
  // the open dialog.
  config->isFirstWithdraw = true;
  d->InitData();
  EXPECT_EQ(TextOf("Image_moneyMax"), "$2000");
  EXPECT_EQ(d->RequestAmount(), 2000);
}

TEST_F(WithdrawDialogTest, TodaysTaskStateReadsDifferentlyDoneAndNotDone) {
  Tiers(3, 4, 5, 6);
  qf::Color colours[2];
  // With four videos asked for, 2 is short of the task and 4 completes it.
  for (int redint : {2, 4}) {
    SCOPED_TRACE(redint);
    Withdraw_task::setRedint(redint);
    Panel_Withdraw* d = OpenWith(120.f);
    ASSERT_TRUE(d);
    EXPECT_EQ(TextOf("Text_Completed"), redint < 4 ? "Uncompleted" : "Completed");
    colours[redint < 4 ? 0 : 1] = Find("Text_Completed")->GetComponent<qf::Text>()->color();
    d->Close();
    // Lets the closed dialog go before the next round opens a new one.
    Wait(0.1f);
  }
  EXPECT_FALSE(colours[0] == colours[1]) << "not the same orange for both";
}

TEST_F(WithdrawDialogTest, TaskDaysGateTheAccountPage) {
  Tiers(3, 4, 5, 6);
  Withdraw_task::setRedint(2);
  Withdraw_task::setDays(1);
  Panel_Withdraw* d = OpenWith(120.f);
  ASSERT_TRUE(d);
  EXPECT_TRUE(Active("center_max"));
  EXPECT_TRUE(Active("Condition"));
  EXPECT_EQ(d->Dayint, 3);
  EXPECT_EQ(d->Redint, 4);
  EXPECT_EQ(TextOf("Condition_Red_Num"), "Watch 4 videos a day on 3 days");
  EXPECT_EQ(TextOf("Condition_Day_Num"), "Days done: 1   Videos today: 2");
  EXPECT_EQ(TextOf("Text_Completed"), "Uncompleted");
  // 2 of the 4 videos asked for today.
  EXPECT_FLOAT_EQ(Find("Red_Slider")->GetComponent<qf::Slider>()->value(), 0.5f);
  ASSERT_TRUE(Tap("Btn_WithdrawMax"));
  EXPECT_EQ(Tip(), "Complete the daily task on a few more <color=#FFD200>days</color> to cash out");
  EXPECT_FALSE(Active("account"));

  d->Close();
  Wait(0.1f);
  // Changed while the dialog is closed, since the dialog reads the days when it opens.
  Withdraw_task::setDays(3);
  d = OpenWith(120.f);
  // Today's videos are still 2 of 4. The finished days alone open the account page.
  ASSERT_TRUE(Tap("Btn_WithdrawMax"));
  EXPECT_TRUE(Active("account"));
  EXPECT_FALSE(Active("center_max"));
  EXPECT_FALSE(Active("center_min"));
  EXPECT_EQ(Tip(), "");
}

TEST_F(WithdrawDialogTest, AfterTheFirstCashOutTheMaximumApplies) {
  // The two pairs differ in both numbers, so the 7 read below can only come from the 200 pair.
  Tiers(1, 1, 7, 9);
  config->isFirstWithdraw = true;
  Panel_Withdraw* d = OpenWith(150.f);
  ASSERT_TRUE(d);
  EXPECT_TRUE(Active("center_min")) << "below MAX after a cash-out";
  EXPECT_TRUE(Active("Condition"));
  EXPECT_EQ(TextOf("Image_moneyMin"), "$200");
  EXPECT_EQ(d->Dayint, 7);
  Withdraw_task::setDays(7);
  // The open dialog holds its own count of days, so the stored one is not enough. With the days
  // met, the balance is the only thing left to refuse the tap.
  d->continuousDay = 7;
  ASSERT_TRUE(Tap("Btn_WithdrawMin"));
  EXPECT_EQ(Tip(), "Reach <color=#FFD200>$200</color> to cash out");
}

// The percentage is cut, not rounded: 99.99 of 100 shows "99%", so 100% cannot appear while a cent
// is missing. The bar keeps the exact share, 0.9999. In group 2 the same share comes from 452 of
// 1000.
TEST_F(WithdrawDialogTest, ShortOfTheFirstAmountTheProgressBlockTakesTheConditionsPlace) {
  Tiers(3, 4, 5, 6);
  struct Case {
    int group;
    float balance;
    bool first;
    // When this is false the texts after it stay null and are not read.
    bool progress;  // else the condition block
    const char *percent, *amount, *left, *last;
    float bar;
  } cases[] = {
      {1, 45.2f, false, true, "45%", "$45.20 of $100", "$54.80 to go", "Cash out $100", 0.452f},
      {2, 452.f, false, true, "45%", "$452.00 of $1000", "$548.00 to go", "Cash out $1000", 0.452f},
      {1, 0.f, false, true, "0%", "$0.00 of $100", "$100.00 to go", "Cash out $100", 0.f},
      {1, 99.99f, false, true, "99%", "$99.99 of $100", "$0.01 to go", "Cash out $100", 0.9999f},
      {1, 120.f, false, false},
      {1, 30.f, true, false},  // after a cash-out the task counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "group " << c.group << ", " << c.balance << (c.first ? ", cashed out" : ""));
    DataManager::setABStrategy(c.group);
    // Starts from the stored configuration, not the default one, to keep the days and videos set
    // by Tiers().
    ConfigInfo info = HttpDataManager::GetConfigInfo();
    info.numerical_model = 0;
    HttpDataManager::saveConfig(info);
    config->isFirstWithdraw = c.first;
    Panel_Withdraw* d = OpenWith(c.balance);
    ASSERT_TRUE(d);
    EXPECT_EQ(Active("Progress"), c.progress);
    EXPECT_EQ(Active("Condition"), !c.progress) << "one of the two fills the page's lower part";
    if (c.progress) {
      EXPECT_EQ(TextOf("Percent"), c.percent);
      EXPECT_EQ(TextOf("Amount"), c.amount);
      EXPECT_EQ(TextOf("Left"), c.left);
      // Looked up below Step3, so the text read is surely that step's own caption.
      qf::Transform* caption = Find("Step3")->transform()->Find("Caption");
      ASSERT_TRUE(caption);
      EXPECT_EQ(caption->gameObject()->GetComponent<qf::Text>()->text(), c.last);
      EXPECT_NEAR(Find("Progress_Slider")->GetComponent<qf::Slider>()->value(), c.bar, 1e-4);
    }
    d->Close();
    Wait(0.6f);
  }
}

TEST_F(WithdrawDialogTest, ABusyBubbleDropsNewTipsButTheRecordsTipShowsOverIt) {
  OpenWith(80.f);
  Dialog()->ShowTip("one");
  Wait(1.0f);
  // One second into the first tip, the refusal that this tap would show is dropped.
  ASSERT_TRUE(Tap("Btn_WithdrawMin"));
  EXPECT_EQ(Tip(), "one");
  ASSERT_TRUE(Tap("Btn_recording"));
  EXPECT_EQ(Tip(), "暂无记录");
  // By now the first tip would have run out at its two seconds. The records tip is only 1.5 s old,
  // so its time started afresh; the next half second ends it.
  Wait(1.5f);
  EXPECT_EQ(Tip(), "暂无记录") << "its 2 s count from when it was shown";
  Wait(0.5f);
  EXPECT_EQ(Tip(), "");
}

TEST_F(WithdrawDialogTest, AccountTextIsCheckedBeforeAnythingIsSent) {
  Withdraw_task::setDays(0);
  Panel_Withdraw* d = OpenWith(130.f);
  ASSERT_TRUE(Tap("Btn_WithdrawMax"));
  ASSERT_TRUE(Active("account"));
  auto* field = Find("input_acount")->GetComponent<qf::InputField>();
  // The limit counts characters, not bytes. 129 letters are one too many, and so are 122 letters
  // with 7 Chinese characters. Spaces alone count as no input.
  struct Case {
    std::string account;
    const char* tip;
  } cases[] = {
      {"", "No Input"},
      {"   ", "No Input"},
      {std::string(129, 'a'), "The account is too long (at most 128 characters)"},
      {std::string(122, 'a') + "支付宝账户号码", "The account is too long (at most 128 characters)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    field->setText(c.account);
    ASSERT_TRUE(Tap("Btn_Account"));
    EXPECT_EQ(Tip(), c.tip);
    EXPECT_FALSE(d->isPutLoading) << "nothing was sent";
    // A tip still showing would make the dialog drop the next one, and the next case would read
    // this text.
    d->hideTip();
  }
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 130.f);
}

TEST_F(WithdrawDialogTest, MoneyListenerFromOpeningToClosing) {
  Panel_Withdraw* d = OpenWith(130.f);
  ASSERT_TRUE(d);
  EXPECT_EQ(MoneyManager::listenerCount(), 1u);
  DataManager::addMoney(-100.f);
  // Opening writes two decimals, as in "80.00"; a later change writes the plain number.
  EXPECT_EQ(TextOf("money"), "30") << "a change shows the float's own text";
  ASSERT_TRUE(Tap("Btn_Back"));
  EXPECT_FALSE(IsOpen(PanelName::Panel_Withdraw));
  // Closing must take the dialog off the list, or later changes of money would still be meant for
  // it.
  EXPECT_EQ(MoneyManager::listenerCount(), 0u);
}

TEST_F(WithdrawDialogTest, GoGameClosesOnlyWhileTodaysVideosAreWithinTheDays) {
  Tiers(2, 5, 2, 5);
  Withdraw_task::setRedint(3);
  OpenWith(120.f);
  ASSERT_TRUE(Tap("Btn_GoGame"));
  EXPECT_TRUE(IsOpen(PanelName::Panel_Withdraw));
  Withdraw_task::setRedint(2);
  ASSERT_TRUE(Tap("Btn_GoGame"));
  EXPECT_FALSE(IsOpen(PanelName::Panel_Withdraw));
}

TEST_F(WithdrawDialogTest, ReminderClosesByEitherButton) {
  for (const char* button : {"Btn_close", "Btn_More"}) {
    SCOPED_TRACE(button);
    Show(PanelName::Panel_Withdraw_Remind);
    ASSERT_TRUE(IsOpen(PanelName::Panel_Withdraw_Remind));
    ASSERT_TRUE(Tap(button));
    EXPECT_FALSE(IsOpen(PanelName::Panel_Withdraw_Remind));
  }
}

// The request itself, against a server on loopback.
class CashOutRequestTest : public WithdrawDialogTest {
 protected:
  void SetUp() override {
    WithdrawDialogTest::SetUp();
    std::string err;
    // Requests go to the peer's own address, and the short limit lets the test of a lost answer
    // finish after about a second.
    ASSERT_TRUE(BuildSettings::Override("server_base_url", peer.url(), &err)) << err;
    ASSERT_TRUE(BuildSettings::Override("request_timeout_seconds", "1", &err)) << err;
    qf::GameObject::Create("Http")->AddComponent<HttpClient>();
    // Counts how often the rest of the game is told to redraw the money.
    config->updateMoney.AddUnbound([this] { ++redrawn; });
  }
  // The account page of a dialog opened at 130 with every condition met, the account typed.
  Panel_Withdraw* AccountPage(const std::string& typed) {
    Panel_Withdraw* d = OpenWith(130.f);
    EXPECT_TRUE(Tap("Btn_WithdrawMax"));
    EXPECT_TRUE(Active("account"));
    Find("input_acount")->GetComponent<qf::InputField>()->setText(typed);
    return d;
  }
  // Frames until the request has its answer (real time: the peer answers on its own thread).
  bool Answered(Panel_Withdraw* d, std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // Waits up to 0.02 s for the network, so the loop does not spin while the peer works.
      qf::WebClient::GetInstance()->WaitForActivity(0.02);
      qf::Engine::Get().RunFrames(1);
      if (!d || !d->isPutLoading) return true;
    }
    return false;
  }

  // A member, so it is already built when SetUp asks for its address.
  CashOutPeer peer;
  int redrawn = 0;
};

TEST_F(CashOutRequestTest, AcceptedRequestPaysOutOnceAndShowsTheSuccessPage) {
  Panel_Withdraw* d = AccountPage("player@example.com");
  ASSERT_TRUE(TapNow("Btn_Account"));
  EXPECT_TRUE(d->isPutLoading);
  ASSERT_TRUE(Answered(d));
  ASSERT_EQ(peer.bodies().size(), 1u);
  const auto body = peer.bodies()[0];
  EXPECT_EQ(body["account"], "player@example.com");
  // The amount on the page for group 1 before any cash-out, not the balance of 130.
  EXPECT_EQ(body["amount"], 100);
  EXPECT_EQ(body["wd_type"], 1);
  EXPECT_TRUE(Active("CashOut"));
  EXPECT_FALSE(Active("account"));
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 30.f);
  EXPECT_EQ(TextOf("money"), "30");
  EXPECT_TRUE(config->isFirstWithdraw);
  // One accepted request gives one redraw.
  EXPECT_EQ(redrawn, 1);
  EXPECT_EQ(Count("withdraw_success"), 1);
  EXPECT_TRUE(Tap("Btn_More"));
  EXPECT_FALSE(IsOpen(PanelName::Panel_Withdraw));
}

TEST_F(CashOutRequestTest, ARefusedRequestGivesTheAmountBackAndLeavesTheDialogUsable) {
  peer.set(CashOutPeer::Mode::Refuse);
  // At the limit: 128 characters, more bytes than that.
  Panel_Withdraw* d = AccountPage(std::string(121, 'a') + "支付宝账户号码");
  ASSERT_TRUE(TapNow("Btn_Account"));
  ASSERT_TRUE(d->isPutLoading) << "128 characters are sent";
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 30.f) << "taken off while the request is out";
  ASSERT_TRUE(Answered(d));
  EXPECT_EQ(peer.bodies().size(), 1u);
  EXPECT_EQ(Tip(), "Fail");
  // A refusal is a definite answer, so the 100 comes back and nothing is left pending.
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 130.f);
  EXPECT_FALSE(HttpClient::CashOutUnresolved());
  EXPECT_TRUE(Active("account"));
  EXPECT_FALSE(Active("CashOut"));
  EXPECT_FALSE(config->isFirstWithdraw);
  // Another press sends again.
  d->hideTip();
  Wait(0.4f);
  ASSERT_TRUE(TapNow("Btn_Account"));
  EXPECT_TRUE(d->isPutLoading);
  ASSERT_TRUE(Answered(d));
  EXPECT_EQ(peer.bodies().size(), 2u);
}

TEST_F(CashOutRequestTest, ALostAnswerKeepsTheAmountOffAndSendsTheSameRequestAgain) {
  peer.set(CashOutPeer::Mode::Silent);
  Panel_Withdraw* d = AccountPage("player@example.com");
  ASSERT_TRUE(TapNow("Btn_Account"));
  // Well inside the one-second limit, so the second press meets a request that is still out.
  Wait(0.4f);
  ASSERT_TRUE(TapNow("Btn_Account"));
  EXPECT_EQ(Tip(), "Please Waiting......");
  ASSERT_TRUE(Answered(d));  // the request timed out
  EXPECT_EQ(Tip(), "Your cash-out is being checked......");
  // Without an answer the server may have accepted the request. Giving the 100 back could pay it
  // twice, so it stays off until the outcome is known.
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 30.f);
  EXPECT_TRUE(HttpClient::CashOutUnresolved());
  EXPECT_TRUE(qf::Prefs::HasKey(HttpClient::KEY_CASHOUT_PENDING)) << "kept for the next start too";
  d->hideTip();
  ASSERT_TRUE(TapNow("Btn_Account"));
  EXPECT_EQ(Tip(), "Your cash-out is being checked......");
  EXPECT_FALSE(d->isPutLoading) << "no second request while the first is unsure";
  // The same request goes again until it is answered; the server takes it as the one it has.
  peer.set(CashOutPeer::Mode::Accept);
  // Bounded by real time, since the peer answers on its own thread. If no answer comes, the check
  // below fails and the test does not hang.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (HttpClient::CashOutUnresolved() && std::chrono::steady_clock::now() < end) {
    qf::WebClient::GetInstance()->WaitForActivity(0.02);
    qf::Engine::Get().RunFrames(6);
  }
  EXPECT_FALSE(HttpClient::CashOutUnresolved());
  // At least two, because the request may be repeated more than once before an answer settles it.
  ASSERT_GE(peer.bodies().size(), 2u);
  EXPECT_EQ(peer.bodies().front(), peer.bodies().back()) << "sent again unchanged";
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 30.f) << "taken off once";
  EXPECT_TRUE(config->isFirstWithdraw);
  // Once the outcome is known the stored request has to go, or the next start would take it for an
  // open one.
  EXPECT_FALSE(qf::Prefs::HasKey(HttpClient::KEY_CASHOUT_PENDING));
}

TEST_F(CashOutRequestTest, AnAcceptedRequestStillCountsWhenTheDialogClosedMeanwhile) {
  Panel_Withdraw* d = AccountPage("player@example.com");
  ASSERT_TRUE(TapNow("Btn_Account"));
  // Gives the request a moment to get going before the dialog closes.
  Wait(0.02f);
  ASSERT_TRUE(TapNow("Btn_Back"));
  ASSERT_FALSE(IsOpen(PanelName::Panel_Withdraw));
  (void)d;
  // Answered() cannot be used here, since it would read the closed dialog. The loop watches the
  // config, which outlives it.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!config->isFirstWithdraw && std::chrono::steady_clock::now() < end) {
    qf::WebClient::GetInstance()->WaitForActivity(0.02);
    qf::Engine::Get().RunFrames(1);
  }
  // The 100 stays off and the cash-out is recorded, although no dialog was there to receive the
  // answer.
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 30.f);
  EXPECT_TRUE(config->isFirstWithdraw);
}

}  // namespace
