// click, drag and type through the real event system.
#include <gmock/gmock.h>

#include "engine/automation/Driver.h"
#include "engine/ui/UiFixture.h"

using namespace qf;
using nlohmann::json;
using ::testing::HasSubstr;

namespace {

// Adds a driver to the UI fixture, so commands act on the canvas that `Box` fills.
class DriverUiTest : public UiTest {
 protected:
  json Run(const json& cmd) { return driver.Execute(cmd); }
  Button* MakeButton(const std::string& name, Vector2 at, int* clicks) {
    GameObject* go = Box(name, at, {200, 100});
    auto* b = go->AddComponent<Button>();
    // The handler keeps only the pointer, with no owner to end it, so the counter must outlive the
    // button's last click.
    b->onClick.AddUnbound([clicks] { ++*clicks; });
    return b;
  }
  Driver driver;
};

}  // namespace

TEST_F(DriverUiTest, ClickByPathOrPointPressesTheControlWithoutMovingTheClock) {
  int clicks = 0;
  MakeButton("BtnPlay", {540, 400}, &clicks);
  Engine::Get().Tick();

  json a = Run({{"cmd", "click"}, {"path", "BtnPlay"}});
  ASSERT_EQ(a["ok"], true) << a;
  // A click by path aims at the middle of the control's rectangle.
  EXPECT_EQ(a["at"], json::array({540.0, 400.0}));
  EXPECT_EQ(a["hit"], "Canvas/BtnPlay");
  EXPECT_EQ(a["onTarget"], true);
  EXPECT_EQ(clicks, 1);

  // The button covers 440 to 640 across and 350 to 450 up, so (600, 420) is off centre but inside
  // it.
  a = Run({{"cmd", "click"}, {"at", {600, 420}}});
  EXPECT_EQ(a["hit"], "Canvas/BtnPlay") << a;
  EXPECT_EQ(clicks, 2);
  a = Run({{"cmd", "click"}, {"at", {100, 1800}}});
  EXPECT_TRUE(a["hit"].is_null()) << a;
  EXPECT_EQ(clicks, 2);
  // Still the one frame ticked at the start: three clicks ran without advancing the clock.
  EXPECT_EQ(Time::frameCount(), 1);
}

TEST_F(DriverUiTest, AMaskOverTheControlTakesTheClick) {
  int clicks = 0;
  MakeButton("BtnPlay", {540, 400}, &clicks);
  GameObject* mask = Box("PanelMask", {540, 960}, {1080, 1920});  // drawn after: on top
  json a = Run({{"cmd", "click"}, {"path", "BtnPlay"}});
  // A covered control is not an error. The command succeeds, and a caller learns from "hit" and
  // "onTarget" that something else took the press.
  ASSERT_EQ(a["ok"], true) << a;
  EXPECT_EQ(a["hit"], "Canvas/PanelMask");
  EXPECT_EQ(a["onTarget"], false);
  EXPECT_EQ(clicks, 0);

  mask->SetActive(false);
  Run({{"cmd", "click"}, {"path", "BtnPlay"}});
  EXPECT_EQ(clicks, 1);
}

TEST_F(DriverUiTest, ClickRefusesWhatAFingerCouldNotPress) {
  int clicks = 0;
  MakeButton("BtnHidden", {540, 400}, &clicks)->gameObject()->SetActive(false);
  GameObject::Create("NoRect");
  struct Case {
    json cmd;
    const char* error;
  };
  // Covers targets that cannot be pressed as well as badly formed commands. "path" and "at"
  // exclude each other, so giving both is refused just like giving neither.
  const Case cases[] = {
      {{{"cmd", "click"}, {"path", "BtnHidden"}}, "is not active"},
      {{{"cmd", "click"}, {"path", "NoRect"}}, "has no rect transform"},
      {{{"cmd", "click"}, {"path", "Nowhere"}}, "no object at path 'Nowhere'"},
      {{{"cmd", "click"}}, "either 'path' or 'at'"},
      {{{"cmd", "click"}, {"path", "BtnHidden"}, {"at", {1, 2}}}, "either 'path' or 'at'"},
      {{{"cmd", "click"}, {"at", {1}}}, "'at' must be [x, y]"},
      {{{"cmd", "drag"}, {"from", {0, 0}}}, "missing 'to'"},
      {{{"cmd", "drag"}, {"from", {0, 0}}, {"to", {1, 1}}, {"seconds", -1}}, "'seconds' must be from 0"},
  };
  for (const auto& c : cases) {
    json a = Run(c.cmd);
    EXPECT_EQ(a["ok"], false) << c.cmd;
    // value() falls back to an empty text, so an answer without "error" fails the match instead of
    // throwing.
    EXPECT_THAT(a.value("error", ""), HasSubstr(c.error)) << c.cmd;
  }
  EXPECT_EQ(clicks, 0);
}

TEST_F(DriverUiTest, DragMovesThePointerFrameByFrame) {
  std::vector<std::string> events;
  GameObject* pad = Box("Pad", {540, 960}, {1080, 1920});
  pad->AddComponent<EventLog>()->out = &events;
  Engine::Get().Tick();
  // Drops whatever the first frame recorded, leaving only the events of the drag.
  events.clear();

  json a = Run({{"cmd", "drag"}, {"from", {100, 900}}, {"to", {400, 900}}, {"seconds", 0.05}});
  ASSERT_EQ(a["ok"], true) << a;
  // One frame ticked before, and 0.05 s at 60 frames a second is 3 more.
  EXPECT_EQ(a["frame"], 1 + 3);
  EXPECT_EQ(a["dragged"], true);
  EXPECT_EQ(a["hit"], "Canvas/Pad");
  // The 300 units are covered in three equal steps, to 200, 300 and 400. Press and release land on
  // the same object, so a click is still reported, between the release and the end of the drag.
  EXPECT_EQ(events, (std::vector<std::string>{"Pad:enter", "Pad:down", "Pad:begin", "Pad:drag@200", "Pad:drag@300",
                                              "Pad:drag@400", "Pad:up", "Pad:click1", "Pad:end"}));
}

TEST_F(DriverUiTest, TypeFocusesTheFieldTypesAndEndsTheEdit) {
  GameObject* go = Box("InputName", {540, 960}, {400, 80});
  auto* field = go->AddComponent<InputField>();
  field->setCharacterLimit(8);
  std::vector<std::string> ended;
  field->onEndEdit.AddUnbound([&](const std::string& t) { ended.push_back(t); });
  Engine::Get().Tick();

  json a = Run({{"cmd", "type"}, {"path", "InputName"}, {"text", "张三abc"}});
  ASSERT_EQ(a["ok"], true) << a;
  // Five characters but nine bytes in UTF-8: the text is whole only because the limit of 8 counts
  // characters.
  EXPECT_EQ(a["text"], "张三abc");
  EXPECT_EQ(a["focused"], false);
  // Without "submit" the command ends the edit itself, and the handler hears it exactly once.
  EXPECT_EQ(ended, std::vector<std::string>{"张三abc"});

  a = Run({{"cmd", "type"}, {"path", "InputName"}, {"text", "123456"}, {"submit", false}});
  // Text is added to the five characters already there, so three of the six digits fit.
  EXPECT_EQ(a["text"], "张三abc123") << a;  // the character limit holds, as for a keyboard
  EXPECT_EQ(a["focused"], true);
  // "clear" empties the field first; otherwise "x" would meet a full field and be dropped.
  a = Run({{"cmd", "type"}, {"path", "InputName"}, {"text", "x"}, {"clear", true}});
  EXPECT_EQ(a["text"], "x") << a;

  field->setInteractable(false);
  a = Run({{"cmd", "type"}, {"path", "InputName"}, {"text", "y"}});
  EXPECT_THAT(a.value("error", ""), HasSubstr("not interactable"));
  a = Run({{"cmd", "type"}, {"path", "Canvas"}, {"text", "y"}});
  EXPECT_THAT(a.value("error", ""), HasSubstr("has no enabled InputField"));
  // Neither refused command changed the text.
  EXPECT_EQ(field->text(), "x");
}
