// The loading scene on the real game, through the headless driver.
#include <gtest/gtest.h>

#include "e2e/support/DriverProcess.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::TempDir;

namespace {
// Returns a pointer into `object` itself, so that JSON must outlive the result. The first
// component of the type wins, and null means there is none.
const json* ComponentOf(const json& object, const std::string& type) {
  for (const auto& c : object.at("components"))
    if (c.at("type") == type) return &c;
  return nullptr;
}
// The pointer from ComponentOf leads into the local answer `a`, so the number is copied out before
// `a` goes. A missing slider records a failure and gives -1, which keeps the caller's comparisons
// from reading through null.
double BarValue(DriverProcess& game) {
  json a = game.Command({{"cmd", "find"}, {"path", "Scene_Load/LoadSlider"}});
  const json* slider = a["ok"] == true ? ComponentOf(a["object"], "Slider") : nullptr;
  EXPECT_NE(slider, nullptr) << a;
  return slider ? (*slider)["value"].get<double>() : -1;
}
}  // namespace

TEST(ViewsE2e, LoadingSceneFillsItsBarTakesTapsAndLeavesOnPlay) {
  TempDir dir;
  DriverProcess game(dir / "data");
  game.Command({{"cmd", "frames"}, {"n", 10}});
  json a = game.Command({{"cmd", "find"}, {"path", "Scene_Load"}});
  ASSERT_EQ(a["ok"], true) << a;
  EXPECT_EQ(a["object"]["size"], json::array({1080.0, 1920.0})) << "the skin fills the screen";
  double v = BarValue(game);
  EXPECT_GT(v, 5);

  a = game.Command({{"cmd", "click"}, {"path", "Btn_Policy"}});
  ASSERT_EQ(a["ok"], true) << a;
  EXPECT_EQ(a["hit"], "Canvas/Scene/Scene_Load/Scene_Load/Btn_Policy") << a;
  // `v` was read before the click, so a bar that stopped or started again at the click would not
  // pass the comparison after these frames.
  game.Command({{"cmd", "frames"}, {"n", 5}});
  EXPECT_GT(BarValue(game), v) << "the page button leaves the bar running";

  a = game.Command({{"cmd", "click"}, {"path", "Btn_Play"}});
  ASSERT_EQ(a["ok"], true) << a;
  // A single frame is run before the lookup, so the scene has to be gone by the end of it.
  game.Command({{"cmd", "frames"}, {"n", 1}});
  a = game.Command({{"cmd", "find"}, {"path", "Scene_Load"}});
  EXPECT_EQ(a["ok"], false) << "the loading scene is gone after Play: " << a;
  game.Command({{"cmd", "quit"}});
  EXPECT_EQ(game.WaitExit(), 0);
}
