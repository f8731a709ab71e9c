/*
 * Checks how a view wires the controls in its skin to its click, press and release handlers, and
 * how ButtonEx tells the kinds of click apart. The fixture builds a skin with one control per case
 * and calls Init, after which the tests tap at real positions and compare the recorded calls.
 * Clicks are counted over time, so taps meant to be separate need a pause between them, and taps
 * meant as a double click must follow quickly.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/ui/Graphic.h"
#include "engine/ui/Widgets.h"
#include "game/frame/ButtonEx.h"
#include "game/frame/ViewBase.h"
#include "game/frame/ViewFixture.h"
#include "support/CaseName.h"

using namespace qf;

namespace {
class WiredView : public ViewBase {
  QF_COMPONENT_TYPE(WiredView)
 public:
  std::vector<std::string> calls;
  // Adds the controls while the skin is being set up, which is early enough for the wiring to find
  // them. Left empty, the skin stays as the base made it.
  std::function<void(GameObject*)> build;
  int frontCalls = 0;
  void OnInitFront() override {
    ViewBase::OnInitFront();
    ++frontCalls;
  }
  void OnInitSkin() override {
    ViewBase::OnInitSkin();
    if (build) build(skin());
  }
  void OnClick(Transform* t) override { calls.push_back("click:" + t->gameObject()->name()); }
  void OnDown(Transform* t) override { calls.push_back("down:" + t->gameObject()->name()); }
  void OnUp(Transform* t) override { calls.push_back("up:" + t->gameObject()->name()); }
};

GameObject* Control(GameObject* parent, const char* name, Vector2 pos) {
  auto* g = GameObject::Create(name, true);
  g->transform()->SetParent(parent->transform(), false);
  g->rectTransform()->setAnchoredPosition(pos);
  // The fixture places centres at least 300 apart on one axis; at 200 by 120 the rectangles never
  // overlap, so a tap on one centre cannot hit a neighbour.
  g->rectTransform()->setSizeDelta({200, 120});
  g->AddComponent<Image>();
  return g;
}
}  // namespace

class ViewBaseTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    auto* go = GameObject::Create("View", true);
    go->transform()->SetParent(canvas->transform(), false);
    view = go->AddComponent<WiredView>();
    // Must be assigned before Init below, which runs it through OnInitSkin.
    view->build = [this](GameObject* skin) {
      a = Control(skin, "Btn_A", {-300, 0});
      a->AddComponent<Button>();
      b = Control(skin, "Btn_B", {0, 0});
      word = Control(skin, "ButtonC", {300, 0});
      lower = Control(skin, "btn_D", {0, 300});
      hidden = Control(skin, "Btn_Hidden", {0, -300});
      // Switched off before the wiring runs, to show that inactive controls are wired too.
      hidden->SetActive(false);
      own = Control(skin, "Btn_Own", {300, -300});
      own->AddComponent<ButtonEx>();  // the skin's own ButtonEx: a button like any other
    };
    view->Init();
  }
  void Later() { Engine::Get().RunSeconds(0.5); }  // past the double-click window

  WiredView* view = nullptr;
  GameObject *a = nullptr, *b = nullptr, *word = nullptr, *lower = nullptr, *hidden = nullptr, *own = nullptr;
};

TEST_F(ViewBaseTest, StandardButtonReportsOnlyTheClickAndAPlainControlAlsoPressAndRelease) {
  // The Button that Btn_A brought along decides its wiring: it gets no ButtonEx and so reports no
  // press or release, unlike Btn_B, which has only an Image and is given one.
  EXPECT_EQ(a->GetComponents<Button>().size(), 1u);  // its own button kept, nothing added
  EXPECT_EQ(a->GetComponent<ButtonEx>(), nullptr);
  ASSERT_NE(b->GetComponent<ButtonEx>(), nullptr);

  TapOn(a);
  EXPECT_EQ(view->calls, std::vector<std::string>{"click:Btn_A"});
  view->calls.clear();
  Later();
  TapOn(b);
  EXPECT_EQ(view->calls, (std::vector<std::string>{"down:Btn_B", "up:Btn_B", "click:Btn_B"}));
}

TEST_F(ViewBaseTest, OnlyNamesStartingWithBtnAreWiredAndInactiveOnesWorkOnceActive) {
  // Button and ButtonEx would both show up as a Selectable, so null means the wiring added
  // neither.
  EXPECT_EQ(word->GetComponent<Selectable>(), nullptr);
  EXPECT_EQ(lower->GetComponent<Selectable>(), nullptr);
  TapOn(word);
  TapOn(lower);
  EXPECT_TRUE(view->calls.empty());

  // Init already ran in SetUp, so this tap works only if the control was wired while inactive.
  hidden->SetActive(true);
  TapOn(hidden);
  EXPECT_EQ(view->calls.back(), "click:Btn_Hidden");
}

TEST_F(ViewBaseTest, SecondQuickTapOnAPlainControlIsADoubleClickThatReachesNoHandler) {
  TapOn(b);
  // Two frames are short enough for the next tap to count as the second of a pair.
  Engine::Get().RunFrames(2);
  view->calls.clear();
  TapOn(b);
  // Press and release are still reported for the second tap; only the click is missing.
  EXPECT_EQ(view->calls, (std::vector<std::string>{"down:Btn_B", "up:Btn_B"}));
  Later();
  view->calls.clear();
  TapOn(b);
  EXPECT_EQ(view->calls.back(), "click:Btn_B");
}

TEST_F(ViewBaseTest, InitRunsTheSetUpHooksOnceAndWiringAgainDoesNotDoubleClicks) {
  // The second call, as SetUp made the first. The set-up hooks must not run again, and a handler
  // added twice would show as two clicks for one tap.
  view->Init();
  EXPECT_EQ(view->frontCalls, 1);
  TapOn(a);
  EXPECT_EQ(view->calls, std::vector<std::string>{"click:Btn_A"});
  // A plain control keeps its one click helper too.
  EXPECT_EQ(b->GetComponents<ButtonEx>().size(), 1u);
  view->calls.clear();
  Later();
  TapOn(b);
  EXPECT_EQ(view->calls, (std::vector<std::string>{"down:Btn_B", "up:Btn_B", "click:Btn_B"}));
}

TEST_F(ViewBaseTest, ControlWithItsOwnButtonExIsWiredAsAButtonEvenWhenWiredAgain) {
  // The second pass runs after another Init, when the view must not mistake the skin's own
  // ButtonEx for a helper it added itself.
  for (bool again : {false, true}) {
    if (again) view->Init();
    view->calls.clear();
    TapOn(own);
    TapOn(own);  // quick second tap: a button's click, not a swallowed double click
    EXPECT_EQ(view->calls, (std::vector<std::string>{"click:Btn_Own", "click:Btn_Own"})) << "again " << again;
    // ButtonEx counts as a Button here, so one means that no second button was put beside it.
    EXPECT_EQ(own->GetComponents<Button>().size(), 1u);
    // Keeps the last tap of this pass from pairing with the first tap of the next.
    Later();
  }
}

TEST_F(ViewBaseTest, SkinHangsUnderTheViewAndTheCanvasIsFound) {
  ASSERT_NE(view->skin(), nullptr);
  EXPECT_EQ(view->skin()->name(), "Skin");
  EXPECT_EQ(view->skinTrs()->parent(), view->transform());
  EXPECT_EQ(view->M_Canvas(), canvas->rectTransform());
}

// Uses the plain fixture, because ViewBaseTest would already have initialised a view with a
// working skin.
TEST_F(ViewTest, MissingSkinTemplateWarnsAndLeavesTheViewWithoutSkin) {
  auto* view = GameObject::Create("View", true)->AddComponent<WiredView>();
  view->SetMainSkinPath("Scene/NoSuchSkin");
  view->Init();
  EXPECT_EQ(view->skin(), nullptr);
  // A view without a skin still counts as initialised.
  EXPECT_TRUE(view->isInit);
  EXPECT_EQ(Warnings(), (std::vector<std::string>{"Resources中找不到资源：Scene/NoSuchSkin",
                                                  "从Resource创建对象失败：Scene/NoSuchSkin"}));
}

namespace {
struct ClickCase {
  PointerButton button;
  int taps;  // quick taps in a row
  const char* expected;
};
}  // namespace

// ViewTest has to be the base for its SetUp, so the parameter comes in through WithParamInterface
// instead of TestWithParam.
class ButtonExClickTest : public ViewTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ButtonExClickTest, EachKindOfClickReachesItsCallback) {
  GameObject* go = Control(canvas, "Btn", {0, 0});
  auto* ex = go->AddComponent<ButtonEx>();
  std::vector<std::string> got;
  int clicks = 0;
  ex->onClick.AddUnbound([&] { ++clicks; });
  // Makes a callback that records its label and the control's name. The label is held as a
  // pointer, which is fine for the string literals passed below.
  auto rec = [&got](const char* what) {
    return [&got, what](Transform* t) { got.push_back(std::string(what) + ":" + t->gameObject()->name()); };
  };
  ex->onLeftClick = rec("left");
  ex->onDoubleClick = rec("double");
  ex->onMiddleClick = rec("middle");
  ex->onRightClick = rec("right");
  // No frame runs between the taps, so they count as one series. With three left taps the first
  // gives "left", the second "double" and the third nothing, so the last entry is still
  // "double:Btn" while clicks reaches 3.
  for (int i = 0; i < GetParam().taps; ++i) Tap(CenterOf(go), GetParam().button);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), GetParam().expected);
  // The ordinary click event fires for each left click, whatever its count.
  EXPECT_EQ(clicks, GetParam().button == PointerButton::Left ? GetParam().taps : 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ButtonExClickTest,
                         ::testing::Values(ClickCase{PointerButton::Left, 1, "left:Btn"},
                                           ClickCase{PointerButton::Left, 2, "double:Btn"},
                                           ClickCase{PointerButton::Left, 3, "double:Btn"},  // third reaches none
                                           ClickCase{PointerButton::Middle, 1, "middle:Btn"},
                                           ClickCase{PointerButton::Right, 1, "right:Btn"}),
                         [](const ::testing::TestParamInfo<ClickCase>& i) {
                           return qf::test::CaseName(i.index, std::string(PointerButtonName(i.param.button)) + "_" +
                                                                  std::to_string(i.param.taps) + "taps");
                         });

TEST_F(ViewTest, ButtonExTellsPressReleaseEnterExitAndDeselect) {
  GameObject* go = Control(canvas, "Btn", {0, 0});
  auto* ex = go->AddComponent<ButtonEx>();
  std::vector<std::string> got;
  ex->onDown = [&](Transform*) { got.push_back("down"); };
  ex->onUp = [&](Transform*) { got.push_back("up"); };
  ex->onEnter = [&](Transform*) { got.push_back("enter"); };
  ex->onExit = [&](Transform*) { got.push_back("exit"); };
  ex->onDeselect = [&](Transform*) { got.push_back("deselect"); };
  EventSystem::PointerMove(CenterOf(go));
  Tap(CenterOf(go));
  // Well outside the 200 by 120 button in the middle of the canvas, so the pointer leaves it.
  EventSystem::PointerMove({1000, 1800});
  // Selected explicitly, so that clearing the selection next must deselect this object.
  EventSystem::SetSelectedGameObject(go);
  EventSystem::SetSelectedGameObject(nullptr);
  EXPECT_EQ(got, (std::vector<std::string>{"enter", "down", "up", "exit", "deselect"}));
}
