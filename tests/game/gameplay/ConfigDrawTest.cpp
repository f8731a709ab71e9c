/*
 * Checks the static rules of Config with no board: which candidate a draw picks, which numbers a
 * stage offers and how low a waiting ball hangs. ResultForDraw is checked value by value, while
 * getResult adds the random draw and is checked by frequency under a fixed seed.
 */
#include <gtest/gtest.h>

#include <map>

#include "engine/core/Random.h"
#include "game/gameplay/Config.h"

namespace {

TEST(ConfigDraw, EveryDrawMapsToItsWeightBand) {
  const std::vector<int> w{40, 30, 20, 10};
  struct Band {
    int from, to, index;
  };
  // A draw takes the first index whose running sum exceeds it. The sums are 40, 70, 90 and 100, so
  // 39 gives 0, 40 gives 1, and 100 exceeds them all and falls back to 0.
  for (Band b : {Band{1, 39, 0}, Band{40, 69, 1}, Band{70, 89, 2}, Band{90, 99, 3}, Band{100, 100, 0}})
    for (int r = b.from; r <= b.to; ++r) EXPECT_EQ(Config::ResultForDraw(w, r), b.index) << "r=" << r;
  // Weights that sum below the total give the first candidate beyond their sum.
  EXPECT_EQ(Config::ResultForDraw({10, 10}, 50), 0);
}

TEST(ConfigDraw, SeededDrawsFollowTheWeightsAndNeverLeaveTheTable) {
  qf::Random::InitState(1234);
  std::map<int, int> seen;
  const int n = 20000;
  for (int i = 0; i < n; ++i) ++seen[Config::getResult(std::vector<int>{40, 30, 20, 10}, 100)];
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NEAR(seen[0] / double(n), 0.40, 0.02);
  EXPECT_NEAR(seen[1] / double(n), 0.30, 0.02);
  EXPECT_NEAR(seen[2] / double(n), 0.20, 0.02);
  EXPECT_NEAR(seen[3] / double(n), 0.09, 0.02);  // r = 100 falls back to index 0
}

TEST(ConfigDraw, CandidatesFollowTheStage) {
  using A = std::array<int, 4>;
  EXPECT_EQ(Config::StartIndexFor(0), (A{2, 4, 8, 16}));
  EXPECT_EQ(Config::StartIndexFor(3), (A{2, 4, 8, 16}));
  EXPECT_EQ(Config::StartIndexFor(4), (A{4, 8, 16, 32}));
  EXPECT_EQ(Config::StartIndexFor(5), (A{8, 16, 32, 64}));
  EXPECT_EQ(Config::StartIndexFor(6), (A{16, 32, 64, 128}));
  EXPECT_EQ(Config::StartIndexFor(7), (A{32, 64, 128, 256}));
}

TEST(ConfigDraw, LargerWaitingBallsHangLower) {
  EXPECT_EQ(Config::WaitingY(2), -100);
  EXPECT_EQ(Config::WaitingY(128), -100);
  // Each doubling beyond 128 lowers the ball by 10.
  EXPECT_EQ(Config::WaitingY(256), -110);
  EXPECT_EQ(Config::WaitingY(512), -120);
  EXPECT_EQ(Config::WaitingY(0), -100) << "a special ball made without a number hangs at the top";
}

}  // namespace
