#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/support/DriverProcess.h"
#include "support/TempDir.h"

namespace {

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::TempDir;

bool NonOrganic(DriverProcess& game) {
  json prefs = game.Command({{"cmd", "prefs"}})["prefs"];
  return prefs.contains("KEY_NAT") && prefs["KEY_NAT"]["value"] == 0;
}

// The install's attribution is steered through the driver, before the SDK starts (taken at its
// delivery) or after it (delivered at once); the game takes a non-organic report as it would the
// real one.
TEST(AttributionE2e, TheDriverSetsTheInstallsStatusBeforeOrAfterTheStart) {
  for (bool afterStart : {false, true}) {
    SCOPED_TRACE(afterStart ? "after the start" : "before the start");
    TempDir dir;
    DriverProcess game(dir / "data");
    if (afterStart) {
      json w = game.Command({{"cmd", "wait"}, {"seconds", 4}});
      ASSERT_TRUE(w["ok"]) << w;
      EXPECT_FALSE(NonOrganic(game)) << "the development default is organic";
    }
    json a = game.Command({{"cmd", "attribution"}, {"af_status", "Non-organic"}});
    ASSERT_TRUE(a["ok"]) << a;
    EXPECT_EQ(a["attribution"]["af_status"], "Non-organic");
    EXPECT_EQ(a["attribution"]["delivered"], afterStart);
    game.Command({{"cmd", "wait"}, {"seconds", afterStart ? 0.1 : 4}});
    EXPECT_TRUE(NonOrganic(game));
  }
}

TEST(AttributionE2e, AnUnknownStatusOrMemberIsRefused) {
  TempDir dir;
  DriverProcess game(dir / "data");
  for (json cmd : {json{{"cmd", "attribution"}, {"af_status", "organic!"}},
                   json{{"cmd", "attribution"}, {"af_status", 3}},
                   json{{"cmd", "attribution"}, {"status", "Organic"}}}) {
    json a = game.Command(cmd);
    EXPECT_FALSE(a["ok"]) << cmd;
  }
  json state = game.Command({{"cmd", "attribution"}});
  ASSERT_TRUE(state["ok"]);
  EXPECT_EQ(state["attribution"]["af_status"], "Organic");
}

}  // namespace
