// Screenshots, pointer commands and the window loop of the real program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/support/DriverProcess.h"
#include "support/ScopedEnv.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::TempDir;
using ::testing::HasSubstr;

namespace {

// Width and height from a PNG's header, or {0, 0} when the file is no PNG.
std::pair<int, int> PngSize(const std::filesystem::path& file) {
  std::ifstream f(file, std::ios::binary);
  unsigned char h[24] = {};
  if (!f.read(reinterpret_cast<char*>(h), sizeof h)) return {0, 0};
  const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!std::equal(sig, sig + 8, h) || std::string(reinterpret_cast<char*>(h + 12), 4) != "IHDR") return {0, 0};
  auto be = [&](int at) { return (h[at] << 24) | (h[at + 1] << 16) | (h[at + 2] << 8) | h[at + 3]; };
  return {be(16), be(20)};
}

}  // namespace

TEST(ScreenE2e, ScreenshotCommandWritesAPngWithoutMovingTheClock) {
  TempDir dir;
  DriverProcess game(dir / "data");
  game.Command({{"cmd", "frames"}, {"n", 10}});
  std::string file = (dir / "shot.png").string();
  json a = game.Command({{"cmd", "screenshot"}, {"file", file}});
  ASSERT_EQ(a["ok"], true) << a;
  EXPECT_EQ(a["width"], 540);
  EXPECT_EQ(a["height"], 960);
  EXPECT_EQ(PngSize(file), std::make_pair(540, 960));
  EXPECT_EQ(game.Command({{"cmd", "frames"}, {"n", 0}})["frame"], 10);

  a = game.Command({{"cmd", "screenshot"}, {"file", (dir / "missing" / "shot.png").string()}});
  EXPECT_EQ(a["ok"], false);
  EXPECT_THAT(a.value("error", ""), HasSubstr("no directory"));
  EXPECT_EQ(game.Command({{"cmd", "frames"}, {"n", 1}})["ok"], true);

  // Never over the game's own files, however the path is spelled.
  const std::string record = (dir / "data" / "Config.txt").string();
  std::filesystem::create_directory_symlink(dir / "data", dir / "link");
  for (const std::string& f : {record, (dir / "nowhere" / ".." / "data" / "shot.png").string(),
                               (dir / "link" / "Config.txt").string()}) {
    SCOPED_TRACE(f);
    a = game.Command({{"cmd", "screenshot"}, {"file", f}});
    EXPECT_EQ(a["ok"], false);
    EXPECT_THAT(a.value("error", ""), HasSubstr("inside the data directory"));
  }
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind("{\"level\"", 0), 0u) << "the record is untouched: " << line.substr(0, 40);
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "shot.png"));
}

TEST(ScreenE2e, HeadlessRunEndsWithTheAskedScreenshot) {
  TempDir dir;
  std::string settings = qf::test::RepoSettings().string(), data = (dir / "data").string();
  auto r = qf::test::RunQuillfern({"--headless", "--frames", "30", "--window", "270x480", "--screenshot",
                                   (dir / "end.png").string(), "--data-dir", data, "--settings", settings});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(PngSize(dir / "end.png"), std::make_pair(270, 480));

  r = qf::test::RunQuillfern({"--headless", "--frames", "1", "--screenshot", (dir / "no" / "end.png").string(),
                              "--data-dir", data, "--settings", settings});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr((dir / "no" / "end.png").string()));
}

TEST(ScreenE2e, WindowLoopRunsOnTheRealClockAndEnds) {
  qf::test::ScopedEnv video("SDL_VIDEODRIVER", "dummy");  // a window without a display or GL
  TempDir dir;
  auto start = std::chrono::steady_clock::now();
  auto r = qf::test::RunQuillfern({"--frames", "30", "--window", "270x480", "--data-dir", (dir / "data").string(),
                                   "--settings", qf::test::RepoSettings().string()});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Paced at 60 frames a second: 30 frames take about half a second, not a burst.
  EXPECT_GE(took, std::chrono::milliseconds(400));
}

// Without a display that answers, SDL would fall back to its offscreen driver and the window game
// would run unseen until killed: it says why and ends with 3 (the play script then plays the demo).
TEST(ScreenE2e, AWindowWithoutADisplayEndsAtOnceAndSaysWhy) {
  qf::test::ScopedEnv video("SDL_VIDEODRIVER", nullptr);  // let SDL pick, as a player's run does
  qf::test::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  TempDir dir;
  // SDL's failed X11 probe leaves a buffer of libdbus behind; that library's leaks are not ours.
  std::ofstream(dir / "lsan.supp") << "leak:libdbus-1.so\n";
  qf::test::ScopedEnv lsan("LSAN_OPTIONS", ("suppressions=" + (dir / "lsan.supp").string()).c_str());
  struct Case {
    const char* display;
    std::string why;
  } cases[] = {{nullptr, "DISPLAY is not set"}, {":77", "DISPLAY=:77 does not answer"}};
  for (const auto& c : cases) {
    qf::test::ScopedEnv x("DISPLAY", c.display);
    auto r = qf::test::RunQuillfern({"--autoplay", "30", "--data-dir", (dir / "data").string(), "--settings",
                                     qf::test::RepoSettings().string()},
                                    "", std::chrono::seconds(20));
    ASSERT_FALSE(r.timedOut) << c.why;
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_THAT(r.err, HasSubstr("no display to open the window on"));
    EXPECT_THAT(r.err, HasSubstr(c.why));
    EXPECT_THAT(r.err, HasSubstr("--headless --autoplay"));
  }
}

TEST(ScreenE2e, PointerCommandsReachTheRunningGame) {
  TempDir dir;
  DriverProcess game(dir / "data");
  json a = game.Command({{"cmd", "click"}, {"at", {540, 960}}});
  ASSERT_EQ(a["ok"], true) << a;
  EXPECT_EQ(a["at"], json::array({540.0, 960.0}));
  EXPECT_TRUE(a.contains("hit")) << a;

  a = game.Command({{"cmd", "drag"}, {"from", {100, 100}}, {"to", {900, 100}}, {"seconds", 0.5}});
  ASSERT_EQ(a["ok"], true) << a;
  EXPECT_EQ(a["frame"], 30);

  a = game.Command({{"cmd", "type"}, {"path", "Canvas"}, {"text", "x"}});
  EXPECT_EQ(a["ok"], false);
  EXPECT_THAT(a.value("error", ""), HasSubstr("has no enabled InputField"));
}

TEST(ScreenE2e, ClickingPlayOnTheLoadingSceneStartsTheGame) {
  TempDir dir;
  DriverProcess game(dir / "data");
  game.Command({{"cmd", "frames"}, {"n", 10}});
  json a = game.Command({{"cmd", "find"}, {"path", "Scene_Load/Btn_Play"}});
  ASSERT_EQ(a["ok"], true) << a;
  EXPECT_EQ(a["object"]["activeInHierarchy"], true);
  EXPECT_FALSE(game.Command({{"cmd", "prefs"}})["prefs"].contains("key_login_time"));

  a = game.Command({{"cmd", "click"}, {"path", "Scene_Load/Btn_Play"}});
  ASSERT_EQ(a["ok"], true) << a;
  EXPECT_EQ(a["onTarget"], true) << a;
  // The play button records the login time on its way to the main scene.
  EXPECT_TRUE(game.Command({{"cmd", "prefs"}})["prefs"].contains("key_login_time"));
}
