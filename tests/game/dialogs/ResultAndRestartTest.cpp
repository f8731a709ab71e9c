/*
 * Runs the result and restart dialogs over a board of one ball, whose constraints tell whether the
 * board is frozen. A test writes a record, opens a dialog, reads its numbers by widget name and
 * closes it, then checks the flags, callbacks and event counts. The dialogs also share the panel
 * manager: one that is asked for while another is open waits in cachePanel until that one closes.
 */
#include <gtest/gtest.h>

#include "engine/physics/Rigidbody2D.h"
#include "game/dialogs/DialogFixture.h"
#include "game/dialogs/Panel_PassCheckpoint.h"
#include "game/dialogs/Panel_Restart.h"

namespace {
constexpr PanelName kResult = PanelName::Panel_PassCheckpoint;
constexpr PanelName kRestart = PanelName::Panel_Restart;
}  // namespace

// Adds the board and a log of the isWipes calls to the dialog fixture. The ball starts at
// FreezeRotation, so a freeze shows as FreezeAll and a release as the return to the first value.
class ResultTest : public DialogTest {
 protected:
  void SetUp() override {
    // The base set-up must run first, since it makes the config used on the next lines.
    DialogTest::SetUp();
    config->isWipes.Add([this](bool on) { wipes.push_back(on); });
    board = qf::GameObject::Create("SphereParent", true);
    config->SphereParent = board->transform();
    auto* go = qf::GameObject::Create("Sphere_8", true);
    go->transform()->SetParent(board->transform(), false);
    ball = go->AddComponent<qf::Rigidbody2D>();
    ball->setConstraints(qf::RigidbodyConstraints2D::FreezeRotation);
  }
  std::vector<bool> wipes;
  qf::GameObject* board = nullptr;
  qf::Rigidbody2D* ball = nullptr;
};

TEST_F(ResultTest, PassFreezesTheBoardAndALossLeavesItRunningBothShowingScoreAndBestWithUnits) {
  struct Case {
    std::vector<std::any> args;
    bool win;
  };
  // An empty argument list opens the dialog as a loss: the board keeps running and the fail event
  // is counted, which is why that total is two.
  for (const Case& c : {Case{{true}, true}, Case{{false}, false}, Case{{}, false}}) {
    SCOPED_TRACE(c.win ? "pass" : c.args.empty() ? "no argument" : "loss");
    SetRecord(2, 0, 12345, 99999);
    wipes.clear();
    ASSERT_NE(Show<Panel_PassCheckpoint>(kResult, c.args), nullptr);
    EXPECT_TRUE(config->isOpenCheckpoint);
    if (!c.args.empty()) {
      EXPECT_EQ(Shown(kResult, "Win"), c.win);
      EXPECT_EQ(Shown(kResult, "Lose"), !c.win);
      // Thousands are rounded, not cut: 12345 reads 12K and 99999 reads 100K.
      EXPECT_EQ(TextOf(kResult, c.win ? "Now_Text" : "Lose_Now_Text"), "12K");
      EXPECT_EQ(TextOf(kResult, c.win ? "Data_Text" : "Lose_Data_Text"), "100K");
      auto* score = Part<qf::Image>(kResult, "Score");
      ASSERT_TRUE(score && score->sprite());
    }
    // Only a pass runs the base showing step: board frozen, coin effect hidden.
    EXPECT_EQ(ball->constraints() == qf::RigidbodyConstraints2D::FreezeAll, c.win);
    EXPECT_EQ(wipes, c.win ? std::vector<bool>{false} : std::vector<bool>{});
    Tap(kResult, "Btn_Close");
    EXPECT_FALSE(mgr()->IsRegistered(kResult));
    EXPECT_FALSE(config->isOpenCheckpoint);
    EXPECT_EQ(ball->constraints(), qf::RigidbodyConstraints2D::FreezeRotation);
    Later();
  }
  EXPECT_EQ(Count("pass_succeed_dialog_show"), 1);
  EXPECT_EQ(Count("pass_fail_dialog_show"), 2);
}

TEST_F(ResultTest, TheNumbersFollowMergesMadeWhileTheDialogIsOpen) {
  for (bool win : {false, true}) {
    SCOPED_TRACE(win ? "pass" : "loss");
    SetRecord(2, 0, 1510, 1510);
    ASSERT_NE(Show<Panel_PassCheckpoint>(kResult, {win}), nullptr);
    EXPECT_EQ(TextOf(kResult, win ? "Now_Text" : "Lose_Now_Text"), "1510");
    // Both scores are short enough to be written in full. Rounded to thousands, 1510 and 1550
    // would both read 2K and the change would not show.
    SetRecord(2, 0, 1550, 1550);  // a merge behind the dialog
    // Writing the record does not tell the dialog; this event makes it read the numbers again.
    config->QQMergaFront.Invoke();
    EXPECT_EQ(TextOf(kResult, win ? "Now_Text" : "Lose_Now_Text"), "1550");
    EXPECT_EQ(TextOf(kResult, win ? "Data_Text" : "Lose_Data_Text"), "1550");
    Tap(kResult, "Btn_Close");
    Later();
  }
}

TEST_F(ResultTest, ClosingAPassLetsAFullLevelBarOpenTheLevelUpDialogAfterIt) {
  std::vector<std::string> seen;
  config->JudgeLevelUp.Add([&] {
    seen.push_back(std::string("judge") + (config->isOpenCheckpoint ? " while open" : ""));
  });
  ASSERT_NE(Show<Panel_PassCheckpoint>(kResult, {true}), nullptr);
  Tap(kResult, "Btn_Continue", 2);
  // One entry without "while open" means that two taps judged once, after isOpenCheckpoint had
  // been cleared.
  EXPECT_EQ(seen, std::vector<std::string>{"judge"});
  EXPECT_EQ(Count("pass_succeed_dialog_click_continue"), 1);
}

TEST_F(ResultTest, ALossDialogIsOpenedOnceAndOtherDialogsWaitForIt) {
  mgr()->ShowPanel(kResult, {false});
  mgr()->ShowPanel(kResult, {false});  // the ball still touches the line
  mgr()->ShowPanel(kRestart);
  EXPECT_EQ(mgr()->panels.size(), 1u);
  // The repeated result request was dropped, not queued: the one waiting panel is the restart
  // dialog, which opens when the result closes.
  ASSERT_EQ(mgr()->cachePanel.size(), 1u);
  Tap(kResult, "Btn_Close");
  EXPECT_NE(Open(kRestart), nullptr);
  EXPECT_EQ(Count("pass_fail_dialog_show"), 1);
}

TEST_F(ResultTest, RestartDialogShowsTheNumbersAndItsCloseLeavesTheBoardAsItWas) {
  SetRecord(4, 20, 16384, 99999);
  int retries = 0;
  config->RetryEvent.Add([&] { ++retries; });
  ASSERT_NE(Show<Panel_Restart>(kRestart), nullptr);
  EXPECT_EQ(TextOf(kRestart, "NowText"), "16K");
  EXPECT_EQ(TextOf(kRestart, "Max_Text"), "100K");
  // Unlike a loss, the restart dialog freezes the ball while it is open.
  EXPECT_EQ(ball->constraints(), qf::RigidbodyConstraints2D::FreezeAll);
  Tap(kRestart, "Btn_Close", 2);
  EXPECT_FALSE(mgr()->IsRegistered(kRestart));
  EXPECT_EQ(retries, 0);
  EXPECT_EQ(DataManager::getScore(), 16384);
  EXPECT_EQ(Count("restart_dialog_show"), 1);
  EXPECT_EQ(Count("restart_dialog_click_close"), 1);
  EXPECT_TRUE(Errors().empty());
}
