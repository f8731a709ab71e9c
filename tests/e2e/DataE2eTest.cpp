// Player data and the SDK stand-ins on the real game, through the headless driver.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/support/DriverProcess.h"
#include "engine/platform/JsonLines.h"
#include "engine/platform/Platform.h"
#include "support/RecordLines.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::TempDir;

namespace {

using qf::test::FieldOf;

// One launch of the game on this data directory, `seconds` of play, then quit.
json Launch(const std::filesystem::path& data, double seconds) {
  DriverProcess game(data);
  game.Ok({{"cmd", "wait"}, {"seconds", seconds}});
  json prefs = game.Command({{"cmd", "prefs"}})["prefs"];
  game.Command({{"cmd", "quit"}});
  EXPECT_EQ(game.WaitExit(), 0);
  return prefs;
}

}  // namespace

TEST(DataE2e, LaunchesWriteTheRecordAndReportToTheStandIns) {
  TempDir dir;
  auto data = dir / "data";
  json prefs = Launch(data, 3);
  EXPECT_EQ(qf::platform::ReadFile(data / "Config.txt").value_or(""),
            R"({"level":1,"exp":0,"maxScore":0,"levelScore":0,"score":0,"listSphereInfo":[]})");
  EXPECT_EQ(prefs["OPENGAME"]["value"], 1);
  EXPECT_EQ(prefs["First"]["value"], 1);
  EXPECT_TRUE(prefs.contains("key_create_time"));
  EXPECT_FALSE(prefs.contains("KEY_NAT")) << "the development default reports an organic install";
  EXPECT_EQ(FieldOf(data / "analytics.jsonl", "auto_track", "events"), std::vector<std::string>{"35"});
  EXPECT_EQ(FieldOf(data / "attribution.jsonl", "conversion_data", "af_status"), std::vector<std::string>{"Organic"});

  Launch(data, 0.5);
  Launch(data, 0.5);
  // The first launch ran past the loading bar, which reports the first opening.
  EXPECT_EQ(FieldOf(data / "attribution.jsonl", "event", "name"),
            (std::vector<std::string>{"first_open_app", "3_sessions"}));
  EXPECT_EQ(FieldOf(data / "analytics.jsonl", "user_add", "properties").size(), 3u) << "open_time once a launch";
  int created = 0;
  for (const auto& p : FieldOf(data / "analytics.jsonl", "user_set_once", "properties"))
    created += p.find("create_time_new") != std::string::npos;
  EXPECT_EQ(created, 1) << "the creation time is sent once";
  EXPECT_EQ(FieldOf(data / "attribution.jsonl", "conversion_data", "af_status").size(), 1u)
      << "short launches end before the conversion data come";
}
