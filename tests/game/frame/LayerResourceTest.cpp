/*
 * Checks where views are placed among the sorting layers and how resources are loaded, cached and
 * turned into objects. The layer tests put views under a canvas supplied by the base fixture and
 * read back parents, sorting orders and positions. The resource tests point the global resource
 * root at a temporary directory, write templates into it, and tell a cached answer from a fresh
 * one by counting the warnings logged since logStart.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/resources/Resources.h"
#include "engine/ui/Effects.h"
#include "game/frame/LayerMgr.h"
#include "game/frame/ResourceMgr.h"
#include "game/frame/ViewFixture.h"
#include "support/TempDir.h"

using namespace qf;

namespace {
// Overriding is switched on so that the canvas sorts by its own order instead of its parent's. A
// null parent leaves the object at the root.
GameObject* WithCanvas(const char* name, GameObject* parent, int order) {
  auto* g = GameObject::Create(name, true);
  if (parent) g->transform()->SetParent(parent->transform(), false);
  auto* c = g->AddComponent<Canvas>();
  c->setOverrideSorting(true);
  c->setSortingOrder(order);
  return g;
}
}  // namespace

using LayerMgrTest = ViewTest;

TEST_F(LayerMgrTest, FourLayersUnderTheCanvasWithTheirOrdersMadeOnFirstPlacement) {
  LayerMgr* mgr = LayerMgr::GetInstance();
  EXPECT_EQ(LayerMgr::GetInstance(), mgr);
  EXPECT_EQ(mgr->gameObject()->name(), "_LayerMgr");
  // Getting the manager makes no layers; the first SetLayer makes all four, even though only one
  // of them is used.
  EXPECT_TRUE(mgr->mLayerDic.empty());
  mgr->SetLayer(GameObject::Create("V", true), LayerType::Tips);
  const std::pair<const char*, int> expected[] = {{"Scene", 50}, {"Panel", 200}, {"Tips", 400}, {"Notice", 1000}};
  ASSERT_EQ(canvas->transform()->childCount(), 4);
  // The index is also the sibling position, so this fixes the order of the layers under the canvas
  // as well as their sorting numbers.
  for (int i = 0; i < 4; ++i) {
    GameObject* layer = canvas->transform()->GetChild(i)->gameObject();
    EXPECT_EQ(layer->name(), expected[i].first);
    auto* c = layer->GetComponent<Canvas>();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->overrideSorting());
    EXPECT_EQ(c->sortingOrder(), expected[i].second);
    EXPECT_NE(layer->GetComponent<GraphicRaycaster>(), nullptr);
  }
  EXPECT_EQ(GameObject::Find("V")->transform()->parent()->gameObject()->name(), "Tips");
}

TEST_F(LayerMgrTest, NestedCanvasesRiseByTheLayerOrderAndCarryTheirRenderers) {
  auto* view = GameObject::Create("Dialog", true);
  auto* c0 = WithCanvas("C0", view, 0);
  auto* c3 = WithCanvas("C3", c0, 3);
  c3->SetActive(false);  // inactive canvases count too
  auto* fx = c3->AddComponent<ParticleSystem>();
  // Each canvas is raised by the layer's 200 once, from its own order: 0 becomes 200 and 3 becomes
  // 203. The nested one does not also add its parent's raised order. The particle system takes the
  // 203 of the canvas it sits on.
  LayerMgr::GetInstance()->SetLayer(view, LayerType::Panel);
  EXPECT_EQ(c0->GetComponent<Canvas>()->sortingOrder(), 200);
  EXPECT_EQ(c3->GetComponent<Canvas>()->sortingOrder(), 203);
  EXPECT_EQ(fx->sortingOrder(), 203);
  EXPECT_EQ(view->transform()->parent()->gameObject()->name(), "Panel");
}

TEST_F(LayerMgrTest, PlacementKeepsTheWorldPosition) {
  auto* view = GameObject::Create("V", true);
  view->transform()->setPosition({100, 200, 0});
  LayerMgr::GetInstance()->SetLayer(view, LayerType::Scene);
  EXPECT_EQ(view->transform()->position(), (Vector3{100, 200, 0}));
}

// Runs on the plain engine fixture because ViewTest would supply the canvas. The failure is not
// remembered: each placement tries again and logs again, and the view stays at the root.
TEST_F(EngineTest, LayerMgrWithoutCanvasLogsOnEveryPlacementAndMakesNoLayer) {
  uint64_t since = Log::LastSeq();
  LayerMgr::GetInstance()->SetLayer(GameObject::Create("V", true), LayerType::Scene);
  LayerMgr::GetInstance()->SetLayer(GameObject::Create("W", true), LayerType::Panel);
  int errors = 0;
  for (auto& l : Log::Since(since))
    if (l.type == LogType::Error && l.text == "场景中不存在Canvas ,请创建！") ++errors;
  EXPECT_EQ(errors, 2);
  EXPECT_TRUE(LayerMgr::GetInstance()->mLayerDic.empty());
  EXPECT_EQ(GameObject::Find("V")->transform()->parent(), nullptr);
}

class ResourceMgrTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    // The root is shared by the whole process, so the old one is kept and put back in TearDown.
    oldRoot = Resources::Root();
    Resources::SetRoot(dir.path());
  }
  void TearDown() override {
    Resources::SetRoot(oldRoot);
    ViewTest::TearDown();
  }
  void Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test loads it.
    std::ofstream(dir / name) << text;
  }
  test::TempDir dir;
  std::filesystem::path oldRoot;
};

TEST_F(ResourceMgrTest, MissingPathCachedIsReportedOnceUncachedEveryTime) {
  ResourceMgr* mgr = ResourceMgr::GetInstance();
  EXPECT_EQ(mgr->gameObject()->name(), "_ResourceMgr");
  EXPECT_EQ(mgr->Load<ObjectTemplate>("Nope", true), nullptr);
  // With caching on, the miss itself is remembered, so the second request returns null without a
  // second warning.
  EXPECT_EQ(mgr->Load<ObjectTemplate>("Nope", true), nullptr);
  EXPECT_EQ(Warnings(), std::vector<std::string>{"Resources中找不到资源：Nope"});
  // Moves the start of the window that Warnings() reads, leaving out the lines already checked.
  logStart = Log::LastSeq();
  mgr->Load<ObjectTemplate>("Other", false);
  mgr->Load<ObjectTemplate>("Other", false);
  EXPECT_EQ(Warnings().size(), 2u);
}

TEST_F(ResourceMgrTest, CreateFromAMissingOrMalformedTemplateWarnsAndGivesNothing) {
  // The text lacks its closing brace, so parsing fails. Reading it may log lines of its own, which
  // is why only the last warning is compared below.
  Write("Broken.json", "{\"name\": \"Broken\", \"children\": 5");
  EXPECT_EQ(ResourceMgr::GetInstance()->CreateGameObject("Missing", false), nullptr);
  EXPECT_EQ(Warnings(), (std::vector<std::string>{"Resources中找不到资源：Missing", "从Resource创建对象失败：Missing"}));
  logStart = Log::LastSeq();
  EXPECT_EQ(ResourceMgr::GetInstance()->CreateTransform("Broken", true), nullptr);
  auto w = Warnings();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back(), "从Resource创建对象失败：Broken");
}

TEST_F(ResourceMgrTest, CachedTemplateKeepsMakingObjectsWithoutTheLoader) {
  Write("Tip.json", R"({"name":"Tip","rect":true,"children":[{"name":"Label","rect":true}]})");
  ResourceMgr* mgr = ResourceMgr::GetInstance();
  GameObject* first = mgr->CreateGameObject("Tip", true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->transform()->parent(), nullptr);  // made at the root; callers place it
  // With the file deleted and the loader's cache emptied, the second object can only come from the
  // template held by ResourceMgr.
  std::filesystem::remove(dir / "Tip.json");
  Resources::ClearCache();
  GameObject* second = mgr->CreateGameObject("Tip", true);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_NE(second->transform()->Find("Label"), nullptr);
  // A cached asset asked for as another kind gives nothing, quietly.
  logStart = Log::LastSeq();
  EXPECT_EQ(mgr->Load<TextAsset>("Tip", true), nullptr);
  EXPECT_TRUE(Warnings().empty());
}
