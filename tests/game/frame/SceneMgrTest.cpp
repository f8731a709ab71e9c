/*
 * Drives the scene manager through real switches and checks which lifecycle hooks run, in what
 * order, and which objects are still alive afterwards. Two probe scenes append to the shared
 * g_hooks, so a test can compare one flat list that covers both scenes. SetUp empties that list
 * and resets the load probe's static switches, because statics outlive a test. Hiding takes effect
 * at once but destruction waits for the end of the frame, so a test that expects an object to be
 * gone runs a frame first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "game/frame/SceneMgr.h"
#include "game/frame/ViewFixture.h"
#include "support/ScopedComponent.h"

using namespace qf;

namespace {
std::vector<std::string> g_hooks;

// The statics exist once per scene type, so setting LoadProbe::cached leaves MainProbe alone.
template <SceneType kType>
class ProbeScene : public SceneBase {
 public:
  static inline bool cached = false;
  static const char* N() { return SceneTypeName(kType); }
  void OnInitFront() override {
    SceneBase::OnInitFront();
    _type = kType;
    // Copied when the scene is set up, so a test must set the static before the switch that
    // creates the scene; changing it later does not touch a live one.
    cache = cached;
  }
  void OnInit(const std::vector<std::any>& args) override {
    g_hooks.push_back(std::string(N()) + ".OnInit");
    SceneBase::OnInit(args);
  }
  void OnResetArgs(const std::vector<std::any>& args) override {
    g_hooks.push_back(std::string(N()) + ".OnResetArgs");
    SceneBase::OnResetArgs(args);
  }
  static inline std::function<void()> whileShowing;
  void OnShowing() override {
    g_hooks.push_back(std::string(N()) + ".OnShowing");
    // The slot is emptied before the call, so the callback runs once even if its own scene switch
    // leads back into OnShowing.
    if (whileShowing) std::exchange(whileShowing, nullptr)();
  }
  void OnShowed() override { g_hooks.push_back(std::string(N()) + ".OnShowed"); }
  void OnHiding() override {
    g_hooks.push_back(std::string(N()) + ".OnHiding");
    SceneBase::OnHiding();
  }
  void OnHided() override { g_hooks.push_back(std::string(N()) + ".OnHided"); }
};
using LoadProbe = ProbeScene<SceneType::Scene_Load>;
using MainProbe = ProbeScene<SceneType::Scene_Main>;

// Gives -1 when the scene got no arguments; a first argument that is not an int makes any_cast
// throw.
int ArgOf(const SceneBase* s) { return s->sceneArgs().empty() ? -1 : std::any_cast<int>(s->sceneArgs()[0]); }
}  // namespace

class SceneMgrTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    g_hooks.clear();
    LoadProbe::cached = false;
    LoadProbe::whileShowing = nullptr;
  }
  SceneMgr* mgr() { return SceneMgr::GetInstance(); }
  std::vector<SceneType> History() {
    std::vector<SceneType> out;
    for (auto& r : mgr()->switchRecoders) out.push_back(r.sceneType);
    return out;
  }
  ScopedComponent<LoadProbe> load{"Scene_Load"};
  ScopedComponent<MainProbe> main{"Scene_Main"};
};

TEST_F(SceneMgrTest, LoadThenMainHidesAndDestroysTheLoadSceneBeforeTheMainOneIsMade) {
  std::vector<SceneType> told;
  mgr()->OnSwitchingSceneHandler = [&](SceneType t) { told.push_back(t); };
  mgr()->SwitchingScene(SceneType::Scene_Load);
  // A Ref turns false once its object is destroyed, which lets the test look at the scene after
  // the switch without a dangling pointer.
  Ref<SceneBase> loadScene = mgr()->current;
  ASSERT_TRUE(loadScene);
  EXPECT_EQ(loadScene->gameObject()->name(), "Scene_Load");
  EXPECT_EQ(loadScene->transform()->parent()->gameObject()->name(), "Scene");
  ASSERT_NE(loadScene->skin(), nullptr);
  EXPECT_EQ(loadScene->skin()->rectTransform()->rect().size(), (Vector2{1080, 1920}));  // fills the screen

  mgr()->SwitchingScene(SceneType::Scene_Main);
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"Scene_Load.OnInit", "Scene_Load.OnShowing", "Scene_Load.OnShowed",
                                               "Scene_Load.OnHiding", "Scene_Load.OnHided", "Scene_Main.OnInit",
                                               "Scene_Main.OnShowing", "Scene_Main.OnShowed"}));
  // Already inactive, yet the Ref still holds until the frame below has run.
  EXPECT_FALSE(loadScene->gameObject()->activeSelf());
  Engine::Get().RunFrames(1);
  EXPECT_FALSE(loadScene);
  // The Load record is gone once Main is shown, while a switch to None keeps it: Load then None
  // leaves two records, Load then Main leaves one.
  EXPECT_EQ(History(), std::vector<SceneType>{SceneType::Scene_Main});
  EXPECT_EQ(mgr()->scenes.size(), 1u);
  EXPECT_EQ(told, (std::vector<SceneType>{SceneType::Scene_Load, SceneType::Scene_Main}));
}

TEST_F(SceneMgrTest, SwitchingToTheSceneShownWarnsAndChangesNothing) {
  mgr()->SwitchingScene(SceneType::Scene_Main);
  // Drops the hooks of the first showing, so an empty list proves the second switch ran none.
  g_hooks.clear();
  mgr()->SwitchingScene(SceneType::Scene_Main);
  EXPECT_TRUE(g_hooks.empty());
  EXPECT_EQ(History().size(), 1u);
  EXPECT_EQ(Warnings(), std::vector<std::string>{"试图切换场景至当前场景：Scene_Main"});
}

TEST_F(SceneMgrTest, SwitchToNoneHidesTheCurrentSceneAndShowsNothing) {
  mgr()->SwitchingScene(SceneType::Scene_Load);
  mgr()->SwitchingScene(SceneType::None);
  EXPECT_FALSE(mgr()->current);
  EXPECT_EQ(g_hooks.back(), "Scene_Load.OnHided");
  EXPECT_EQ(History(), (std::vector<SceneType>{SceneType::Scene_Load, SceneType::None}));
}

TEST_F(SceneMgrTest, CachedSceneComesBackAsItWasWithNewArguments) {
  LoadProbe::cached = true;
  mgr()->SwitchingScene(SceneType::Scene_Load, {1});
  Ref<SceneBase> first = mgr()->current;
  mgr()->SwitchingScene(SceneType::None);
  // Gives a pending destruction time to happen; the Ref surviving it shows that the cached scene
  // was really kept.
  Engine::Get().RunFrames(1);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->gameObject()->activeSelf());
  g_hooks.clear();
  mgr()->SwitchingScene(SceneType::Scene_Load, {2});
  EXPECT_EQ(mgr()->current, first);
  EXPECT_TRUE(first->gameObject()->activeSelf());
  EXPECT_EQ(ArgOf(first.get()), 2);
  // No OnInit on the way back. The new arguments are announced between OnShowing and OnShowed, so
  // code in OnShowing runs before OnResetArgs.
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"Scene_Load.OnShowing", "Scene_Load.OnResetArgs", "Scene_Load.OnShowed"}));
}

TEST_F(SceneMgrTest, BackSwitchShowsTheEarlierSceneWithItsFirstArguments) {
  mgr()->SwitchingScene(SceneType::Scene_Load, {7});
  mgr()->SwitchingScene(SceneType::None);
  // Going back removes the None record instead of adding a third: [Load, None] becomes [Load], and
  // the argument 7 comes back with it.
  mgr()->SwitchingToPrevScene();
  ASSERT_TRUE(mgr()->current);
  EXPECT_EQ(mgr()->current->type(), SceneType::Scene_Load);
  EXPECT_EQ(ArgOf(mgr()->current.get()), 7);
  EXPECT_EQ(History(), std::vector<SceneType>{SceneType::Scene_Load});

  mgr()->SwitchingToPrevScene();  // only one record left
  EXPECT_EQ(Warnings(), std::vector<std::string>{"切换至上一个场景时，没有上一个场景记录！请检查逻辑!"});
  EXPECT_EQ(History(), std::vector<SceneType>{SceneType::Scene_Load});
}

TEST_F(SceneMgrTest, SceneKindWithoutAViewClassLeavesNoSceneAndReportsIt) {
  mgr()->SwitchingScene(SceneType::Scene_Load);
  Ref<SceneBase> old = mgr()->current;
  // Takes the place of the fixture's MainProbe under the same name until the test ends, which is
  // why the last switch goes to Scene_Load.
  ScopedComponent<Canvas> notAScene("Scene_Main");  // a registered class that is no scene view
  mgr()->SwitchingScene(SceneType::Scene_Main);
  EXPECT_FALSE(mgr()->current);
  EXPECT_FALSE(Errors().empty());
  EXPECT_EQ(GameObject::Find("Scene_Main"), nullptr);
  // The hidden scene may be the caller (its button's handler): it stays until the frame ends.
  EXPECT_TRUE(old);
  Engine::Get().Tick();
  EXPECT_FALSE(old);
  // The game goes on: a later switch works.
  mgr()->SwitchingScene(SceneType::Scene_Load);
  EXPECT_TRUE(mgr()->current);
}

TEST_F(SceneMgrTest, SceneThatSwitchesAwayWhileShowingGetsNoLaterHooksAndIsNotPlaced) {
  // A new scene and one taken from the table are shown along different paths, so both must cope
  // with a switch made inside OnShowing.
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "fresh");
    LoadProbe::cached = cached;
    if (cached) {  // shown once, hidden, then shown again from the table
      mgr()->SwitchingScene(SceneType::Scene_Load);
      mgr()->SwitchingScene(SceneType::None);
    }
    g_hooks.clear();
    Ref<SceneBase> seen;
    // Runs inside the outer SwitchingScene call: the nested switch to Main completes first, then
    // the outer one resumes and must notice that its scene is no longer current.
    LoadProbe::whileShowing = [this, &seen] {
      seen = mgr()->current;
      mgr()->SwitchingScene(SceneType::Scene_Main);
    };
    mgr()->SwitchingScene(SceneType::Scene_Load);
    std::vector<std::string> want{"Scene_Load.OnShowing", "Scene_Load.OnHiding", "Scene_Load.OnHided",
                                  "Scene_Main.OnInit", "Scene_Main.OnShowing", "Scene_Main.OnShowed"};
    // Only a new scene is initialised, so the fresh pass expects seven hooks and the cached pass
    // six.
    if (!cached) want.insert(want.begin(), "Scene_Load.OnInit");
    EXPECT_EQ(g_hooks, want);  // no OnResetArgs or OnShowed of the scene that went away
    ASSERT_TRUE(mgr()->current);
    EXPECT_EQ(mgr()->current->type(), SceneType::Scene_Main);
    ASSERT_TRUE(seen);
    GameObject* load = seen->gameObject();
    EXPECT_FALSE(load->activeSelf());
    // Checked for the fresh scene only, since the cached one was already shown in full once
    // before.
    if (!cached) {
      EXPECT_TRUE(load->IsPendingDestroy());
      EXPECT_EQ(load->transform()->parent(), nullptr);  // never placed into the layer
    }
    // Hides Main and lets the frame end, so the second pass does not start with Main as the scene
    // shown.
    mgr()->SwitchingScene(SceneType::None);
    Engine::Get().RunFrames(1);
  }
}
