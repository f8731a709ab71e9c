/*
 * Draws red-packet rewards from tables held in memory, from tables set as if they came from the
 * server, and in one test from the real asset files. A test fixes the player's group through a
 * stored configuration and a user id, draws with Pay(), then reads the amount, the paid-row
 * counter and the tracked events. Much of this state is static and shared between the game
 * classes, so order counts: a server table must be set before the first draw of a run, because
 * that draw settles which list is used until NextRun().
 */
#include <gtest/gtest.h>

#include <map>

#include "game/data/DataFixture.h"
#include "game/data/Withdraw_task.h"

namespace {

// A parse failure is reported with the parser's reason, but EXPECT does not stop the test, so the
// caller then goes on with an empty pointer.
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
    // The lambda looks into `files` when a table is loaded, not when the loader is set, so a test
    // may still change the map up to its first draw.
    SetTextAssetLoader([this](const std::string& path) -> std::optional<std::string> {
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    });
    config = MakeConfig();
  }
  // The next run of the game in this process: a fresh scene and run state, the same install.
  void NextRun() {
    // The config has to be made after the reset, in the new scene; a Config pointer copied before
    // this call is no longer the one the game uses.
    qf::Engine::Reset();
    config = MakeConfig();
  }
  // Redopen is what turns a look into a payment. A paying draw sets it back to false, so it must
  // be raised again before the next one.
  RewardInfo Pay() {
    config->Redopen = true;
    return RewardManager::getNextReward(DataManager::getCurrentMoney());
  }
  // The amounts have different numbers of decimals on purpose: the tests compare texts, and "0.30"
  // and "0.2" must come back with the digits they were written with.
  std::map<std::string, std::string> files{
      {"File/number1", R"([{"id":1,"reward":0.30},{"id":2,"reward":0.2},{"id":3,"reward":0.05}])"},
      {"File/number2", R"([{"id":1,"reward":0.35},{"id":2,"reward":0.12}])"}};
  Config* config = nullptr;
};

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
  // Table ids start at 1, so id 0 tells the fallback apart from a real row.
  EXPECT_EQ(none.id, 0);
  EXPECT_EQ(Withdraw_task::getRedNum(), 3);
  EXPECT_TRUE(config->Redopen) << "left as it was";
  EXPECT_EQ(synData, 3);

  auto tracks = Analytics("track");
  std::vector<Json> gets;
  for (auto& t : tracks)
    if (t["event"] == "red_cash_dialog_click_get") gets.push_back(t["properties"]);
  // Four payments were asked for but three are tracked: the 0.010 fallback sends no such event.
  ASSERT_EQ(gets.size(), 3u);
  // The second payment is the row with id 2, yet it is tracked as 1: the event carries the
  // position counted from zero, not the row's id.
  EXPECT_EQ(gets[1], Json({{"red_packet_ID", 1}, {"red_packet_value", 0.2}}));
}

TEST_F(RewardTest, CounterFromTheServerSkipsPaidRows) {
  Withdraw_task::setRedNum(2);  // the login answer's count
  // The counter is the number of rows already paid and so also the index of the next one: 2 leads
  // to the third row, 0.05.
  EXPECT_EQ(Pay().reward.ToString(), "0.05");
  EXPECT_EQ(Withdraw_task::getRedNum(), 3);
}

TEST_F(RewardTest, GroupTwoMultipliesIntoTheCachedRow) {
  // With model 0 the last digit of the user id decides: "120" is even, which gives group 2 and the
  // table File/number2.
  HttpDataManager::CheakAB("120");
  ConfigInfo c = HttpDataManager::DefaultConfig();
  c.numerical_model = 0;
  HttpDataManager::saveConfig(c);
  EXPECT_EQ(RewardManager::getNextReward(0).reward.ToString(), "0.35") << "shown unmultiplied";
  EXPECT_EQ(RewardManager::big, 10);
  // 0.35 times 10 keeps the two decimals of the row, hence "3.50" and not "3.5".
  EXPECT_EQ(Pay().reward.ToString(), "3.50");
  // The product is written into the list itself when the row is paid. Paying the same row twice
  // would multiply it twice; the counter moving on is what prevents that.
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
  // A model other than 0 is taken as the group itself, whatever the id says: model 1 beats the
  // even "120", and model 3 beats the odd "7". The multiplier is 10 for group 2 and 1 for the
  // other groups tried here.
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
    // Without this the case that stores nothing would depend on what was stored before it.
    qf::Prefs::DeleteKey(HttpDataManager::KEY_CONFIG);
    if (c.model) {
      ConfigInfo info;
      info.numerical_model = *c.model;
      HttpDataManager::saveConfig(info);
    }
    HttpDataManager::CheakAB(c.userId);
    EXPECT_EQ(RewardManager::GetABTest(), c.group);
    EXPECT_EQ(RewardManager::big, c.big);
    // The last tracked event is taken because each round of the loop adds its own.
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
  EXPECT_EQ(Pay().reward.ToString(), "0.30");
  EXPECT_EQ(Pay().reward.ToString(), "0.2");
  // Next run: the server table is there before the first draw.
  NextRun();
  HttpDataManager::SetAReward(Table(R"([{"id":1,"reward":5.55}])"));
  // A counter still at 2 from the two payments above would lie past the end of this one-row table,
  // and the draw would give the fallback.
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
  // The list is shared, not copied: 0.25 became 2.50 in the cache as well.
  EXPECT_EQ((*HttpDataManager::GetBReward())[0].reward.ToString(), "2.50") << "the very list the cache holds";
}

TEST_F(RewardTest, MissingOrBrokenResourceTableIsEmpty) {
  for (const char* text : {"", "{\"id\":1}", "not json"}) {
    SCOPED_TRACE(text);
    // The list is loaded once a run, so each text needs a new run to be read at all.
    NextRun();
    files["File/number1"] = text;
    if (std::string(text).empty()) files.erase("File/number1");
    EXPECT_EQ(Pay().reward.ToString(), "0.010");
    // A table that cannot be loaded leaves an empty list, not a null one, so callers may
    // dereference it.
    EXPECT_TRUE(RewardManager::currentList()->empty());
  }
}

TEST_F(RewardTest, ShippedTablesLeadSlowlyToTheThreshold) {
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
      // From the third row on an amount may stay equal or fall, but not rise. The second row is
      // not held against the first.
      if (i >= 2) {
        ASSERT_LE(r.reward, prev) << "row " << r.id << " pays more than the one before";
      }
      // Paid amounts are whole cents (group 2 pays ten times the table).
      Decimal paid = r.reward * (group == 2 ? 10 : 1);
      // Rounding to two decimals must change nothing. A table amount of 0.035 would fail in group
      // 1 but pass in group 2, where it pays 0.35.
      ASSERT_EQ(Decimal::Parse(paid.ToFixed(2)), paid) << paid.ToString();
      prev = r.reward;
      total = total + r.reward;
    }
    EXPECT_GE((*t)[0].reward, Decimal::FromInt(20)) << "a generous first packet";
    // The sum is of table amounts, before the multiplier. For group 2 the same bounds mean 990 to
    // just under 1000 paid out, against a threshold that is tenfold too.
    EXPECT_LT(total, Decimal::FromInt(100)) << "the table alone never reaches the threshold";
    EXPECT_GE(total, Decimal::FromInt(99));
  }
}

}  // namespace
