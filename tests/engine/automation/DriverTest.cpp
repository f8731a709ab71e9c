/*
 * Runs the automation driver inside the test process: a test builds a small scene, hands over a
 * command as JSON or as a text line, and checks the JSON answer along with the scene, the clock or
 * the hooks. `Run` goes straight to Execute, while ExecuteLine and Driver::Run also cover parsing
 * and the written answer. The quit request and registered commands are not tied to one driver
 * object, so the fixture's TearDown takes them back.
 */
#include "engine/automation/Driver.h"

#include <gmock/gmock.h>

#include <sstream>

#include "engine/platform/Platform.h"
#include "support/EngineFixture.h"

using namespace qf;
using nlohmann::json;
using ::testing::HasSubstr;

namespace {

// Records the application hooks it receives, and describes itself with a member named "type",
// which clashes with the one the driver writes.
class Hooks : public Component {
  QF_COMPONENT_TYPE(Hooks)
 public:
  int quits = 0;
  std::vector<bool> pauses;
  void OnApplicationQuit() override { ++quits; }
  void OnApplicationPause(bool p) override { pauses.push_back(p); }
  void Describe(json& out) const override {
    out["quits"] = quits;
    out["type"] = "own";  // a member named like the driver's
  }
};

class DriverTest : public EngineTest {
 protected:
  // Runs after every test here, so unregistering "echo" must also work when no test registered it.
  void TearDown() override {
    platform::ResetQuit();
    Driver::UnregisterCommand("echo");
    EngineTest::TearDown();
  }
  json Run(const json& cmd) { return driver.Execute(cmd); }
  Driver driver;
};

GameObject* Child(GameObject* parent, const std::string& name, bool rect = true) {
  GameObject* g = GameObject::Create(name, rect);
  // Passing false keeps the local values, so a child starts at its parent's origin rather than
  // holding its world place.
  g->transform()->SetParent(parent->transform(), false);
  return g;
}

}  // namespace

TEST_F(DriverTest, PathsMatchTheFirstNameAnywhereThenDescendants) {
  GameObject* canvas = GameObject::Create("Canvas", true);
  GameObject* a = Child(canvas, "A");
  GameObject* hidden = Child(a, "Hidden");
  hidden->SetActive(false);
  GameObject* btn = Child(hidden, "Btn");
  GameObject* other = Child(canvas, "Other");
  GameObject* btn2 = Child(other, "Btn");

  EXPECT_EQ(Driver::FindObject("Hidden"), hidden);          // inactive objects count
  EXPECT_EQ(Driver::FindObject("Btn"), btn);                // first in depth-first order
  EXPECT_EQ(Driver::FindObject("A/Btn"), btn);              // a descendant, not only a child
  EXPECT_EQ(Driver::FindObject("Other/Btn"), btn2);
  EXPECT_EQ(Driver::FindObject("Canvas/Other/Btn"), btn2);
  // "Hidden" exists, but under A: a later name is looked for only below the object already
  // matched.
  EXPECT_EQ(Driver::FindObject("Other/Hidden"), nullptr);
  EXPECT_EQ(Driver::FindObject(""), nullptr);

  json o = Run({{"cmd", "find"}, {"path", "A/Btn"}})["object"];
  // The answer spells out the whole path, including the "Hidden" level that the query "A/Btn"
  // skipped.
  EXPECT_EQ(o["path"], "Canvas/A/Hidden/Btn");
  EXPECT_EQ(o["active"], true);
  EXPECT_EQ(o["activeInHierarchy"], false);
}

TEST_F(DriverTest, DescriptionsCarryGeometryComponentsAndChildren) {
  GameObject* canvas = GameObject::Create("Canvas", true);
  canvas->rectTransform()->setSizeDelta({1080, 1920});
  canvas->rectTransform()->setLocalPosition({540, 960, 0});
  GameObject* box = Child(canvas, "Box");
  box->rectTransform()->setSizeDelta({200, 100});
  box->rectTransform()->setAnchoredPosition({100, -50});
  box->setTag("Player");
  box->AddComponent<Hooks>()->setEnabled(false);
  Child(box, "Inner");
  GameObject* plain = GameObject::Create("Plain");
  plain->transform()->setPosition({3, 4, 0});

  json o = Driver::DescribeObject(box, false);
  // The canvas is centred on (540, 960), and the box sits at (100, -50) from there: (640, 910).
  EXPECT_EQ(o["position"], json::array({640.0, 910.0}));
  EXPECT_EQ(o["size"], json::array({200.0, 100.0}));
  EXPECT_EQ(o["tag"], "Player");
  EXPECT_EQ(o["children"], json::array({"Inner"}));
  // The transform counts as a component and comes first, so Hooks is at index 1.
  ASSERT_EQ(o["components"].size(), 2u);
  // The driver's own "type" keeps its name, and the component's clashing member appears as
  // "hooksType" instead of overwriting it.
  EXPECT_EQ(o["components"][1], json({{"type", "Hooks"}, {"enabled", false}, {"quits", 0}, {"hooksType", "own"}}));

  json tree = Run({{"cmd", "dump"}});
  ASSERT_EQ(tree["roots"].size(), 2u);
  EXPECT_EQ(tree["roots"][0]["children"][0]["children"][0]["name"], "Inner");
  EXPECT_EQ(tree["roots"][1]["position"], json::array({3.0, 4.0}));
  // Without a rect transform there is a position but no size; the member is then null.
  EXPECT_TRUE(tree["roots"][1]["size"].is_null());
}

TEST_F(DriverTest, PauseAndQuitReachTheHooksAndQuitRunsOnce) {
  auto* hooks = GameObject::Create("H")->AddComponent<Hooks>();
  Engine::Get().Tick();
  EXPECT_EQ(Run({{"cmd", "pause"}, {"flag", true}})["paused"], true);
  Run({{"cmd", "pause"}, {"flag", false}});
  // Pausing and resuming use the same hook, told apart by the flag, and arrive in the order sent.
  EXPECT_EQ(hooks->pauses, (std::vector<bool>{true, false}));

  json a = Run({{"cmd", "quit"}});
  EXPECT_EQ(a["ok"], true);
  EXPECT_TRUE(platform::QuitRequested());
  Driver::QuitApp();  // the program's own end after the driver's quit
  EXPECT_EQ(hooks->quits, 1);

  // Nothing is read after a quit.
  std::istringstream in("{\"cmd\":\"frames\",\"n\":1}\n");
  std::ostringstream out;
  driver.Run(in, out);
  EXPECT_EQ(out.str(), "");
}

TEST_F(DriverTest, WaitCountsUnscaledSecondsSoAFrozenGameCannotHangIt) {
  Time::setTimeScale(0);
  json a = Run({{"cmd", "wait"}, {"seconds", 2}});
  // Two unscaled seconds at 60 frames a second are 120 frames. Counted in game time, which stands
  // still at scale 0, the wait would never end.
  EXPECT_EQ(a["frame"], 120);
  EXPECT_EQ(a["time"], 0.0);
  EXPECT_NEAR(a["unscaledTime"].get<double>(), 2.0, 1e-6);
  Time::setTimeScale(0.5f);
  a = Run({{"cmd", "wait"}, {"seconds", 1}});
  // The frame count carries on from 120, so one more second gives 180, and half scale turns that
  // second into 0.5 s of game time.
  EXPECT_EQ(a["frame"], 180);
  EXPECT_NEAR(a["time"].get<double>(), 0.5, 1e-6);
}

TEST_F(DriverTest, ModulesRegisterCommandsButCannotReplaceBuiltIns) {
  // Asked before registering, so that the later success is known to come from RegisterCommand.
  EXPECT_THAT(driver.ExecuteLine(R"({"cmd":"echo"})"), HasSubstr("unknown command 'echo'"));
  ASSERT_TRUE(Driver::RegisterCommand("echo", [](const json& cmd) {
    // The list names the members the command takes; "cmd" and "id" pass without being listed,
    // while the misspelt "txt" is refused.
    CommandArgs a(cmd, {"text"});
    if (a.String("text") == "boom") throw std::runtime_error("exploded");
    return json{{"text", a.String("text")}};
  }));
  // Compared as text, which also fixes the order: ok, the id handed back, then the command's own
  // members.
  EXPECT_EQ(driver.ExecuteLine(R"({"cmd":"echo","text":"hi","id":3})"), R"({"ok":true,"id":3,"text":"hi"})");
  EXPECT_EQ(driver.ExecuteLine(R"({"cmd":"echo","text":"boom"})"), R"({"ok":false,"error":"echo failed: exploded"})");
  EXPECT_THAT(driver.ExecuteLine(R"({"cmd":"echo","txt":"hi"})"), HasSubstr("unknown member 'txt'"));

  EXPECT_FALSE(Driver::RegisterCommand("wait", [](const json&) { return json::object(); }));
  // Sixty frames for one second show that the built-in wait still answers, not the handler that
  // was turned away.
  EXPECT_EQ(Run({{"cmd", "wait"}, {"seconds", 1}})["frame"], 60);

  Driver::UnregisterCommand("echo");
  Driver::UnregisterCommand("wait");  // built-ins stay
  EXPECT_FALSE(Driver::HasCommand("echo"));
  EXPECT_TRUE(Driver::HasCommand("wait"));
}

TEST_F(DriverTest, AnswersSurviveTextThatIsNotUtf8) {
  GameObject::Create(std::string("bad\xff name"));
  std::string line = driver.ExecuteLine(R"({"cmd":"dump"})");
  json a = json::parse(line);
  EXPECT_EQ(a["ok"], true);
  // The stray byte comes back as U+FFFD, EF BF BD in UTF-8. Without that replacement the JSON
  // library refuses to write the string.
  EXPECT_EQ(a["roots"][0]["name"], "bad\xef\xbf\xbd name");
}
