/*
 * Checks the settings dialog against the Prefs keys behind its three switches. Opening the dialog
 * sets the switches from the store, and a tap writes the new state back. The keys isMute and
 * BGMute hold the opposite of what the switch shows, so 1 means off, while Shock holds 1 for on.
 * The dialog slides in and out over half a second, so tests that tap it first run 0.6 seconds.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/store/Prefs.h"
#include "game/dialogs/DialogFixture.h"
#include "game/dialogs/Panel_FeedFack.h"
#include "game/dialogs/Panel_GameSite.h"
#include "game/startup/AutoPlay.h"

namespace {
constexpr PanelName kSite = PanelName::Panel_GameSite;
}

TEST_F(DialogTest, SettingsShowTheStoredSwitchesAndLeaveTheStoreAsItWas) {
  struct Case {
    int mute, bgMute, shock;  // -1: not stored
    bool sound, music, vibration;
  };
  // With nothing stored all three switches are on. The other two cases give each key both values.
  for (Case c : {Case{-1, -1, -1, true, true, true}, Case{1, 0, 0, false, true, false}, Case{0, 1, 1, true, false, true}}) {
    SCOPED_TRACE(testing::Message() << c.mute << c.bgMute << c.shock);
    qf::Prefs::DeleteAll();
    // A key is written only for a value of 0 or 1. The later reads use -1 as their default, so a
    // key that opening the dialog had created would be noticed.
    if (c.mute >= 0) qf::Prefs::SetInt("isMute", c.mute);
    if (c.bgMute >= 0) qf::Prefs::SetInt("BGMute", c.bgMute);
    if (c.shock >= 0) qf::Prefs::SetInt("Shock", c.shock);
    auto* site = Show<Panel_GameSite>(kSite);
    ASSERT_NE(site, nullptr);
    ASSERT_TRUE(site->Gametoggle && site->BGtoggle && site->Shocktoggle);
    EXPECT_EQ(site->Gametoggle->isOn(), c.sound);
    EXPECT_EQ(site->BGtoggle->isOn(), c.music);
    EXPECT_EQ(site->Shocktoggle->isOn(), c.vibration);
    // Setting the switches from the store leaves the store as it was.
    EXPECT_EQ(qf::Prefs::GetInt("isMute", -1), c.mute);
    EXPECT_EQ(qf::Prefs::GetInt("BGMute", -1), c.bgMute);
    EXPECT_EQ(qf::Prefs::GetInt("Shock", -1), c.shock);
    // The dialog is destroyed so that the next case builds a new one from the new keys.
    mgr()->DestroyPanel(kSite);
    qf::Engine::Get().RunFrames(1);
  }
}

TEST_F(DialogTest, EachSwitchShowsOneKnobAndItsStateInAWord) {
  qf::Prefs::SetInt("isMute", 1);  // sound off, music and vibration on
  auto* site = Show<Panel_GameSite>(kSite);
  ASSERT_NE(site, nullptr);
  qf::Engine::Get().RunSeconds(0.6);
  // What a player sees of a switch: its visible knobs, their side, and its visible words.
  auto look = [](qf::Toggle* t) {
    std::vector<float> knobs;
    std::string words;
    t->gameObject()->VisitDepthFirst(false, [&](const qf::GameObject* g) {
      // A hidden knob or word is passed over, so a switch that showed both of its states at once
      // would give two knobs and "ONOFF".
      if (!g->activeInHierarchy()) return true;
      // The offset is taken from the switch's own position, so a positive number means the knob is
      // on the right.
      if (g->name().rfind("Knob", 0) == 0) knobs.push_back(g->transform()->position().x - t->transform()->position().x);
      if (auto* text = g->GetComponent<qf::Text>()) words += text->text();
      return true;
    });
    return std::make_pair(knobs, words);
  };
  // The first round sees sound off and the others on. The taps at its end flip them, so the second
  // round sees each switch in its other state.
  for (int round = 0; round < 2; ++round) {
    for (qf::Toggle* t : {site->Gametoggle.get(), site->BGtoggle.get(), site->Shocktoggle.get()}) {
      SCOPED_TRACE(t->gameObject()->name() + (t->isOn() ? " on" : " off"));
      auto [knobs, words] = look(t);
      ASSERT_EQ(knobs.size(), 1u) << "one knob";
      EXPECT_EQ(knobs[0] > 0, t->isOn()) << "right when on, left when off";
      EXPECT_EQ(words, t->isOn() ? "ON" : "OFF");
    }
    for (const char* name : {"GameAudio", "BGAudio", "Shock"}) Tap(kSite, name);  // every switch flips
  }
}

TEST_F(DialogTest, SettingsSwitchTapsWriteTheirKeysAndVibrationIsLiveAtOnce) {
  ASSERT_NE(Show<Panel_GameSite>(kSite), nullptr);
  qf::Engine::Get().RunSeconds(0.6);  // slid in
  Tap(kSite, "GameAudio");
  Tap(kSite, "BGAudio");
  Tap(kSite, "Shock");
  // The store was empty and the switches on, so one tap turns each off: 1 for the two mute keys,
  // but 0 for Shock.
  EXPECT_EQ(qf::Prefs::GetInt("isMute", -1), 1);
  EXPECT_EQ(qf::Prefs::GetInt("BGMute", -1), 1);
  EXPECT_EQ(qf::Prefs::GetInt("Shock", -1), 0);
  EXPECT_FALSE(config->isVIbrate);
  // The next tap hits the same switch again, so it has to wait out the double-click window.
  Later();
  Tap(kSite, "Shock");
  EXPECT_EQ(qf::Prefs::GetInt("Shock", -1), 1);
  EXPECT_TRUE(config->isVIbrate);
}

TEST_F(DialogTest, SettingsButtonsOpenThePagesAndTheMailAndQuit) {
  ASSERT_NE(Show<Panel_GameSite>(kSite), nullptr);
  qf::Engine::Get().RunSeconds(0.6);
  for (const char* b : {"Btn_Privacy", "Btn_Version", "Btn_Gmail"}) {
    Tap(kSite, b);
    Later();
  }
  const auto& urls = qf::platform::OpenedURLs();
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[0], BuildSettings::Str("privacy_url"));
  EXPECT_EQ(urls[1], BuildSettings::Str("terms_url"));
  // Just the start of the link is compared, since the subject carries the version, device and
  // user.
  EXPECT_EQ(urls[2].rfind("mailto:" + BuildSettings::Str("feedback_email") + "?subject=", 0), 0u) << urls[2];
  EXPECT_FALSE(qf::platform::QuitRequested());
  // Quit comes last, after the check that none of the other buttons asked for it.
  Tap(kSite, "Btn_Quit");
  EXPECT_TRUE(qf::platform::QuitRequested());
}

TEST_F(DialogTest, SettingsCloseSlidesOutOnceHoweverOftenItIsTapped) {
  ASSERT_NE(Show<Panel_GameSite>(kSite), nullptr);
  qf::Engine::Get().RunSeconds(0.6);
  // This reference does not keep the panel alive: it turns empty once the panel is destroyed,
  // which is checked at the end.
  qf::Ref<PanelBase> site = Open(kSite);
  int hides = 0;
  mgr()->ActionHide = [&] { ++hides; };
  Tap(kSite, "Btn_Close");
  qf::Engine::Get().RunFrames(5);
  // Five frames in, the panel is still sliding and can still be tapped. Neither this tap nor the
  // HidePanel call may start a second close, so ActionHide runs once.
  Tap(kSite, "Btn_Close");
  mgr()->HidePanel(kSite);  // and the manager asked again, as a mask tap would
  qf::Engine::Get().RunFrames(5);
  EXPECT_TRUE(mgr()->IsRegistered(kSite));  // still sliding out
  qf::Engine::Get().RunSeconds(0.6);
  EXPECT_FALSE(mgr()->IsRegistered(kSite));
  EXPECT_FALSE(site);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(hides, 1);
}

TEST_F(DialogTest, TheBotAnswersTheSettingsWithEveryButtonButQuit) {
  auto* site = Show<Panel_GameSite>(kSite);
  ASSERT_NE(site, nullptr);
  std::set<std::string> pressed;
  // The attempt number steers the bot's choice, so the names are gathered over thirty attempts; an
  // attempt that yields no button is skipped.
  for (int attempt = 0; attempt < 30; ++attempt)
    if (qf::GameObject* b = AutoPlay::DialogButton(site, attempt)) pressed.insert(b->name());
  EXPECT_TRUE(pressed.count("Btn_Close"));
  EXPECT_FALSE(pressed.count("Btn_Quit")) << "quitting would end the soak";
}
