// Bug reports from the recording the game keeps in memory.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/support/DriverProcess.h"
#include "engine/net/Crypto.h"
#include "engine/platform/Platform.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Reports(const fs::path& dataDir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dataDir / "reports", ec)) out.push_back(e.path());
  return out;
}

json HeaderOf(const fs::path& file) {
  std::string text = qf::platform::ReadFile(file).value_or("");
  return json::parse(text.substr(0, text.find('\n')), nullptr, false);
}

}  // namespace

// The driver's report: one private file holding the recording up to now, the log, a screenshot
// and why; the answer and the log say where. A game as short as the kept minutes replays from it
// to the report's frame.
TEST(BugReport, TheReportCommandWritesOneFileThatReplaysToItsFrame) {
  TempDir dir;
  DriverProcess game(dir / "data");
  game.Command({{"cmd", "frames"}, {"n", 240}});
  game.Command({{"cmd", "drag"}, {"from", {540, 1000}}, {"to", {300, 1000}}});
  json answer = game.Command({{"cmd", "report"}, {"note", "ball stuck"}});
  ASSERT_TRUE(answer["ok"]) << answer;
  fs::path file = answer["file"].get<std::string>();
  ASSERT_EQ(Reports(dir / "data"), std::vector<fs::path>{file});
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(game.Stderr().find("written to " + file.string()), std::string::npos);

  json header = HeaderOf(file);
  EXPECT_EQ(header["format"], "quillfern-recording");
  const json& report = header["report"];
  EXPECT_EQ(report["reason"], "asked for by the driver: ball stuck");
  EXPECT_EQ(report["frame"], 255);
  ASSERT_TRUE(report["screenshot"].is_string());
  EXPECT_EQ(qf::crypto::Base64Decode(report["screenshot"].get<std::string>()).value_or("").substr(1, 3), "PNG");
  EXPECT_NE(report["log"].dump().find("random seed"), std::string::npos);

  auto replay = qf::test::RunQuillfern({"--replay", file.string(), "--data-dir", (dir / "replayed").string()});
  EXPECT_EQ(replay.exitCode, 0) << replay.err;
  EXPECT_NE(replay.out.find(R"("frames":255,"replay":"same")"), std::string::npos) << replay.out;
}

// A crash writes a report before the process goes down with its signal.
TEST(BugReport, ACrashWritesAReport) {
  TempDir dir;
  DriverProcess game(dir / "data");
  game.Command({{"cmd", "frames"}, {"n", 60}});
  game.Signal(SIGSEGV);
  auto code = game.WaitExit(30s);
  ASSERT_TRUE(code);
  // The signal goes on to the handler before ours: the default end, or a sanitizer's report and abort.
  EXPECT_TRUE(*code == 128 + SIGSEGV || *code == 128 + SIGABRT) << *code;
  auto reports = Reports(dir / "data");
  ASSERT_EQ(reports.size(), 1u) << game.Stderr();
  json header = HeaderOf(reports[0]);
  EXPECT_EQ(header["report"]["reason"], "crash: signal " + std::to_string(SIGSEGV));
  EXPECT_EQ(header["report"]["frame"], 60);
}
