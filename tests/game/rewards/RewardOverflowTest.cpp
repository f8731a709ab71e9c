// Reward rows whose amount cannot be paid in the player's group are skipped, never thrown out of
// the frame that asked for the next reward.
#include <gtest/gtest.h>

#include "game/data/DataFixture.h"
#include "game/data/Withdraw_task.h"

namespace {

// Both groups read the same table text, so the multiplier is the only thing that differs between
// the tests. The text is read at the first load, which lets a test replace it before drawing.
class RewardOverflowTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    SetTextAssetLoader([this](const std::string& path) -> std::optional<std::string> {
      if (path == "File/number1") return table;
      if (path == "File/number2") return table;
      return std::nullopt;
    });
    config = MakeConfig();
  }
  RewardInfo Pay() {
    config->Redopen = true;
    return RewardManager::getNextReward(DataManager::getCurrentMoney());
  }
  // An even id together with model 0 gives group 2 and the multiplier 10. It has to run before the
  // first draw.
  void GroupTwo() {
    HttpDataManager::CheakAB("120");
    ConfigInfo c = HttpDataManager::DefaultConfig();
    c.numerical_model = 0;
    HttpDataManager::saveConfig(c);
  }
  // The first amount fits as it stands, but not once it is multiplied by ten.
  std::string table = R"([{"id":1,"reward":100000000000000000},{"id":2,"reward":0.35}])";
  Config* config = nullptr;
};

TEST_F(RewardOverflowTest, ARowBeyondTheRangeOfItsGroupIsSkippedWithALogLine) {
  GroupTwo();
  RewardInfo next;
  ASSERT_NO_THROW(next = RewardManager::getNextReward(0));
  EXPECT_EQ(next.id, 2);
  // The look alone already passes over the row and logs it, before anything is paid.
  EXPECT_EQ(CountLog("reward row 1"), 1);
  ASSERT_NO_THROW(next = Pay());
  EXPECT_EQ(next.reward.ToString(), "3.50");
  // One payment moves the counter from 0 to 2, so the skipped row is not tried again.
  EXPECT_EQ(Withdraw_task::getRedNum(), 2) << "the counter moves past the skipped row";
}

TEST_F(RewardOverflowTest, InGroupOneTheSameRowPays) {
  EXPECT_EQ(Pay().reward.ToString(), "100000000000000000");
}

TEST_F(RewardOverflowTest, ATableWithAnAmountBeyondTheRangeIsRefused) {
  table = R"([{"id":1,"reward":1234567890123456789012345678901234567890},{"id":2,"reward":0.35}])";
  std::string err;
  // One amount that cannot be held refuses the whole table, the good second row included, so the
  // draw below finds no rows and gives the fallback.
  EXPECT_FALSE(ParseRewardTable(table, &err));
  EXPECT_NE(err.find("row 1"), std::string::npos) << err;
  RewardInfo next;
  ASSERT_NO_THROW(next = RewardManager::getNextReward(0));
  EXPECT_EQ(next.reward.ToString(), "0.010");
}

}  // namespace
