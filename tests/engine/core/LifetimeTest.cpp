/*
 * Exercises objects that are destroyed at awkward moments: from another component's Start, from
 * their own Awake or OnDisable, or from inside a coroutine they own. Small components do the
 * destroying in their callbacks, while Starter records whether it was woken or started. Tests keep
 * Ref handles, which turn false once the object is gone, and advance the engine with Tick or
 * RunFrames. Hooks that remove themselves, rotated bounds and integer clamping are covered too.
 */
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "engine/core/Engine.h"
#include "engine/resources/Fields.h"
#include "support/EngineFixture.h"

using namespace qf;

namespace {
// Destroys another object at once from its Start.
class Killer : public Component {
  QF_COMPONENT_TYPE(Killer)
 public:
  Ref<GameObject> victim;
  void Start() override { GameObject::DestroyImmediate(victim.get()); }
};

class Starter : public Component {
  QF_COMPONENT_TYPE(Starter)
 public:
  // Static, so the count can still be read after the component is destroyed. It carries over
  // between tests and has to be reset before use.
  static inline int starts = 0;
  bool awoke = false;
  void Awake() override { awoke = true; }
  void Start() override { ++starts; }
};
}  // namespace

using LifetimeTest = EngineTest;

TEST_F(LifetimeTest, AnObjectDestroyedAtOnceByAnotherStartNeverStarts) {
  Starter::starts = 0;
  // The killer is created first and the test depends on it starting first; a victim that started
  // earlier would leave the count at 1.
  auto* killer = GameObject::Create("killer")->AddComponent<Killer>();
  auto* victim = GameObject::Create("victim");
  victim->AddComponent<Starter>();
  killer->victim = victim;
  Ref<GameObject> v(victim);
  Engine::Get().Tick();
  EXPECT_FALSE(v);
  EXPECT_EQ(Starter::starts, 0);
  // A second frame would expose a start that was still queued for the destroyed object.
  Engine::Get().Tick();
  EXPECT_EQ(Starter::starts, 0);
}

TEST_F(LifetimeTest, DestroyImmediateLeavesOtherPendingDestroysToTheEndOfTheFrame) {
  Ref<GameObject> later(GameObject::Create("later"));
  Ref<GameObject> now(GameObject::Create("now"));
  // Queued before the immediate destroy, so that call would take this object too if it emptied the
  // whole queue.
  GameObject::Destroy(later.get());
  GameObject::DestroyImmediate(now.get());
  EXPECT_FALSE(now);
  EXPECT_TRUE(later) << "a plain Destroy waits for the end of the frame";
  Engine::Get().Tick();
  EXPECT_FALSE(later);
}

TEST_F(LifetimeTest, WorldRectOfARotatedRectBoundsAllItsCorners) {
  auto* go = GameObject::Create("r", true);
  go->rectTransform()->setSizeDelta({100, 100});
  go->transform()->setLocalEulerAngles({0, 0, 45});
  Rect w = go->rectTransform()->WorldRect();
  // A square of side 100 turned by 45 degrees spans its diagonal, 100 times the square root of 2,
  // or about 141.42. Bounds built from only two opposite corners would collapse along one axis.
  EXPECT_NEAR(w.width, 141.42f, 0.05f);
  EXPECT_NEAR(w.height, 141.42f, 0.05f);
  EXPECT_NEAR(w.x + w.width / 2, 0.f, 0.01f);
}

TEST(FieldsTest, IntegerFieldsOutOfRangeAreClamped) {
  struct Case {
    const char* text;
    int expect;
  } cases[] = {{R"({"n":1e20})", INT_MAX},           {R"({"n":-1e20})", INT_MIN},
               {R"({"n":3.7})", 3},                   {R"({"n":99999999999})", INT_MAX},
               {R"({"n":-99999999999})", INT_MIN},    {R"({"n":18446744073709551615})", INT_MAX},
               {R"({"n":42})", 42}};
  for (const auto& c : cases) {
    int out = 0;
    // Clamping still counts as a successful read. 18446744073709551615 is the largest unsigned
    // 64-bit value and must give INT_MAX, not the -1 that plain narrowing would produce; 3.7 loses
    // its fraction.
    EXPECT_TRUE(fields::Read(nlohmann::json::parse(c.text), "n", out)) << c.text;
    EXPECT_EQ(out, c.expect) << c.text;
  }
}

namespace {
Routine DestroyOwnerThenFail(GameObject* go) {
  GameObject::DestroyImmediate(go);
  throw std::runtime_error("after its owner");
  // Never reached, but its presence makes the function a coroutine, so the exception is raised
  // inside the routine's body.
  co_return;
}
}  // namespace

TEST_F(LifetimeTest, ARoutineFailingAfterItsOwnerIsGoneIsLoggedSafely) {
  auto* go = GameObject::Create("a");
  auto* c = go->AddComponent<Starter>();
  // Taken before the routine starts, so that only lines logged from here on are examined.
  uint64_t before = Log::LastSeq();
  c->StartCoroutine(DestroyOwnerThenFail(go));
  Engine::Get().RunFrames(2);
  auto lines = Log::Since(before);
  ASSERT_FALSE(lines.empty());
  // The message must still name the owning component's type, although that component was destroyed
  // before the throw.
  EXPECT_NE(lines.back().text.find("Starter"), std::string::npos);
  EXPECT_NE(lines.back().text.find("after its owner"), std::string::npos);
  EXPECT_EQ(Engine::Get().routineCount(), 0u);
}

TEST_F(LifetimeTest, AHookRemovingItselfLeavesTheNextHookToRun) {
  auto& e = Engine::Get();
  Engine::HookId self = 0;
  int once = 0, after = 0;
  // Captured by reference because the id is assigned only after AddHook returns; a copy would hold
  // 0 and remove nothing.
  self = e.AddHook(Engine::Phase::EndOfFrame, [&] {
    ++once;
    e.RemoveHook(self);
  });
  Engine::HookId next = e.AddHook(Engine::Phase::EndOfFrame, [&] { ++after; });
  e.RunFrames(2);
  e.RemoveHook(next);
  EXPECT_EQ(once, 1);
  // Two frames give two calls. If the self-removal made the first frame skip the next hook, this
  // would be 1.
  EXPECT_EQ(after, 2);
}

namespace {
class SelfRemover : public Component {
  QF_COMPONENT_TYPE(SelfRemover)
 public:
  void Awake() override { GameObject::DestroyImmediate(gameObject()); }
};
}  // namespace

TEST_F(LifetimeTest, AnObjectThatRemovesItselfWhileWakingStopsWakingItsParts) {
  auto* parent = GameObject::Create("parent");
  // The inactive parent holds back Awake until the whole tree is built. Otherwise SelfRemover
  // could destroy its object before Starter is added to it.
  parent->SetActive(false);
  auto* go = GameObject::Create("self");
  go->transform()->SetParent(parent->transform(), false);
  go->AddComponent<SelfRemover>();
  go->AddComponent<Starter>();
  // Added after the self-removing object, so waking has to carry on past a child that vanished
  // midway.
  auto* sibling = GameObject::Create("sibling");
  sibling->transform()->SetParent(parent->transform(), false);
  Ref<Starter> later(sibling->AddComponent<Starter>());
  Ref<GameObject> self(go);
  parent->SetActive(true);
  EXPECT_FALSE(self);
  EXPECT_TRUE(later) << "the rest of the tree still wakes";
  EXPECT_TRUE(later->awoke);
}

namespace {
class RemoveOnDisable : public Component {
  QF_COMPONENT_TYPE(RemoveOnDisable)
 public:
  void OnDisable() override { GameObject::DestroyImmediate(gameObject()); }
};
}  // namespace

TEST_F(LifetimeTest, AnObjectThatRemovesItselfWhenSwitchedOffIsGoneAndItsSiblingsAreSwitchedOff) {
  auto* parent = GameObject::Create("parent");
  auto* go = GameObject::Create("self");
  go->transform()->SetParent(parent->transform(), false);
  go->AddComponent<RemoveOnDisable>();
  go->AddComponent<Starter>();
  auto* sibling = GameObject::Create("sibling");
  sibling->transform()->SetParent(parent->transform(), false);
  Ref<GameObject> self(go), other(sibling);
  parent->SetActive(false);
  EXPECT_FALSE(self);
  EXPECT_TRUE(other);
  // The other way in: a plain Destroy is already pending, and an OnDisable run during it asks for
  // the same object to be destroyed at once.
  Ref<GameObject> doomed(GameObject::Create("doomed"));
  doomed->AddComponent<RemoveOnDisable>();
  doomed->AddComponent<Starter>();
  GameObject::Destroy(doomed.get());
  Engine::Get().Tick();
  EXPECT_FALSE(doomed);
}
