// The main scene shown and hidden by the scene manager, in this process: what its set-up attaches
// to the board, what showing does without a saved record, and that a hidden scene is never called.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/Log.h"
#include "engine/platform/Platform.h"
#include "engine/store/Prefs.h"
#include "engine/ui/Canvas.h"
#include "game/data/DataManager.h"
#include "game/data/IOperate.h"
#include "game/frame/PanelMgr.h"
#include "game/frame/SceneMgr.h"
#include "game/gameplay/ClassSphere.h"
#include "game/gameplay/Config.h"
#include "game/gameplay/ObjectPool.h"
#include "game/gameplay/Scene_Main.h"
#include "game/ui/AudioMgr.h"
#include "support/EngineFixture.h"
#include "support/TempDir.h"

namespace {

class MainSceneLifecycle : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::string err;
    ASSERT_TRUE(qf::Prefs::Open(dir / "prefs.sqlite3", &err)) << err;
    qf::platform::SetDataDir(dir.path());
    IOperate::Instance()->path = dir.path().string();
    auto* canvas = qf::GameObject::Create("Canvas", true);
    canvas->rectTransform()->setSizeDelta({1080, 1920});
    canvas->rectTransform()->setLocalPosition({540, 960, 0});
    canvas->AddComponent<qf::Canvas>();
    canvas->AddComponent<qf::GraphicRaycaster>();
    SetupMainCameraAudio(qf::GameObject::Create("Main Camera"));
    auto* services = qf::GameObject::Create("GameServices");
    config = services->AddComponent<Config>();
    services->AddComponent<ObjectPool>();
  }
  void TearDown() override {
    EngineTest::TearDown();
    qf::Prefs::Close();
  }
  Scene_Main* Show() {
    SceneMgr::GetInstance()->SwitchingScene(SceneType::Scene_Main);
    qf::Engine::Get().Tick();
    return dynamic_cast<Scene_Main*>(SceneMgr::GetInstance()->current.get());
  }

  qf::test::TempDir dir;
  Config* config = nullptr;
};

TEST_F(MainSceneLifecycle, SetUpAttachesTheBoardAndShowingWithoutARecordRaisesTheLevel) {
  Scene_Main* scene = Show();
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->type(), SceneType::Scene_Main);
  EXPECT_TRUE(config->isCanSave);
  EXPECT_EQ(config->SphereParent.get(), scene->m_SphereParent.get());
  EXPECT_EQ(config->SphereCreateParent.get(), static_cast<qf::Transform*>(scene->m_Btn_DragArea.get()));
  EXPECT_NE(scene->WaitingBall(), nullptr);
  EXPECT_EQ(config->SphereResultParent->childCount(), 1);
  for (auto* e : {&config->QQMergaFront, &config->QQMergaDone, &config->LevelUp, &config->JudgeLevelUp,
                  &config->SetInfo, &config->RetryEvent, &config->updateMoney, &config->CreatRed})
    EXPECT_EQ(e->size(), 1u);
  EXPECT_EQ(config->RefreshMoney.size(), 1u);
  EXPECT_EQ(config->isWipes.size(), 1u);
  EXPECT_EQ(config->CreatBattels.size(), 1u);
  // Set-up reads the record, which makes a fresh one: with it, showing restores and keeps the level.
  EXPECT_TRUE(config->isExistsFile());
  EXPECT_EQ(DataManager::getLevel(), 1);
  // A record gone by the time the scene shows: the level goes up by one and nothing is restored.
  std::filesystem::remove(dir / "Config.txt");
  scene->OnShowed();
  EXPECT_EQ(DataManager::getLevel(), 2);
  EXPECT_TRUE(DataManager::getSphereInfo().empty());
  EXPECT_EQ(config->SphereParent->childCount(), 0);
  // The bottom bar: 438 wide, half the canvas less half the centre high.
  EXPECT_EQ(scene->m_DownBorder->rect().width, 438);
  EXPECT_EQ(scene->m_DownBorder->rect().height, 960 - scene->m_Center->rect().height / 2);
  EXPECT_FLOAT_EQ(scene->With, -2.5f * 412);
}

TEST_F(MainSceneLifecycle, AHiddenSceneHearsNoMoreBoardEvents) {
  ASSERT_NE(Show(), nullptr);
  DataManager::saveInfo(ClassPlayerInfo());
  SceneMgr::GetInstance()->SwitchingScene(SceneType::Scene_Load);
  qf::Engine::Get().RunFrames(2);  // the main scene is destroyed by now
  EXPECT_EQ(qf::GameObject::Find("Scene_Main"), nullptr);
  for (auto* e : {&config->QQMergaFront, &config->QQMergaDone, &config->LevelUp, &config->RetryEvent})
    EXPECT_TRUE(e->empty());
  // The two assigned handlers were bound to the scene: gone with it, and invoking reaches nothing.
  EXPECT_EQ(config->CreatRed.size(), 0u);
  config->CreatRed.Invoke();
  config->CreatBattels.Invoke(nullptr);
  config->QQMergaFront.Invoke();
  EXPECT_EQ(DataManager::getScore(), 0);
}

}  // namespace

namespace {
TEST_F(MainSceneLifecycle, TheFingerGuideLeavesWhenThePlayerAims) {
  Scene_Main* scene = Show();
  ASSERT_NE(scene, nullptr);
  qf::Engine::Get().RunSeconds(1.5);
  ASSERT_TRUE(scene->Finger);
  EXPECT_TRUE(scene->Finger->gameObject()->activeSelf()) << "the guide sweeps until the player acts";
  scene->SetSphere(true);  // pointer down on the slot: aiming, not yet dropped
  EXPECT_FALSE(scene->Finger->gameObject()->activeSelf()) << "no finger under the player's";
  qf::Engine::Get().RunSeconds(4.5);
  EXPECT_FALSE(scene->Finger->gameObject()->activeSelf()) << "and it does not sweep back";
}
}  // namespace
