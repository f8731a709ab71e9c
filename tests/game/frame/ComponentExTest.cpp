/*
 * Checks the component helpers that search a transform tree by object name, chain transform
 * setters, and fetch or add a component, and also the conversion between panel kinds and their
 * text. Child builds small trees whose numbered Marker components tell equally named objects
 * apart, and the searches then ask for a Marker. The panel name test uses no engine objects, so it
 * runs without the fixture.
 */
#include <gtest/gtest.h>

#include "game/frame/ComponentEx.h"
#include "game/frame/PanelName.h"
#include "support/EngineFixture.h"

using namespace qf;

namespace {
class Marker : public Component {
  QF_COMPONENT_TYPE(Marker)
 public:
  int n = 0;
};

GameObject* Child(GameObject* parent, const char* name, int n) {
  auto* g = GameObject::Create(name, true);
  g->transform()->SetParent(parent->transform(), false);
  g->AddComponent<Marker>()->n = n;
  return g;
}
}  // namespace

using ComponentExTest = EngineTest;

TEST_F(ComponentExTest, SeachTrsTakesTheFirstMatchDepthFirstIncludingInactiveAndTheRoot) {
  auto* root = GameObject::Create("Root", true);
  auto* a = Child(root, "A", 1);
  auto* deep = Child(a, "Target", 2);  // depth first: met before the later sibling
  Child(root, "Target", 3);
  a->SetActive(false);
  // The walk meets Root, A, the Target under A, then the second Target, so the marker with 2 wins
  // over the one with 3 even though A is inactive.
  Marker* m = ComponentEx::SeachTrs<Marker>(root->transform(), "Target");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->gameObject(), deep);
  EXPECT_EQ(ComponentEx::SeachTrs<Marker>(root->transform(), "Targ"), nullptr);  // exact names only
  EXPECT_EQ(ComponentEx::SeachTrs<Marker>(nullptr, "Target"), nullptr);
  root->AddComponent<Marker>()->n = 9;
  EXPECT_EQ(ComponentEx::SeachTrs<Marker>(root->transform(), "Root")->n, 9);
}

TEST_F(ComponentExTest, SeachTrsSkipsAMatchingNameWithoutTheComponent) {
  auto* root = GameObject::Create("Root", true);
  // Placed first among the children, so a search that gave up at the first matching name would
  // return null here.
  auto* bare = GameObject::Create("Target", true);
  bare->transform()->SetParent(root->transform(), false);
  auto* with = Child(root, "Target", 4);
  EXPECT_EQ(ComponentEx::SeachTrs<Marker>(root->transform(), "Target")->gameObject(), with);
}

TEST_F(ComponentExTest, SettersChainAndGetOrAddAddsOnce) {
  auto* go = GameObject::Create("G", true);
  auto* parent = GameObject::Create("P", true);
  go->transform()->SetParent(parent->transform(), false);
  Transform* t = go->transform();
  EXPECT_EQ(ComponentEx::localScale(ComponentEx::localPosition(t, Vector3{1, 2, 3}), 2.f), t);
  EXPECT_EQ(t->localScale(), (Vector3{2, 2, 2}));
  EXPECT_EQ(ComponentEx::localPosition(t), (Vector3{1, 2, 3}));
  ComponentEx::localEulerAngles(go, 0.f, 0.f, 30.f);
  EXPECT_EQ(ComponentEx::localEulerAngles(go).z, 30.f);
  ComponentEx::anchoredPosition3D(t, 5.f, 6.f, 7.f);
  EXPECT_EQ(ComponentEx::anchoredPosition(t), (Vector2{5, 6}));
  EXPECT_EQ(ComponentEx::anchoredPosition3D(t).z, 7.f);
  // The parent moves to x 100 and the child keeps its local offset of 5, which gives world x 105.
  parent->transform()->setPosition({100, 0, 0});
  EXPECT_EQ(ComponentEx::position(t).x, 105.f);

  Marker* m = ComponentEx::GetOrAddComponent<Marker>(t);
  EXPECT_EQ(ComponentEx::GetOrAddComponent<Marker>(go), m);
  EXPECT_EQ(go->GetComponents<Marker>().size(), 1u);
}

TEST(PanelNameTest, NamesRoundTripAndUnknownNamesDoNotParse) {
  // Covers the values 0 to 13; a kind numbered higher goes untested until this bound is raised.
  for (int i = 0; i <= 13; ++i) {
    auto p = static_cast<PanelName>(i);
    EXPECT_EQ(ParsePanelName(PanelNameText(p)), p);
  }
  EXPECT_STREQ(PanelNameText(PanelName::Panel_red_bag), "Panel_red_bag");
  EXPECT_EQ(ParsePanelName("Panel_Unknown"), std::nullopt);
  EXPECT_EQ(ParsePanelName("panel_restart"), std::nullopt);
}
