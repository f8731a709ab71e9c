// The SDK stand-ins on their own: what they record, what a session keeps, and what an engine reset
// (a fresh scene or a new game in this process) forgets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/platform/JsonLines.h"
#include "engine/platform/Platform.h"
#include "sdk/analytics/Analytics.h"
#include "sdk/attribution/Attribution.h"
#include "sdk/crash/CrashReporting.h"
#include "support/EngineFixture.h"
#include "support/TempDir.h"

namespace {

using qf::sdk::Analytics;
using qf::sdk::Attribution;
using qf::sdk::CrashReporting;
using Json = nlohmann::ordered_json;

// Gives each test a data directory of its own, so the record files start out absent and the exact
// line lists below hold whatever ran before.
class StandInTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    qf::platform::SetDataDir(dir.path());
  }
  std::vector<Json> Lines(const char* file) { return qf::platform::ReadJsonLines(dir / file); }
  std::vector<std::string> Types(const char* file) {
    std::vector<std::string> out;
    // A line without a type appears as "?" instead of being dropped, so it makes the comparison of
    // the whole list fail.
    for (auto& l : Lines(file)) out.push_back(l.value("type", "?"));
    return out;
  }
  qf::test::TempDir dir;
};

using AnalyticsStandIn = StandInTest;

TEST_F(AnalyticsStandIn, EachCallIsOneLineAndEventsCarryTheSession) {
  Analytics::Track("before_init");  // recorded too, without an id
  Analytics::Init("app-1");
  Analytics::SetSuperProperties({{"level", 3}});
  Analytics::SetSuperProperties({{"group", "B"}});
  Analytics::Track("merge", {{"num", 16}});
  Analytics::Login("player-7");
  Analytics::Track("drop");
  // The second argument names another app for this one record; the last check below looks for it
  // there.
  Analytics::UserAdd({{"coins", 2}}, "other-app");
  auto lines = Lines("analytics.jsonl");
  EXPECT_EQ(Types("analytics.jsonl"), (std::vector<std::string>{"track", "init", "super_set", "super_set", "track",
                                                                "login", "track", "user_add"}));
  ASSERT_EQ(lines.size(), 8u);
  const std::string id = Analytics::GetDistinctId();
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(lines[1]["distinct_id"], id);
  EXPECT_EQ(lines[4]["event"], "merge");
  EXPECT_EQ(lines[4]["properties"], Json({{"num", 16}}));
  EXPECT_EQ(lines[4]["super"], Json({{"level", 3}, {"group", "B"}})) << "super properties merge, in their order";
  EXPECT_EQ(lines[4]["distinct_id"], id);
  // Empty because Login comes after this event. The account is taken when an event is tracked, and
  // earlier lines are not changed; the "drop" event two lines later carries it.
  EXPECT_EQ(lines[4]["account_id"], "");
  EXPECT_EQ(lines[6]["account_id"], "player-7");
  EXPECT_EQ(lines[7]["app_id"], "other-app");
}

TEST_F(AnalyticsStandIn, TheIdLastsForTheInstallAndAResetEndsOnlyTheSession) {
  Analytics::Init("app-1");
  Analytics::SetSuperProperties({{"level", 3}});
  const std::string id = Analytics::GetDistinctId();
  // Clears the session held in memory: the id and super properties read as empty until the next
  // Init, which then finds the id kept in the data directory.
  qf::Engine::Reset();
  EXPECT_FALSE(Analytics::IsInitialized());
  EXPECT_EQ(Analytics::GetDistinctId(), "");
  EXPECT_EQ(Analytics::SuperProperties(), Json::object());
  Analytics::Init("app-1");
  EXPECT_EQ(Analytics::GetDistinctId(), id) << "same install, same id";
  // A damaged id file is a new install.
  qf::Engine::Reset();
  std::string err;
  // Written between the reset and the next Init, so that Init meets text that does not pass as an
  // id. It has to make a fresh one, neither adopting the text nor leaving the id empty.
  ASSERT_TRUE(qf::platform::WriteFileAtomic(dir / "analytics_distinct_id", "not an id\n", &err)) << err;
  Analytics::Init("app-1");
  EXPECT_NE(Analytics::GetDistinctId(), id);
  EXPECT_FALSE(Analytics::GetDistinctId().empty());
}

// Keeps the payloads of successful conversions, one entry for each delivery, so the size of the
// list also shows doubled deliveries. The other reports are ignored.
struct Listener : qf::sdk::ConversionDataListener {
  std::vector<std::string> data;
  void onConversionDataSuccess(const std::string& d) override { data.push_back(d); }
  void onConversionDataFail(const std::string&) override {}
  void onAppOpenAttribution(const std::string&) override {}
  void onAppOpenAttributionFailure(const std::string&) override {}
};

using AttributionStandIn = StandInTest;

TEST_F(AttributionStandIn, ConversionDataReachesTheListenerAfterTheDelayAndTheKeyIsNotRecorded) {
  Listener l;
  Attribution::StartSDK();  // before InitSDK: ignored
  EXPECT_FALSE(Attribution::IsStarted());
  // The delivery is due 2 s after the start: nothing may have come at 1.5 s, and exactly one
  // payload at 2.5 s, although StartSDK is called twice after InitSDK.
  Attribution::SetSimulatedConversion("Non-organic", 2);
  Attribution::InitSDK("secret-dev-key", "app-1", &l);
  Attribution::StartSDK();
  Attribution::StartSDK();  // once only
  qf::Engine::Get().RunSeconds(1.5);
  EXPECT_TRUE(l.data.empty());
  qf::Engine::Get().RunSeconds(1);
  ASSERT_EQ(l.data.size(), 1u);
  EXPECT_EQ(Json::parse(l.data[0])["af_status"], "Non-organic");
  Attribution::SendEvent("level_up", {{"level", "2"}});
  // Three StartSDK calls leave one "start" line: the one before InitSDK and the repeated one are
  // not recorded.
  EXPECT_EQ(Types("attribution.jsonl"), (std::vector<std::string>{"init", "start", "conversion_data", "event"}));
  // Searches the raw text instead of parsed fields, so the key would be found wherever in a line
  // it stood.
  EXPECT_EQ(qf::platform::ReadFile(dir / "attribution.jsonl")->find("secret-dev-key"), std::string::npos);
}

TEST_F(AttributionStandIn, AResetDropsThePendingDeliveryAndTheOldListener) {
  Listener l;
  Attribution::SetSimulatedConversion("Organic", 1);
  Attribution::InitSDK("k", "app-1", &l);
  Attribution::StartSDK();
  // Comes while the delivery is still 1 s away. The 2 s run afterwards would be long enough for it
  // to arrive if it had survived.
  qf::Engine::Reset();
  EXPECT_FALSE(Attribution::IsStarted());
  qf::Engine::Get().RunSeconds(2);
  EXPECT_TRUE(l.data.empty());
  // The listener of the old scene is forgotten: a delivery now reaches nobody.
  Attribution::DeliverConversionData("Organic");
  EXPECT_TRUE(l.data.empty());
  // The delivery is still written down, with a flag that says no listener received it.
  EXPECT_EQ(Lines("attribution.jsonl").back()["delivered"], false);
}

using CrashStandIn = StandInTest;

TEST_F(CrashStandIn, DependencyCheckNeedsAWritableReportFolder) {
  std::vector<CrashReporting::DependencyStatus> seen;
  auto record = [&](CrashReporting::DependencyStatus s) { seen.push_back(s); };
  // The outcome is there when the call returns: the checks that follow run no frame in between, in
  // spite of the name.
  CrashReporting::CheckAndFixDependenciesAsync(record);
  EXPECT_TRUE(CrashReporting::DefaultApp());
  EXPECT_TRUE(std::filesystem::is_directory(CrashReporting::ReportDir()));
  qf::Engine::Reset();
  EXPECT_FALSE(CrashReporting::DefaultApp()) << "a fresh scene checks again";
  // A data directory that is a plain file cannot hold reports.
  std::string err;
  ASSERT_TRUE(qf::platform::WriteFileAtomic(dir / "blocked", "", &err)) << err;
  qf::platform::SetDataDir(dir / "blocked");
  CrashReporting::CheckAndFixDependenciesAsync(record);
  EXPECT_FALSE(CrashReporting::DefaultApp());
  // Both checks append to the same list, so this also shows that each one answered exactly once
  // and in order.
  EXPECT_EQ(seen, (std::vector<CrashReporting::DependencyStatus>{CrashReporting::DependencyStatus::Available,
                                                                   CrashReporting::DependencyStatus::UnavailablePermission}));
}

}  // namespace
