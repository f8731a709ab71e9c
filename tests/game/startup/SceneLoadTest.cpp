#include <gtest/gtest.h>

#include <algorithm>

#include "engine/platform/JsonLines.h"
#include "engine/platform/Platform.h"
#include "engine/store/Prefs.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Widgets.h"
#include "game/analytics/AndroidSend.h"
#include "game/data/DataManager.h"
#include "game/settings/BuildSettings.h"
#include "game/frame/ComponentEx.h"
#include "game/frame/SceneMgr.h"
#include "game/startup/Scene_Load.h"
#include "game/frame/ViewFixture.h"
#include "game/gameplay/Config.h"
#include "sdk/analytics/Analytics.h"
#include "sdk/attribution/Attribution.h"
#include "support/RecordLines.h"
#include "support/ScopedComponent.h"
#include "support/BuildSettingsDefaults.h"
#include "support/TempDir.h"

using namespace qf;

namespace {
// These are globals because the scene manager creates MainStandIn by name, so the fixture has no
// object to ask. SetUp gives each of them a fresh value.
int g_mainShown = 0;
size_t g_bridgeAtMain = 0;  // bridge lines written when the main scene came
std::filesystem::path g_dataDir;

std::vector<nlohmann::ordered_json> Lines(const char* file) { return platform::ReadJsonLines(g_dataDir / file); }

// Takes the main scene's place under its name, so that a switch can be counted without building
// the real view. It must set _type itself, because tests compare the current scene's type with
// Scene_Main.
class MainStandIn : public SceneBase {
 public:
  void OnInitFront() override {
    SceneBase::OnInitFront();
    _type = SceneType::Scene_Main;
  }
  void OnShowed() override {
    ++g_mainShown;
    g_bridgeAtMain = Lines("bridge.jsonl").size();
  }
};

std::vector<std::string> Tracked() { return test::FieldOf(g_dataDir / "analytics.jsonl", "track", "event"); }
std::vector<std::string> AfEvents() { return test::FieldOf(g_dataDir / "attribution.jsonl", "event", "name"); }
// "method:last argument" of every bridge message.
std::vector<std::string> Bridge() {
  std::vector<std::string> out;
  // A line with method sendMsg and user_login as its last argument becomes "sendMsg:user_login".
  // The argument list must not be empty and must end in a string.
  for (auto& l : Lines("bridge.jsonl")) out.push_back(l["method"].get<std::string>() + ":" + l["args"].back().get<std::string>());
  return out;
}
bool Has(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }
}  // namespace

class SceneLoadTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    std::string err;
    g_dataDir = dir.path();
    platform::SetDataDir(dir.path());
    ASSERT_TRUE(Prefs::Open(dir / "prefs.sqlite3", &err)) << err;
    // The activity is static and would carry over into the next test, so it is dropped both here
    // and in TearDown.
    AndroidSend::mCurrentActivity.reset();
    ASSERT_TRUE(qf::test::LoadDefaultBuildSettings());
    // Keeps a browser from opening; the addresses are still recorded and can be compared.
    platform::SetOpenURLSuppressed(true);
    platform::ClearOpenedURLs();
    g_mainShown = 0;
    g_bridgeAtMain = 0;
    config = GameObject::Create("GameServices")->AddComponent<Config>();
  }
  void TearDown() override {
    // The base fixture goes first, so the store is still open while the views are taken down.
    ViewTest::TearDown();
    AndroidSend::mCurrentActivity.reset();
    Prefs::Close();
  }
  // The switch is done when the call returns. The result is null if the current scene is no longer
  // a Scene_Load, as with a zero-length bar that has already moved on.
  Scene_Load* Start() {
    SceneMgr::GetInstance()->SwitchingScene(SceneType::Scene_Load);
    return dynamic_cast<Scene_Load*>(SceneMgr::GetInstance()->current.get());
  }
  test::TempDir dir;
  ScopedComponent<MainStandIn> main{"Scene_Main"};
  Config* config = nullptr;
};

TEST_F(SceneLoadTest, SkinHasTheBarTheLogoAndTheThreeButtons) {
  Scene_Load* load = Start();
  ASSERT_NE(load, nullptr);
  ASSERT_TRUE(load->m_LoadSliderl);
  ASSERT_TRUE(load->m_Icon);
  EXPECT_NE(load->m_Icon->sprite(), nullptr);
  EXPECT_EQ(load->m_Icon->spriteName(), "Quillfern");
  for (const char* b : {"Btn_Play", "Btn_Policy", "Btn_Servic"})
    EXPECT_NE(ComponentEx::SeachTrs<Transform>(load->skinTrs(), b), nullptr) << b;
  EXPECT_TRUE(Warnings().empty()) << Warnings().front();
}

TEST_F(SceneLoadTest, BarGainsOneUnitPerFrameThenTheMainSceneComes) {
  Scene_Load* load = Start();
  ASSERT_NE(load, nullptr);
  Slider* bar = load->m_LoadSliderl.get();
  float max = bar->maxValue();
  ASSERT_GT(max, 2);
  EXPECT_EQ(bar->value(), 1);  // the first step runs at once
  Engine::Get().RunFrames(1);
  EXPECT_EQ(bar->value(), 2);
  // The bar stands at 2, so max - 3 further frames bring it to max - 1, one short of full. With a
  // maximum of 10 that is 7 frames and a value of 9; the two frames after that must fill it and
  // make the switch.
  Engine::Get().RunFrames(static_cast<int>(max) - 3);
  EXPECT_EQ(g_mainShown, 0);
  Engine::Get().RunFrames(2);
  EXPECT_EQ(g_mainShown, 1);
  EXPECT_EQ(SceneMgr::GetInstance()->current->type(), SceneType::Scene_Main);
  // The old scene's object is only expected to be gone a frame after the switch.
  Engine::Get().RunFrames(1);
  EXPECT_EQ(GameObject::Find("Scene_Load"), nullptr);
}

TEST_F(SceneLoadTest, PlaySkipsTheBarAndThePageButtonsLeaveItRunning) {
  Scene_Load* load = Start();
  ASSERT_NE(load, nullptr);
  Ref<Slider> bar = load->m_LoadSliderl;
  TapOn(GameObject::Find("Btn_Policy"));
  Engine::Get().RunFrames(1);
  TapOn(GameObject::Find("Btn_Servic"));
  Engine::Get().RunFrames(3);
  EXPECT_EQ(platform::OpenedURLs(), (std::vector<std::string>{BuildSettings::Str("privacy_url"),
                                                               BuildSettings::Str("terms_url")}));
  // 1 from the start plus 1 and 3 frames makes 5, so opening the pages neither paused the bar nor
  // started it again.
  EXPECT_EQ(bar->value(), 5);
  EXPECT_EQ(g_mainShown, 0);
  TapOn(GameObject::Find("Btn_Play"));
  EXPECT_EQ(g_mainShown, 1);
  Engine::Get().RunFrames(300);
  EXPECT_EQ(g_mainShown, 1);  // the bar's routine died with the scene
}

TEST_F(SceneLoadTest, EmptyBarSwitchesAtOnce) {
  // The template's maximum is an editor value; a zero-length show goes straight on.
  struct ZeroBar : Scene_Load {
    // The slider belongs to the skin, so the maximum can only be changed once the base class has
    // set the skin up.
    void OnInitSkin() override {
      Scene_Load::OnInitSkin();
      if (auto* s = ComponentEx::SeachTrs<Slider>(skinTrs(), "LoadSlider")) s->setMaxValue(0);
    }
  };
  ScopedComponent<ZeroBar> zero("Scene_Load");
  Start();
  EXPECT_EQ(g_mainShown, 1);
  EXPECT_EQ(SceneMgr::GetInstance()->current->type(), SceneType::Scene_Main);
}

TEST_F(SceneLoadTest, VibrationFollowsTheShockSetting) {
  Prefs::SetInt("Shock", 0);
  Start();
  EXPECT_FALSE(config->isVIbrate);
  Prefs::SetInt("Shock", 1);
  // Cleared by hand, so that the true expected below can only come from the second start.
  config->isVIbrate = false;
  // Leaves the loading scene first, so that the next Start enters it anew.
  SceneMgr::GetInstance()->SwitchingScene(SceneType::None);
  Start();
  EXPECT_TRUE(config->isVIbrate);
}

TEST_F(SceneLoadTest, StartMessagesGoOutAtOnceAndTheFirstLaunchOnesBeforeTheSwitch) {
  config->SetFirst();  // launch 1
  Scene_Load* load = Start();
  ASSERT_NE(load, nullptr);
  EXPECT_TRUE(Has(Tracked(), "Start"));
  EXPECT_EQ(Bridge(), (std::vector<std::string>{"sendMsg:user_login", "sendMsgWithUserId:Start"}));
  EXPECT_TRUE(DataManager::getLoginTime().empty());
  // One frame more than the full run of the bar takes.
  Engine::Get().RunFrames(static_cast<int>(load->m_LoadSliderl->maxValue()) + 1);
  ASSERT_EQ(g_mainShown, 1);
  EXPECT_EQ(Bridge(), (std::vector<std::string>{"sendMsg:user_login", "sendMsgWithUserId:Start", "sendMsg:user_reg",
                                                "sendMsgWithUserId:open_app_first"}));
  // All four lines were already in the file when the main scene was shown. The list compared above
  // could not tell this, since it is read after the switch.
  EXPECT_EQ(g_bridgeAtMain, 4u);
  EXPECT_TRUE(Has(Tracked(), "open_app_first"));
  EXPECT_TRUE(Has(AfEvents(), "first_open_app"));
  EXPECT_FALSE(DataManager::getLoginTime().empty());
}

TEST_F(SceneLoadTest, LaterLaunchSendsNoFirstLaunchMessages) {
  config->SetFirst();
  config->SetFirst();  // launch 2
  Scene_Load* load = Start();
  Engine::Get().RunFrames(static_cast<int>(load->m_LoadSliderl->maxValue()) + 1);
  ASSERT_EQ(g_mainShown, 1);
  // The two are the start messages, which go out on every launch tested here.
  EXPECT_EQ(Bridge().size(), 2u);
  EXPECT_FALSE(Has(Tracked(), "open_app_first"));
  EXPECT_FALSE(Has(AfEvents(), "first_open_app"));
}

TEST_F(SceneLoadTest, PlayOnTheFirstLaunchSkipsTheFirstLaunchMessages) {
  config->SetFirst();
  Start();
  TapOn(GameObject::Find("Btn_Play"));
  ASSERT_EQ(g_mainShown, 1);
  // The login time is stored on this way out too, although the first-launch messages are not sent.
  EXPECT_FALSE(DataManager::getLoginTime().empty());
  // Gives the bar's routine time to send them late, if it were still running.
  Engine::Get().RunFrames(300);
  EXPECT_FALSE(Has(Tracked(), "open_app_first"));
  EXPECT_EQ(Bridge().size(), 2u);
}
