/*
 * Covers the engine's core: component lifecycle, transforms, lookups, routines, delayed calls,
 * events, the log and services. Scene tests build objects, move time on with Tick or RunFrames,
 * and compare what the objects report or what Tracer components wrote down. Tracers write through
 * the global `gTrace`, which points at the running fixture's list and is null otherwise. Tests
 * outside the fixture that need a fresh engine reset it themselves. Timed tests count on 60 frames
 * to the second.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Event.h"
#include "engine/core/Service.h"
#include "engine/platform/Platform.h"
#include "support/EngineFixture.h"

using namespace qf;

namespace {
// Points into the current CoreTest, and is null when none is running; it owns nothing.
std::vector<std::string>* gTrace = nullptr;

// Writes "label:hook" for each lifecycle hook it receives, so that a test can compare order and
// count across several components.
class Tracer : public Component {
  QF_COMPONENT_TYPE(Tracer)
 public:
  std::string label = "t";
  void Awake() override { Note("Awake"); }
  void OnEnable() override { Note("OnEnable"); }
  void Start() override { Note("Start"); }
  void FixedUpdate() override { Note("FixedUpdate"); }
  void Update() override { Note("Update"); }
  void LateUpdate() override { Note("LateUpdate"); }
  void OnDisable() override { Note("OnDisable"); }
  void OnDestroy() override { Note("OnDestroy"); }
  void Note(const char* what) {
    // Hooks can also run while the engine is being cleaned up, when no list is set; such notes are
    // dropped.
    if (gTrace) gTrace->push_back(label + ":" + what);
  }
};
// Lets AddComponent find the class by its name as text. The typed AddComponent works without it,
// as Plain shows.
QF_REGISTER_COMPONENT(Tracer)

class Plain : public Component {
  QF_COMPONENT_TYPE(Plain)
};
}  // namespace

class CoreTest : public EngineTest {
 protected:
  std::vector<std::string> trace;
  void SetUp() override {
    EngineTest::SetUp();
    gTrace = &trace;
  }
  void TearDown() override {
    // Cleared before the base tear-down, so that hooks run by clean-up from here on do not write
    // to a list that dies with this test.
    gTrace = nullptr;
    EngineTest::TearDown();
  }
};

TEST_F(CoreTest, LifecycleHooksRunInFrameOrder) {
  auto* go = GameObject::Create("a");
  go->AddComponent<Tracer>();
  Engine::Get().Tick();
  // The first two hooks run inside AddComponent and the rest in the Tick. The first frame already
  // holds one fixed step, which comes before Update.
  std::vector<std::string> expect{"t:Awake", "t:OnEnable", "t:Start", "t:FixedUpdate", "t:Update", "t:LateUpdate"};
  EXPECT_EQ(trace, expect);
}

TEST_F(CoreTest, AwakeWaitsForActivationAndStartForTheNextUpdate) {
  auto* go = GameObject::Create("a");
  go->SetActive(false);
  go->AddComponent<Tracer>();
  Engine::Get().Tick();
  EXPECT_TRUE(trace.empty());
  go->SetActive(true);
  // Activation runs Awake and OnEnable at once, inside SetActive; Start is left to the next frame.
  EXPECT_EQ(trace, (std::vector<std::string>{"t:Awake", "t:OnEnable"}));
  Engine::Get().Tick();
  EXPECT_EQ(trace[2], "t:Start");
}

TEST_F(CoreTest, DestroyTakesEffectAtTheEndOfTheFrameAndEmptiesHandles) {
  auto* parent = GameObject::Create("parent");
  auto* child = GameObject::Create("child");
  child->transform()->SetParent(parent->transform());
  auto* comp = child->AddComponent<Tracer>();
  // The objects are gone after the Tick, so from then on only the handles may be asked, never the
  // raw pointers.
  Ref<GameObject> hParent(parent), hChild(child);
  Ref<Tracer> hComp(comp);

  GameObject::Destroy(parent);
  EXPECT_TRUE(hParent) << "still there until the frame ends";
  EXPECT_TRUE(parent->IsPendingDestroy());
  Engine::Get().Tick();
  EXPECT_FALSE(hParent);
  EXPECT_FALSE(hChild) << "children go with their parent";
  EXPECT_FALSE(hComp);
  EXPECT_EQ(GameObject::FindIncludingInactive("child"), nullptr);
  // Only the parent was destroyed, yet the component on its child still gets its OnDestroy.
  EXPECT_NE(std::find(trace.begin(), trace.end(), "t:OnDestroy"), trace.end());
}

TEST_F(CoreTest, DestroyingAComponentLeavesItsObject) {
  auto* go = GameObject::Create("a");
  Ref<Tracer> c(go->AddComponent<Tracer>());
  // Given a component instead of an object, Destroy removes just that component, again at the end
  // of the frame.
  GameObject::Destroy(c.get());
  Engine::Get().Tick();
  EXPECT_FALSE(c);
  EXPECT_EQ(go->GetComponent<Tracer>(), nullptr);
  EXPECT_EQ(trace.back(), "t:OnDestroy");
}

TEST_F(CoreTest, DelayedDestroyWaitsForGameTime) {
  Ref<GameObject> go(GameObject::Create("a"));
  GameObject::Destroy(go.get(), 0.5f);
  // Half a second is 30 frames. After 29 the object must still exist; two more, not one, leave a
  // frame for rounding.
  Engine::Get().RunFrames(29);
  EXPECT_TRUE(go);
  Engine::Get().RunFrames(2);
  EXPECT_FALSE(go);
}

TEST_F(CoreTest, FindIsDepthFirstAndSkipsInactiveUnlessAsked) {
  // The scene is A > X > Y and B > X: two objects share the name X, and only the first has a Y
  // below it.
  auto* a = GameObject::Create("A");
  auto* a1 = GameObject::Create("X");
  a1->transform()->SetParent(a->transform());
  auto* deep = GameObject::Create("Y");
  deep->transform()->SetParent(a1->transform());
  auto* b = GameObject::Create("B");
  auto* bx = GameObject::Create("X");
  bx->transform()->SetParent(b->transform());

  EXPECT_EQ(GameObject::Find("X"), a1);
  a1->SetActive(false);
  // With the first X inactive, the search moves on to the one under B instead of giving up.
  EXPECT_EQ(GameObject::Find("X"), bx);
  EXPECT_EQ(GameObject::FindIncludingInactive("X"), a1);
  EXPECT_EQ(GameObject::Find("Y"), nullptr) << "inside an inactive parent";
  EXPECT_EQ(GameObject::FindPath("A/Y"), deep) << "a further name is any descendant";
  EXPECT_EQ(GameObject::FindPath("B/X"), bx);
  EXPECT_EQ(GameObject::FindPath("B/Y"), nullptr);
  // The path starts below A, and it passes through X although X is inactive at this point.
  EXPECT_EQ(a->transform()->Find("X/Y"), deep->transform());
}

TEST_F(CoreTest, SiblingOrderAndReparentingKeepWorldPlacement) {
  auto* p = GameObject::Create("p");
  p->transform()->setLocalPosition({100, 50});
  p->transform()->setLocalScale({2, 2, 1});
  p->transform()->setLocalEulerAngles({0, 0, 90});
  std::vector<GameObject*> kids;
  for (const char* n : {"k0", "k1", "k2"}) {
    kids.push_back(GameObject::Create(n));
    kids.back()->transform()->SetParent(p->transform());
  }
  kids[2]->transform()->SetAsFirstSibling();
  EXPECT_EQ(p->transform()->GetChild(0)->gameObject(), kids[2]);
  // With k2 moved to the front the order is k2, k0, k1.
  EXPECT_EQ(kids[0]->transform()->GetSiblingIndex(), 1);
  kids[2]->transform()->SetAsLastSibling();
  EXPECT_EQ(kids[2]->transform()->GetSiblingIndex(), 2);

  auto* mover = GameObject::Create("m");
  mover->transform()->setPosition({130, 70});
  // By default SetParent keeps the world placement, so the local position, turn and scale are
  // recomputed against the parent.
  mover->transform()->SetParent(p->transform());
  Vector3 w = mover->transform()->position();
  EXPECT_NEAR(w.x, 130, 1e-3);
  EXPECT_NEAR(w.y, 70, 1e-3);
  Vector3 l = mover->transform()->localPosition();  // (30,20) world offset, turned back 90 degrees, halved
  // From (100, 50) to (130, 70) is (30, 20); turned back by 90 degrees that is (20, -30), and
  // halved it is (10, -15).
  EXPECT_NEAR(l.x, 10, 1e-3);
  EXPECT_NEAR(l.y, -15, 1e-3);
  EXPECT_NEAR(mover->transform()->localScale().x, 0.5, 1e-6);
  EXPECT_NEAR(mover->transform()->eulerAngles().z, 0, 1e-6);

  // Not keeping the placement keeps the local values.
  auto* other = GameObject::Create("o");
  other->transform()->setLocalPosition({5, 5});
  other->transform()->SetParent(p->transform(), false);
  EXPECT_EQ(other->transform()->localPosition(), Vector3(5, 5));

  // No cycles.
  p->transform()->SetParent(mover->transform());
  // `m` already hangs below `p`, so the call is refused and `p` stays at the root.
  EXPECT_EQ(p->transform()->parent(), nullptr);
}

TEST_F(CoreTest, ReparentingUnderAnInactiveParentDisables) {
  auto* p = GameObject::Create("p");
  p->SetActive(false);
  auto* c = GameObject::Create("c");
  c->AddComponent<Tracer>();
  // Forgets the Awake and OnEnable from AddComponent, so that only the effect of the move is
  // compared.
  trace.clear();
  c->transform()->SetParent(p->transform());
  EXPECT_FALSE(c->activeInHierarchy());
  EXPECT_EQ(trace, std::vector<std::string>{"t:OnDisable"});
}

TEST_F(CoreTest, RectTransformLaysOutInItsParent) {
  auto* canvas = GameObject::Create("Canvas", true);
  auto* rt = canvas->rectTransform();
  rt->setSizeDelta({1080, 1920});
  // A rect of 1080 by 1920 with its middle here covers exactly 0 to 1080 and 0 to 1920.
  rt->setLocalPosition({540, 960});
  auto* child = GameObject::Create("c", true);
  child->transform()->SetParent(rt, false);
  auto* crt = child->rectTransform();
  crt->setAnchorMin({1, 1});
  crt->setAnchorMax({1, 1});
  crt->setPivot({1, 1});
  crt->setSizeDelta({100, 50});
  crt->setAnchoredPosition({-10, -20});
  Rect w = crt->WorldRect();
  // Anchor and pivot are both the top right corner: the child's right edge is at 1080 - 10 = 1070
  // and its left edge at 970. In the same way its bottom is at 1900 - 50 = 1850.
  EXPECT_FLOAT_EQ(w.x, 1080 - 10 - 100);
  EXPECT_FLOAT_EQ(w.y, 1920 - 20 - 50);
  // The parent grows: an anchored child follows the corner.
  rt->setSizeDelta({1200, 2000});
  // The parent grows around its middle, so its right edge moves to 540 + 600 = 1140 and the
  // child's left edge to 1030. The rect was read before the change, so a kept value must not be
  // returned.
  EXPECT_FLOAT_EQ(crt->WorldRect().x, 540 + 600 - 110);
  crt->StretchToParent();
  EXPECT_EQ(crt->size(), Vector2(1200, 2000));
}

namespace {
// One chain: a plain root, then three rect transforms, each with its own layout.
struct ChainShape {
  // The defaults are the starting layout, and a test changes single fields of it. Since a chain
  // can be built from any shape, a changed chain can be compared with one built that way from the
  // start.
  Vector3 rootPos{300, 200, 0};
  Vector3 rootScale{1, 1, 1};
  float rootTurn = 0;
  Vector2 aSize{800, 600}, aPos{10, -20}, aPivot{0.5f, 0.5f};
  Vector3 aScale{1, 1, 1};
  float aTurn = 0;
  // `b` stretches over `a` with a negative size delta: 800 by 600 less 40 and 60 is 760 by 540.
  Vector2 bMin{0, 0}, bMax{1, 1}, bSize{-40, -60}, bPos{5, 5}, bPivot{0.5f, 0.5f};
  // `c` hangs on the lower right corner of `b`, so it moves when the size of `b` changes, not only
  // when `b` moves.
  Vector2 cMin{1, 0}, cMax{1, 0}, cSize{100, 80}, cPos{-30, 40}, cPivot{1, 0};
};
// Plain pointers into the scene. A test ends a chain by destroying the root object, which takes
// the other three with it.
struct Chain {
  Transform* root;
  RectTransform *a, *b, *c;
};
// Links the chain first, without keeping world placement, and then sets the local values, so the
// result depends on the shape alone.
Chain MakeChain(const ChainShape& s) {
  Chain ch;
  ch.root = GameObject::Create("root")->transform();
  ch.a = GameObject::Create("a", true)->rectTransform();
  ch.b = GameObject::Create("b", true)->rectTransform();
  ch.c = GameObject::Create("c", true)->rectTransform();
  ch.a->SetParent(ch.root, false);
  ch.b->SetParent(ch.a, false);
  ch.c->SetParent(ch.b, false);
  ch.root->setLocalPosition(s.rootPos);
  ch.root->setLocalScale(s.rootScale);
  ch.root->setLocalEulerAngles({0, 0, s.rootTurn});
  ch.a->setSizeDelta(s.aSize);
  ch.a->setAnchoredPosition(s.aPos);
  ch.a->setPivot(s.aPivot);
  ch.a->setLocalScale(s.aScale);
  ch.a->setLocalEulerAngles({0, 0, s.aTurn});
  // `b` and `c` take the same five layout values; `a` is set above without anchors, which stay at
  // their defaults.
  for (auto [t, mn, mx, sz, pos, pv] : {std::tuple{ch.b, s.bMin, s.bMax, s.bSize, s.bPos, s.bPivot},
                                        std::tuple{ch.c, s.cMin, s.cMax, s.cSize, s.cPos, s.cPivot}}) {
    t->setAnchorMin(mn);
    t->setAnchorMax(mx);
    t->setSizeDelta(sz);
    t->setAnchoredPosition(pos);
    t->setPivot(pv);
  }
  return ch;
}
}  // namespace

// World values are kept between reads: every change above must show in the next read, exactly as
// a tree built with the changed values gives it.
TEST_F(CoreTest, KeptWorldValuesFollowEveryChangeAbove) {
  // `shape` and `apply` must describe the same change, one on the description and one on the
  // living chain.
  struct Case {
    const char* name;
    std::function<void(ChainShape&)> shape;
    std::function<void(Chain&)> apply;
  };
  // Where `apply` uses a helper, the shape holds the values it has to arrive at. SetSize({200,
  // 200}) inside a stretched parent of 800 by 600 means a size delta of (-600, -400).
  const Case cases[] = {
      {"plain root moves", [](ChainShape& s) { s.rootPos = {50, 60, 0}; }, [](Chain& c) { c.root->setLocalPosition({50, 60, 0}); }},
      {"plain root scales", [](ChainShape& s) { s.rootScale = {2, 0.5f, 1}; }, [](Chain& c) { c.root->setLocalScale({2, 0.5f, 1}); }},
      {"plain root turns", [](ChainShape& s) { s.rootTurn = 30; }, [](Chain& c) { c.root->setLocalEulerAngles({0, 0, 30}); }},
      {"top rect grows", [](ChainShape& s) { s.aSize = {1000, 300}; }, [](Chain& c) { c.a->setSizeDelta({1000, 300}); }},
      {"top rect moves", [](ChainShape& s) { s.aPos = {-70, 90}; }, [](Chain& c) { c.a->setAnchoredPosition({-70, 90}); }},
      {"top rect pivot", [](ChainShape& s) { s.aPivot = {0, 1}; }, [](Chain& c) { c.a->setPivot({0, 1}); }},
      {"top rect scales", [](ChainShape& s) { s.aScale = {3, 3, 1}; }, [](Chain& c) { c.a->setLocalScale({3, 3, 1}); }},
      {"top rect turns", [](ChainShape& s) { s.aTurn = -45; }, [](Chain& c) { c.a->setLocalEulerAngles({0, 0, -45}); }},
      {"middle anchors", [](ChainShape& s) { s.bMin = {0.25f, 0}; s.bMax = {0.75f, 0.5f}; },
       [](Chain& c) { c.b->setAnchorMin({0.25f, 0}); c.b->setAnchorMax({0.75f, 0.5f}); }},
      {"middle size by SetSize", [](ChainShape& s) { s.bSize = {-600, -400}; }, [](Chain& c) { c.b->SetSize({200, 200}); }},
      {"middle stretched", [](ChainShape& s) { s.bMin = {0, 0}; s.bMax = {1, 1}; s.bSize = {0, 0}; s.bPos = {0, 0}; },
       [](Chain& c) { c.b->StretchToParent(); }},
      {"middle moved in world units", [](ChainShape& s) { s.bPos = {125, -35}; }, [](Chain& c) {
         // Nothing above `b` is scaled or turned in the starting layout, so a world offset equals
         // a local one: (5, 5) becomes (125, -35).
         c.b->setPosition(c.b->position() + Vector3{120, -40, 0});
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ChainShape base;
    Chain live = MakeChain(base);
    // Read everything once, so that each value is kept.
    Vector3 before = live.c->position();
    Rect beforeRect = live.c->WorldRect();
    (void)before;
    (void)beforeRect;
    (void)live.b->rect();
    k.apply(live);
    ChainShape changed = base;
    k.shape(changed);
    // Both chains stand in the scene under the same names, so they are told apart only by pointer,
    // never by a search.
    Chain fresh = MakeChain(changed);
    EXPECT_EQ(live.c->position(), fresh.c->position());
    EXPECT_EQ(live.c->WorldRect(), fresh.c->WorldRect());
    EXPECT_EQ(live.c->localPosition(), fresh.c->localPosition());
    EXPECT_EQ(live.b->rect(), fresh.b->rect());
    // Guards the case itself: if the change did not move `c`, a stale value would equal the fresh
    // one and prove nothing.
    EXPECT_NE(live.c->WorldRect(), beforeRect) << "the case changes nothing below";
    // Removed at once, so that the next case does not start with leftover chains.
    GameObject::DestroyImmediate(live.root->gameObject());
    GameObject::DestroyImmediate(fresh.root->gameObject());
  }
}

// A change above reaches only the part of the tree read since the last change reached it: what
// was read before, read after, or only in some of the steps in between, still follows.
TEST_F(CoreTest, KeptValuesAndCountersFollowChangesMadeWhileNobodyLooked) {
  struct Step {
    bool readBefore;  // c's position and counters read before this move of the root
  };
  // A run is a series of root moves. What varies is before which of them `c` is read, since a
  // change may stop early at parts of the tree that nobody has read since the last one.
  const std::vector<std::vector<Step>> runs = {
      {{true}, {false}, {false}},  // read once, then two moves unseen
      {{false}, {true}, {false}},  // first read between moves
      {{true}, {true}, {true}},
      {{false}, {false}},  // never read before the end
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE(r);
    ChainShape shape;
    Chain live = MakeChain(shape);
    // Stay 0 in the run that never reads, where the checks below then ask that the counters are
    // not 0.
    uint32_t seenPose = 0, seenScale = 0;
    for (size_t i = 0; i < runs[r].size(); ++i) {
      if (runs[r][i].readBefore) {
        (void)live.c->position();
        (void)live.c->rect();
        seenPose = live.c->poseVersion();
        seenScale = live.c->scaleVersion();
      }
      // The shape follows along, so the fresh chain gets the sum of the moves: after three rounds
      // x is 330 and the y scale 8.
      shape.rootPos.x += 10;
      shape.rootScale.y *= 2;
      live.root->setLocalPosition(shape.rootPos);
      live.root->setLocalScale(shape.rootScale);
    }
    EXPECT_NE(live.c->poseVersion(), seenPose);
    EXPECT_NE(live.c->scaleVersion(), seenScale);
    Chain fresh = MakeChain(shape);
    EXPECT_EQ(live.c->position(), fresh.c->position());
    EXPECT_EQ(live.c->WorldRect(), fresh.c->WorldRect());
    // Counters read now change with the next move too.
    seenPose = live.c->poseVersion();
    // One unit on the root alone is enough: the counter was just read, so the change must travel
    // down the whole chain again.
    live.root->setLocalPosition(shape.rootPos + Vector3{1, 0, 0});
    EXPECT_NE(live.c->poseVersion(), seenPose);
    GameObject::DestroyImmediate(live.root->gameObject());
    GameObject::DestroyImmediate(fresh.root->gameObject());
  }

  // A subtree read under one parent and moved under another that nobody read below.
  Chain target = MakeChain(ChainShape{});
  Transform* x = GameObject::Create("x")->transform();
  Transform* y = GameObject::Create("y")->transform();
  y->SetParent(x, false);
  y->setLocalPosition({7, 8, 0});
  // Read while `x` is still a root, so `y` keeps a world position of (7, 8) that becomes wrong
  // with the move.
  Vector3 alone = y->position();
  // `x` keeps its zero local placement, so (7, 8) is now a point in the space of `c`, and
  // TransformPoint gives the expected answer independently of `y`.
  x->SetParent(target.c, false);
  target.root->setLocalPosition({-500, 40, 0});
  Vector3 expected = target.c->TransformPoint({7, 8, 0});
  EXPECT_EQ(y->position(), expected);
  // Makes sure that the move changed the answer, so that the comparison above could not pass on
  // the old value.
  EXPECT_NE(y->position(), alone);
  target.root->setLocalPosition({-400, 40, 0});
  EXPECT_EQ(y->position(), target.c->TransformPoint({7, 8, 0}));
  GameObject::DestroyImmediate(target.root->gameObject());
}

TEST_F(CoreTest, ActiveInHierarchyFollowsEveryAncestorAndReparenting) {
  auto* a = GameObject::Create("a");
  auto* b = GameObject::Create("b");
  auto* c = GameObject::Create("c");
  auto* other = GameObject::Create("other");
  b->transform()->SetParent(a->transform());
  c->transform()->SetParent(b->transform());
  struct Step {
    const char* name;
    std::function<void()> act;
    bool c;
  };
  // The steps build on each other: each starts from the state the one before it left, so their
  // order cannot be changed freely.
  const Step steps[] = {
      {"all on", [] {}, true},
      {"top off", [&] { a->SetActive(false); }, false},
      {"middle off under an inactive top", [&] { b->SetActive(false); }, false},
      {"top on, middle still off", [&] { a->SetActive(true); }, false},
      {"middle on", [&] { b->SetActive(true); }, true},
      {"moved under an inactive object", [&] { other->SetActive(false); c->transform()->SetParent(other->transform()); }, false},
      {"that object on", [&] { other->SetActive(true); }, true},
      {"back to the root of the scene", [&] { other->SetActive(false); c->transform()->SetParent(nullptr); }, true},
      {"itself off", [&] { c->SetActive(false); }, false},
  };
  for (const Step& s : steps) {
    s.act();
    // `c` is active only if it and all objects above it are switched on, whichever of them changed
    // last.
    EXPECT_EQ(c->activeInHierarchy(), s.c) << s.name;
  }
}

TEST_F(CoreTest, UpdatesKeepRegistrationOrderForComponentsSwitchedOnLater) {
  auto* first = GameObject::Create("first");
  auto* t1 = first->AddComponent<Tracer>();
  t1->label = "1";
  auto* second = GameObject::Create("second");
  second->AddComponent<Tracer>()->label = "2";
  auto* third = GameObject::Create("third");
  third->AddComponent<Tracer>()->label = "3";
  // The first and the third are taken out before any frame has run, one through its component and
  // one through its object, so both join the updates later than the second.
  t1->setEnabled(false);
  third->SetActive(false);
  Engine::Get().Tick();
  trace.clear();
  Engine::Get().Tick();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "1:Update"), 0);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "3:Update"), 0);
  t1->setEnabled(true);
  third->SetActive(true);
  // Kept out of the comparison: the trace is cleared after this frame, and only the two after it
  // count.
  Engine::Get().Tick();  // the late ones start
  trace.clear();
  Engine::Get().Tick();
  Engine::Get().Tick();
  // Every phase, each frame (fixed steps as the clock gives them), in the order they were made.
  for (const char* phase : {":FixedUpdate", ":Update", ":LateUpdate"}) {
    SCOPED_TRACE(phase);
    std::vector<std::string> seen, expected;
    for (auto& t : trace)
      if (t.ends_with(phase)) seen.push_back(t);
    // Two empty lists would be equal, so a phase that never ran has to fail here.
    ASSERT_FALSE(seen.empty());
    // Repeats 1, 2, 3 for as long as the list is. The number of rounds is left open because fixed
    // steps need not match frames one to one.
    for (size_t i = 0; i < seen.size(); ++i) expected.push_back(std::to_string(i % 3 + 1) + phase);
    EXPECT_EQ(seen, expected);
  }
}

namespace {
// Updates until told to rest, then waits off the update phase until woken.
class Resting : public Tracer {
  QF_COMPONENT_TYPE(Resting)
 public:
  bool rest = false;
  void Update() override {
    Note("Update");
    // Called after the note, so the frame in which it goes to rest still shows one update.
    if (rest) SuspendUpdate();
  }
};
QF_REGISTER_COMPONENT(Resting)
}  // namespace

TEST_F(CoreTest, ASuspendedUpdateComesBackInItsPlaceAndSurvivesDestructionMeanwhile) {
  // Returns the updates since the last call and empties the trace. The colon in the suffix keeps
  // FixedUpdate out. Calls that ignore the result only do the emptying.
  auto updates = [&] {
    std::vector<std::string> out;
    for (auto& t : trace)
      if (t.ends_with(":Update")) out.push_back(t);
    trace.clear();
    return out;
  };
  auto* r = GameObject::Create("r")->AddComponent<Resting>();
  r->label = "r";
  GameObject::Create("after")->AddComponent<Tracer>()->label = "a";
  Engine::Get().Tick();
  r->rest = true;
  Engine::Get().Tick();  // its last update
  updates();
  Engine::Get().Tick();
  // Only the update is gone; the component itself stays enabled and can be woken.
  EXPECT_EQ(updates(), (std::vector<std::string>{"a:Update"}));
  r->ResumeUpdate();
  r->ResumeUpdate();  // twice is once
  r->rest = false;
  Engine::Get().Tick();
  // Waking puts it back at its old place, before "a", and not at the end of the list.
  EXPECT_EQ(updates(), (std::vector<std::string>{"r:Update", "a:Update"})) << "back before the later one";
  // Suspended and woken in the same frame: it never left.
  r->rest = true;
  Engine::Get().Tick();
  r->rest = false;
  r->ResumeUpdate();
  updates();
  Engine::Get().Tick();
  EXPECT_EQ(updates(), (std::vector<std::string>{"r:Update", "a:Update"}));
  // Woken, then destroyed before the next update phase.
  r->rest = true;
  // Two frames: it goes to rest in the first and sits out the second, so ResumeUpdate really has
  // to bring it back.
  Engine::Get().Tick();
  Engine::Get().Tick();
  r->ResumeUpdate();
  // Destroyed between waking and the next update phase; the pending return must be forgotten, or
  // the Tick below would call a deleted component.
  GameObject::DestroyImmediate(r->gameObject());
  updates();
  Engine::Get().Tick();
  EXPECT_EQ(updates(), (std::vector<std::string>{"a:Update"}));
}

namespace {
// An interface with no tie to Component, so a lookup has to find it through the object's real
// type.
struct Scored {
  virtual ~Scored() = default;
  virtual int Score() const = 0;
};
class Padding : public Component {
  QF_COMPONENT_TYPE(Padding)
 public:
  // Gives the first base real content, which puts the Scored part of ScoredThing further into the
  // object.
  double pad[3] = {1, 2, 3};
};
// The interface is a second base, so a pointer to it is not the component's own address.
class ScoredThing : public Padding, public Scored {
  QF_COMPONENT_TYPE(ScoredThing)
 public:
  int score = 0;
  int Score() const override { return score; }
};
}  // namespace

TEST_F(CoreTest, ComponentLookupByTypeFindsBasesAndSecondBasesEveryTime) {
  auto* plainObj = GameObject::Create("plain");
  plainObj->AddComponent<Plain>();
  auto* go = GameObject::Create("go");
  go->AddComponent<Plain>();
  auto* thing = go->AddComponent<ScoredThing>();
  thing->score = 7;
  for (int pass = 0; pass < 2; ++pass) {  // the second pass answers from what the first learnt
    SCOPED_TRACE(pass);
    // The object without a match is asked first, so that what is learnt from a miss on one object
    // must not spoil the hit on the other.
    EXPECT_EQ(plainObj->GetComponent<Scored>(), nullptr);
    EXPECT_EQ(plainObj->GetComponent<Padding>(), nullptr);
    Scored* s = go->GetComponent<Scored>();
    ASSERT_NE(s, nullptr);
    // The cast shifts the address to the second base. A lookup that handed back the component's
    // own address would fail here and call the wrong function below.
    EXPECT_EQ(s, static_cast<Scored*>(thing));
    EXPECT_EQ(s->Score(), 7);
    EXPECT_EQ(go->GetComponent<Padding>(), thing);
    EXPECT_EQ(go->GetComponent<ScoredThing>(), thing);
    EXPECT_EQ(go->GetComponents<Component>().size(), 3u);  // the transform too
    EXPECT_EQ(go->GetComponents<Scored>().size(), 1u);
  }
}

TEST_F(CoreTest, ComponentLookupFollowsComponentsAddedAndRemoved) {
  auto* go = GameObject::Create("go");
  // The miss comes first on purpose: an answer remembered as "none" has to be dropped when a
  // component is added.
  EXPECT_EQ(go->GetComponent<Padding>(), nullptr);
  auto* first = go->AddComponent<Padding>();
  EXPECT_EQ(go->GetComponent<Padding>(), first) << "a component added after a miss is found";
  auto* second = go->AddComponent<ScoredThing>();  // a Padding too, after the first
  // Both components are a Padding, and the one added earlier wins.
  EXPECT_EQ(go->GetComponent<Padding>(), first);
  EXPECT_EQ(go->GetComponent<Scored>(), static_cast<Scored*>(second));
  GameObject::Destroy(first);
  Engine::Get().Tick();
  // With the first one gone the search reaches the derived component, which also counts as a
  // Padding.
  EXPECT_EQ(go->GetComponent<Padding>(), second) << "the one removed is not answered again";
  // Unlike Destroy this needs no Tick: the lookups right after it already come back empty.
  GameObject::DestroyImmediate(second);
  EXPECT_EQ(go->GetComponent<Padding>(), nullptr);
  EXPECT_EQ(go->GetComponent<Scored>(), nullptr);
}

TEST_F(CoreTest, ComponentsAreMadeByClassName) {
  auto* go = GameObject::Create("a");
  EXPECT_NE(go->AddComponent("Tracer"), nullptr);
  EXPECT_NE(go->GetComponent("Tracer"), nullptr);
  // An unknown class name gives null and not an error, so a caller must check the result.
  EXPECT_EQ(go->AddComponent("NoSuchThing"), nullptr);
}

// --- routines ---

namespace {
// `stage` is 1 once the routine has begun and 2 once the wait is over. The routine writes through
// the pointer, so the variable must live as long as the routine can run.
Routine WaitGame(double s, int* stage) {
  *stage = 1;
  co_await WaitForSeconds(s);
  *stage = 2;
}
Routine WaitReal(double s, int* stage) {
  *stage = 1;
  co_await WaitForSecondsRealtime(s);
  *stage = 2;
}
Routine Child(std::vector<int>* log) {
  log->push_back(1);
  co_await NextFrame();
  log->push_back(2);
}
// Waits for a whole routine: the numbers 0 to 3 come out in order only if Child ends before the
// parent goes on.
Routine Parent(std::vector<int>* log) {
  log->push_back(0);
  co_await Child(log);
  log->push_back(3);
}
Routine Thrower() {
  // Waiting first moves the throw out of StartCoroutine and into a later frame, where the engine
  // has to catch it.
  co_await NextFrame();
  throw std::runtime_error("boom");
}
}  // namespace

TEST_F(CoreTest, GameTimeWaitOfOneHundredthResumesOnTheNextFrame) {
  auto* c = GameObject::Create("a")->AddComponent<Plain>();
  int stage = 0;
  // A frame is about 0.0167 s, longer than the wait, so a single Tick is enough.
  c->StartCoroutine(WaitGame(0.01, &stage));
  EXPECT_EQ(stage, 1) << "the first step runs at once";
  Engine::Get().Tick();
  EXPECT_EQ(stage, 2);
}

TEST_F(CoreTest, GameTimeWaitFollowsTheScaleAndRealTimeIgnoresIt) {
  auto* c = GameObject::Create("a")->AddComponent<Plain>();
  int game = 0, real = 0;
  c->StartCoroutine(WaitGame(1.0, &game));
  c->StartCoroutine(WaitReal(1.0, &real));
  Time::setTimeScale(0.5f);
  // Sixty frames are one real second but, at half scale, only 0.5 s of game time. The scale was
  // set after both waits began, so it acts on waits already running.
  Engine::Get().RunFrames(60);
  EXPECT_EQ(real, 2);
  EXPECT_EQ(game, 1);
  Engine::Get().RunFrames(60);
  EXPECT_EQ(game, 2);
  Time::setTimeScale(1);
}

TEST_F(CoreTest, OneSecondWaitTakesSixtyFrames) {
  auto* c = GameObject::Create("a")->AddComponent<Plain>();
  int stage = 0;
  c->StartCoroutine(WaitGame(1.0, &stage));
  // 59 frames are 0.983 s. The 60th must end the wait exactly, without rounding in the summed time
  // costing one more frame.
  Engine::Get().RunFrames(59);
  EXPECT_EQ(stage, 1);
  Engine::Get().Tick();
  EXPECT_EQ(stage, 2);
}

TEST_F(CoreTest, RoutinesOfADestroyedOrDeactivatedOwnerNeverResume) {
  auto* go = GameObject::Create("a");
  auto* c = go->AddComponent<Plain>();
  int stage = 0;
  c->StartCoroutine(WaitGame(0.2, &stage));
  GameObject::Destroy(go);
  // 30 frames are 0.5 s, well past the 0.2 s wait, so a routine that was still alive would have
  // reached stage 2.
  Engine::Get().RunFrames(30);
  EXPECT_EQ(stage, 1);

  auto* go2 = GameObject::Create("b");
  auto* c2 = go2->AddComponent<Plain>();
  int stage2 = 0;
  c2->StartCoroutine(WaitGame(0.01, &stage2));
  go2->SetActive(false);
  Engine::Get().RunFrames(5);
  // Switching the owner on again does not revive the routine: deactivation dropped it for good, it
  // was not merely held.
  go2->SetActive(true);
  Engine::Get().RunFrames(5);
  EXPECT_EQ(stage2, 1);
  stage2 = 0;
  // A fresh start after reactivation works as usual, and the nonzero id says that it was accepted.
  EXPECT_NE(c2->StartCoroutine(WaitGame(0.01, &stage2)), RoutineId(0)) << "active again: starts";
  Engine::Get().Tick();
  EXPECT_EQ(stage2, 2);
}

TEST_F(CoreTest, NestedRoutineRunsAsAChildAndStopping) {
  auto* c = GameObject::Create("a")->AddComponent<Plain>();
  std::vector<int> log;
  c->StartCoroutine(Parent(&log));
  // Starting the parent also runs the child's first step at once, up to its own wait.
  EXPECT_EQ(log, (std::vector<int>{0, 1}));
  Engine::Get().Tick();
  // The child's end and the parent's next step fall in the same frame; coming back from a child
  // costs no extra frame.
  EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3}));

  int stage = 0;
  RoutineId id = c->StartCoroutine(WaitGame(0.5, &stage));
  c->StopCoroutine(id);
  Engine::Get().RunFrames(60);
  EXPECT_EQ(stage, 1);
  // Counts the finished parent and child as well as the stopped routine: none of them may stay
  // behind.
  EXPECT_EQ(Engine::Get().routineCount(), 0u);
}

TEST_F(CoreTest, AFailingRoutineIsLoggedAndDropped) {
  auto* c = GameObject::Create("a")->AddComponent<Plain>();
  uint64_t before = Log::LastSeq();
  c->StartCoroutine(Thrower());
  Engine::Get().RunFrames(2);
  auto lines = Log::Since(before);
  ASSERT_FALSE(lines.empty());
  // The exception ends only its own routine: RunFrames returns normally, and the error is found in
  // the log with its text.
  EXPECT_EQ(lines.back().type, LogType::Exception);
  EXPECT_NE(lines.back().text.find("boom"), std::string::npos);
}

// --- delayed calls ---

TEST_F(CoreTest, DelayedCallsByName) {
  auto* go = GameObject::Create("a");
  auto* c = go->AddComponent<Plain>();
  int calls = 0;
  // Ties a name to a function, since Invoke and its relatives look methods up by text.
  c->RegisterMethod("Tick", [&] { ++calls; });
  c->Invoke("Tick", 0.5f);
  EXPECT_TRUE(c->IsInvoking("Tick"));
  Engine::Get().RunFrames(29);
  EXPECT_EQ(calls, 0);
  Engine::Get().RunFrames(1);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(c->IsInvoking("Tick"));

  c->InvokeRepeating("Tick", 0, 0.25f);
  // Calls fall due at 0, 0.25 and 0.5 s. 31 frames are about 0.517 s, so three are made and the
  // one at 0.75 s is still to come.
  Engine::Get().RunFrames(31);
  EXPECT_EQ(calls, 1 + 3);
  c->CancelInvoke("Tick");
  Engine::Get().RunFrames(60);
  EXPECT_EQ(calls, 4);

  uint64_t before = Log::LastSeq();
  c->Invoke("Nope", 0);
  Engine::Get().Tick();
  auto lines = Log::Since(before);
  // An unregistered name gives one warning and no call.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].type, LogType::Warning);
}

// --- events ---

TEST(EventTest, AddRemoveByOwnerAndAssign) {
  Event<int> ev;
  std::vector<std::string> got;
  int ownerA = 0, ownerB = 0;
  // The address serves only as a key for RemoveOwner; an unbound handler is not ended by its
  // owner's end.
  ev.AddUnbound([&](int v) { got.push_back("a" + std::to_string(v)); }, &ownerA);
  auto idB = ev.AddUnbound([&](int v) { got.push_back("b" + std::to_string(v)); }, &ownerB);
  ev.AddUnbound([&](int v) { got.push_back("a2-" + std::to_string(v)); }, &ownerA);
  ev.Invoke(1);
  EXPECT_EQ(got, (std::vector<std::string>{"a1", "b1", "a2-1"}));
  // Takes out both handlers of A at once, although B's sits between them.
  ev.RemoveOwner(&ownerA);
  got.clear();
  ev.Invoke(2);
  EXPECT_EQ(got, std::vector<std::string>{"b2"});
  ev.Remove(idB);
  EXPECT_TRUE(ev.empty());
  ev.AddUnbound([&](int) { got.push_back("x"); });
  // Replaces the whole list, so the "x" handler added just before never runs.
  ev.AssignUnbound([&](int) { got.push_back("only"); });
  got.clear();
  ev.Invoke(3);
  EXPECT_EQ(got, std::vector<std::string>{"only"});
}

TEST(EventTest, AHandlerMayChangeTheListWhileItRuns) {
  Event<> ev;
  int calls = 0;
  Event<>::Id self = 0;
  // The handler reads `self` by reference when it runs, and by then the id has been stored.
  self = ev.AddUnbound([&] {
    ++calls;
    ev.Remove(self);
    ev.AddUnbound([&] { calls += 10; });
  });
  ev.Invoke();
  // Only the 1: the handler added during the walk waits for the next Invoke, which adds 10 and no
  // longer runs the removed one.
  EXPECT_EQ(calls, 1);
  ev.Invoke();
  EXPECT_EQ(calls, 11);
}

namespace {
template <class O>
concept CanOwn = requires(Event<>& ev, const O* owner) { ev.Add([] {}, owner); };
// Checked while compiling: Add accepts only owners whose end can be noticed, and other types must
// go through AddUnbound.
static_assert(CanOwn<LifeToken> && CanOwn<Component>, "owners with a life token bind");
static_assert(!CanOwn<int> && !CanOwn<void>, "a plain pointer is no owner: AddUnbound says so");
}  // namespace

TEST(EventTest, AWalkCopiesNoHandlerAndSurvivesNestedClearAndAdd) {
  // A handler that counts its copies: a walk over a copy of the list (and its allocation) shows.
  struct Counted {
    int* copies;
    Counted(int* c) : copies(c) {}
    // Declaring a copy constructor leaves the type without a move, so moves are counted as copies
    // too.
    Counted(const Counted& o) : copies(o.copies) { ++*copies; }
  };
  Event<int> ev;
  LifeToken owner;
  int sum = 0, copies = 0;
  for (int i = 0; i < 8; ++i) ev.Add([&sum, c = Counted(&copies)](int v) {
      (void)c;
      sum += v;
    }, &owner);
  ev.Invoke(1);
  // Measured after the handlers are stored and one Invoke has run, because storing may copy and
  // only the later walks are meant to be free of it.
  const int before = copies;
  for (int i = 0; i < 100; ++i) ev.Invoke(1);
  EXPECT_EQ(copies, before) << "an unchanged list is walked in place";
  // Eight handlers, each called 101 times with 1.
  EXPECT_EQ(sum, 808);

  // Inside a walk: invoke again, clear the list and add to it; the walk goes on safely, the cleared
  // handlers are not called after the clear, the new one only from the next Invoke.
  Event<int> nested;
  std::vector<std::string> got;
  nested.AddUnbound([&](int depth) {
    got.push_back("first" + std::to_string(depth));
    if (depth == 0) nested.Invoke(1);
    if (depth == 0) {
      // The handler goes on using its captures after this call, so its own storage has to last
      // until the walk is done, although the list is already empty.
      nested.Clear();
      nested.AddUnbound([&](int d) { got.push_back("new" + std::to_string(d)); });
    }
  });
  nested.AddUnbound([&](int depth) { got.push_back("second" + std::to_string(depth)); });
  nested.Invoke(0);
  // Clear comes after the inner Invoke, so "second1" is still heard, while the outer walk never
  // reaches "second0".
  EXPECT_EQ(got, (std::vector<std::string>{"first0", "first1", "second1"}));
  EXPECT_EQ(nested.size(), 1u);
  got.clear();
  nested.Invoke(2);
  EXPECT_EQ(got, std::vector<std::string>{"new2"});
}

TEST(LogTest, ListenersHearEveryKind) {
  std::vector<std::pair<LogType, std::string>> heard;
  int owner = 0;
  Log::SetEcho(false);
  Log::messageReceived().AddUnbound([&](const std::string& m, const std::string&, LogType t) { heard.emplace_back(t, m); },
                             &owner);
  Log::Info("a");
  Log::Warning("b");
  Log::Error("c");
  // The list of listeners outlives the test and the handler writes to a local, so it has to be
  // taken off here.
  Log::messageReceived().RemoveOwner(&owner);
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[1], std::make_pair(LogType::Warning, std::string("b")));
  EXPECT_EQ(heard[2].first, LogType::Error);
}

// The console level filters the echo on standard error only: the ring (the driver's "log" command)
// and the listeners keep every line, debug ones included.
TEST(LogTest, TheEchoLevelFiltersTheConsoleButTheRingKeepsEveryLine) {
  // A level lets through its own lines and the more serious ones. Plain and debug lines are
  // printed without a tag, so in the echo only their text tells them apart.
  struct Case {
    LogLevel level;
    std::string echoed;
  } cases[] = {
      {LogLevel::Error, "[error] e\n"},
      {LogLevel::Warning, "[warning] w\n[error] e\n"},
      {LogLevel::Info, "i\n[warning] w\n[error] e\n"},
      {LogLevel::Debug, "d\ni\n[warning] w\n[error] e\n"},
  };
  Log::SetEcho(true);
  for (const auto& c : cases) {
    Log::SetEchoLevel(c.level);
    uint64_t before = Log::LastSeq();
    // Opened anew for each case, after the level is set, so it holds only the four lines that
    // follow.
    qf::platform::StderrCapture capture;
    Log::Debug("d");
    Log::Info("i");
    Log::Warning("w");
    Log::Error("e");
    EXPECT_EQ(capture.Finish(), c.echoed) << LogLevelName(c.level);
    auto lines = Log::Since(before);
    ASSERT_EQ(lines.size(), 4u);
    // A debug line has no type of its own: it is an ordinary Log line with the `debug` flag set.
    EXPECT_EQ(lines[0].type, LogType::Log);
    EXPECT_TRUE(lines[0].debug);
    EXPECT_FALSE(lines[1].debug);
  }
  // These settings are shared by the whole process, so the echo is switched off again for the
  // tests that follow.
  Log::SetEcho(false);
  Log::SetEchoLevel(LogLevel::Debug);
  LogLevel parsed{};
  EXPECT_TRUE(ParseLogLevel("warning", &parsed));
  EXPECT_EQ(parsed, LogLevel::Warning);
  // Level names are matched with their case: a capital letter is enough for a refusal.
  EXPECT_FALSE(ParseLogLevel("Warning", &parsed));
}

// A handler bound to an owner that is destroyed without unsubscribing is never called again (under
// ASan, calling it would read the freed owner).
TEST(EventTest, OwnerBoundHandlersDieWithTheirOwner) {
  // Becomes a valid owner through lifeToken() alone, without deriving from LifeToken or Component.
  struct Owner {
    qf::LifeToken token;
    std::vector<int>* seen;
    const std::shared_ptr<bool>& lifeToken() const { return token.lifeToken(); }
  };
  Event<int> ev;
  std::vector<int> seen;
  auto* a = new Owner{{}, &seen};
  Owner b{{}, &seen};
  // Captures the plain pointer, which is sound only because the event checks the owner's token
  // before each call.
  ev.Add([a](int v) { a->seen->push_back(v); }, a);
  ev.Add([&b](int v) { b.seen->push_back(-v); }, &b);
  ev.Invoke(1);
  delete a;
  // The dead owner's handler is no longer counted, even though no Invoke has run since the delete.
  EXPECT_EQ(ev.size(), 1u);
  ev.Invoke(2);
  EXPECT_EQ(seen, (std::vector<int>{1, -1, -2}));
  ev.RemoveOwner(&b);
  EXPECT_TRUE(ev.empty());
}

TEST(EventTest, ComponentOwnerGoneAtEndOfFrameAndRemovalDuringWalk) {
  // There is no fixture around this test, so it resets the engine itself, here and at the end, to
  // leave no objects to others.
  Engine::Reset();
  Event<> ev;
  int calls = 0, later = 0;
  auto* go = GameObject::Create("owner");
  auto* t = go->transform();
  ev.Add([&] { ++calls; }, t);
  // Declared ahead so that the handler added next can name it; it gets its real id before the
  // first Invoke.
  Event<>::Id second = 0;
  ev.AddUnbound([&] { ev.Remove(second); });
  second = ev.AddUnbound([&] { ++later; });
  ev.Invoke();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(later, 0);  // removed by the handler before it in the same walk
  GameObject::Destroy(go);
  ev.Invoke();  // still alive until the frame ends
  EXPECT_EQ(calls, 2);
  // Destroy takes effect as this frame ends and the transform goes with its object, so the handler
  // bound to it falls silent.
  Engine::Get().RunFrames(1);
  ev.Invoke();
  EXPECT_EQ(calls, 2);
  Engine::Reset();
}

namespace {
class VirtualMgr : public qf::Service<VirtualMgr> {
 public:
  virtual ~VirtualMgr() = default;
  virtual int Kind() const { return 1; }

 private:
  // The constructor is private, so the service template needs this to make the instance. The
  // destructor is public because a test deletes the manager directly.
  friend class qf::Service<VirtualMgr>;
  VirtualMgr() = default;
};
}  // namespace

// A manager with virtual functions is released by an engine reset and by a delete of its own, and
// the next use makes a new one (under UBSan a cast down to it during its destruction is an error).
TEST(ServiceTest, AManagerWithVirtualsIsReleasedAndMadeAnew) {
  VirtualMgr* first = VirtualMgr::GetInstance();
  EXPECT_EQ(first->Kind(), 1);
  EXPECT_EQ(VirtualMgr::GetInstance(), first);
  Engine::Reset();
  EXPECT_FALSE(VirtualMgr::hasInstance());
  VirtualMgr* second = VirtualMgr::GetInstance();
  // Deleting the instance directly must also clear the service's record of it, or the next
  // GetInstance would return a dangling pointer.
  delete second;
  EXPECT_FALSE(VirtualMgr::hasInstance());
  EXPECT_EQ(VirtualMgr::GetInstance()->Kind(), 1);
  VirtualMgr::ResetInstance();
}

namespace {
struct RenewedMgr : qf::Service<RenewedMgr> {
  int value = 0;
};
// Keeps its instance over a reset and gets OnEngineReset instead, where it has to clear its own
// state; `resets` counts the calls.
struct NotifiedMgr : qf::Service<NotifiedMgr, qf::ServiceReset::Notify> {
  int value = 0, resets = 0;
  void OnEngineReset() {
    value = 0;
    ++resets;
  }
};
// Stays as it is over a reset, values included, so nothing in it may point at objects of the old
// engine.
struct KeptMgr : qf::Service<KeptMgr, qf::ServiceReset::Keep> {
  int value = 0;
};
}  // namespace

// The three kinds of service across engine resets: a renewed one is a fresh instance, a notified
// one is the same instance told once per reset, a kept one is untouched.
TEST(ServiceTest, EachKindOfServiceMeetsAResetAsItSays) {
  EXPECT_FALSE(NotifiedMgr::hasInstance());
  RenewedMgr* renewed = &RenewedMgr::Get();
  NotifiedMgr* notified = &NotifiedMgr::Get();
  KeptMgr* kept = &KeptMgr::Get();
  EXPECT_TRUE(NotifiedMgr::hasInstance() && KeptMgr::hasInstance() && RenewedMgr::hasInstance());
  renewed->value = notified->value = kept->value = 5;
  // Two rounds, so that a service told or renewed only the first time is caught.
  for (int reset = 1; reset <= 2; ++reset) {
    Engine::Reset();
    EXPECT_FALSE(RenewedMgr::hasInstance());
    // Get makes a new instance here, so the 0 is the member's starting value and not something
    // that was cleared.
    EXPECT_EQ(RenewedMgr::Get().value, 0);
    EXPECT_EQ(&NotifiedMgr::Get(), notified);
    EXPECT_EQ(notified->value, 0);
    EXPECT_EQ(notified->resets, reset);
    EXPECT_EQ(&KeptMgr::Get(), kept);
    EXPECT_EQ(kept->value, 5);
    // Sets a value again, so that the 0 expected in the second round has something to replace.
    RenewedMgr::Get().value = 7;
  }
  RenewedMgr::ResetInstance();
}
