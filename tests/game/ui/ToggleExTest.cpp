/*
 * Checks that a ToggleEx switches its graphic's whole object on and off and reports each switch,
 * and that it can swap the sprite of an Image nested below it. Each test builds the small object
 * tree first and then calls the toggle directly, without advancing the engine.
 */
#include <gtest/gtest.h>

#include "engine/resources/Resources.h"
#include "engine/ui/Graphic.h"
#include "game/ui/ToggleEx.h"
#include "support/EngineFixture.h"

using namespace qf;

namespace {
GameObject* Child(GameObject* parent, const char* name) {
  auto* g = GameObject::Create(name, true);
  g->transform()->SetParent(parent->transform(), false);
  return g;
}
}  // namespace

using ToggleExTest = EngineTest;

TEST_F(ToggleExTest, InChildOnSwitchesTheCheckObjectAndRaisesTheChange) {
  auto* go = GameObject::Create("Toggle", true);
  auto* check = Child(Child(go, "Background"), "Checkmark");
  auto* toggle = go->AddComponent<ToggleEx>();
  toggle->setGraphic(check->AddComponent<Image>());
  std::vector<bool> changes;
  toggle->onValueChanged.AddUnbound([&](bool on) { changes.push_back(on); });

  toggle->setInChildOn(false);
  EXPECT_FALSE(toggle->InChildOn());
  EXPECT_FALSE(check->activeSelf());  // hidden outright, not just faded
  toggle->setInChildOn(true);
  EXPECT_TRUE(check->activeSelf());
  // Comparing the whole list makes a missing, doubled or misordered notification fail.
  EXPECT_EQ(changes, (std::vector<bool>{false, true}));
}

TEST_F(ToggleExTest, SetChildSpriteReplacesTheCheckPicture) {
  auto* go = GameObject::Create("Toggle", true);
  // The picture sits three levels below the toggle, which is given no graphic here, so
  // SetChildSprite has to find it by itself.
  auto* image = Child(Child(Child(go, "Background"), "Checkmark"), "Image")->AddComponent<Image>();
  auto* toggle = go->AddComponent<ToggleEx>();
  auto sprite = Resources::Load<Sprite>("Sprites/star");
  ASSERT_NE(sprite, nullptr);
  toggle->SetChildSprite(sprite);
  EXPECT_EQ(image->sprite(), sprite);
  GameObject::Create("Bare", true)->AddComponent<ToggleEx>()->SetChildSprite(sprite);  // no such child: nothing
}
