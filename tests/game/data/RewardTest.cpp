/*
 * Checks decimal amounts, the walk through a reward table, the choice of test group, the daily
 * cash-out count and the stored server data. Reward tests draw through Pay; the rows come from the
 * texts in `files` or from a list set on HttpDataManager, and the getRedNum counter is the index
 * of the next row. The first draw of a run fixes the list, so group, configuration and server
 * tables have to be set before it. The cash-out tests store targets with Target, set the money in
 * the preferences and then count with addRedint.
 */
#include <gtest/gtest.h>

#include <map>

#include "DataFixture.h"
#include "game/data/Withdraw_task.h"

namespace {

// The check here does not stop the test, so a text that fails to parse is reported with its reason
// and a null pointer is returned.
std::shared_ptr<RewardTable> Table(const std::string& json) {
  std::string err;
  auto t = ParseRewardTable(json, &err);
  EXPECT_TRUE(t) << err;
  return t;
}

// Resource tables served from memory; a missing entry is a missing file.
class RewardTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    // The lambda looks into `files` at the time of the call, so a test can still change or erase
    // an entry after SetUp, as long as no draw has loaded the table yet.
    SetTextAssetLoader([this](const std::string& path) -> std::optional<std::string> {
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    });
    config = MakeConfig();
  }
  // The next run of the game in this process: a fresh scene and run state, the same install.
  void NextRun() {
    // The Config has to be made again after the reset, because Pay sets its flag through this
    // pointer and the draw must see it in the new scene.
    qf::Engine::Reset();
    config = MakeConfig();
  }
  RewardInfo Pay() {
    // The flag turns a look into a draw. A paid draw clears it again, so it is set before each
    // call.
    config->Redopen = true;
    return RewardManager::getNextReward(DataManager::getCurrentMoney());
  }
  // Group 1 reads number1 and group 2 reads number2. The amounts differ in their count of decimals
  // (0.30, 0.2), which shows whether the written text survives.
  std::map<std::string, std::string> files{
      {"File/number1", R"([{"id":1,"reward":0.30},{"id":2,"reward":0.2},{"id":3,"reward":0.05}])"},
      {"File/number2", R"([{"id":1,"reward":0.35},{"id":2,"reward":0.12}])"}};
  Config* config = nullptr;
};

TEST(DecimalTest, KeepsDigitsThroughParsingMultiplicationAndFormatting) {
  auto d = Decimal::Parse("0.35");
  ASSERT_TRUE(d);
  // Multiplying by a whole number keeps the scale: 35 hundredths times 10 is 350 hundredths,
  // printed as 3.50 and not 3.5.
  EXPECT_EQ((*d * 10).ToString(), "3.50");
  // The arguments are the unscaled digits and the number of decimals: 10 thousandths print as
  // 0.010.
  EXPECT_EQ(Decimal(10, 3).ToString(), "0.010");
  EXPECT_EQ(Decimal::Parse("0.1")->ToString(), "0.1");
  EXPECT_EQ(*Decimal::Parse("0.1") + *Decimal::Parse("0.2"), *Decimal::Parse("0.3")) << "no binary drift";
  // A negative exponent adds to the decimals: 1.5 has one, e-3 adds three, which gives 0.0015. A
  // positive one is multiplied out, so 12e2 prints as 1200.
  EXPECT_EQ(Decimal::Parse("1.5e-3")->ToString(), "0.0015");
  EXPECT_EQ(Decimal::Parse("12e2")->ToString(), "1200");
  // A half is rounded away from zero. Going through a binary double would give -2.67, since the
  // double nearest to 2.675 lies slightly below it.
  EXPECT_EQ(Decimal::Parse("-2.675")->ToFixed(2), "-2.68");
  EXPECT_EQ(Decimal::Parse("2.675")->ToFloat(), 2.675f);
  EXPECT_GT(*Decimal::Parse("0.010"), Decimal());
  // Equality compares the value and not the scale, although the two print differently.
  EXPECT_EQ(*Decimal::Parse("3.50"), *Decimal::Parse("3.5"));
  // The whole text has to be a decimal number: an exponent without digits and a hexadecimal form
  // are refused, not read up to the first bad character.
  for (const char* bad : {"", "abc", "1.2.3", "--1", "1e", "0x10"}) EXPECT_FALSE(Decimal::Parse(bad)) << bad;
}

TEST(DecimalTest, TableAmountsKeepTheirText) {
  // 0.1 + 0.7 style amounts that binary floating point would blur, and an amount of 20 digits.
  auto t = ParseRewardTable(
      R"([{"id":1,"index":0,"reward":0.70,"money":12345678.91,"time":3,"withdraw":100},)"
      R"({"id":2,"reward":"0.015","extra":{"reward":1.5}}])",
      nullptr);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 2u);
  EXPECT_EQ((*t)[0].reward.ToString(), "0.70");
  // Ten significant digits are more than a float can hold, so this would fail if the amount passed
  // through one.
  EXPECT_EQ((*t)[0].money.ToString(), "12345678.91");
  EXPECT_EQ((*t)[0].withdraw.ToString(), "100");
  EXPECT_EQ((*t)[0].time, 3);
  // An amount may also be given as a JSON string. The nested "extra" object has a "reward" of its
  // own, 1.5, which must not replace the outer one.
  EXPECT_EQ((*t)[1].reward.ToString(), "0.015");
  EXPECT_EQ((*t)[1].index, 0) << "absent members keep their initial values";
}

TEST(DecimalTest, UnusableTablesAreRefusedWithAReason) {
  // In order: no text, an object instead of a list, elements that are not objects, an id of the
  // wrong type, a boolean amount and a text that is cut off.
  for (const char* bad : {"", "{\"id\":1}", "[1,2]", "[{\"id\":\"x\"}]", "[{\"id\":1,\"reward\":true}]", "[{"}) {
    // Declared inside the loop, so a reason left by an earlier case cannot satisfy the check for
    // this one.
    std::string err;
    EXPECT_FALSE(ParseRewardTable(bad, &err)) << bad;
    EXPECT_FALSE(err.empty()) << bad;
  }
  // An empty list is a valid table with no rows, not a refused one, so the result can be
  // dereferenced.
  EXPECT_EQ(ParseRewardTable("[]", nullptr)->size(), 0u);
}

TEST_F(RewardTest, WalkPaysRowsInOrderAndMovesTheCounter) {
  // Looking does not consume.
  EXPECT_EQ(RewardManager::getNextReward(0).reward.ToString(), "0.30");
  EXPECT_EQ(Withdraw_task::getRedNum(), 0);
  EXPECT_EQ(synData, 0);
  EXPECT_EQ(Pay().reward.ToString(), "0.30");
  EXPECT_EQ(Withdraw_task::getRedNum(), 1);
  EXPECT_FALSE(config->Redopen);
  EXPECT_EQ(Pay().reward.ToString(), "0.2");
  EXPECT_EQ(Pay().reward.ToString(), "0.05");
  EXPECT_EQ(Withdraw_task::getRedNum(), 3);
  EXPECT_EQ(synData, 3);
  // Used up: 0.010 for ever, nothing else moves.
  RewardInfo none = Pay();
  EXPECT_EQ(none.reward.ToString(), "0.010");
  EXPECT_EQ(none.id, 0);
  EXPECT_EQ(Withdraw_task::getRedNum(), 3);
  EXPECT_TRUE(config->Redopen) << "left as it was";
  EXPECT_EQ(synData, 3);

  auto tracks = Analytics("track");
  std::vector<Json> gets;
  // Other events are tracked too, so only the ones for a collected packet are picked out.
  for (auto& t : tracks)
    if (t["event"] == "red_cash_dialog_click_get") gets.push_back(t["properties"]);
  // Four calls to Pay and one look leave three events: neither the look nor the 0.010 fallback
  // sends one.
  ASSERT_EQ(gets.size(), 3u);
  // The second draw pays the row with id 2 but reports 1, which is the counter before the draw
  // moved it. The value is sent as a number, not as text.
  EXPECT_EQ(gets[1], Json({{"red_packet_ID", 1}, {"red_packet_value", 0.2}}));
}

// The counter is a zero-based index into the table: 2 selects the third row, 0.05, and the draw
// moves it to 3.
TEST_F(RewardTest, CounterFromTheServerSkipsPaidRows) {
  Withdraw_task::setRedNum(2);  // the login answer's count
  EXPECT_EQ(Pay().reward.ToString(), "0.05");
  EXPECT_EQ(Withdraw_task::getRedNum(), 3);
}

TEST_F(RewardTest, GroupTwoMultipliesIntoTheCachedRow) {
  HttpDataManager::CheakAB("120");
  ConfigInfo c = HttpDataManager::DefaultConfig();
  // The default model is 1, which would fix group 1. With 0 the user id decides, and the even 120
  // gives group 2.
  c.numerical_model = 0;
  HttpDataManager::saveConfig(c);
  EXPECT_EQ(RewardManager::getNextReward(0).reward.ToString(), "0.35") << "shown unmultiplied";
  EXPECT_EQ(RewardManager::big, 10);
  // The factor is applied when the row is paid: 0.35 * 10 is 3.50, and the next draw turns 0.12
  // into 1.20.
  EXPECT_EQ(Pay().reward.ToString(), "3.50");
  EXPECT_EQ((*RewardManager::currentList())[0].reward.ToString(), "3.50") << "the row keeps the product";
  EXPECT_EQ(Pay().reward.ToString(), "1.20");
  EXPECT_EQ(Pay().reward.ToString(), "0.010") << "the fallback is not multiplied";
}

TEST_F(RewardTest, GroupComesFromTheServerSettingUnlessItIsZero) {
  struct Case {
    const char* name;
    std::optional<int> model;  // nothing: no configuration stored
    std::string userId;
    int group, big;
  };
  // A model other than 0 is taken as the group itself, even an unknown 3, and only group 2 has the
  // factor 10. With model 0 an even id gives group 2 and an odd one group 1. Without a
  // configuration the default model 1 applies, so the even 120 still lands in group 1.
  const Case cases[] = {
      {"no configuration", std::nullopt, "120", 1, 1},
      {"model 0, odd id", 0, "1234567", 1, 1},
      {"model 0, even id", 0, "120", 2, 10},
      {"model 2", 2, "1234567", 2, 10},
      {"model 1", 1, "120", 1, 1},
      {"unknown model 3", 3, "7", 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The configuration saved by the previous case would otherwise still be there for a case that
    // stores none.
    qf::Prefs::DeleteKey(HttpDataManager::KEY_CONFIG);
    if (c.model) {
      ConfigInfo info;
      info.numerical_model = *c.model;
      HttpDataManager::saveConfig(info);
    }
    HttpDataManager::CheakAB(c.userId);
    EXPECT_EQ(RewardManager::GetABTest(), c.group);
    // Read after GetABTest and without a draw, so finding the group has to be enough to set the
    // factor.
    EXPECT_EQ(RewardManager::big, c.big);
    // Earlier cases have tracked the same event, so the last entry is the one that belongs to this
    // case.
    auto t = Analytics("track").back();
    EXPECT_EQ(t["event"], "event_test_group");
    EXPECT_EQ(t["properties"], Json({{"TEST", c.group}}));
    EXPECT_EQ(UserSets()["event_test_group"], c.group);
  }
}

TEST_F(RewardTest, ServerTableOfTheGroupWinsAndLateTablesWaitForTheNextRun) {
  // Group 1 with only the B table from the server: the built-in A table.
  HttpDataManager::SetBReward(Table(R"([{"id":1,"reward":9.99}])"));
  EXPECT_EQ(RewardManager::getNextReward(0).reward.ToString(), "0.30");
  // Table A arrives after the first draw: not used in this run.
  HttpDataManager::SetAReward(Table(R"([{"id":1,"reward":5.55}])"));
  // The look above already loaded the built-in table, which is why the 5.55 row is not paid here.
  EXPECT_EQ(Pay().reward.ToString(), "0.30");
  EXPECT_EQ(Pay().reward.ToString(), "0.2");
  // Next run: the server table is there before the first draw.
  NextRun();
  HttpDataManager::SetAReward(Table(R"([{"id":1,"reward":5.55}])"));
  // Two rows were paid in the first run. An index of 2 lies past the end of this one-row table and
  // would pay 0.010, so the counter goes back to 0.
  Withdraw_task::setRedNum(0);
  EXPECT_EQ(Pay().reward.ToString(), "5.55");
  EXPECT_EQ((*HttpDataManager::GetAReward())[0].reward.ToString(), "5.55") << "big 1 leaves the row as it was";
}

TEST_F(RewardTest, GroupTwoPlayerGetsTheServerTableB) {
  HttpDataManager::CheakAB("8");
  ConfigInfo info;
  info.numerical_model = 0;
  HttpDataManager::saveConfig(info);
  HttpDataManager::SetBReward(Table(R"([{"id":1,"reward":0.25}])"));
  EXPECT_EQ(Pay().reward.ToString(), "2.50");
  // The factor is written into the shared row, so anyone who reads the server list after the draw
  // sees 0.25 * 10 and not the amount sent.
  EXPECT_EQ((*HttpDataManager::GetBReward())[0].reward.ToString(), "2.50") << "the very list the cache holds";
}

TEST_F(RewardTest, MissingOrBrokenResourceTableIsEmpty) {
  for (const char* text : {"", "{\"id\":1}", "not json"}) {
    SCOPED_TRACE(text);
    // Each case needs a new run, since the list loaded by the previous case would be used again.
    NextRun();
    files["File/number1"] = text;
    // The empty text stands for the missing file: with the entry erased the loader answers
    // nullopt.
    if (std::string(text).empty()) files.erase("File/number1");
    EXPECT_EQ(Pay().reward.ToString(), "0.010");
    // The list itself is still there, with no rows in it, so callers can dereference it after a
    // failed load.
    EXPECT_TRUE(RewardManager::currentList()->empty());
  }
}

TEST_F(RewardTest, ShippedTablesLeadSlowlyToTheThreshold) {
  // Without a loader of the test's own, the tables are read from the assets and the rows in
  // `files` play no part.
  SetTextAssetLoader(nullptr);  // the real asset files
  for (int group : {1, 2}) {
    SCOPED_TRACE(group);
    auto t = RewardManager::LoadResourceTable(group);
    ASSERT_GT(t->size(), 300u) << "days of red packets";
    Decimal total, prev;
    for (size_t i = 0; i < t->size(); ++i) {
      const RewardInfo& r = (*t)[i];
      ASSERT_EQ(r.id, static_cast<int>(i) + 1) << "ids equal positions";
      ASSERT_GT(r.reward, Decimal());
      // The first row has no predecessor, and the second is not compared with the first. From the
      // third row on, amounts may stay equal or fall.
      if (i >= 2) {
        ASSERT_LE(r.reward, prev) << "row " << r.id << " pays more than the one before";
      }
      // Paid amounts are whole cents (group 2 pays ten times the table).
      Decimal paid = r.reward * (group == 2 ? 10 : 1);
      ASSERT_EQ(Decimal::Parse(paid.ToFixed(2)), paid) << paid.ToString();
      prev = r.reward;
      // Adds the amounts as the table has them, without the factor 10 of group 2, so the bounds
      // below hold for the unmultiplied table.
      total = total + r.reward;
    }
    EXPECT_GE((*t)[0].reward, Decimal::FromInt(20)) << "a generous first packet";
    EXPECT_LT(total, Decimal::FromInt(100)) << "the table alone never reaches the threshold";
    EXPECT_GE(total, Decimal::FromInt(99));
  }
}

// ---- Cash-out task ----

using WithdrawTest = DataTest;

// Stores the number of counts that completes a day, before and after the first cash-out. Without
// this call both are 0 and addRedint counts nothing.
void Target(int first, int later) {
  ConfigInfo c = HttpDataManager::DefaultConfig();
  c.tixian_ad_time_100 = first;
  c.tixian_ad_time_200 = later;
  HttpDataManager::saveConfig(c);
}

TEST_F(WithdrawTest, CountsOnlyFromTheThreshold) {
  Target(3, 5);
  qf::Prefs::SetFloat("key_current_money", 99.99f);
  Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getRedint(), 0);
  // The limit is inclusive: 99.99 does not count and exactly 100 does.
  qf::Prefs::SetFloat("key_current_money", 100.f);
  Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getRedint(), 1);
}

TEST_F(WithdrawTest, AfterTheFirstCashOutTheThresholdAndTargetAreTheSecondTier) {
  Target(3, 5);
  MakeConfig()->isFirstWithdraw = true;
  // 150 would be enough for the first tier, so a refusal here shows that the limit has moved to
  // 200.
  qf::Prefs::SetFloat("key_current_money", 150.f);
  EXPECT_FALSE(Withdraw_task::isMeetWith());
  Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getRedint(), 0);
  qf::Prefs::SetFloat("key_current_money", 200.f);
  EXPECT_EQ(Withdraw_task::return_Ad_Time(), 5);
  // Four of the five needed counts leave the day open; the fifth call completes it.
  for (int i = 0; i < 4; ++i) Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getDays(), 0);
  Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getDays(), 1);
}

TEST_F(WithdrawTest, MeetingTheTargetCompletesOneDayOnce) {
  Target(3, 5);
  qf::Prefs::SetFloat("key_current_money", 120.f);
  Withdraw_task::setDays(4);
  Withdraw_task::addRedint();
  Withdraw_task::addRedint();
  EXPECT_EQ(putDays, 0);
  Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getDays(), 5);
  EXPECT_EQ(Withdraw_task::ContinuousDay(), 5);
  EXPECT_EQ(putDays, 1);
  // With the target of 3 reached, a further call neither raises the count nor completes a second
  // day.
  Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getRedint(), 3);
  EXPECT_EQ(Withdraw_task::getDays(), 5);
  EXPECT_EQ(putDays, 1);
  // A new day starts the count again.
  Withdraw_task::setRedint(0);
  for (int i = 0; i < 3; ++i) Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getDays(), 6);
  EXPECT_EQ(putDays, 2);
}

TEST_F(WithdrawTest, NoConfigurationMeansATargetOfZeroAndNothingCounts) {
  // The money is above both limits, so only the target of 0 can keep the count from moving.
  qf::Prefs::SetFloat("key_current_money", 500.f);
  Withdraw_task::addRedint();
  EXPECT_EQ(Withdraw_task::getRedint(), 0);
  EXPECT_EQ(Withdraw_task::getDays(), 0);
  EXPECT_EQ(putDays, 0);
}

TEST_F(WithdrawTest, SetDaysAlwaysReports) {
  Withdraw_task::setDays(5);
  // The same value again still sends an event, so a caller that wants one report per day has to
  // see to that itself.
  Withdraw_task::setDays(5);
  auto t = Analytics("track");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1]["event"], "user_active_days");
  EXPECT_EQ(t[1]["properties"], Json({{"Day", 5}}));
}

// ---- Server data cache ----

using CacheTest = DataTest;

TEST_F(CacheTest, ConfigurationDefaultsAndStoredText) {
  ConfigInfo d = HttpDataManager::GetConfigInfo();
  EXPECT_EQ(d.composite_ball_number, "5");
  EXPECT_EQ(d.lvmax, 50);
  EXPECT_EQ(d.hongbao_dialog_close_show_inter, "2");
  EXPECT_EQ(d.upgrade_dialog_close_show_inter, "");
  EXPECT_EQ(d.numerical_model, 1);
  EXPECT_TRUE(d.cash_out);
  // One check for four targets: the sum is expected to be 0 when none of them is configured.
  EXPECT_EQ(d.tixian_ad_time_100 + d.tixian_everyday_time_100 + d.tixian_ad_time_200 + d.tixian_everyday_time_200, 0);
  EXPECT_FALSE(qf::Prefs::HasKey("key_config")) << "defaults are not stored";

  // A server text without cash_out or numerical_model maps with their initial values.
  qf::Prefs::SetString("key_config", R"({"lvmax":30,"composite_ball_number":"7","tixian_ad_time_100":4,"x":1})");
  // Members absent from the stored text take the initial values of ConfigInfo, not those of
  // DefaultConfig: the "2" expected above becomes an empty text here.
  ConfigInfo c = HttpDataManager::GetConfigInfo();
  EXPECT_EQ(c.lvmax, 30);
  EXPECT_EQ(c.composite_ball_number, "7");
  EXPECT_EQ(c.tixian_ad_time_100, 4);
  EXPECT_TRUE(c.cash_out);
  EXPECT_EQ(c.numerical_model, 1);
  EXPECT_EQ(c.hongbao_dialog_close_show_inter, "") << "a stored configuration does not take the defaults";

  HttpDataManager::saveConfig(c);
  // Saving writes the full set of members in a fixed order, including those the server left out,
  // and drops the unknown "x".
  EXPECT_EQ(qf::Prefs::GetString("key_config"),
            R"({"composite_ball_number":"7","fly_hongbao":"","upgrade_dialog_close_show_inter":"",)"
            R"("fly_hongbao_show_time":"","fly_hongbao_close_time":"","hongbao_dialog_close_show_inter":"",)"
            R"("lvmax":30,"five_dialog":false,"current_time":0,"tixian_ad_time_100":4,)"
            R"("tixian_everyday_time_100":0,"numerical_model":1,"tixian_ad_time_200":0,)"
            R"("tixian_everyday_time_200":0,"cash_out":true})");
}

TEST_F(CacheTest, UnusableStoredTextsCountAsAbsentAndAreLoggedOnce) {
  // The last pair is valid JSON with a text that is no number in a numeric member, which makes the
  // whole stored text unusable.
  const std::pair<const char*, const char*> cases[] = {
      {"{not json", "{not json"}, {"[]", "[]"}, {R"({"lvmax":"many"})", R"({"user_id":"many"})"}};
  for (auto [badConfig, badUser] : cases) {
    SCOPED_TRACE(badConfig);
    // Moves the start of the log window, so that CountLog does not count the lines of earlier
    // cases.
    logStart_ = qf::Log::LastSeq();
    qf::Prefs::SetString("key_config", badConfig);
    qf::Prefs::SetString("key_user", badUser);
    // Three reads of the same bad text may log one line only, while the new text of the next case
    // has to be logged again.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(HttpDataManager::GetConfigInfo().lvmax, 50);
      EXPECT_FALSE(HttpDataManager::getUser());
    }
    EXPECT_EQ(CountLog("stored \"key_config\" is not usable"), 1);
    EXPECT_EQ(CountLog("stored \"key_user\" is not usable"), 1);
  }
}

TEST_F(CacheTest, SavedUserSetsTheGroupAndReadsBack) {
  EXPECT_FALSE(HttpDataManager::getUser());
  EXPECT_EQ(DataManager::ABStrategy(), 1);
  LoginResponse r;
  r.user_id = 120;
  r.money = 12.3;
  r.coin = 4;
  r.extra = {"a", "b"};
  r.name = "Ana";
  HttpDataManager::saveUser(r);
  // Saving the user also sets the group from the id: 120 is even, so it changes from 1 to 2.
  EXPECT_EQ(DataManager::ABStrategy(), 2);
  auto u = HttpDataManager::getUser();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->user_id, 120);
  EXPECT_EQ(u->money, 12.3);
  EXPECT_EQ(u->extra, (std::vector<std::string>{"a", "b"}));
  std::string text = qf::Prefs::GetString("key_user");
  // A match at position 0 means "starts with", which pins down the order of the first members
  // only.
  EXPECT_EQ(text.rfind(R"({"package_name":"","create_version":0,"pk_id":0,"money":12.3,)", 0), 0u) << text;
  // A server answer with nulls and unknown members still maps.
  qf::Prefs::SetString("key_user", R"({"user_id":1234567,"extra":null,"name":null,"coin":"9","new_field":[1]})");
  u = HttpDataManager::getUser();
  ASSERT_TRUE(u);
  // A number sent as text is converted, and a null list becomes an empty one.
  EXPECT_EQ(u->coin, 9);
  EXPECT_TRUE(u->extra.empty());
  // This text was written straight to the preferences, past saveUser, so the group has to be
  // worked out from the id here. 1234567 is odd and gives 1.
  HttpDataManager::CheakAB(std::to_string(u->user_id));
  EXPECT_EQ(DataManager::ABStrategy(), 1);
}

TEST_F(CacheTest, CookieAndLuckyFlag) {
  EXPECT_EQ(HttpDataManager::getCookie(), "");
  HttpDataManager::saveCookie("sid=abc; Path=/");
  EXPECT_EQ(HttpDataManager::getCookie(), "sid=abc; Path=/");
  // The flag reads as 0 or 1, and one never saved cannot be told from one saved as false.
  EXPECT_EQ(HttpDataManager::getLuckey(), 0);
  HttpDataManager::saveLuckey(true);
  EXPECT_EQ(HttpDataManager::getLuckey(), 1);
  HttpDataManager::saveLuckey(false);
  EXPECT_EQ(HttpDataManager::getLuckey(), 0);
}

}  // namespace
