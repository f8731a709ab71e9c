/*
 * Drives the dialog manager through probe dialogs and checks the request queue, layer and mask
 * placement, show and hide animations, and the pausing of scene, board and music while a dialog is
 * open. Each probe reads its style, mask, skin path and duration from file globals and appends its
 * lifecycle calls to g_calls, which the tests compare. The globals must therefore be set before
 * ShowPanel; SetUp puts them back for each test. Dialogs without a tween finish inside the call,
 * while tweened ones need engine frames, so those tests step time explicitly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "engine/ui/Canvas.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Widgets.h"
#include "game/frame/ButtonEx.h"
#include "game/frame/ComponentEx.h"
#include "game/frame/LayerMgr.h"
#include "game/frame/PanelBase.h"
#include "game/frame/ResourceMgr.h"
#include "game/frame/ViewFixture.h"
#include "engine/audio/AudioSource.h"
#include "engine/physics/Rigidbody2D.h"
#include "game/gameplay/Config.h"
#include "game/ui/AudioMgr.h"
#include "support/CaseName.h"
#include "support/ScopedComponent.h"

using namespace qf;
using Style = PanelMgr::PanelShowStyle;
using MaskStyle = PanelMgr::PanelMaskSytle;

namespace {
// The manager creates the dialogs itself, so tests cannot hand settings to an instance; these
// globals carry settings in and recorded calls out.
std::vector<std::string> g_calls;
std::map<PanelName, Style> g_style;
std::map<PanelName, MaskStyle> g_mask;
std::string g_skinPath;
float g_duration = 0.2f;

// No arguments give no parentheses in the recorded call. The first argument must hold a
// std::string, which Arg takes care of.
std::string ArgText(const std::vector<std::any>& args) {
  return args.empty() ? "" : "(" + std::any_cast<std::string>(args[0]) + ")";
}

// A dialog of the kind its class is registered for, with a body and a close control in its skin.
template <PanelName kType>
class ProbePanel : public PanelBase {
 public:
  static std::string N() { return PanelNameText(kType); }
  void OnInitFront() override {
    PanelBase::OnInitFront();
    _type = kType;
    _cache = false;
    // Looks the kind up with count first, so a test that sets nothing gets the plain style and no
    // entry is added to the map.
    _showStyle = g_style.count(kType) ? g_style[kType] : Style::Nomal;
    _maskStyle = g_mask.count(kType) ? g_mask[kType] : MaskStyle::TranslucenceNone;
    _openDuration = g_duration;
  }
  void OnInitSkinFront() override {
    PanelBase::OnInitSkinFront();
    mainSkinPath = g_skinPath;
  }
  void OnInitSkin() override {
    PanelBase::OnInitSkin();
    // The skin is null when its template could not be loaded, and then there is nothing to hang
    // the body on.
    if (!skin()) return;
    auto* body = GameObject::Create("Body", true);
    body->transform()->SetParent(skinTrs(), false);
    // Much smaller than the 1080 by 1920 mask, which leaves room around the body for taps that hit
    // only the mask.
    body->rectTransform()->setSizeDelta({600, 400});
    body->AddComponent<Image>();
    auto* close = GameObject::Create("Btn_Close", true);
    close->transform()->SetParent(body->transform(), false);
    close->rectTransform()->setSizeDelta({120, 120});
    close->AddComponent<Image>();
  }
  void OnInit(const std::vector<std::any>& args) override {
    PanelBase::OnInit(args);
    g_calls.push_back(N() + ".OnInit" + ArgText(args));
  }
  // Static because it has to be set before the dialog exists. The exchange in OnShowing clears it
  // before closing, so it acts on one showing only.
  static inline bool closeWhileShowing = false;
  void OnShowing() override {
    PanelBase::OnShowing();
    g_calls.push_back(N() + ".OnShowing");
    if (std::exchange(closeWhileShowing, false)) Close();
  }
  void OnShowed() override { g_calls.push_back(N() + ".OnShowed"); }
  void OnHideDone() override {
    PanelBase::OnHideDone();
    g_calls.push_back(N() + ".OnHideDone");
  }
  // Taps are told apart by object name, so the control must keep the name given to it in
  // OnInitSkin.
  void OnClick(Transform* t) override {
    if (t->gameObject()->name() == "Btn_Close") Close();
  }
};
using PanelA = ProbePanel<PanelName::Panel_CashOut>;
using PanelB = ProbePanel<PanelName::Panel_Over>;
using PanelC = ProbePanel<PanelName::Panel_Checkpoint>;
using PanelD = ProbePanel<PanelName::Panel_Gold>;
constexpr PanelName A = PanelName::Panel_CashOut, B = PanelName::Panel_Over, C = PanelName::Panel_Checkpoint,
                    D = PanelName::Panel_Gold;

std::vector<std::any> Arg(const char* s) { return {std::string(s)}; }
}  // namespace

class PanelMgrTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    g_calls.clear();
    g_style.clear();
    g_mask.clear();
    g_skinPath.clear();
    g_duration = 0.2f;
    PanelA::closeWhileShowing = false;
    auto* services = GameObject::Create("GameServices");
    config = services->AddComponent<Config>();
    config->isWipes.AddUnbound([this](bool on) { wipes.push_back(on); });
  }
  PanelMgr* mgr() { return PanelMgr::GetInstance(); }
  // Gives null for a kind that is not registered, so a test can ask about a closed dialog without
  // indexing the map for it.
  PanelBase* Open(PanelName p) { return mgr()->IsRegistered(p) ? mgr()->panels[p].get() : nullptr; }
  // Keeps only the OnInit entries, which show which dialogs were made, in what order, and with
  // which argument.
  std::vector<std::string> Inits() {
    std::vector<std::string> out;
    for (auto& c : g_calls)
      if (c.find(".OnInit") != std::string::npos) out.push_back(c);
    return out;
  }

  // The manager finds a dialog's class by the text of its kind, so each probe is registered under
  // exactly that name. Panel_OverTrasaction is left without a class on purpose: one test relies on
  // that.
  ScopedComponent<PanelA> a{"Panel_CashOut"};
  ScopedComponent<PanelB> b{"Panel_Over"};
  ScopedComponent<PanelC> c{"Panel_Checkpoint"};
  ScopedComponent<PanelD> d{"Panel_Gold"};
  Config* config = nullptr;
  std::vector<bool> wipes;
};

TEST_F(PanelMgrTest, RequestsWaitWhileADialogIsOpenAndAreServedInOrderAfterEachDestroy) {
  mgr()->ShowPanel(A, Arg("a"));
  mgr()->ShowPanel(B, Arg("x"));
  mgr()->ShowPanel(B, Arg("y"));  // a kind already waiting: dropped
  mgr()->ShowPanel(A, Arg("again"));  // the open kind: ignored
  mgr()->ShowPanel(C, Arg("c"));
  mgr()->ShowPanel(D, Arg("d"));
  // Of the five requests made while A is open, B with "x", C and D are kept. The second B and the
  // repeated A are not.
  EXPECT_EQ(mgr()->cachePanel.size(), 3u);
  EXPECT_EQ(mgr()->panels.size(), 1u);
  EXPECT_EQ(Inits(), std::vector<std::string>{"Panel_CashOut.OnInit(a)"});

  for (PanelName open : {A, B, C}) {
    ASSERT_NE(Open(open), nullptr);
    // Close destroys a plain dialog and serves the next request within the same call, so the next
    // kind is already open when the loop comes round, with no frame run in between.
    Open(open)->Close();
  }
  EXPECT_EQ(Inits(), (std::vector<std::string>{"Panel_CashOut.OnInit(a)", "Panel_Over.OnInit(x)",
                                               "Panel_Checkpoint.OnInit(c)", "Panel_Gold.OnInit(d)"}));
  EXPECT_TRUE(mgr()->cachePanel.empty());
  EXPECT_NE(Open(D), nullptr);
  EXPECT_EQ(mgr()->panels.size(), 1u);
}

TEST_F(PanelMgrTest, NomalDialogShowsAndGoesWithinTheCallsAndServesTheQueueAtOnce) {
  int shows = 0, hides = 0;
  mgr()->ActionShow = [&] { ++shows; };
  mgr()->ActionHide = [&] { ++hides; };
  mgr()->ShowPanel(A);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Panel_CashOut.OnInit", "Panel_CashOut.OnShowing", "Panel_CashOut.OnShowed"}));
  EXPECT_EQ(shows, 1);
  // A Ref turns false once its object is destroyed, so it can be tested after the frame below,
  // where a raw pointer would dangle.
  Ref<PanelBase> first = Open(A);
  ASSERT_TRUE(first);
  EXPECT_EQ(mgr()->current, first.get());
  mgr()->ShowPanel(B);
  g_calls.clear();

  // The whole change happens inside this call: A finishes hiding first, and only then is B made
  // and shown.
  mgr()->HidePanel(A);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Panel_CashOut.OnHideDone", "Panel_Over.OnInit",
                                               "Panel_Over.OnShowing", "Panel_Over.OnShowed"}));
  // The object is switched off and marked at once but goes away only when a frame runs. The
  // registration is dropped without waiting for that.
  EXPECT_TRUE(first->gameObject()->IsPendingDestroy());
  EXPECT_FALSE(first->gameObject()->activeSelf());
  EXPECT_FALSE(mgr()->IsRegistered(A));
  EXPECT_EQ(hides, 1);
  Engine::Get().RunFrames(1);
  EXPECT_FALSE(first);
  // The one entry left belongs to B, which was served during the close.
  EXPECT_EQ(mgr()->panelsDethList.size(), 1u);
}

TEST_F(PanelMgrTest, ClosingAKindThatIsNotOpenIsReportedAndLeavesTheQueueAlone) {
  int hides = 0;
  mgr()->ActionHide = [&] { ++hides; };
  mgr()->ShowPanel(A);
  mgr()->ShowPanel(B, Arg("x"));
  mgr()->HidePanel(PanelName::Panel_Restart);
  EXPECT_EQ(Errors(), std::vector<std::string>{"关闭的 Panel_Restart 面板不存在!"});
  // The hide action runs even though nothing was closed. This one call comes from the failed
  // request, as A is still open.
  EXPECT_EQ(hides, 1);
  EXPECT_NE(Open(A), nullptr);
  ASSERT_EQ(mgr()->cachePanel.size(), 1u);
  Open(A)->Close();
  EXPECT_EQ(Inits().back(), "Panel_Over.OnInit(x)");
}

TEST_F(PanelMgrTest, DialogSitsInThePanelLayerAboveItsMaskAndFreezesTheSceneEffects) {
  mgr()->ShowPanel(A);
  PanelBase* p = Open(A);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->transform()->parent()->gameObject()->name(), "Panel");
  Transform* mask = p->transform()->Find("PanelMask");
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(p->transform()->GetChild(p->transform()->childCount() - 1), p->skinTrs());  // skin drawn last
  EXPECT_EQ(mask->gameObject()->rectTransform()->rect().size(), (Vector2{1080, 1920}));
  // False is sent when the dialog opens and true when it has gone, so the recorded values come in
  // pairs.
  EXPECT_EQ(wipes, std::vector<bool>{false});
  p->Close();
  EXPECT_EQ(wipes, (std::vector<bool>{false, true}));
}

namespace {
// A mask style with the opacity it should give the black image and whether a tap beside the dialog
// closes it.
struct MaskCase {
  MaskStyle style;
  float alpha;
  bool closes;
};
}  // namespace

class PanelMaskTest : public PanelMgrTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(PanelMaskTest, MaskColourAndTapFollowTheStyleAndNoTouchReachesTheSceneBelow) {
  // A control of the scene right under the mask.
  auto* sceneButton = GameObject::Create("SceneButton", true);
  // As large as the mask, so a tap that passed through the mask anywhere would be counted as a
  // scene click.
  sceneButton->rectTransform()->setSizeDelta({1080, 1920});
  sceneButton->AddComponent<Image>();
  int sceneClicks = 0;
  sceneButton->AddComponent<Button>()->onClick.AddUnbound([&] { ++sceneClicks; });
  LayerMgr::GetInstance()->SetLayer(sceneButton, LayerType::Scene);
  // SetLayer keeps the world position, so the local position has to be zeroed after placement to
  // line the button up with its layer.
  sceneButton->transform()->setLocalPosition({0, 0, 0});

  g_mask[A] = GetParam().style;
  mgr()->ShowPanel(A);
  PanelBase* p = Open(A);
  ASSERT_NE(p, nullptr);
  auto* image = p->transform()->Find("PanelMask")->gameObject()->GetComponent<Image>();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->color(), (Color{0, 0, 0, GetParam().alpha}));

  Tap({100, 100});  // outside the dialog's body
  EXPECT_EQ(mgr()->IsRegistered(A), !GetParam().closes);
  EXPECT_EQ(sceneClicks, 0);
  // For a closing style the first tap removed the dialog, so this one reaches the scene button and
  // counts 1. For the others the mask is still there and the count stays 0.
  Tap({100, 1800});  // once the dialog has gone the scene takes touches again
  EXPECT_EQ(sceneClicks, GetParam().closes ? 1 : 0);
}

static const char* MaskStyleName(MaskStyle s) {
  // Indexed by the enum's numeric value, so the names must stay in the enum's order.
  static const char* const names[] = {"None",         "OpacityNone", "Opacity", "TranslucenceNone",
                                      "Translucence", "LucencyNone", "Lucency"};
  return names[static_cast<int>(s)];
}

// The names ending in None ignore the tap, while Opacity, Translucence and Lucency close on it. A
// fully clear mask, with alpha 0, must block touches to the scene just as an opaque one does.
INSTANTIATE_TEST_SUITE_P(Styles, PanelMaskTest,
                         ::testing::Values(MaskCase{MaskStyle::None, 0, false}, MaskCase{MaskStyle::OpacityNone, 1, false},
                                           MaskCase{MaskStyle::Opacity, 1, true},
                                           MaskCase{MaskStyle::TranslucenceNone, 0.9f, false},
                                           MaskCase{MaskStyle::Translucence, 0.9f, true},
                                           MaskCase{MaskStyle::LucencyNone, 0, false},
                                           MaskCase{MaskStyle::Lucency, 0, true}),
                         [](const ::testing::TestParamInfo<MaskCase>& i) {
                           return qf::test::CaseName(i.index, MaskStyleName(i.param.style));
                         });

TEST_F(PanelMgrTest, ControlsOfTheDialogTakeTapsAboveTheMask) {
  mgr()->ShowPanel(A);
  Transform* close = ComponentEx::SeachTrs<Transform>(Open(A)->skinTrs(), "Btn_Close");
  ASSERT_NE(close, nullptr);
  TapOn(close->gameObject());
  EXPECT_FALSE(mgr()->IsRegistered(A));
}

TEST_F(PanelMgrTest, KindWithoutADialogClassIsReportedAndTheNextRequestIsServed) {
  mgr()->ShowPanel(PanelName::Panel_OverTrasaction);
  EXPECT_FALSE(Errors().empty());
  EXPECT_TRUE(mgr()->panels.empty());
  // No half-made object may stay behind in the scene when the class is missing.
  EXPECT_EQ(GameObject::Find("Panel_OverTrasaction"), nullptr);
  mgr()->ShowPanel(A);
  EXPECT_NE(Open(A), nullptr);
}

TEST_F(PanelMgrTest, DialogWithAMissingSkinIsNotShownAndTheGameGoesOn) {
  g_skinPath = "Panel/NoSuchDialog";
  mgr()->ShowPanel(A);
  EXPECT_FALSE(mgr()->IsRegistered(A));
  EXPECT_EQ(Warnings(), (std::vector<std::string>{"Resources中找不到资源：Panel/NoSuchDialog",
                                                  "从Resource创建对象失败：Panel/NoSuchDialog"}));
  // The probes share the path, so it is cleared before B is opened with a working skin.
  g_skinPath.clear();
  mgr()->ShowPanel(B);
  EXPECT_NE(Open(B), nullptr);
}

TEST_F(PanelMgrTest, MissingMaskTemplateStillShowsTheDialogInItsLayer) {
  // A null entry in the resource table makes the mask load fail without touching any files.
  ResourceMgr::GetInstance()->hashtable["PanelMask"] = nullptr;  // remembered as missing
  mgr()->ShowPanel(A);
  PanelBase* p = Open(A);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->transform()->Find("PanelMask"), nullptr);
  EXPECT_EQ(p->transform()->parent()->gameObject()->name(), "Panel");
  p->Close();
  EXPECT_FALSE(mgr()->IsRegistered(A));
}

TEST_F(PanelMgrTest, DialogDestroyedBehindTheManagersBackDoesNotBlockLaterDialogs) {
  mgr()->ShowPanel(A);
  GameObject::Destroy(Open(A)->gameObject());
  // The manager is not told of the destruction. If it still counted A as open, B would wait in the
  // queue for a close that does not come.
  Engine::Get().RunFrames(1);
  mgr()->ShowPanel(B);
  EXPECT_NE(Open(B), nullptr);
}

TEST_F(PanelMgrTest, ChangingTheOrderOfAnUnknownDialogIsReported) {
  mgr()->ShowPanel(A);
  // A dialog the manager did not open, so it is not in the order list; the request must leave that
  // list as it was.
  auto* stray = GameObject::Create("Stray", true)->AddComponent<PanelBase>();
  mgr()->ChangePanelDeth(stray);
  EXPECT_EQ(Errors(), std::vector<std::string>{"面板不存在"});
  EXPECT_EQ(mgr()->panelsDethList.size(), 1u);
}

namespace {
// What a show style animates, read off the dialog's object.
struct Pose {
  Vector3 position, scale;
  float alpha;
};
// Without a CanvasGroup the alpha counts as 1, so styles that do not fade can be compared with the
// same Pose.
Pose PoseOf(GameObject* go) {
  auto* group = go->GetComponent<CanvasGroup>();
  return {go->transform()->localPosition(), go->transform()->localScale(), group ? group->alpha() : 1.f};
}
struct StyleCase {
  Style style;
  Pose start;  // the in animation's start, the out animation's end
  bool fades;
};
// Positions may be off by half a unit, scale and alpha by a thousandth. Only x and y of the
// position and x of the scale are compared.
void ExpectNear(const Pose& got, const Pose& want, const char* when) {
  EXPECT_NEAR(got.position.x, want.position.x, 0.5f) << when;
  EXPECT_NEAR(got.position.y, want.position.y, 0.5f) << when;
  EXPECT_NEAR(got.scale.x, want.scale.x, 1e-3f) << when;
  EXPECT_NEAR(got.alpha, want.alpha, 1e-3f) << when;
}
}  // namespace

class PanelShowStyleTest : public PanelMgrTest, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(PanelShowStyleTest, ComesInAndGoesOutOverTheOpenDuration) {
  const StyleCase& c = GetParam();
  const Pose shown{{0, 0, 0}, {1, 1, 1}, 1};
  g_style[A] = c.style;
  // Longer than the default 0.2 so that there is a clear middle: 0.25 seconds is about halfway,
  // and a further 0.3 passes the end.
  g_duration = 0.5f;
  mgr()->ShowPanel(A);
  Ref<PanelBase> p = Open(A);
  ASSERT_TRUE(p);
  Engine::Get().RunFrames(1);
  ExpectNear(PoseOf(p->gameObject()), c.start, "in, start");
  EXPECT_EQ(g_calls.back(), "Panel_CashOut.OnShowing");
  Engine::Get().RunSeconds(0.25);
  Pose mid = PoseOf(p->gameObject());
  // Adds position and scale change into one figure. Slides move by hundreds of units and scaling
  // by a fraction of 1, so the low threshold of 0.2 serves both.
  EXPECT_GT(std::fabs(mid.position.x - c.start.position.x) + std::fabs(mid.position.y - c.start.position.y) +
                std::fabs(mid.scale.x - c.start.scale.x),
            0.2f) << "moving";
  EXPECT_NE(g_calls.back(), "Panel_CashOut.OnShowed");
  Engine::Get().RunSeconds(0.3);
  EXPECT_EQ(g_calls.back(), "Panel_CashOut.OnShowed");
  ExpectNear(PoseOf(p->gameObject()), shown, "in, end");

  mgr()->HidePanel(A);
  Engine::Get().RunFrames(1);
  // The out animation must start from the full pose, without a jump, and run back to the start
  // pose.
  ExpectNear(PoseOf(p->gameObject()), shown, "out, start");
  Engine::Get().RunSeconds(0.25);
  ASSERT_TRUE(mgr()->IsRegistered(A));  // registered until the out animation ends
  mid = PoseOf(p->gameObject());
  if (c.fades) {
    EXPECT_LT(mid.alpha, 0.95f);
  }
  Engine::Get().RunSeconds(0.3);
  EXPECT_FALSE(mgr()->IsRegistered(A));
  EXPECT_EQ(g_calls.back(), "Panel_CashOut.OnHideDone");
  // Once the out animation has ended the object itself must be gone, not only its registration.
  EXPECT_FALSE(p);
}

static const char* ShowStyleName(Style s) {
  // Indexed by the enum's numeric value, so a reordered enum would give the cases wrong names.
  static const char* const names[] = {"Nomal",        "CenterScaleBigNomal", "UpToSlide",       "DownToSlide",
                                      "LeftToSlide", "RightToSlide",        "SomeplaceToSlide"};
  return names[static_cast<int>(s)];
}

// Nomal is left out because it has no animation to sample, and SomeplaceToSlide because its start
// is random; it has a test of its own. The slides begin 1000 units away, and only the two sideways
// ones also fade from 0.
INSTANTIATE_TEST_SUITE_P(
    Styles, PanelShowStyleTest,
    ::testing::Values(StyleCase{Style::CenterScaleBigNomal, {{0, 0, 0}, {0, 0, 0}, 1}, false},
                      StyleCase{Style::UpToSlide, {{0, 1000, 0}, {1, 1, 1}, 1}, false},
                      StyleCase{Style::DownToSlide, {{0, -1000, 0}, {1, 1, 1}, 1}, false},
                      StyleCase{Style::LeftToSlide, {{-1000, 0, 0}, {1, 1, 1}, 0}, true},
                      StyleCase{Style::RightToSlide, {{1000, 0, 0}, {1, 1, 1}, 0}, true}),
    [](const ::testing::TestParamInfo<StyleCase>& i) { return qf::test::CaseName(i.index, ShowStyleName(i.param.style)); });

TEST_F(PanelMgrTest, SomeplaceStyleFliesInFromARandomPointWhileGrowing) {
  g_style[A] = Style::SomeplaceToSlide;
  mgr()->ShowPanel(A);
  Ref<PanelBase> p = Open(A);
  Engine::Get().RunFrames(1);
  Pose start = PoseOf(p->gameObject());
  // The start is random, so only its range is checked: whole numbers, x from 0 to 1919 and y from
  // 0 to 1079.
  EXPECT_GE(start.position.x, 0);
  EXPECT_LE(start.position.x, 1919);
  EXPECT_GE(start.position.y, 0);
  EXPECT_LE(start.position.y, 1079);
  EXPECT_EQ(start.position.x, std::floor(start.position.x));
  EXPECT_NEAR(start.scale.x, 0, 1e-3f);
  Engine::Get().RunSeconds(0.25);
  ExpectNear(PoseOf(p->gameObject()), {{0, 0, 0}, {1, 1, 1}, 1}, "in, end");
  EXPECT_EQ(g_calls.back(), "Panel_CashOut.OnShowed");
}

TEST_F(PanelMgrTest, ClosingDuringTheInAnimationDestroysTheDialogAtOnce) {
  g_style[A] = Style::CenterScaleBigNomal;
  mgr()->ShowPanel(A);
  mgr()->ShowPanel(B, Arg("next"));
  Engine::Get().RunFrames(3);  // the scale-up is under way
  Ref<PanelBase> p = Open(A);
  ASSERT_TRUE(p);
  // No out animation is played when the in animation is still running: A is unregistered and B
  // made within this call. The interrupted animation must not report OnShowed either.
  mgr()->HidePanel(A);
  EXPECT_FALSE(mgr()->IsRegistered(A));
  EXPECT_TRUE(p->gameObject()->IsPendingDestroy());
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Panel_CashOut.OnShowed"), 0);
  EXPECT_EQ(Inits().back(), "Panel_Over.OnInit(next)");
  Engine::Get().RunFrames(2);
  EXPECT_FALSE(p);
  EXPECT_NE(Open(B), nullptr);
}

TEST_F(PanelMgrTest, CloseAllStartsEveryOutAnimation) {
  g_style[A] = Style::DownToSlide;
  mgr()->ShowPanel(A);
  // Lets the 0.2 second in animation finish first, because closing during it would destroy the
  // dialog at once with no out animation.
  Engine::Get().RunSeconds(0.5);
  mgr()->CloseAllPanel();
  // The order list is emptied immediately, while the dialog stays in panels until its out
  // animation is over.
  EXPECT_TRUE(mgr()->panelsDethList.empty());
  Engine::Get().RunSeconds(0.5);
  EXPECT_TRUE(mgr()->panels.empty());
}

TEST_F(PanelMgrTest, MusicStopsWhileADialogIsShownAndStartsAgainWhenItHasGone) {
  auto* camera = GameObject::Create("Main Camera");
  SetupMainCameraAudio(camera);
  AudioSource* music = camera->GetComponent<AudioSource>();
  ASSERT_NE(music, nullptr);
  music->Play();
  Engine::Get().RunFrames(30);
  mgr()->ShowPanel(A);
  // Showing and closing a plain dialog act on the music within the call, so no frame is needed
  // between the action and the check.
  EXPECT_FALSE(music->isPlaying());
  Open(A)->Close();
  EXPECT_TRUE(music->isPlaying());
}

TEST_F(PanelMgrTest, BoardIsFrozenWhileADialogIsOpen) {
  auto* board = GameObject::Create("SphereParent", true);
  config->SphereParent = board->transform();
  // Makes a ball under the board with rotation frozen, the state that has to come back after the
  // dialog closes.
  auto ball = [board](const char* name, bool active) {
    auto* go = GameObject::Create(name, true);
    go->transform()->SetParent(board->transform(), false);
    auto* body = go->AddComponent<Rigidbody2D>();
    body->setConstraints(RigidbodyConstraints2D::FreezeRotation);
    go->SetActive(active);
    return body;
  };
  Rigidbody2D* resting = ball("Sphere_8", true);
  Rigidbody2D* hidden = ball("Sphere_4", false);
  mgr()->ShowPanel(A);
  // The open dialog freezes everything on the active ball; closing it returns the ball to frozen
  // rotation alone.
  EXPECT_EQ(resting->constraints(), RigidbodyConstraints2D::FreezeAll);
  EXPECT_EQ(hidden->constraints(), RigidbodyConstraints2D::FreezeRotation);  // inactive balls are left alone
  Open(A)->Close();
  EXPECT_EQ(resting->constraints(), RigidbodyConstraints2D::FreezeRotation);
}

class PanelClosedWhileShowingTest : public PanelMgrTest, public ::testing::WithParamInterface<Style> {};

TEST_P(PanelClosedWhileShowingTest, GoesAwayAndTheNextRequestIsServed) {
  g_style[A] = GetParam();
  // Makes A close itself from inside its own OnShowing, before the showing has finished.
  PanelA::closeWhileShowing = true;
  mgr()->ShowPanel(A);
  Ref<PanelBase> p = mgr()->current;
  // Depending on the style A may be gone by now or still on its way out, so B opens at once or
  // waits in the queue. The checks below must hold either way.
  mgr()->ShowPanel(B, Arg("next"));  // made after A has gone, whenever that is
  Engine::Get().RunSeconds(0.5);
  EXPECT_FALSE(p);
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Panel_CashOut.OnShowed"), 0);
  // Exactly one OnHideDone: closing in the middle of showing must neither skip the end of the
  // dialog nor run it twice.
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Panel_CashOut.OnHideDone"), 1);
  EXPECT_FALSE(mgr()->IsRegistered(A));
  EXPECT_EQ(Inits().back(), "Panel_Over.OnInit(next)");
  EXPECT_NE(Open(B), nullptr);
}

// One style that finishes within the call, one that scales, and one that slides and fades.
INSTANTIATE_TEST_SUITE_P(Styles, PanelClosedWhileShowingTest,
                         ::testing::Values(Style::Nomal, Style::CenterScaleBigNomal, Style::RightToSlide));

TEST_F(PanelMgrTest, QueuedTweenedDialogIsAtItsStartPoseBeforeItsFirstFrameIsDrawn) {
  struct Case {
    Style style;
    Pose start;
  };
  for (const Case& k : {Case{Style::CenterScaleBigNomal, {{0, 0, 0}, {0, 0, 0}, 1}},
                        Case{Style::RightToSlide, {{1000, 0, 0}, {1, 1, 1}, 0}}}) {
    g_style[B] = k.style;
    mgr()->ShowPanel(A);
    mgr()->ShowPanel(B);
    Open(A)->Close();  // B is made inside the close, within a frame's work, before that frame's drawing
    Ref<PanelBase> queued = Open(B);
    ASSERT_TRUE(queued);
    // No frame has run since B was made, so the start pose must be set at creation. Leaving it to
    // the first animation step would show the dialog at full size for one frame.
    ExpectNear(PoseOf(queued->gameObject()), k.start, "as served");
    Engine::Get().RunSeconds(0.3);
    ExpectNear(PoseOf(queued->gameObject()), {{0, 0, 0}, {1, 1, 1}, 1}, "shown");
    EXPECT_EQ(g_calls.back(), "Panel_Over.OnShowed");
    queued->Close();
    // Outlasts the 0.2 second out animation, so no dialog is open when the next case begins.
    Engine::Get().RunSeconds(0.3);
    EXPECT_FALSE(queued);
  }
}

TEST_F(PanelMgrTest, LateOutCompletionOfAnOldDialogLeavesANewerOneOfTheSameKind) {
  g_style[A] = Style::CenterScaleBigNomal;
  mgr()->ShowPanel(A);
  Engine::Get().RunSeconds(0.3);
  Ref<PanelBase> old = Open(A);
  // Starts the scale-down of the old dialog, whose completion is still outstanding when the new
  // one is registered under the same kind.
  mgr()->HidePanel(A);
  Engine::Get().RunFrames(3);  // its scale-down is under way
  mgr()->DestroyPanel(A);      // gone at once; its object lives until the frame ends
  mgr()->ShowPanel(A, Arg("new"));
  Ref<PanelBase> fresh = Open(A);
  ASSERT_TRUE(fresh);
  ASSERT_NE(fresh, old);
  // Starting the new scale-up completes the old scale-down with its handler.
  Engine::Get().RunSeconds(0.3);
  EXPECT_FALSE(old);
  EXPECT_TRUE(fresh);
  // The late completion must end only the dialog it belongs to. If it went by kind, it would take
  // away the new dialog, which now holds that registration.
  EXPECT_EQ(Open(A), fresh.get());
  EXPECT_EQ(g_calls.back(), "Panel_CashOut.OnShowed");
}

TEST_F(PanelMgrTest, CloseAllWithPlainDialogsKeepsTheOneServedMeanwhileUsable) {
  mgr()->ShowPanel(A);
  mgr()->ShowPanel(B, Arg("x"));
  // Closing A serves B while the close-all is still under way. B must not be closed with A, and
  // must stay in the order list.
  mgr()->CloseAllPanel();
  EXPECT_FALSE(mgr()->IsRegistered(A));
  ASSERT_NE(Open(B), nullptr);
  EXPECT_EQ(Inits().back(), "Panel_Over.OnInit(x)");
  ASSERT_EQ(mgr()->panelsDethList.size(), 1u);
  EXPECT_EQ(mgr()->panelsDethList[0], Open(B));
  // Reordering B without an error shows that the manager still knows it after the close-all.
  mgr()->ChangePanelDeth(Open(B));
  EXPECT_TRUE(Errors().empty());
  mgr()->CloseAllPanel();
  EXPECT_TRUE(mgr()->panels.empty());
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Panel_Over.OnHideDone"), 1);
  // The pairs are A opening and closing, then B opening and closing.
  EXPECT_EQ(wipes, (std::vector<bool>{false, true, false, true}));
}
