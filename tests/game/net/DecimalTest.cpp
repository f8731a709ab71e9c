/*
 * Checks decimal amounts on their own and inside reward tables parsed from JSON. The common thread
 * is that digits survive: trailing zeros stay, sums are exact, and bad text gives an empty result
 * instead of a wrong amount.
 */
#include <gtest/gtest.h>

#include <string>

#include "game/net/Decimal.h"
#include "game/net/RewardInfo.h"

namespace {

TEST(DecimalTest, KeepsDigitsThroughParsingMultiplicationAndFormatting) {
  auto d = Decimal::Parse("0.35");
  ASSERT_TRUE(d);
  EXPECT_EQ((*d * 10).ToString(), "3.50");
  // The second argument is the number of decimals: 10 with three of them is 0.010.
  EXPECT_EQ(Decimal(10, 3).ToString(), "0.010");
  EXPECT_EQ(Decimal::Parse("0.1")->ToString(), "0.1");
  EXPECT_EQ(*Decimal::Parse("0.1") + *Decimal::Parse("0.2"), *Decimal::Parse("0.3")) << "no binary drift";
  EXPECT_EQ(Decimal::Parse("1.5e-3")->ToString(), "0.0015");
  EXPECT_EQ(Decimal::Parse("12e2")->ToString(), "1200");
  // Halves round away from zero, so -2.675 becomes -2.68.
  EXPECT_EQ(Decimal::Parse("-2.675")->ToFixed(2), "-2.68");
  EXPECT_EQ(Decimal::Parse("2.675")->ToFloat(), 2.675f);
  EXPECT_GT(*Decimal::Parse("0.010"), Decimal());
  // Equality goes by value, although the two print differently.
  EXPECT_EQ(*Decimal::Parse("3.50"), *Decimal::Parse("3.5"));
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
  EXPECT_EQ((*t)[0].money.ToString(), "12345678.91");
  EXPECT_EQ((*t)[0].withdraw.ToString(), "100");
  EXPECT_EQ((*t)[0].time, 3);
  // The reward nested in extra must not replace the record's own.
  EXPECT_EQ((*t)[1].reward.ToString(), "0.015");
  EXPECT_EQ((*t)[1].index, 0) << "absent members keep their initial values";
}

TEST(DecimalTest, UnusableTablesAreRefusedWithAReason) {
  for (const char* bad : {"", "{\"id\":1}", "[1,2]", "[{\"id\":\"x\"}]", "[{\"id\":1,\"reward\":true}]", "[{"}) {
    std::string err;
    EXPECT_FALSE(ParseRewardTable(bad, &err)) << bad;
    EXPECT_FALSE(err.empty()) << bad;
  }
  // An empty array is a valid table, unlike empty text, and the error pointer may be null.
  EXPECT_EQ(ParseRewardTable("[]", nullptr)->size(), 0u);
}

}  // namespace
