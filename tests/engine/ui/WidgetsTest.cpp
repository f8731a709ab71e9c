/*
 * Drives the slider, toggle, button and scroll rect through their setters and through pointer
 * events on a canvas, then checks the value, the drawn result and the change events. Each test
 * builds its widget from boxes first and adds the widget component to the outer one, so the
 * expected numbers follow from the box sizes and points given.
 */
#include <gtest/gtest.h>

#include "tests/engine/ui/UiFixture.h"

using namespace qf;

class WidgetsTest : public UiTest {};

TEST_F(WidgetsTest, SliderClampsRoundsAndMovesItsFill) {
  auto* go = Box("Slider", {540, 500}, {400, 40});
  auto* fillArea = Box("Fill Area", {540, 500}, {400, 40}, go);
  fillArea->rectTransform()->StretchToParent();
  auto* fill = Box("Fill", {540, 500}, {0, 0}, fillArea);
  auto* s = go->AddComponent<Slider>();
  s->setFillRect(fill->rectTransform());
  std::vector<float> seen;
  s->onValueChanged.AddUnbound([&](float v) { seen.push_back(v); });

  s->setMaxValue(50);
  s->setValue(20);
  // 20 of 50 is 0.4 of the range, and the fill shows it by its right anchor.
  EXPECT_FLOAT_EQ(fill->rectTransform()->anchorMax().x, 0.4f);
  s->setValue(80);
  EXPECT_FLOAT_EQ(s->value(), 50);
  s->setWholeNumbers(true);
  s->setValue(12.6f);
  EXPECT_FLOAT_EQ(s->value(), 13);
  s->setValue(13);  // unchanged: no event
  // One event per changed value: 80 arrives as the clamped 50, 12.6 as the rounded 13, and
  // changing the range or the whole-number rule while the value still fits adds none.
  EXPECT_EQ(seen, (std::vector<float>{20, 50, 13}));

  // A press on the bar sets the value under the pointer.
  EventSystem::PointerDown({440, 500});
  EXPECT_FLOAT_EQ(s->value(), 13);  // (440 - 340) / 400 * 50 = 12.5, rounded
  // The bar runs from 340 to 740, so this drag ends at its right edge, the maximum.
  EventSystem::PointerMove({740, 500});
  EventSystem::PointerUp({740, 500});
  EXPECT_FLOAT_EQ(s->value(), 50);

  s->setMaxValue(0);
  EXPECT_FLOAT_EQ(s->value(), 0);
  // With minimum and maximum equal there is no range to divide by; the normalised value has to
  // come out as 0.
  EXPECT_FLOAT_EQ(s->normalizedValue(), 0);
}

TEST_F(WidgetsTest, ToggleFlipsOnClickAndFadesItsCheck) {
  auto* go = Box("Toggle", {540, 500}, {100, 100});
  auto* check = Box("Checkmark", {540, 500}, {60, 60}, go)->GetComponent<Image>();
  // Keeps the checkmark, which lies over the toggle's centre, out of the raycast, so the click
  // lands on the toggle's own image.
  check->setRaycastTarget(false);
  auto* t = go->AddComponent<Toggle>();
  t->setGraphic(check);
  std::vector<bool> seen;
  t->onValueChanged.AddUnbound([&](bool on) { seen.push_back(on); });
  Click({540, 500});
  // A toggle starts switched on, so the first click turns it off.
  EXPECT_FALSE(t->isOn());
  EXPECT_FLOAT_EQ(check->drawColor().a, 0);
  Engine::Get().RunSeconds(0.5);
  Click({540, 500});
  EXPECT_TRUE(t->isOn());
  t->SetIsOnWithoutNotify(false);
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

TEST_F(WidgetsTest, ButtonTintsByStateWithoutTouchingItsColor) {
  auto* go = Box("Btn", {540, 500}, {100, 100});
  auto* img = go->GetComponent<Image>();
  img->setColor(Color::FromBytes(255, 0, 0));
  auto* b = go->AddComponent<Button>();
  EventSystem::PointerDown({540, 500});
  EXPECT_LT(img->drawColor().r, 1.f);
  EXPECT_EQ(img->color(), Color::FromBytes(255, 0, 0));
  EventSystem::PointerUp({540, 500});
  b->setInteractable(false);
  EXPECT_LT(img->drawColor().a, 1.f);
}

TEST_F(WidgetsTest, ScrollRectDragsItsContentWithinTheViewport) {
  auto* view = Box("View", {540, 960}, {400, 400});
  auto* content = Box("Content", {540, 960}, {400, 1000}, view);
  auto* crt = content->rectTransform();
  // With pivot and anchors at the top edge, the anchored y is the distance the list has been
  // scrolled.
  crt->setPivot({0.5f, 1});
  crt->setAnchorMin({0.5f, 1});
  crt->setAnchorMax({0.5f, 1});
  crt->setAnchoredPosition({0, 0});  // top edges together: the start of the list shows
  auto* sr = view->AddComponent<ScrollRect>();
  sr->setContent(crt);
  sr->horizontal = false;
  sr->movementType = ScrollRect::MovementType::Clamped;
  EXPECT_NEAR(sr->normalizedPosition().y, 1, 1e-4);

  EventSystem::PointerDown({540, 900});
  EventSystem::PointerMove({560, 1000});
  EventSystem::PointerMove({560, 1200});
  EventSystem::PointerUp({560, 1200});
  EXPECT_FLOAT_EQ(crt->anchoredPosition().x, 0) << "horizontal scrolling is off";
  // Counted from the press, not from the first move: 1200 - 900 = 300. The content can travel 1000
  // - 400 = 600, so the normalised position is halfway.
  EXPECT_NEAR(crt->anchoredPosition().y, 300, 1e-3);
  EXPECT_NEAR(sr->normalizedPosition().y, 0.5, 1e-4);

  // Dragging far past the end stops where the content's bottom meets the viewport's.
  EventSystem::PointerDown({540, 900});
  EventSystem::PointerMove({540, 1000});
  EventSystem::PointerMove({540, 1900});
  EventSystem::PointerUp({540, 1900});
  // 300 from the first drag plus 1000 from this one is cut to the 600 there is.
  EXPECT_NEAR(crt->anchoredPosition().y, 600, 1e-3);
  EXPECT_NEAR(sr->normalizedPosition().y, 0, 1e-4);
}
