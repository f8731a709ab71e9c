#include <gtest/gtest.h>

#include "engine/core/Engine.h"
#include "engine/ui/Mask.h"
#include "tests/engine/ui/UiFixture.h"

using namespace qf;

namespace {
// Accepts the pointer only on the left half of its object's rect.
class LeftHalfOnly : public Component, public ICanvasRaycastFilter {
  QF_COMPONENT_TYPE(LeftHalfOnly)
 public:
  bool IsRaycastLocationValid(Vector2 p) const override { return p.x < rectTransform()->WorldRect().center().x; }
};
}  // namespace

class EventSystemTest : public UiTest {};

TEST_F(EventSystemTest, TopmostGraphicByCanvasOrderThenSiblingOrder) {
  auto* a = Box("A", {500, 500}, {200, 200});
  auto* b = Box("B", {500, 500}, {200, 200});
  EXPECT_EQ(EventSystem::RaycastTop({500, 500}), b) << "the later sibling draws on top";

  // A nested canvas with its own higher order lifts A above B although it comes first.
  auto* cv = a->AddComponent<Canvas>();
  cv->setOverrideSorting(true);
  cv->setSortingOrder(5);
  EXPECT_EQ(EventSystem::RaycastTop({500, 500}), a);
  cv->setSortingOrder(-1);
  EXPECT_EQ(EventSystem::RaycastTop({500, 500}), b);
  // Without overrideSorting the nested canvas keeps hierarchy order.
  cv->setOverrideSorting(false);
  cv->setSortingOrder(50);
  EXPECT_EQ(EventSystem::RaycastTop({500, 500}), b);

  std::vector<GameObject*> all = EventSystem::RaycastAll({500, 500});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], b);
  EXPECT_EQ(all[1], a);
  EXPECT_EQ(EventSystem::RaycastTop({700, 700}), nullptr);
}

TEST_F(EventSystemTest, WhatTakesNoPointer) {
  auto* below = Box("Below", {500, 500}, {200, 200});
  auto* top = Box("Top", {500, 500}, {200, 200});
  ASSERT_EQ(EventSystem::RaycastTop({500, 500}), top);

  top->SetActive(false);
  EXPECT_EQ(EventSystem::RaycastTop({500, 500}), below) << "inactive";
  top->SetActive(true);

  top->GetComponent<Image>()->setEnabled(false);
  EXPECT_EQ(EventSystem::RaycastTop({500, 500}), below) << "disabled graphic";
  top->GetComponent<Image>()->setEnabled(true);

  top->GetComponent<Image>()->setRaycastTarget(false);
  EXPECT_EQ(EventSystem::RaycastTop({500, 500}), below) << "not a raycast target";
  top->GetComponent<Image>()->setRaycastTarget(true);

  // A group that does not block lets touches through its whole subtree; a transparent image still blocks.
  auto* group = top->AddComponent<CanvasGroup>();
  Box("Child", {500, 500}, {50, 50}, top);
  group->setBlocksRaycasts(false);
  EXPECT_EQ(EventSystem::RaycastTop({500, 500}), below) << "group lets the pointer through";
  group->setBlocksRaycasts(true);
  group->setAlpha(0);
  EXPECT_EQ(EventSystem::RaycastTop({500, 500})->name(), "Child") << "invisible still blocks";

  // Without a raycaster on its canvas nothing takes the pointer.
  canvas->GetComponent<GraphicRaycaster>()->setEnabled(false);
  EXPECT_EQ(EventSystem::RaycastTop({500, 500}), nullptr);
}

TEST_F(EventSystemTest, RaycastFilterRotationAndMasks) {
  auto* below = Box("Below", {500, 500}, {400, 400});
  auto* filtered = Box("Filtered", {500, 500}, {200, 200});
  filtered->AddComponent<LeftHalfOnly>();
  EXPECT_EQ(EventSystem::RaycastTop({450, 500}), filtered);
  EXPECT_EQ(EventSystem::RaycastTop({550, 500}), below);
  filtered->SetActive(false);

  // A long thin bar turned 90 degrees: hit along y, not along x.
  auto* bar = Box("Bar", {500, 500}, {300, 20});
  bar->transform()->setLocalEulerAngles({0, 0, 90});
  EXPECT_EQ(EventSystem::RaycastTop({500, 630}), bar);
  EXPECT_EQ(EventSystem::RaycastTop({630, 500}), below);
  bar->SetActive(false);

  // A child reaching outside a RectMask2D is hit only inside the mask.
  auto* clip = Box("Clip", {300, 300}, {100, 100});
  clip->AddComponent<RectMask2D>();
  auto* wide = Box("Wide", {300, 300}, {400, 50}, clip);
  EXPECT_EQ(EventSystem::RaycastTop({320, 300}), wide);
  EXPECT_EQ(EventSystem::RaycastTop({450, 300}), below);
}

// The hit test keeps its walk of the scene until the scene's structure changes: moves alone must
// still show, and every structural change must be seen.
TEST_F(EventSystemTest, TheKeptTreeFollowsMovesReorderingAndDestroys) {
  auto* below = Box("Below", {500, 500}, {800, 800});
  auto* clip = Box("Clip", {300, 300}, {100, 100});
  clip->AddComponent<RectMask2D>();
  auto* wide = Box("Wide", {300, 300}, {400, 50}, clip);
  ASSERT_EQ(EventSystem::RaycastTop({320, 300}), wide);

  // The mask and what it holds move together: the clip goes with them.
  clip->transform()->setPosition({600, 300, 0});
  EXPECT_EQ(EventSystem::RaycastTop({620, 300}), wide);
  EXPECT_EQ(EventSystem::RaycastTop({320, 300}), below);
  // Only the child moves, out of the mask.
  wide->transform()->setPosition({600, 600, 0});
  EXPECT_EQ(EventSystem::RaycastTop({620, 300}), clip) << "the mask's own image";
  EXPECT_EQ(EventSystem::RaycastTop({620, 600}), below) << "outside the mask";

  auto* a = Box("A", {200, 800}, {100, 100});
  auto* b = Box("B", {200, 800}, {100, 100});
  ASSERT_EQ(EventSystem::RaycastTop({200, 800}), b);
  a->transform()->SetAsLastSibling();
  EXPECT_EQ(EventSystem::RaycastTop({200, 800}), a);
  GameObject::DestroyImmediate(a);
  EXPECT_EQ(EventSystem::RaycastTop({200, 800}), b);
  GameObject::Destroy(b);  // pending: no longer hit, though it lasts to the end of the frame
  EXPECT_EQ(EventSystem::RaycastTop({200, 800}), below);
  Engine::Get().Tick();
  EXPECT_EQ(EventSystem::RaycastTop({200, 800}), below);
}

TEST_F(EventSystemTest, ClickCountsAndBubbling) {
  std::vector<std::string> log;
  auto* parent = Box("Parent", {500, 500}, {300, 300});
  parent->AddComponent<EventLog>()->out = &log;
  auto* child = Box("Child", {500, 500}, {100, 100}, parent);  // no handler: events go to the parent
  (void)child;

  Click({500, 500});
  Engine::Get().RunSeconds(0.1);
  Click({500, 500});
  Engine::Get().RunSeconds(0.1);
  Click({510, 500});
  Engine::Get().RunSeconds(0.5);
  Click({500, 500});
  std::vector<std::string> clicks;
  for (auto& l : log)
    if (l.find("click") != std::string::npos) clicks.push_back(l);
  EXPECT_EQ(clicks, (std::vector<std::string>{"Parent:click1", "Parent:click2", "Parent:click3", "Parent:click1"}));

  // Pressing elsewhere in between starts the count again.
  log.clear();
  auto* other = Box("Other", {100, 100}, {50, 50});
  other->AddComponent<EventLog>()->out = &log;
  Engine::Get().RunSeconds(0.5);
  Click({500, 500});
  Click({100, 100});
  Click({500, 500});
  clicks.clear();
  for (auto& l : log)
    if (l.find("click") != std::string::npos) clicks.push_back(l);
  EXPECT_EQ(clicks, (std::vector<std::string>{"Parent:click1", "Other:click1", "Parent:click1"}));
}

TEST_F(EventSystemTest, ReleaseOutsideIsNoClick) {
  std::vector<std::string> log;
  Box("A", {500, 500}, {100, 100})->AddComponent<EventLog>()->out = &log;
  EventSystem::PointerDown({500, 500});
  EventSystem::PointerUp({900, 900});
  // The pointer leaves A as it moves away; A still gets its drag and release, but no click.
  EXPECT_EQ(log, (std::vector<std::string>{"A:enter", "A:down", "A:exit", "A:begin", "A:drag@900", "A:up", "A:end"}));
}

TEST_F(EventSystemTest, EnterAndExitFollowTheHoveredChain) {
  std::vector<std::string> log;
  auto* a = Box("A", {300, 500}, {200, 200});
  auto* b = Box("B", {700, 500}, {200, 200});
  auto* inner = Box("Inner", {700, 500}, {50, 50}, b);
  for (auto* go : {a, b, inner}) go->AddComponent<EventLog>()->out = &log;

  EventSystem::PointerMove({300, 500});
  EventSystem::PointerMove({310, 500});  // same object: nothing new
  EventSystem::PointerMove({650, 500});
  EventSystem::PointerMove({700, 500});  // into the child: B stays hovered
  EventSystem::PointerMove({1000, 100});
  EXPECT_EQ(log, (std::vector<std::string>{"A:enter", "A:exit", "B:enter", "Inner:enter", "Inner:exit", "B:exit"}));
}

TEST_F(EventSystemTest, DragGoesToTheDragHandlerAndCancelsTheClick) {
  std::vector<std::string> log;
  auto* area = Box("Area", {540, 960}, {1080, 1920});
  area->AddComponent<EventLog>()->out = &log;  // handles drags (and everything else)
  auto* button = Box("Btn", {540, 500}, {200, 200}, area);
  auto* b = button->AddComponent<Button>();
  int clicks = 0;
  b->onClick.AddUnbound([&] { ++clicks; });

  EventSystem::PointerDown({540, 500});
  EventSystem::PointerMove({545, 500});  // under the drag threshold
  EventSystem::PointerMove({600, 500});
  EXPECT_TRUE(EventSystem::pointer().dragging);
  EXPECT_FALSE(b->isPointerDown()) << "the button was released when the drag began";
  EventSystem::PointerMove({700, 500});
  EventSystem::PointerUp({700, 500});
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"Area:enter", "Area:begin", "Area:drag@600", "Area:drag@700", "Area:end"}));

  // A tap without moving clicks the button, and the area hears nothing but hover.
  log.clear();
  Engine::Get().RunSeconds(0.5);
  Click({540, 500});
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(log.empty());
}

// A finger that slides a little while pressing a button (15 units, under a millimetre on a phone)
// still presses the button; only past the touch slop does the press become the area's drag.
TEST_F(EventSystemTest, ASlideWithinTheTouchSlopStillClicks) {
  std::vector<std::string> log;
  auto* area = Box("Area", {540, 960}, {1080, 1920});
  area->AddComponent<EventLog>()->out = &log;
  auto* b = Box("Btn", {540, 500}, {200, 200}, area)->AddComponent<Button>();
  int clicks = 0;
  b->onClick.AddUnbound([&] { ++clicks; });

  EventSystem::PointerDown({540, 500});
  EventSystem::PointerMove({548, 505});
  EventSystem::PointerMove({555, 500});
  EXPECT_FALSE(EventSystem::pointer().dragging);
  EventSystem::PointerUp({555, 500});
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"Area:enter"})) << "no drag reached the area";

  Engine::Get().RunSeconds(0.5);
  EventSystem::PointerDown({540, 500});
  EventSystem::PointerMove({540 + EventSystem::kDefaultDragThreshold + 1, 500});
  EXPECT_TRUE(EventSystem::pointer().dragging) << "past the slop the press is a drag";
  EventSystem::PointerUp({570, 500});
  EXPECT_EQ(clicks, 1);
}

TEST_F(EventSystemTest, GroupsAndDestroyedHandlers) {
  auto* panel = Box("Panel", {500, 500}, {300, 300});
  auto* btnGo = Box("Btn", {500, 500}, {100, 100}, panel);
  auto* btn = btnGo->AddComponent<Button>();
  int clicks = 0;
  btn->onClick.AddUnbound([&] { ++clicks; });
  auto* group = panel->AddComponent<CanvasGroup>();
  group->setInteractable(false);
  Click({500, 500});
  EXPECT_EQ(clicks, 0) << "not interactable under the group";
  group->setInteractable(true);
  Engine::Get().RunSeconds(0.5);
  Click({500, 500});
  EXPECT_EQ(clicks, 1);

  // A handler that destroys its own object during the press leaves the rest safe.
  btn->onClick.AddUnbound([&] { GameObject::DestroyImmediate(panel); });
  Engine::Get().RunSeconds(0.5);
  Click({500, 500});
  EXPECT_EQ(clicks, 2);
  EventSystem::PointerMove({10, 10});
  Click({500, 500});
  EXPECT_EQ(clicks, 2);
}

TEST_F(EventSystemTest, SelectionMovesWithPressesAndSendsDeselect) {
  auto* a = Box("A", {300, 500}, {100, 100})->AddComponent<Button>();
  auto* input = Box("In", {700, 500}, {100, 100})->AddComponent<InputField>();
  input->setCharacterLimit(5);
  std::vector<std::string> ended;
  input->onEndEdit.AddUnbound([&](const std::string& t) { ended.push_back(t); });

  Click({700, 500});
  EXPECT_TRUE(input->isFocused());
  EventSystem::TypeText("ab");
  EventSystem::TypeText("汉字xyz");
  EXPECT_EQ(input->text(), "ab汉字x") << "cut at five characters";
  EventSystem::KeyBackspace();
  EXPECT_EQ(input->text(), "ab汉字");

  Click({300, 500});
  EXPECT_EQ(EventSystem::currentSelectedGameObject(), a->gameObject());
  EXPECT_FALSE(input->isFocused());
  EXPECT_EQ(ended, (std::vector<std::string>{"ab汉字"}));
  Click({1000, 1800});  // empty space clears the selection
  EXPECT_EQ(EventSystem::currentSelectedGameObject(), nullptr);
}

TEST(ScreenMappingTest, PixelsToCanvasAtTwoWindowSizes) {
  struct Case {
    int w, h;
    Vector2 pixel, canvas;
  };
  // 540 x 960: exact half scale. 1000 x 1000: scale 1000/1920, bars left and right.
  const float s = 1000.f / 1920.f, ox = (1000 - 1080 * s) / 2;
  Case cases[] = {
      {540, 960, {0, 0}, {0, 1920}},
      {540, 960, {540, 960}, {1080, 0}},
      {540, 960, {270, 480}, {540, 960}},
      {1000, 1000, {500, 500}, {540, 960}},
      {1000, 1000, {ox, 0}, {0, 1920}},
      {1000, 1000, {ox + 1080 * s, 1000}, {1080, 0}},
  };
  for (auto& c : cases) {
    ScreenMapping m;
    m.windowWidth = c.w;
    m.windowHeight = c.h;
    Vector2 got = m.PixelToCanvas(c.pixel);
    EXPECT_NEAR(got.x, c.canvas.x, 0.01) << c.w << "x" << c.h;
    EXPECT_NEAR(got.y, c.canvas.y, 0.01) << c.w << "x" << c.h;
    Vector2 back = m.CanvasToPixel(got);
    EXPECT_NEAR(back.x, c.pixel.x, 0.01);
    EXPECT_NEAR(back.y, c.pixel.y, 0.01);
  }
}
