/*
 * Checks how the two singleton bases find their instance, and what the log helper writes. One base
 * only reports a component that somebody else added; the other makes its component on first use,
 * on a host object shared by all such types. The log test reads back only the lines written after
 * its starting sequence number.
 */
#include <gtest/gtest.h>

#include "game/frame/Singleton.h"
#include "game/ui/LogUtil.h"
#include "support/EngineFixture.h"

using namespace qf;

namespace {
class SvcA : public SingletonGetMono<SvcA> {
  QF_COMPONENT_TYPE(SvcA)
};
class MonoA : public SingletonMono<MonoA> {
  QF_COMPONENT_TYPE(MonoA)
};
class MonoB : public SingletonMono<MonoB> {
  QF_COMPONENT_TYPE(MonoB)
};
}  // namespace

using SingletonTest = EngineTest;

TEST_F(SingletonTest, FirstRegisteredServiceStaysTheInstance) {
  EXPECT_EQ(SvcA::Instance(), nullptr) << "nothing registered, nothing made";
  auto* first = GameObject::Create("one")->AddComponent<SvcA>();
  auto* second = GameObject::Create("two")->AddComponent<SvcA>();
  EXPECT_EQ(SvcA::Instance(), first);
  GameObject::Destroy(first->gameObject());
  Engine::Get().Tick();
  // The second component is still alive here, but it does not move up to replace the first.
  EXPECT_EQ(SvcA::Instance(), nullptr) << "a destroyed instance reads empty";
  (void)second;
}

TEST_F(SingletonTest, MonoSingletonsShareOneHostObject) {
  MonoA* a = MonoA::Instance();
  MonoB* b = MonoB::Instance();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->gameObject(), b->gameObject());
  EXPECT_EQ(a->gameObject()->name(), "MonoSingletionRoot");
  int hosts = 0;
  for (auto& r : Engine::Get().roots()) hosts += r->name() == "MonoSingletionRoot";
  EXPECT_EQ(hosts, 1);
  EXPECT_EQ(MonoA::Instance(), a);
}

TEST(LogUtilTest, WritesTagAndMessageUnderItsSwitch) {
  Log::SetEcho(false);
  uint64_t before = Log::LastSeq();
  LogUtil::D("main", 5);
  LogUtil::Error("net", 0.5f);
  LogUtil::setLogDebug(false);
  LogUtil::D("main", "hidden");
  LogUtil::Error("main", "hidden");
  // Turned on again because the switch is static and would silence later tests; while off it held
  // back Error as well as D.
  LogUtil::setLogDebug(true);
  auto lines = Log::Since(before);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "main>>>>5");
  EXPECT_EQ(lines[0].type, LogType::Log);
  EXPECT_EQ(lines[1].text, "net>>>>0.5");
  EXPECT_EQ(lines[1].type, LogType::Error);
}
