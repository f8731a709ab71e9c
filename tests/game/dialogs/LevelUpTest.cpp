/*
 * Opens the level-up dialog through the panel manager and checks both ends of its life. The stored
 * level rises as soon as the dialog opens, while a tap on either button resets the experience,
 * adds to the level-up count and fires the two callbacks in order. The last test needs no panel:
 * it feeds server texts straight to the interval parser.
 */
#include <gtest/gtest.h>

#include "game/dialogs/DialogFixture.h"
#include "game/dialogs/Panel_LevelUp.h"

namespace {
constexpr PanelName kLevelUp = PanelName::Panel_LevelUp;
}

TEST_F(DialogTest, LevelUpRaisesTheLevelWhenItOpensAndShowsIt) {
  struct Case {
    int from;
    const char* afEvent;  // nullptr: no "highlevel_over" event
  };
  // Starting from 6 the dialog reaches level 7 and sends the event with that number; reaching 8 or
  // 12 sends none.
  for (Case c : {Case{6, "highlevel_over7"}, Case{7, nullptr}, Case{11, nullptr}}) {
    SCOPED_TRACE(c.from);
    SetRecord(c.from, 50, 0, 0);
    auto* dialog = Show<Panel_LevelUp>(kLevelUp);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(DataManager::getLevel(), c.from + 1);
    EXPECT_EQ(TextOf(kLevelUp, "LeveNumber"), "Lv." + std::to_string(c.from + 1));
    EXPECT_TRUE(config->isLevelShow);
    auto af = AfEvents();
    int over = 0;
    for (auto& e : af) over += e.rfind("highlevel_over", 0) == 0;
    EXPECT_EQ(over, c.afEvent ? 1 : 0);
    if (c.afEvent) {
      EXPECT_EQ(af.back(), c.afEvent);
    }
    EXPECT_FALSE(Shown(kLevelUp, "ImageBc"));  // organic install: no backdrop
    Tap(kLevelUp, "Btn_Close");
    Later();
    qf::platform::ClearOpenedURLs();
    // Without this the first case's highlevel_over7 would still be counted in the second, which
    // expects none.
    std::filesystem::remove(dir_ / "attribution.jsonl");
  }
  EXPECT_EQ(Count("grade_dialog_show"), 3);
}

TEST_F(DialogTest, EitherButtonCountsRestartsTheBarAtOneAndLetsTheHeldBackRedPacketCome) {
  for (const char* button : {"Btn_Continue", "Btn_Close"}) {
    SCOPED_TRACE(button);
    SetRecord(3, 50, 0, 0);
    const int before = DataManager::getLevelNum();
    std::vector<std::string> seen;
    config->LevelUp.AddUnbound([&] { seen.push_back("LevelUp"); });
    // The main scene's held-back red packet: it runs after the dialog has gone and the flag is down.
    config->showRedBag.AddUnbound([&] {
      seen.push_back(std::string("showRedBag") + (config->isLevelShow ? " shown" : "") +
                     (mgr()->IsRegistered(kLevelUp) ? " registered" : ""));
    });
    ASSERT_NE(Show<Panel_LevelUp>(kLevelUp), nullptr);
    Tap(kLevelUp, button, 2);  // a quick second tap while it goes counts nothing more
    EXPECT_EQ(seen, (std::vector<std::string>{"LevelUp", "showRedBag"}));
    EXPECT_EQ(DataManager::getLevelNum(), before + 1);
    EXPECT_EQ(DataManager::getExp(), 1);
    EXPECT_FALSE(mgr()->IsRegistered(kLevelUp));
    EXPECT_FALSE(config->isLevelShow);
    // The handlers refer to this round's seen, so they must go before it leaves scope.
    config->LevelUp = {};
    config->showRedBag = {};
    Later();
  }
  EXPECT_EQ(Count("grade_dialog_click_continue"), 1);
  EXPECT_EQ(Count("grade_dialog_click_close"), 1);
}

TEST(LevelUpInterval, ServerTextGivesTheInterstitialInterval) {
  struct Case {
    const char* text;
    std::optional<int> n;
  };
  // The sign is dropped, so "-3" gives 3, and a fraction is cut, not rounded. Trailing letters
  // spoil the whole text: "3x" gives no interval, not 3.
  for (Case c : {Case{"", 4}, Case{"1", 1}, Case{"0", 0}, Case{"2.9", 2}, Case{"-3", 3}, Case{"12", 12},
                 Case{"abc", std::nullopt}, Case{"3x", std::nullopt}, Case{"1e30", std::nullopt}}) {
    EXPECT_EQ(Panel_LevelUp::InterstitialInterval(c.text), c.n) << '"' << c.text << '"';
  }
}
