// Recordings of whole games and their replays, on the built game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "e2e/support/DriverProcess.h"
#include "e2e/support/ReferenceServer.h"
#include "engine/platform/Platform.h"

using nlohmann::json;
using qf::test::ReferenceServer;
using qf::test::RunQuillfern;
using qf::test::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& file) { return qf::platform::ReadFile(file).value_or("<missing " + file.string() + ">"); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

void Write(const fs::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file);
  for (const auto& l : lines) out << l << "\n";
}

// The replay's verdict: its last line of standard output.
json Verdict(const qf::test::ProgramResult& r) {
  auto lines = Lines(r.out);
  if (lines.empty()) return json();
  return json::parse(lines.back(), nullptr, false);
}

// The bot's game time for the run against the server: ten minutes by hand
// (QF_REPLAY_BOT_SECONDS=600), one in the suite.
double BotSeconds() {
  const char* s = std::getenv("QF_REPLAY_BOT_SECONDS");
  return s && *s ? std::atof(s) : 60.0;
}

// A short bot game without a server, recorded.
struct Recorded {
  TempDir dir;
  fs::path file = dir / "game.rec";
  qf::test::ProgramResult run;
};

void RecordBotGame(Recorded& r, double seconds) {
  std::ofstream(r.dir / "script") << json{{"cmd", "autoplay"}, {"seconds", seconds}}.dump() << "\n"
                                  << json{{"cmd", "wait"}, {"seconds", seconds}}.dump() << "\n"
                                  << json{{"cmd", "board"}}.dump() << "\n";
  r.run = RunQuillfern({"--headless", "--script", (r.dir / "script").string(), "--seed", "11", "--data-dir",
                        (r.dir / "data").string(), "--record", r.file.string()},
                       "", 120s);
  ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
}

qf::test::ProgramResult Replay(const fs::path& file, const fs::path& dataDir, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"--replay", file.string(), "--data-dir", dataDir.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunQuillfern(args, "", 300s);
}

}  // namespace

// A non-organic bot game against the reference server with half the ad loads filled, then its
// replay with the server gone: the same answers, saved record, analytics, ad and attribution lines.
TEST(Replay, BotGameAgainstTheServerReplaysTheSameWithoutIt) {
  TempDir dir;
  ReferenceServer server(dir.path());
  ASSERT_GT(server.port(), 0);
  fs::path settings = server.Settings(dir / "settings.conf", {{"attribution_status", "Non-organic"}});
  const double seconds = BotSeconds();
  std::ofstream(dir / "script") << json{{"cmd", "ads"}, {"fill", 0.5}}.dump() << "\n"
                                << json{{"cmd", "autoplay"}, {"seconds", seconds}}.dump() << "\n"
                                << json{{"cmd", "wait"}, {"seconds", seconds}}.dump() << "\n"
                                << json{{"cmd", "board"}}.dump() << "\n"
                                << json{{"cmd", "prefs"}}.dump() << "\n";
  const fs::path rec = dir / "game.rec", played = dir / "played", replayed = dir / "replayed";
  auto run = RunQuillfern({"--headless", "--settings", settings.string(), "--script", (dir / "script").string(),
                           "--seed", "3", "--data-dir", played.string(), "--record", rec.string()},
                          "", 300s);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  server.Stop();

  // The run met the world the test is about: the server answered, loads were filled and not.
  std::string recording = Read(rec);
  EXPECT_NE(recording.find(R"("k":"http","v":{"body":")"), std::string::npos);
  EXPECT_NE(recording.find(R"("status":200)"), std::string::npos);
  EXPECT_NE(recording.find(R"("type":"loaded")"), std::string::npos);
  EXPECT_NE(recording.find(R"("type":"load_failed")"), std::string::npos);
  EXPECT_NE(Read(played / "attribution.jsonl").find("Non-organic"), std::string::npos);

  auto replay = Replay(rec, replayed, {"--settings", settings.string()});
  ASSERT_EQ(replay.exitCode, 0) << replay.err;
  EXPECT_EQ(Verdict(replay).value("replay", ""), "same") << replay.out;
  auto a = Lines(run.out), b = Lines(replay.out);
  ASSERT_EQ(b.size(), a.size() + 1);  // the same answers, then the verdict
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(b[i], a[i]) << "answer " << i;
  EXPECT_NE(a[3].find(R"("balls":[{)"), std::string::npos) << "the board answer holds balls: " << a[3];
  for (const char* file : {"Config.txt", "analytics.jsonl", "ads.jsonl", "attribution.jsonl", "bridge.jsonl"})
    EXPECT_EQ(Read(replayed / file), Read(played / file)) << file;
}

// One input of a recording changed: the replay says so and names the frame that input came in,
// where the game first went another way.
TEST(Replay, AChangedInputIsReportedAtTheFrameItArrived) {
  Recorded r;
  RecordBotGame(r, 10);
  struct Case {
    const char* name;
    const char* kind;                  // the first recorded input of this kind...
    std::function<void(json& v)> edit;  // ...changed so
  };
  const Case cases[] = {
      {"ad report", "ads", [](json& v) { v["type"] = v["type"] == "loaded" ? "load_failed" : "loaded"; }},
      {"wall clock", "wall", [](json& v) { v = std::to_string(std::stoll(v.get<std::string>()) + 86400000); }},
      // The day clock's site, unreachable when recorded, answers with a date.
      {"web answer", "http", [](json& v) {
         v["status"] = 200;
         v["error"] = "";
         v["headers"] = json::array({json::array({"Date", "Fri, 25 Dec 2026 10:00:00 GMT"})});
       }},
  };
  const auto lines = Lines(Read(r.file));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto edited = lines;
    int64_t frame = -1;
    for (size_t i = 1; i < edited.size() && frame < 0; ++i) {
      json l = json::parse(edited[i]);
      if (l["k"] != c.kind || (std::string(c.kind) == "ads" && l["v"].value("type", "") == "init")) continue;
      c.edit(l["v"]);
      edited[i] = l.dump();
      frame = l["f"].get<int64_t>();
    }
    ASSERT_GE(frame, 0) << "no " << c.kind << " in the recording";
    TempDir out;
    Write(out / "edited.rec", edited);
    auto replay = Replay(out / "edited.rec", out / "data");
    EXPECT_EQ(replay.exitCode, 4) << replay.err;
    json v = Verdict(replay);
    EXPECT_EQ(v.value("replay", ""), "differs") << replay.out;
    EXPECT_EQ(v.value("frame", int64_t{-1}), frame) << v.dump();
    EXPECT_NE(replay.err.find("differs from the recording first at frame " + std::to_string(frame)), std::string::npos)
        << replay.err;
  }
  // The recording as it was replays the same.
  TempDir out;
  auto same = Replay(r.file, out / "data");
  EXPECT_EQ(same.exitCode, 0) << same.err;
  EXPECT_EQ(Verdict(same).value("replay", ""), "same");
}

// A recording that cannot be right is refused with a message before anything is played.
TEST(Replay, BrokenRecordingsAreRefusedBeforeAnyPlay) {
  Recorded r;
  RecordBotGame(r, 2);
  const auto lines = Lines(Read(r.file));
  ASSERT_GT(lines.size(), 10u);
  // Keys stay out of recordings, which travel with bug reports.
  std::string text = Read(r.file), conf = Read(qf::test::RepoSettings());
  for (const char* key : {"aes_key", "ad_app_key", "attribution_dev_key", "adplatform_token"}) {
    size_t at = conf.find(std::string("\n") + key + " = ");
    ASSERT_NE(at, std::string::npos) << key;
    std::string value = conf.substr(at + std::strlen(key) + 4, conf.find('\n', at + 1) - at - std::strlen(key) - 4);
    EXPECT_EQ(text.find(value), std::string::npos) << key << " is in the recording";
  }
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> extra;
    const char* message;
  };
  auto without_end = lines;
  without_end.pop_back();
  auto damaged = lines;
  damaged[lines.size() / 2] = damaged[lines.size() / 2].substr(0, 20);
  auto other_build = lines;
  other_build[0].replace(other_build[0].find(R"("build":")") + 9, 4, "beef");
  auto misshapen = lines;
  misshapen.insert(misshapen.end() - 1, R"({"f":1000000,"k":"http","v":{"id":"seven"}})");
  auto backwards = lines;
  std::swap(backwards[lines.size() - 2], backwards[5]);
  TempDir dir;
  fs::path otherSettings = ReferenceServer::SettingsWith(dir / "other.conf", {{"ad_video_seconds", "3"}});
  fs::path otherKey = ReferenceServer::SettingsWith(dir / "key.conf", {{"aes_key", "ABCDEFGHIJKLMNOP"}});
  const Case cases[] = {
      {"cut off", without_end, {}, "is cut off after frame"},
      {"damaged line", damaged, {}, "is damaged: line"},
      {"frames out of order", backwards, {}, "is damaged: line"},
      {"an input of the wrong shape", misshapen, {}, "holds no input of kind 'http'"},
      {"another build", other_build, {}, "made by another version of the game"},
      {"other settings", lines, {"--settings", otherSettings.string()}, "made with other settings"},
      {"another key", lines, {"--settings", otherKey.string()}, "made with other keys (aes_key)"},
      {"not a recording", {"{\"cmd\":\"wait\",\"seconds\":1}"}, {}, "is not a recording of this game"},
      {"empty", {}, {}, "is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    Write(out / "bad.rec", c.lines);
    auto replay = Replay(out / "bad.rec", out / "data", c.extra);
    EXPECT_EQ(replay.exitCode, 1);
    EXPECT_NE(replay.err.find(c.message), std::string::npos) << replay.err;
    EXPECT_EQ(replay.out, "");
    EXPECT_FALSE(fs::exists(out / "data" / "analytics.jsonl")) << "the game played";
  }
}
