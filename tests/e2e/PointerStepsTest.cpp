// Touches in steps (press, move, release) headless and in a real window on a virtual screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "e2e/support/DriverProcess.h"
#include "e2e/support/Screenshot.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::Distance;
using qf::test::Rgb;
using qf::test::Screenshot;
using qf::test::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The waiting ball's x on the board (0 is the centre line).
double WaitingX(const json& board) { return board["waiting"]["pos"][0].get<double>(); }

// The game in a real window on a virtual screen (Xvfb), running the commands of `script` (a file
// in `dir`) to its end. `env` goes before the command line (variables of this run only).
struct WindowRun {
  int rc = -1;
  std::vector<json> answers;
  std::string out, err;
};
WindowRun RunInAWindow(const fs::path& dir, const std::string& screen, const std::string& window,
                       const std::string& script, const std::string& env = "") {
  // Leak checks stay off for this child: the X11 start-up of SDL leaves libdbus allocations that
  // LeakSanitizer reports at exit; the headless tests check the game's own.
  const std::string cmd = "cd '" + dir.string() + "' && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy " +
                          env + " xvfb-run -a -s '-screen 0 " + screen + "' '" + qf::test::QuillfernBinary().string() +
                          "' --settings '" + qf::test::RepoSettings().string() + "' --data-dir data --window " + window +
                          " --script " + script + " >out.txt 2>err.txt";
  WindowRun run;
  run.rc = std::system(cmd.c_str());
  std::ifstream outFile(dir / "out.txt"), errFile(dir / "err.txt");
  std::stringstream out, err;
  out << outFile.rdbuf();
  err << errFile.rdbuf();
  run.out = out.str();
  run.err = err.str();
  for (std::string l; std::getline(out, l);) run.answers.push_back(json::parse(l));
  return run;
}

}  // namespace

// A press becomes a drag only past the touch slop; the ball follows the finger sideways while the
// script looks, and drops where it hangs when the finger is lifted.
TEST(PointerSteps, PressMoveAndReleaseAimAndDropThroughTheTouchSlop) {
  TempDir dir;
  DriverProcess game(dir / "data");
  ASSERT_TRUE(qf::test::RunUpToTheBoard(game));

  json press = game.Command({{"cmd", "press"}, {"at", {540, 1000}}});
  ASSERT_TRUE(press["ok"]) << press;
  EXPECT_TRUE(press["pressed"]);
  EXPECT_FALSE(press["dragging"]);

  json small = game.Command({{"cmd", "move"}, {"at", {555, 1000}}});  // 15 units: inside the slop
  EXPECT_FALSE(small["dragging"]) << small;
  EXPECT_DOUBLE_EQ(WaitingX(game.Command({{"cmd", "board"}})), 0);

  json aim = game.Command({{"cmd", "move"}, {"at", {735, 1000}}, {"seconds", 0.25}});
  EXPECT_TRUE(aim["dragging"]) << aim;
  EXPECT_EQ(aim["frame"].get<int64_t>(), press["frame"].get<int64_t>() + 15);  // one move a frame
  // The drag began where the finger passed the slop, at the first step of the move (555 + 180/15
  // = 567); that point is the centre line and the right wall's limit R stretches the rest.
  json board = game.Command({{"cmd", "board"}});
  const int half = static_cast<int>(board["waiting"]["size"].get<double>()) / 2, R = 1080 - half - 90;
  EXPECT_NEAR(WaitingX(board), (735.0 - 567) / (R - 567) * (R - 540), 0.01) << board["waiting"];
  json line = game.Command({{"cmd", "find"}, {"path", "Btn_DragArea/" + board["waiting"]["name"].get<std::string>() + "/Line"}});
  EXPECT_TRUE(line["object"]["activeInHierarchy"]) << "the aiming guide shows while aiming";

  json release = game.Command({{"cmd", "release"}});
  EXPECT_TRUE(release["dragged"]);
  EXPECT_FALSE(release["pressed"]);
  game.Command({{"cmd", "wait"}, {"seconds", 2}});
  board = game.Command({{"cmd", "board"}});
  ASSERT_EQ(board["balls"].size(), 1u) << board;
  EXPECT_NEAR(board["balls"][0]["world"][0].get<double>(), 735, 60);

  // Wrong order and wrong points are answered, never acted on.
  struct Bad {
    json cmd;
    const char* error;
  };
  const Bad bad[] = {
      {{{"cmd", "release"}}, "not pressed"},
      {{{"cmd", "press"}}, "needs 'at'"},
      {{{"cmd", "press"}, {"at", {1, 2}}, {"path", "Btn_DragArea"}}, "not both"},
      {{{"cmd", "move"}, {"path", "NoSuchThing"}}, "no object at path"},
      {{{"cmd", "move"}, {"at", {1, 2}}, {"seconds", -1}}, "must be from 0"},
  };
  for (const Bad& b : bad) {
    json answer = game.Command(b.cmd);
    EXPECT_FALSE(answer["ok"]) << b.cmd;
    EXPECT_NE(answer.value("error", "").find(b.error), std::string::npos) << answer;
  }
  game.Command({{"cmd", "press"}, {"at", {540, 1000}}});
  EXPECT_NE(game.Command({{"cmd", "press"}, {"at", {540, 1000}}}).value("error", "").find("already pressed"),
            std::string::npos);
}

// The driver on a real window (Xvfb): the script aims, takes a screenshot mid-aim, releases and
// reads the board, on the real clock.
TEST(PointerSteps, ScriptDrivesTheWindowOnAVirtualScreen) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  TempDir dir;
  const fs::path shot = dir / "mid-aim.png";
  // 240 drawn frames: at least 4 s of game time however slow the build draws, so the loading scene
  // is over.
  std::ofstream(dir / "aim") << json{{"cmd", "frames"}, {"n", 240}}.dump() << "\n"
                             << json{{"cmd", "press"}, {"at", {540, 1000}}}.dump() << "\n"
                             << json{{"cmd", "move"}, {"at", {735, 1000}}, {"seconds", 0.3}}.dump() << "\n"
                             << json{{"cmd", "board"}}.dump() << "\n"
                             << json{{"cmd", "screenshot"}, {"file", shot.string()}}.dump() << "\n"
                             << json{{"cmd", "release"}}.dump() << "\n"
                             << json{{"cmd", "wait"}, {"seconds", 1.5}}.dump() << "\n"
                             << json{{"cmd", "board"}}.dump() << "\n";
  const WindowRun run = RunInAWindow(dir.path(), "800x1200x24", "540x960", "aim");
  ASSERT_EQ(run.rc, 0) << run.err;
  const std::vector<json>& answers = run.answers;
  ASSERT_EQ(answers.size(), 8u) << run.out;
  for (const json& a : answers) EXPECT_TRUE(a["ok"]) << a;
  EXPECT_GE(answers[0]["time"].get<double>(), 4 - 1e-6) << "the window's frames are paced to 60 a second at most";
  EXPECT_TRUE(answers[2]["dragging"]);
  // On the real clock the drag begins at whichever frame's step passed the slop: the ball follows
  // the finger to the right, short of it by what the slop took.
  const double ballX = answers[3]["waiting"]["world"][0].get<double>(), ballY = answers[3]["waiting"]["world"][1].get<double>();
  EXPECT_GT(ballX, 690);
  EXPECT_LE(ballX, 735);

  // The window as the player sees it: the ball hangs where the board says (canvas units are two
  // pixels of the 540 window), not where it started or on the mirrored side.
  const Screenshot png(shot);
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(png.width(), 540);
  const int y = static_cast<int>((1920 - ballY) / 2);
  const Rgb ball = png.At(static_cast<int>(ballX / 2), y), centre = png.At(270, y),
            mirrored = png.At(static_cast<int>((1080 - ballX) / 2), y);
  EXPECT_LT(Distance(centre, mirrored), 30) << "board background on both";
  EXPECT_GT(Distance(ball, centre), 60) << "the ball under the finger";

  ASSERT_EQ(answers[7]["balls"].size(), 1u) << answers[7];
  EXPECT_NEAR(answers[7]["balls"][0]["world"][0].get<double>(), 735, 60);
}

// The full-size portrait window on the software renderer: drawn at 540 wide and doubled, reported
// by `stats` with the rate it reached.
TEST(PointerSteps, AFullSizeSoftwareWindowDrawsAtHalfSizeAndReportsItsRate) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  TempDir dir;
  std::ofstream(dir / "run") << json{{"cmd", "frames"}, {"n", 90}}.dump() << "\n" << json{{"cmd", "stats"}}.dump() << "\n";
  const WindowRun run = RunInAWindow(dir.path(), "1200x2000x24", "1080x1920", "run", "SDL_RENDER_DRIVER=software");
  ASSERT_EQ(run.rc, 0) << run.err;
  ASSERT_EQ(run.answers.size(), 2u) << run.out;
  const json& s = run.answers[1];
  ASSERT_EQ(s["ok"], true) << s;
  EXPECT_EQ(s["renderer"], "software");
  EXPECT_EQ(s["windowed"], true);
  EXPECT_EQ(s["size"], json::array({1080, 1920}));
  EXPECT_EQ(s["drawn_at"], json::array({540, 960}));
  EXPECT_GE(s["frames_drawn"].get<int>(), 90);
  EXPECT_GT(s["fps"].get<double>(), 0);
}
