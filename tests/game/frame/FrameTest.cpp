/*
 * Checks the message board, the per-type logic objects, model change events, the on-screen error
 * console and the launch counter with its pause logging. Most tests note the last log sequence
 * number, act, and compare the exact texts logged since then, so the wording and number of log
 * lines are part of what is fixed here. Message tests also have their receivers write into one
 * shared vector, which shows the call order across receivers. The launch counter runs on a real
 * preference store in a temporary directory made for each test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/store/Prefs.h"
#include "game/frame/LogicMgr.h"
#include "game/startup/Main.h"
#include "game/frame/ModelBase.h"
#include "game/frame/MsgDispatcher.h"
#include "game/ui/debugBats.h"
#include "support/EngineFixture.h"

using namespace qf;

namespace {
// Returns the texts logged after the given sequence number, so a caller must take Log::LastSeq()
// just before the action it wants to observe.
std::vector<std::string> LogTexts(uint64_t since) {
  std::vector<std::string> out;
  for (auto& l : Log::Since(since)) out.push_back(l.text);
  return out;
}

// Writes into a vector owned by the test, which must outlive the receiver. OnMsg casts the first
// argument to std::string and std::any_cast throws on another type, so senders wrap literals in
// std::string.
struct Receiver : IMsgReceiver {
  std::string name;
  std::vector<std::string>* calls;
  Receiver(std::string n, std::vector<std::string>* c) : name(std::move(n)), calls(c) {}
  void OnMsg(const std::vector<std::any>& args) {
    calls->push_back(name + (args.empty() ? "" : ":" + std::any_cast<std::string>(args[0])));
  }
  void Other(const std::vector<std::any>&) { calls->push_back(name + "-other"); }
};
}  // namespace

class MsgDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qf::Engine::Reset();  // empties the message board
    Log::SetEcho(false);
  }
  std::vector<std::string> calls;
};

TEST_F(MsgDispatcherTest, SendsInReverseRegistrationOrderWithALogLineEach) {
  Receiver a("A", &calls), b("B", &calls);
  MsgDispatcher::RegisterLogicMsg(&a, "m", {&a, &Receiver::OnMsg});
  MsgDispatcher::RegisterLogicMsg(&b, "m", {&b, &Receiver::OnMsg});
  uint64_t before = Log::LastSeq();
  MsgDispatcher::SendLogicMsg(nullptr, "m", {std::string("x")});
  EXPECT_EQ(calls, (std::vector<std::string>{"B:x", "A:x"}));
  // The sending line appears twice because it is logged for each handler called, not for each
  // send.
  EXPECT_EQ(LogTexts(before), (std::vector<std::string>{"消息系统 【发送】：m 开始发送！", "消息系统 【发送】：m 开始发送！"}));
}

TEST_F(MsgDispatcherTest, DuplicateRegistrationIsRefused) {
  Receiver a("A", &calls);
  MsgDispatcher::RegisterLogicMsg(&a, "m", {&a, &Receiver::OnMsg});
  uint64_t before = Log::LastSeq();
  MsgDispatcher::RegisterLogicMsg(&a, "m", {&a, &Receiver::OnMsg});
  EXPECT_EQ(LogTexts(before), std::vector<std::string>{"消息系统 【注册】：m 已经注册！"});
  MsgDispatcher::RegisterLogicMsg(&a, "m", {&a, &Receiver::Other});  // another method is another callback
  MsgDispatcher::SendLogicMsg(nullptr, "m", {});
  EXPECT_EQ(calls, (std::vector<std::string>{"A-other", "A"}));
}

TEST_F(MsgDispatcherTest, CancelRules) {
  Receiver a("A", &calls), b("B", &calls);
  MsgDispatcher::RegisterLogicMsg(&a, "m", {&a, &Receiver::OnMsg});
  MsgDispatcher::RegisterLogicMsg(&a, "m", {&a, &Receiver::Other});
  MsgDispatcher::RegisterLogicMsg(&b, "m", {&b, &Receiver::OnMsg});
  // The handlers were a.OnMsg, a.Other, b.OnMsg. Dropping the first leaves a.Other and b.OnMsg,
  // and the reverse walk then calls B before A-other.
  MsgDispatcher::CancelLogicMsg(&a, "m", false);  // A's first handler only
  MsgDispatcher::SendLogicMsg(nullptr, "m", {});
  EXPECT_EQ(calls, (std::vector<std::string>{"B", "A-other"}));

  // With true the receiver passed in does not limit the removal: b's handler goes as well, and the
  // message itself becomes unknown, so the next send reports it as unregistered.
  MsgDispatcher::CancelLogicMsg(&a, "m", true);  // everyone's
  uint64_t before = Log::LastSeq();
  MsgDispatcher::SendLogicMsg(nullptr, "m", {});
  EXPECT_EQ(LogTexts(before), std::vector<std::string>{"消息系统 【发送】：m 此消息没有注册！"});

  // Emptied one handler at a time: silent, calls nothing.
  MsgDispatcher::RegisterLogicMsg(&a, "n", {&a, &Receiver::OnMsg});
  // Removing the last handler singly keeps the message known with nothing in it. That is why the
  // send below is silent, and why a further cancel says the handler was not found instead of that
  // the message is not registered.
  MsgDispatcher::CancelLogicMsg(&a, "n", false);
  before = Log::LastSeq();
  calls.clear();
  MsgDispatcher::SendLogicMsg(nullptr, "n", {});
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(LogTexts(before).empty());
  MsgDispatcher::CancelLogicMsg(&a, "n", false);
  EXPECT_EQ(LogTexts(before), std::vector<std::string>{"消息系统 【注销】：此消息没有找到 ==n"});
}

TEST_F(MsgDispatcherTest, BadArgumentsAndVanishedReceivers) {
  Receiver a("A", &calls);
  uint64_t before = Log::LastSeq();
  MsgDispatcher::RegisterLogicMsg(&a, "", {&a, &Receiver::OnMsg});
  MsgDispatcher::RegisterLogicMsg(&a, "m", {});
  MsgDispatcher::CancelLogicMsg(&a, "", false);
  MsgDispatcher::CancelLogicMsg(&a, "zz", false);
  MsgDispatcher::SendLogicMsg(nullptr, "", {});
  // One line for each of the five calls above, in the same order: empty name, empty callback,
  // empty name, unknown message, empty name.
  EXPECT_EQ(LogTexts(before), (std::vector<std::string>{
                                  "消息系统 【注册】： is Null or Empty", "消息系统 【注册】：m callback is Null",
                                  "消息系统 【注销】： is Null or Empty", "消息系统 【注销】：zz 此消息没有注册！",
                                  "消息系统 【发送】： is Null or Empty"}));
  {
    // Leaves its scope while still registered, so the send below meets a handler whose receiver
    // has already been destroyed.
    Receiver gone("G", &calls);
    MsgDispatcher::RegisterLogicMsg(&gone, "m", {&gone, &Receiver::OnMsg});
  }
  MsgDispatcher::SendLogicMsg(nullptr, "m", {});
  EXPECT_TRUE(calls.empty()) << "a receiver that no longer exists is dropped, not called";
}

TEST_F(MsgDispatcherTest, ACallbackCancellingEverythingMidWalkIsSafe) {
  struct Canceller : IMsgReceiver {
    std::vector<std::string>* calls;
    void Go(const std::vector<std::any>&) {
      calls->push_back("C");
      MsgDispatcher::CancelLogicMsg(this, "m", true);
    }
  } c;
  c.calls = &calls;
  Receiver a("A", &calls);
  MsgDispatcher::RegisterLogicMsg(&a, "m", {&a, &Receiver::OnMsg});
  MsgDispatcher::RegisterLogicMsg(&c, "m", {&c, &Canceller::Go});
  // The reverse walk starts at position 1 with the canceller, which removes everything, and still
  // goes on to position 0. A is therefore called once more: cancelling during a send does not stop
  // handlers not yet reached.
  MsgDispatcher::SendLogicMsg(nullptr, "m", {});
  EXPECT_EQ(calls, (std::vector<std::string>{"C", "A"})) << "the walk goes on by position";
}

namespace {
class LogicA : public LogicBase {
  QF_COMPONENT_TYPE(LogicA)
 public:
  int awoken = 0;
  void Awake() override { ++awoken; }
};
}  // namespace

using FrameTest = EngineTest;

TEST_F(FrameTest, LogicObjectsAreMadeOnceAndNotWhileQuitting) {
  // A static flag, so it is cleared here and again at the end; otherwise a value left behind could
  // make GetInstance return null in a later test.
  LogicMgr::isDestroying = false;
  LogicA* a = LogicMgr::GetInstance()->GetLogic<LogicA>();
  EXPECT_EQ(a->awoken, 1) << "ready when returned";
  EXPECT_EQ(LogicMgr::GetInstance()->GetLogic<LogicA>(), a);
  EXPECT_EQ(a->gameObject()->name(), "_LogicMgr");
  Engine::Get().SendApplicationQuit();
  // Destruction is carried out by the tick that follows. After it, GetInstance must return null
  // instead of making a new manager during shutdown.
  GameObject::Destroy(LogicMgr::GetInstance()->gameObject());
  Engine::Get().Tick();
  EXPECT_FALSE(LogicMgr::hasInstance());
  EXPECT_EQ(LogicMgr::GetInstance(), nullptr);
  LogicMgr::isDestroying = false;
}

TEST_F(FrameTest, ModelAnnouncesValueChanges) {
  ModelBase model;
  std::vector<std::string> seen;
  model.ValueUpdateEvent.Add([&](ModelBase* m, const ValueUpdateEventArgs& e) {
    EXPECT_EQ(m, &model);
    seen.push_back(e.key + "=" + std::to_string(std::any_cast<int>(e.newValue)));
  });
  model.DispatchValueUpdateEvent("level", 3);
  // Both overloads, key with value and ready-made arguments, must reach the same event.
  model.DispatchValueUpdateEvent(ValueUpdateEventArgs("exp", 7));
  EXPECT_EQ(seen, (std::vector<std::string>{"level=3", "exp=7"}));
}

TEST_F(FrameTest, ConsoleListsErrorsOnlyAndGrowsItsContent) {
  auto* go = GameObject::Create("Console", true);
  auto* content = GameObject::Create("Content", true);
  content->transform()->SetParent(go->transform());
  auto* console = go->AddComponent<debugBats>();
  console->content = content->rectTransform();
  console->logText = content->AddComponent<Text>();
  // The warning and the info line sit between errors to show that the index counts listed errors
  // only: "two" gets 1, not 3.
  Log::Error("one");
  Log::Warning("not listed");
  Log::Info("not listed");
  Log::Error("two");
  Log::Error("three");
  Engine::Get().Tick();
  EXPECT_EQ(console->text(),
            "0:<color=#FF0000>one</color>\n1:<color=#FF0000>two</color>\n2:<color=#FF0000>three</color>\n");
  EXPECT_EQ(console->logText->text(), console->text()) << "shown in the text area each frame";
  EXPECT_FLOAT_EQ(content->rectTransform()->sizeDelta().y, 70.5f);
  EXPECT_FLOAT_EQ(content->rectTransform()->sizeDelta().x, 200.f);
  // The toggle shifts the console's first child to x -9990, and the second call brings it back to
  // 0.
  console->ShowHide();
  EXPECT_EQ(go->transform()->GetChild(0)->localPosition(), Vector3(-9990, 0, 0));
  console->ShowHide();
  EXPECT_EQ(go->transform()->GetChild(0)->localPosition(), Vector3(0, 0, 0));
}

class MainTest : public EngineTest {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    EngineTest::SetUp();
    // Process id and test name make the directory unique, so test processes running side by side
    // do not share a store.
    dir = std::filesystem::temp_directory_path() / ("qf-main-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string err;
    ASSERT_TRUE(Prefs::Open(dir / "prefs.sqlite3", &err)) << err;
  }
  void TearDown() override {
    // The store is closed before its directory is deleted, since the database file lives inside
    // it.
    Prefs::Close();
    std::filesystem::remove_all(dir);
    EngineTest::TearDown();
  }
};

TEST_F(MainTest, OpenCounterStopsAtSix) {
  std::vector<int> seen;
  // Seven launches against an empty store: the count rises from 1 to 6, and the seventh still
  // returns 6.
  for (int launch = 1; launch <= 7; ++launch) seen.push_back(Main::CountOpen());
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 6}));
}

TEST_F(MainTest, PauseLogsItsDirection) {
  auto* m = GameObject::Create("Main")->AddComponent<Main>();
  uint64_t before = Log::LastSeq();
  m->OnApplicationPause(true);
  m->OnApplicationPause(false);
  // True logs going to the background, false logs coming back to the foreground.
  EXPECT_EQ(LogTexts(before), (std::vector<std::string>{"进入后台", "进入前台"}));
}
