/*
 * Drives the reporting helpers and the text table, then checks what they leave behind. Analytics,
 * attribution and bridge calls append JSON lines to separate files in the test directory, and the
 * tests read those lines back to compare type, order and properties. The attribution tests add a
 * component under overridden build settings and advance engine time until conversion data is due.
 * The bridge tests swap the activity provider, and the language tests put a table in place before
 * reading it, since lookups use what the last read loaded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DataFixture.h"
#include "game/analytics/AfStatisticUtil.h"
#include "game/analytics/AttributionObjectScript.h"
#include "game/analytics/StatisticUtil.h"
#include "engine/resources/Resources.h"
#include "engine/ui/Graphic.h"

namespace {

using qf::sdk::Analytics;
using qf::sdk::Attribution;

using AnalyticsTest = DataTest;

// ordered_json iterates in insertion order, where the default json type sorts its keys, so the
// result shows the order in which the properties were written. Comparing it with a list therefore
// checks order as well as presence.
std::vector<std::string> Keys(const nlohmann::ordered_json& o) {
  std::vector<std::string> k;
  for (auto& [key, v] : o.items()) k.push_back(key);
  return k;
}

// The balance and the score change between the two events, so each event needs its own refresh
// just before it: super_set, track, super_set, track.
TEST_F(AnalyticsTest, SuperPropertiesAreRebuiltBeforeEachEventInTheirOrder) {
  qf::Prefs::SetString(DataManager::KEY_CREATE_TIME, "2025-03-01 09:30:15");
  DataManager::setLevel(7);
  StatisticUtil::sendEvent("home_show");
  qf::Prefs::SetFloat("key_current_money", 3.5f);
  DataManager::setScore(40);
  StatisticUtil::sendEventWithLevel("pass_succeed_dialog_show");

  auto lines = Lines("analytics.jsonl");
  std::vector<Json> seq;
  // Records of other types may stand between these, so only the two kinds whose order matters are
  // kept, in file order.
  for (auto& l : lines)
    if (l["type"] == "super_set" || l["type"] == "track") seq.push_back(l);
  // An assertion that ends the test, because the lines below index up to seq[3].
  ASSERT_EQ(seq.size(), 4u);
  EXPECT_EQ(seq[0]["type"], "super_set");
  EXPECT_EQ(seq[1]["type"], "track");
  EXPECT_EQ(seq[2]["type"], "super_set");
  EXPECT_EQ(seq[3]["event"], "pass_succeed_dialog_show");
  // The event's own properties hold just the level; the shared ones travel apart, under "super".
  EXPECT_EQ(seq[3]["properties"], Json({{"level", 7}}));

  const Json& p = seq[2]["properties"];
  EXPECT_EQ(Keys(p), (std::vector<std::string>{"distinct_id", "device_id", "Dollar_number", "Level_number",
                                               "Score_number", "HighestScore_number", "high_merge_number",
                                               "group_test", "regtime_new"}));
  EXPECT_EQ(p["distinct_id"], Analytics::GetDistinctId());
  EXPECT_FALSE(p["distinct_id"].get<std::string>().empty());
  EXPECT_EQ(p["device_id"], qf::platform::DeviceUniqueIdentifier());
  // 3.5 has an exact binary form, so the stored float equals the double literal without a
  // tolerance.
  EXPECT_EQ(p["Dollar_number"], 3.5);
  EXPECT_EQ(p["Level_number"], 7);
  EXPECT_EQ(p["Score_number"], 40);
  EXPECT_EQ(p["group_test"], 0) << "no group drawn yet in this run";
  // The stored time has no milliseconds; the reported one gains ".000".
  EXPECT_EQ(p["regtime_new"], "2025-03-01 09:30:15.000");
  EXPECT_EQ(seq[0]["properties"]["Dollar_number"], 0) << "the first event saw the old balance";
  EXPECT_EQ(seq[3]["super"]["Score_number"], 40) << "the event carries the properties in force";
}

// A creation time that does not parse is sent under another key, "regtime" instead of
// "regtime_new", in the same last place. The stored text goes out unchanged, both there and in
// create_time.
TEST_F(AnalyticsTest, UnparsableCreationTimeTravelsAsText) {
  qf::Prefs::SetString(DataManager::KEY_CREATE_TIME, "yesterday-ish");
  StatisticUtil::sendEvent("home_show");
  auto p = Analytics("super_set").back()["properties"];
  EXPECT_FALSE(p.contains("regtime_new"));
  EXPECT_EQ(p["regtime"], "yesterday-ish");
  EXPECT_EQ(Keys(p).back(), "regtime");
  StatisticUtil::sendCreateTime();
  EXPECT_EQ(Analytics("user_set_once").back()["properties"], Json({{"create_time", "yesterday-ish"}}));
}

// The helpers report in different ways: money as a set, level and ads as adds of 1. That makes
// three user_add records, counting the direct one, in call order.
TEST_F(AnalyticsTest, UserPropertyOperations) {
  StatisticUtil::moneyAdd(0.5f);
  StatisticUtil::moneyAdd(0.5f);
  StatisticUtil::levelAdd();
  StatisticUtil::adAdd();
  Analytics::UserAdd({{"open_time", 1}});  // a direct add goes to the default project too
  auto adds = Analytics("user_add");
  ASSERT_EQ(adds.size(), 3u);
  EXPECT_EQ(adds[0]["properties"], Json({{"grade_number", 1}}));
  // The helper's adds carry StatisticUtil's own app id, while the direct add below carries the one
  // Analytics reports.
  EXPECT_EQ(adds[0]["app_id"], StatisticUtil::APP_ID());
  EXPECT_EQ(adds[0]["app_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(adds[1]["properties"], Json({{"ad_count", 1}}));
  EXPECT_EQ(adds[2]["app_id"], Analytics::AppId());
  EXPECT_EQ(UserSets()["money_number"], 0.5) << "a set, not a sum";
  // Of the calls above only adAdd also tracks an event, named like its property.
  EXPECT_EQ(TrackedEvents(), (std::vector<std::string>{"ad_count"}));
}

TEST_F(AnalyticsTest, AutoTrackSwitchesOnInstallStartAndEnd) {
  StatisticUtil::autoTrack();
  auto a = Analytics("auto_track");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]["events"], 35);
  EXPECT_EQ(TrackedEvents(), (std::vector<std::string>{"app_install", "app_start"}));
  // Next start of the same install: no install event.
  Restart();
  // The record file survives the restart, so the list below still begins with the two events of
  // the first run and grows by one app_start.
  StatisticUtil::autoTrack();
  EXPECT_EQ(TrackedEvents(), (std::vector<std::string>{"app_install", "app_start", "app_start"}));
}

// One call per channel makes its file exist, as stat would fail on an absent one. The distinct id
// file is written along the way.
TEST_F(AnalyticsTest, RecordFilesArePrivate) {
  StatisticUtil::sendEvent("home_show");
  AfStatisticUtil::sendEvent("first_open_app");
  AndroidSend::send("user_login");
  for (const char* f : {"analytics.jsonl", "attribution.jsonl", "bridge.jsonl", "analytics_distinct_id"}) {
    struct stat sb {};
    ASSERT_EQ(::stat((dir_ / f).c_str(), &sb), 0) << f;
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << f;
  }
}

// The same impression goes to both channels in different forms: analytics keeps numbers as
// numbers, attribution turns them into text. The first revenue is small enough that default
// formatting would print an exponent.
TEST_F(AnalyticsTest, ImpressionRevenueGoesToBothInPlainDecimals) {
  StatisticUtil::ImpressionInfo info;
  info.adunit_id = "a5fb609f29cd87";
  info.adunit_format = "RewardedVideo";
  info.currency = "USD";
  info.publisher_revenue = 0.0000123;
  info.network_firm_id = 6;
  info.adsource_index = 2;
  info.precision = "exact";
  info.show_id = "imp-1";
  StatisticUtil::ImpressionInfo big = info;
  big.publisher_revenue = 1234.5;
  StatisticUtil::sendILRD(info);
  StatisticUtil::sendILRD(big);
  EXPECT_TRUE(Analytics("super_set").empty()) << "no super-property refresh for impressions";
  auto t = Analytics("track");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(Keys(t[0]["properties"]),
            (std::vector<std::string>{"adunit_id", "adunit_name", "adunit_format", "currency", "publisher_revenue",
                                      "network_name", "network_placement_id", "adgroup_name", "adgroup_type",
                                      "adgroup_priority", "precision", "adgroup_id", "id", "segment_id"}));
  EXPECT_EQ(t[0]["properties"]["network_name"], 6);
  std::vector<Json> af;
  for (auto& l : Lines("attribution.jsonl"))
    if (l["type"] == "event") af.push_back(l);
  ASSERT_EQ(af.size(), 2u);
  EXPECT_EQ(af[0]["name"], "Topon_ilrd");
  EXPECT_EQ(af[0]["values"]["publisher_revenue"], "0.0000123");
  EXPECT_EQ(af[0]["values"]["af_revenue"], "0.0000123");
  // The same value is the number 6 in the analytics record.
  EXPECT_EQ(af[0]["values"]["network_name"], "6");
  EXPECT_EQ(af[1]["values"]["af_revenue"], "1234.5");
  // One more than the fourteen analytics keys; af_revenue is not among those and repeats
  // publisher_revenue.
  EXPECT_EQ(af[0]["values"].size(), 15u);
}

TEST(PlainDecimalTest, FifteenDigitsNeverAnExponent) {
  // 0.1 + 0.2 is 0.30000000000000004 as a double and becomes 0.3 at fifteen significant digits.
  // 123.456789012345678 has three digits before the point, so twelve remain after it and the last
  // rounds up to 6.
  const std::pair<double, const char*> cases[] = {{0.0000123, "0.0000123"}, {1e-10, "0.0000000001"},
                                                  {2.0, "2"},               {1e20, "100000000000000000000"},
                                                  {0.1 + 0.2, "0.3"},       {-0.5, "-0.5"},
                                                  {123.456789012345678, "123.456789012346"}};
  for (auto [v, want] : cases) EXPECT_EQ(StatisticUtil::PlainDecimal(v), want) << v;
}

// ---- Attribution ----

class AttributionTest : public DataTest {
 protected:
  // Sets the status and delay before the component exists, since its Start runs in the single Tick
  // below. A delay of 0 or more counts in engine seconds, so tests advance it with RunSeconds or
  // RunFrames.
  AttributionObjectScript* StartComponent(const std::string& status, double delay) {
    std::string err;
    EXPECT_TRUE(BuildSettings::Override("attribution_status", status, &err)) << err;
    EXPECT_TRUE(BuildSettings::Override("attribution_delay_seconds", std::to_string(delay), &err)) << err;
    auto* c = qf::GameObject::Create("Attribution")->AddComponent<AttributionObjectScript>();
    qf::Engine::Get().Tick();  // Start
    return c;
  }
  // The overrides belong to the whole program, not to the fixture; without this reload, later
  // tests would run with this test's status and delay.
  void TearDown() override {
    qf::test::LoadDefaultBuildSettings();
    DataTest::TearDown();
  }
};

TEST_F(AttributionTest, NonOrganicInstallShowsTheCashOutAndSetsNineProperties) {
  StartComponent("Non-organic", 1.0);
  EXPECT_TRUE(Attribution::IsStarted());
  qf::Engine::Get().RunSeconds(0.5);
  EXPECT_TRUE(DataManager::IsNat()) << "nothing before the delay";
  // 0.5 + 0.6 = 1.1 seconds, just past the delay of 1.0.
  qf::Engine::Get().RunSeconds(0.6);
  EXPECT_FALSE(DataManager::IsNat());
  // The default passed is 1, so a 0 can only come from a stored value.
  EXPECT_EQ(qf::Prefs::GetInt("KEY_NAT", 1), 0);
  auto once = Analytics("user_set_once");
  std::vector<std::string> keys;
  // Each record is expected to carry a single property, so its first key names it and nine records
  // give nine names.
  for (auto& l : once) keys.push_back(Keys(l["properties"]).front());
  EXPECT_EQ(keys, (std::vector<std::string>{"campaign_id", "af_adset", "campaign", "user_mediasource", "af_adset_id",
                                            "af_ad", "ad_id", "af_siteid", "af_status"}));
  EXPECT_EQ(once[0]["properties"]["campaign_id"], "1001");
  EXPECT_EQ(once[8]["properties"]["af_status"], "Non-organic");
  EXPECT_EQ(CountLog("didReceiveConversionData>>>>>>>Non-organic"), 1);
  // Once delivered, nothing more comes.
  qf::Engine::Get().RunSeconds(3);
  EXPECT_EQ(Analytics("user_set_once").size(), 9u);
}

// Organic data is tried against both values of the flag, first false and then true, and must
// change neither. The nine user properties are still sent.
TEST_F(AttributionTest, OrganicLeavesTheFlagAsItIs) {
  DataManager::SetNat(false);
  StartComponent("Organic", 0);
  qf::Engine::Get().RunFrames(2);
  EXPECT_FALSE(DataManager::IsNat()) << "nothing sets it back";
  EXPECT_EQ(Analytics("user_set_once").size(), 9u);
  DataManager::SetNat(true);
  Attribution::DeliverConversionData("Organic");
  EXPECT_TRUE(DataManager::IsNat());
}

// The delay of 100 seconds keeps the scheduled delivery out of the test, leaving the two direct
// calls: one text cut off mid-object, and one that is valid JSON but an array.
TEST_F(AttributionTest, ConversionDataThatDoesNotMapChangesNothing) {
  auto* c = StartComponent("Organic", 100);
  c->onConversionDataSuccess("{\"af_status\":");
  c->onConversionDataSuccess("[\"Non-organic\"]");
  EXPECT_TRUE(DataManager::IsNat());
  EXPECT_TRUE(Analytics("user_set_once").empty());
}

// Two seconds run past the one-second delay, and "Non-organic" would have cleared the flag had the
// listener been called.
TEST_F(AttributionTest, DestroyedListenerIsNotCalled) {
  auto* c = StartComponent("Non-organic", 1);
  qf::GameObject::Destroy(c->gameObject());
  qf::Engine::Get().RunSeconds(2);
  EXPECT_TRUE(DataManager::IsNat());
}

TEST_F(AttributionTest, EventsAreRecordedWithAnEmptyValueMap) {
  AfStatisticUtil::sendEvent("3_sessions");
  auto lines = Lines("attribution.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["name"], "3_sessions");
  EXPECT_EQ(lines[0]["values"], Json::object());
}

// ---- Bridge ----

using BridgeTest = DataTest;

// An activity on which both kinds of call throw, to show that the bridge helpers catch the error.
class Failing : public qf::platform::NativeActivity {
 public:
  void Call(const std::string&, const std::vector<std::string>&) override { throw qf::platform::BridgeError("boom"); }
  std::string CallString(const std::string&, const std::vector<std::string>&) override {
    throw qf::platform::BridgeError("boom");
  }
};

TEST_F(BridgeTest, MessagesAreRecordedAndTheUserIdFallsBackToTheDevice) {
  AndroidSend::sendWithUserId("open_app_first");  // analytics not started: no distinct id yet
  // From here a distinct id exists, so the second message carries it where the first had to use
  // the device id.
  StatisticUtil::EnsureSdk();
  AndroidSend::sendWithUserId("Start");
  EXPECT_EQ(AndroidSend::getNative("imei"), "");
  auto l = Lines("bridge.jsonl");
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0]["method"], "sendMsgWithUserId");
  EXPECT_EQ(l[0]["args"], Json({qf::platform::DeviceUniqueIdentifier(), "open_app_first"}));
  EXPECT_EQ(l[1]["args"], Json({Analytics::GetDistinctId(), "Start"}));
  EXPECT_EQ(l[2]["method"], "getNativeValue");
  EXPECT_EQ(l[2]["answer"], "");
}

// A null activity is not kept, so the two calls fetch twice. Once a real one is returned, two
// sends need a single fetch, which brings the count to 3.
TEST_F(BridgeTest, NoActivityIsReportedAndFetchedAgainNextTime) {
  int fetches = 0;
  // The return type is spelled out because a lambda returning nullptr would otherwise deduce
  // nullptr_t.
  qf::platform::SetActivityProvider([&]() -> std::shared_ptr<qf::platform::NativeActivity> {
    ++fetches;
    return nullptr;
  });
  testing::internal::CaptureStderr();
  AndroidSend::send("user_reg");
  EXPECT_EQ(AndroidSend::getNative("imei"), "");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no current activity"), std::string::npos) << err;
  EXPECT_EQ(fetches, 2);
  // The activity appears: it is fetched once and kept.
  qf::platform::SetActivityProvider([&] {
    ++fetches;
    return qf::platform::DesktopActivity();
  });
  AndroidSend::send("user_reg");
  AndroidSend::send("user_login");
  EXPECT_EQ(fetches, 3);
  EXPECT_EQ(Lines("bridge.jsonl").size(), 2u);
  // A call that fails on the activity reaches no caller.
  AndroidSend::mCurrentActivity = std::make_shared<Failing>();
  testing::internal::CaptureStderr();
  AndroidSend::sendWithUserId("x");
  EXPECT_EQ(AndroidSend::getNative("imei"), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("boom"), std::string::npos);
}

// ---- Text table ----

class Host : public qf::Component {
  // Adds no behaviour; it gives the shipped-table test a component to start the coroutine on.
  QF_COMPONENT_TYPE(Host)
};

class LanguageTest : public DataTest {
 protected:
  // Serves the table for the path "Language" and nothing for other paths. The lambda holds its own
  // copy, as the loader outlives the argument. ReadData must follow for the table to take effect.
  void Use(const std::string& table) {
    SetTextAssetLoader([table](const std::string& path) -> std::optional<std::string> {
      if (path == "Language") return table;
      return std::nullopt;
    });
  }
};

// Row 1 stores "a", row 2 has no key and is skipped, row 3 stores "b", and row 4 repeats "a",
// which ends the load. "c" is never reached, the first "A" stays, and the count returned is 2.
TEST_F(LanguageTest, DuplicateKeyStopsTheLoadAtItsSecondRow) {
  Use(R"([{"key":"a","English":"A","ChineseSimplified":"甲"},{"English":"no key"},{"key":"b","English":"B"},)"
      R"({"key":"a","English":"again"},{"key":"c","English":"C"}])");
  EXPECT_EQ(LanguageUtil::ReadData(), 2u);
  auto& dic = LanguageUtil::GetLanguageDic();
  EXPECT_EQ(dic.size(), 2u);
  EXPECT_EQ(dic.at("a"), "A");
  EXPECT_EQ(dic.at("b"), "B");
  EXPECT_FALSE(dic.count("c"));
  EXPECT_EQ(CountLog("row 2 has no key"), 1);
  EXPECT_EQ(CountLog("key 'a' repeated in row 4"), 1);
}

TEST_F(LanguageTest, PlaceholdersTakeTheValuesInOrder) {
  Use(R"([{"key":"t","English":"Watch {1} videos a day on {0} days {{ok}}","Japanese":"{0}"}])");
  LanguageUtil::ReadData();
  // Values are matched by index, not by position in the text: {1} stands first yet takes the
  // second value, 5. Doubled braces come out as single ones.
  EXPECT_EQ(LanguageUtil::Str("t", 3, 5), "Watch 5 videos a day on 3 days {ok}");
  EXPECT_EQ(LanguageUtil::GetStr("t", {"x"}), "Watch {1} videos a day on x days {ok}") << "a missing value stays";
  EXPECT_EQ(LanguageUtil::GetStr("nope"), "");
  EXPECT_EQ(LanguageUtil::PicPath("menu"), "Language/English/menu");
}

TEST_F(LanguageTest, LabelsAndPicturesOfTheLanguage) {
  Use(R"([{"key":"tip","English":"Reach <color=#FFD200>${0}</color> to cash out"}])");
  LanguageUtil::ReadData();
  auto* go = qf::GameObject::Create("Tip", true);
  auto* text = go->AddComponent<qf::Text>();
  LanguageUtil::LoadStr(text, "tip", 1000);
  EXPECT_EQ(text->text(), "Reach <color=#FFD200>$1000</color> to cash out");

  // Supplies a 4 by 4 texture under the path that PicPath builds for "menu", so no picture file is
  // needed.
  qf::Resources::RegisterGenerator("Language/English/menu", [](std::string_view) {
    qf::Resources::Generated g;
    g.texture = std::make_shared<qf::Texture2D>(4, 4);
    return g;
  });
  auto* image = qf::GameObject::Create("Menu", true)->AddComponent<qf::Image>();
  LanguageUtil::LoadPic(image, "menu");
  ASSERT_TRUE(image->sprite());
  EXPECT_EQ(image->spriteName(), "menu");
  // The image already shows "menu", so this checks that a failed load clears the old sprite
  // instead of leaving it.
  LanguageUtil::LoadPic(image, "no_such_picture");
  EXPECT_FALSE(image->sprite()) << "a missing picture shows none";
}

TEST_F(LanguageTest, BrokenTableLoadsNothing) {
  // The first text is cut off; the second is valid JSON but an object where a list of rows is
  // expected.
  for (const char* t : {"{", "{\"key\":\"a\"}"}) {
    Use(t);
    EXPECT_EQ(LanguageUtil::ReadData(), 0u) << t;
  }
}

TEST_F(LanguageTest, ShippedTableHasEveryTextTheGameAsksFor) {
  SetTextAssetLoader(nullptr);
  auto* host = qf::GameObject::Create("Main")->AddComponent<Host>();
  // No frame is run after this, so the table must be filled by the time StartCoroutine returns.
  host->StartCoroutine(LanguageUtil::InitData());
  auto& dic = LanguageUtil::GetLanguageDic();
  EXPECT_EQ(dic.size(), 6u) << "read in the routine's first step";
  EXPECT_TRUE(CountLog("Language>>>>") == 0) << "no row was refused";
  EXPECT_NE(LanguageUtil::Str("with_draw_Tip1", 100).find("$100"), std::string::npos);
  // A brace left in the text would mean a placeholder that these two values do not cover.
  EXPECT_EQ(LanguageUtil::Str("with_draw_show1", 3, 5).find('{'), std::string::npos);
  EXPECT_EQ(LanguageUtil::Str("with_draw_show2", 1, 2).find('{'), std::string::npos);
  for (const char* k : {"with_draw_Title1", "cash_out", "with_draw_Tip2"}) EXPECT_FALSE(LanguageUtil::GetStr(k).empty()) << k;
}

}  // namespace
